#!/usr/bin/env bash
# wine's server and the prefix of the tests under wine ($WINEPREFIX), set up
# and taken down as CTest's fixture around them:
#   wine_prefix.sh start LOG  a server that stays between the tests; on the
#                             first run the prefix is laid out (tens of
#                             seconds), later runs reuse it; then wine's own
#                             services are started
#   wine_prefix.sh stop LOG   the server ended, and everything wine runs
# Every wine process started here writes to LOG, never to CTest: a service
# that stays running with CTest's output open would keep CTest waiting for
# it to end, long after the tests.
set -uo pipefail
what=${1:-} log=${2:-}
[ -n "$log" ] || { echo "usage: wine_prefix.sh start|stop LOG" >&2; exit 2; }
case $what in
  start)
    mkdir -p "$WINEPREFIX"
    : >"$log"
    # A server still running for this prefix (a run that was stopped) is
    # taken as it is.
    wineserver -p >>"$log" 2>&1 </dev/null
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot --init >>"$log" 2>&1 </dev/null || { tail -n 30 "$log"; exit 1; }
    else
      wineboot >>"$log" 2>&1 </dev/null || { tail -n 30 "$log"; exit 1; }
    fi
    echo "wine server for $WINEPREFIX started"
    ;;
  stop)
    wineserver -k >>"$log" 2>&1 </dev/null
    wineserver -w >>"$log" 2>&1 </dev/null
    echo "wine server for $WINEPREFIX stopped"
    ;;
  *)
    echo "usage: wine_prefix.sh start|stop LOG" >&2
    exit 2
    ;;
esac
