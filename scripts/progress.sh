# Progress lines for long commands, sourced by scripts/test.sh and
# scripts/test_package.sh. A watcher runs in the background beside a command
# and reads the command's log every two seconds; it prints
#   - the log's newest progress line (a CMake "[ NN%]" line, a libFuzzer
#     "#N" line, ...) when it is a new one and 10 s have passed since the last
#     line printed;
#   - "still running" with the last progress line (or else the log's last
#     line) after 30 s without a line.
# Every line starts with the time since the command started, [m:ss]. The log
# itself stays whole: the watcher only reads it.

PROGRESS_EVERY=10
PROGRESS_QUIET_MAX=30
BUILD_PROGRESS='^\[ *[0-9]+%\]'
WATCH_PID=
WATCH_T0=0

progress_clock() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

# progress_watch LOG SHOWN PATTERN: the watcher's loop. SHOWN=1 when the log's
# lines reach the console anyway (through tee): its growth counts as a line.
# PATTERN picks the progress lines; the part of a line it matches tells a new
# one from the last ("[ 45%]" for a build), or the whole line when it is empty.
progress_watch() {
  local log=$1 shown=$2 pattern=${3:-} key=${4:-}
  local t0=$SECONDS last=$SECONDS size now new line k last_key= nap=
  size=$(stat -c %s "$log" 2>/dev/null || echo 0)
  trap '[ -n "$nap" ] && kill "$nap" 2>/dev/null; exit 0' TERM
  # Ends by itself when the script that started it is gone.
  while kill -0 $$ 2>/dev/null; do
    sleep 2 &
    nap=$!
    wait "$nap"
    nap=
    now=$SECONDS
    if [ "$shown" = 1 ]; then
      new=$(stat -c %s "$log" 2>/dev/null || echo 0)
      if [ "$new" != "$size" ]; then
        size=$new
        last=$now
      fi
    fi
    if [ -n "$pattern" ] && [ $((now - last)) -ge "$PROGRESS_EVERY" ]; then
      line=$(tail -n 500 "$log" 2>/dev/null | tr -d '\r' | grep -aE "$pattern" | tail -n 1)
      if [ -n "$key" ]; then k=$(grep -aoE "$key" <<<"$line"); else k=$line; fi
      if [ -n "$line" ] && [ "$k" != "$last_key" ]; then
        last_key=$k
        last=$now
        printf '  [%s] %s\n' "$(progress_clock $((now - t0)))" "${line:0:160}"
        continue
      fi
    fi
    if [ $((now - last)) -ge "$PROGRESS_QUIET_MAX" ]; then
      last=$now
      # What it is at: the last progress line, or else the log's last line.
      line=
      [ -n "$pattern" ] && line=$(tail -n 500 "$log" 2>/dev/null | tr -d '\r' | grep -aE "$pattern" | tail -n 1)
      [ -n "$line" ] || line=$(tail -n 20 "$log" 2>/dev/null | tr -d '\r' | grep -a '[^[:space:]]' | tail -n 1)
      printf '  [%s] still running%s\n' "$(progress_clock $((now - t0)))" "${line:+; last: ${line:0:140}}"
    fi
  done
}

# watch_start LOG SHOWN [PATTERN [KEY]]: starts a watcher on LOG (created if
# missing); watch_stop ends it. One at a time per shell.
watch_start() {
  [ -e "$1" ] || : >"$1"
  WATCH_T0=$SECONDS
  progress_watch "$@" &
  WATCH_PID=$!
}

# watch_stop [DONE]: ends the watcher; with DONE, prints "[m:ss] done" when
# the command took 10 s or more.
watch_stop() {
  if [ -n "$WATCH_PID" ]; then
    kill "$WATCH_PID" 2>/dev/null
    wait "$WATCH_PID" 2>/dev/null
    WATCH_PID=
  fi
  if [ -n "${1:-}" ] && [ $((SECONDS - WATCH_T0)) -ge "$PROGRESS_EVERY" ]; then
    printf '  [%s] done\n' "$(progress_clock $((SECONDS - WATCH_T0)))"
  fi
}

# watched LOG COMMAND...: runs the command with its output in LOG, showing
# CMake's progress (and a heartbeat) meanwhile; the command runs in this
# shell, so what it exports stays.
watched() {
  local log=$1 rc
  shift
  watch_start "$log" 0 "$BUILD_PROGRESS" "$BUILD_PROGRESS"
  "$@" >"$log" 2>&1
  rc=$?
  watch_stop done
  return $rc
}
