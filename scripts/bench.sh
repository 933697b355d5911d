#!/usr/bin/env bash
# Whole-program benchmark, run on demand (never by the test command). Builds
# the Release program, builds (once) a corpus of its own and times tarnwick
# against this machine's floors for the same jobs, in one run, as ratios:
#
#   job    tarnwick                     floors
#   probe  -F<tree>                     open, read 255 B, close each file
#                                       (bench/floors/probe_floor.c)
#   fresh  -C -F<copy>, files rebuilt   cp -r of the tree; each file read,
#                                       written to <name>~.tmp and renamed over
#                                       it, no sync (bench/floors/replace_floor.c)
#   q0     -C -F<copy>, in place        cat of every file
#   large  -C <copy>, in place          cat of the file
#   table  -F<tree> --table=t.csv       the report alone, -F<tree>, timed
#          (a second table of the       in turns with it; then the same
#          unchanged tree)              with t.csv new, and with t.csv
#                                       another table
#   check  --check -F<tree>             every file read whole, each byte
#                                       through a byte-wise checksum table
#                                       (bench/floors/crc_floor.c)
#   apply  --apply=t.csv of a table     -C -Y -F<copy> on the same fresh copy
#          naming every file of a
#          fresh copy, files rebuilt
#   journal -C -F<copy> keeping its     -C -F<copy> --journal=none, timed in
#          journal, files rebuilt       turns with it; then the same in place
#          (then in place, on a copy    (informative); the journal's size, and
#          of tree-q0)                  --undo putting every file back
#   header -C -F<copy> of 16 files      cp -r of them; each file read, written
#          with a comment header of     to <name>~.tmp and renamed over it, no
#          about 1 MB, rebuilt          sync (bench/floors/replace_floor.c)
#
# Every row is timed by hyperfine; fresh copies are made by its --prepare,
# followed by sync, so copying is not timed. Each tarnwick row's result is
# then checked once: corrected files all report the default record, the
# report leaves its tree byte-identical. Prints a Markdown table of medians.
#
#   bash scripts/bench.sh                    all jobs: about 3 minutes on 2 cores the
#                                            first time, 1 minute once the corpus is there
#   ONLY="probe fresh" bash scripts/bench.sh some jobs
#   RUNS=10 bash scripts/bench.sh            timed runs per row (default 5, after one warm-up)
#   BENCH_DIR=/data/b bash scripts/bench.sh  corpus and results folder
#                                            (default /tmp/tarnwick-bench-own)
#   BENCH_TREES=/tmp/tarnwick-bench bash scripts/bench.sh
#                                            the tree jobs on the trees (tree/,
#                                            tree-q0/) of another corpus, the
#                                            shared yardstick's for one
#
# Needs cmake, make, g++, gcc, sox, vorbis-tools and hyperfine; run as root on
# Debian it installs the missing ones. The corpus is made on the first run
# and kept (delete the folder to rebuild it), the same bytes on every build:
#   tree/         400 files of 0.3 to 3 s of synthesised tones and noise in
#                 nested folders, some named *.OGG; most have no comment, one
#                 in eight has three text tags, one in 32 a single 24-byte
#                 text comment
#   tree-q0/      the same after tarnwick -CH with the built-in record at
#                 quality 0: each file holds a well-formed record
#   large.ogg     about 40 MB of noise; large-q0.ogg holds the quality-0 record
#   header/       16 tones of 3 s, each with a comment header of about 1 MB:
#                 nine picture-like comments of 116,000 characters of base64
#                 (one argument of oggenc holds at most 128 KiB), made the
#                 first time the header job runs
# Results (hyperfine JSON and output, table.md) land in
# $BENCH_DIR/results/<date>/.
#
#   bash scripts/bench.sh --yardstick
# runs the shared benchmark yardstick instead, when one is there: the folder
# named in TARNWICK_YARDSTICK, or a folder "bench" holding run.sh and
# make_corpus.sh in a sibling of the checkout.
#
# The engine's own micro-benchmarks: cmake -DTARNWICK_BENCH=ON, then run
# build/<dir>/bench/engine_bench.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
START=$SECONDS

# Installs what is missing as root; otherwise names it and stops.
# Arguments: command=package pairs.
need_tools() {
  local pair pkgs=()
  for pair in "$@"; do
    command -v "${pair%%=*}" >/dev/null 2>&1 || pkgs+=("${pair#*=}")
  done
  [ ${#pkgs[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "bench.sh: please install ${pkgs[*]} (or run as root)" >&2
    exit 1
  fi
  echo "Installing ${pkgs[*]} ..."
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${pkgs[@]}" >/dev/null
}

build_release() {
  echo "Building build/release/src/tarnwick ..."
  mkdir -p "$ROOT/build"
  local log=$ROOT/build/bench-build.log
  { cmake -S "$ROOT" -B "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF &&
    cmake --build "$ROOT/build/release" -j2; } >"$log" 2>&1 || { cat "$log"; exit 1; }
}

case "${1:-}" in
  "") ;;
  --yardstick)
    YARDSTICK=${TARNWICK_YARDSTICK:-}
    if [ -z "$YARDSTICK" ]; then
      for d in "$ROOT"/../*/bench; do
        if [ -x "$d/run.sh" ] && [ -x "$d/make_corpus.sh" ]; then YARDSTICK=$(cd "$d" && pwd); break; fi
      done
    fi
    [ -n "$YARDSTICK" ] && [ -x "$YARDSTICK/run.sh" ] ||
      { echo "bench.sh: no yardstick found; name its folder in TARNWICK_YARDSTICK" >&2; exit 1; }
    need_tools cmake=cmake make=make g++=g++
    build_release
    # The journals of the yardstick's writing runs go to a folder of their
    # own, never to the home folder.
    XDG_STATE_HOME=$(mktemp -d /tmp/tarnwick-bench-state-XXXXXX)
    export XDG_STATE_HOME
    "$YARDSTICK/make_corpus.sh"
    exec bash "$YARDSTICK/run.sh" "$ROOT/build/release/src/tarnwick"
    ;;
  *)
    echo "usage: bash scripts/bench.sh [--yardstick]   (options in the environment: RUNS, ONLY, BENCH_DIR)" >&2
    exit 2
    ;;
esac

RUNS=${RUNS:-5}
ONLY=${ONLY:-probe fresh q0 large table apply check journal header}
DIR=${BENCH_DIR:-/tmp/tarnwick-bench-own}
for job in $ONLY; do
  case $job in probe|fresh|q0|large|table|apply|check|journal|header) ;;
    *) echo "bench.sh: unknown job '$job' (probe fresh q0 large table apply check journal header)" >&2; exit 2;; esac
done
wants() { case " $ONLY " in *" $1 "*) return 0;; esac; return 1; }

need_tools cmake=cmake make=make g++=g++ cc=gcc sox=sox oggenc=vorbis-tools hyperfine=hyperfine
build_release
TARNWICK=$ROOT/build/release/src/tarnwick
mkdir -p "$DIR/bin"
DIR=$(cd "$DIR" && pwd)
# Every run that writes keeps a journal in the user's state folder: the
# bench's, the corpus's making among them, go to a folder of its own, never
# to the home folder.
export XDG_STATE_HOME=$DIR/state
for f in probe_floor replace_floor crc_floor; do
  cc -O2 -Wall -o "$DIR/bin/$f" "$ROOT/bench/floors/$f.c"
done

# The built-in record with quality 0: well formed but not legal, so a
# correction patches it in place.
Q0_HEX=000000000000803F0000C0410000803F800000080000C041
GOOD_LINE='Q: 3 MinD: 1.00 MaxD: 24.00 BsVl: 1.00 | World ambient MaxAID: 24.00'
Q0_LINE='Q: 0 MinD: 1.00 MaxD: 24.00 BsVl: 1.00 | World ambient MaxAID: 24.00'
CORPUS_VERSION="tarnwick bench corpus 1"
FILES=400
LARGE_SECONDS=840

# ---------------------------------------------------------------- corpus

# One small file: OUT SERIAL SECONDS RATE CHANNELS QUALITY TAGS SYNTH...
# TAGS: none, tags (three text tags) or text24 (one 24-byte text comment).
make_one() {
  local out=$1 serial=$2 secs=$3 rate=$4 ch=$5 q=$6 mode=$7
  shift 7
  local tags=()
  case $mode in
    tags) tags=(-c "TITLE=$(basename "${out%.*}")" -c "ARTIST=Bench Band" -c "GENRE=Ambient") ;;
    text24) tags=(-c "Q=abcdefghijklmnopqrstuv") ;;
  esac
  mkdir -p "$(dirname "$out")"
  sox -R -V1 -n -r "$rate" -c "$ch" -b 16 -t raw - synth "$secs" "$@" vol 0.7 |
    oggenc -Q -r -R "$rate" -C "$ch" -B 16 -q "$q" -s "$serial" ${tags[@]+"${tags[@]}"} -o "$out" -
}
export -f make_one

# The plan of the small files, one line each (the arguments of make_one),
# from a fixed pseudo-random sequence.
plan_tree() {
  local seed=20261216 R i dir name ext secs rate ch q mode synth f
  local cats=(ambient weapons npc items) subs=(near far loop) quals=(1 3 5)
  local waves=(sine square triangle sawtooth)
  rnd() { seed=$(( (seed * 1103515245 + 12345) % 2147483648 )); R=$(( seed / 65536 % $1 )); }
  for ((i = 0; i < FILES; i++)); do
    dir=sounds/${cats[i % 4]}
    rnd 5
    if [ "$R" -gt 0 ]; then dir=$dir/${subs[i / 4 % 3]}; fi
    if [ $((i % 9)) -eq 4 ]; then dir=$dir/deep; fi
    ext=ogg
    if [ $((i % 16)) -eq 5 ]; then ext=OGG; fi
    name=$(printf '%s/%s_%03d.%s' "$dir" "${cats[i % 4]}" "$i" "$ext")
    rnd 28; secs=$(printf '%d.%d' $(( (R + 3) / 10 )) $(( (R + 3) % 10 )))
    rnd 2; rate=$(( R ? 44100 : 22050 ))
    rnd 2; ch=$(( R + 1 ))
    rnd 3; q=${quals[R]}
    mode=none
    if [ $((i % 8)) -eq 3 ]; then mode=tags; fi
    if [ $((i % 32)) -eq 7 ]; then mode=text24; fi
    rnd 10
    if [ "$R" -lt 6 ]; then
      rnd 4; synth=${waves[R]}
      rnd 900; f=$((100 + R))
      rnd 3
      if [ "$R" -eq 0 ]; then synth="$synth $f-$((f * 4))"; else synth="$synth $f"; fi
    else
      rnd 3; synth=$(echo whitenoise pinknoise brownnoise | cut -d' ' -f$((R + 1)))
    fi
    echo "$name $((1000 + i)) $secs $rate $ch $q $mode $synth"
  done
}

# Prints "ok" when the report of PATH (a file or a folder) shows LINE as the
# record of COUNT files and no file without a legal record; otherwise "FAIL: ...".
reports() {
  local path=$1 count=$2 line=$3 out arg=$1 files good bad
  [ -d "$path" ] && arg=-F$path
  out=$("$TARNWICK" "$arg" 2>&1) || { echo "FAIL: tarnwick exited $?"; return; }
  files=$(grep -c '^file:' <<<"$out" || true)
  good=$(grep -cxF "$line" <<<"$out" || true)
  bad=$(grep -c -e 'Not legal' -e 'No ogg-comment' <<<"$out" || true)
  if [ "$files" -ne "$count" ] || [ "$good" -ne "$count" ]; then
    echo "FAIL: $files files reported, $good with the expected record, $count expected"
  elif [ "$line" = "$GOOD_LINE" ] && [ "$bad" -ne 0 ]; then
    echo "FAIL: $bad files without a legal record"
  else
    echo ok
  fi
}

build_corpus() {
  echo "Building the corpus in $DIR (once) ..."
  rm -rf "$DIR/tree" "$DIR/tree-q0" "$DIR/large.ogg" "$DIR/large-q0.ogg" "$DIR/new"
  mkdir -p "$DIR/new/tree"
  (
    cd "$DIR/new"
    sox -R -V1 -n -r 44100 -c 2 -b 16 -t raw - synth "$LARGE_SECONDS" pinknoise vol 0.7 |
      oggenc -Q -r -R 44100 -C 2 -B 16 -q 10 -s 7 -o large.ogg -
  ) &
  local large=$!
  plan_tree > "$DIR/new/plan.txt"
  (cd "$DIR/new/tree" && xargs -P 2 -L 1 bash -c 'set -o pipefail; make_one "$@"' _ < ../plan.txt)
  wait "$large"

  # The quality-0 variants, written by tarnwick itself (it reports each
  # write as an error, since the record it wrote is not legal).
  cp -r "$DIR/new/tree" "$DIR/new/tree-q0"
  "$TARNWICK" -CH$Q0_HEX -F"$DIR/new/tree-q0" > "$DIR/new/tree-q0.log" 2>&1
  cp "$DIR/new/large.ogg" "$DIR/new/large-q0.ogg"
  "$TARNWICK" -CH$Q0_HEX "$DIR/new/large-q0.ogg" > "$DIR/new/large-q0.log" 2>&1
  local r
  for r in "$(reports "$DIR/new/tree-q0" $FILES "$Q0_LINE")" "$(reports "$DIR/new/large-q0.ogg" 1 "$Q0_LINE")"; do
    [ "$r" = ok ] || { echo "bench.sh: quality-0 corpus: $r" >&2; exit 1; }
  done

  local n bytes folders sum
  n=$(find "$DIR/new/tree" -type f | wc -l)
  bytes=$(find "$DIR/new/tree" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
  folders=$(find "$DIR/new/tree" -mindepth 1 -type d | wc -l)
  sum=$(cd "$DIR/new" && find tree tree-q0 large.ogg large-q0.ogg -type f -print0 | sort -z |
        xargs -0 sha256sum | sha256sum | cut -c1-16)
  mv "$DIR/new/tree" "$DIR/new/tree-q0" "$DIR/new/large.ogg" "$DIR/new/large-q0.ogg" "$DIR/"
  {
    echo "$CORPUS_VERSION"
    echo "corpus: $n .ogg files in $folders folders, $bytes B; large file $(stat -c %s "$DIR/large.ogg") B; fingerprint $sum"
  } > "$DIR/corpus.txt"
  rm -rf "$DIR/new"
}

if [ "$(head -1 "$DIR/corpus.txt" 2>/dev/null)" != "$CORPUS_VERSION" ] || [ ! -d "$DIR/tree" ] ||
   [ ! -d "$DIR/tree-q0" ] || [ ! -f "$DIR/large-q0.ogg" ]; then
  rm -f "$DIR/corpus.txt"
  build_corpus
fi
# The trees of the tree jobs: this corpus's, or those of the folder named in
# BENCH_TREES (the shared yardstick's corpus, say: tree/ and tree-q0/).
TREES=${BENCH_TREES:-$DIR}
[ -d "$TREES/tree" ] && [ -d "$TREES/tree-q0" ] || { echo "bench.sh: no tree/ and tree-q0/ in $TREES" >&2; exit 1; }
NFILES=$(find "$TREES/tree" -type f -iname '*.ogg' | wc -l)
LARGE_MB=$(( $(stat -c %s "$DIR/large-q0.ogg") / 1000000 ))

# ---------------------------------------------------------------- timing

RES=$DIR/results/$(date +%Y-%m-%d_%H%M%S)
WORK=$DIR/work
mkdir -p "$RES"
rm -rf "$WORK"
mkdir -p "$WORK"
{
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1), file system $(findmnt -no FSTYPE -T "$DIR" 2>/dev/null || stat -f -c %T "$DIR")"
  echo "hyperfine $(hyperfine --version | cut -d' ' -f2): $RUNS runs per row after one warm-up; medians"
  sed -n 2p "$DIR/corpus.txt"
  echo "trees of the tree jobs: $TREES ($NFILES .ogg files)"
} > "$RES/machine.txt"
cat "$RES/machine.txt"
echo "results: $RES"
echo

q() { printf "'%s'" "${1//\'/\'\\\'\'}"; }   # quoted as one shell word
TW=$(q "$TARNWICK")
TREE=$(q "$TREES/tree")
TREEQ0=$(q "$TREES/tree-q0")

# time ID LABEL PREPARE COMMAND [ANY_STATUS]: runs hyperfine, sets MEDIAN (seconds). The
# command runs without a shell, its output going to /dev/null; PREPARE is a
# shell command line.
time_row() {
  local id=$1 label=$2 prepare=$3 cmd=$4 any_status=${5:-}
  local hf=(hyperfine --style basic --shell=none --output=null --runs "$RUNS" --warmup 1
            --export-json "$RES/$id.json" --command-name "$label")
  [ -n "$prepare" ] && hf+=(--prepare "sh -c $(q "$prepare")")
  # A command whose status tells what it found (--check) is timed whatever it is.
  [ -n "$any_status" ] && hf+=(--ignore-failure)
  echo "== $label"
  if ! "${hf[@]}" "$cmd" > "$RES/$id.txt" 2>&1; then
    echo "   hyperfine failed, see $RES/$id.txt" >&2
    MEDIAN=
    return 0
  fi
  MEDIAN=$(python3 "$ROOT/scripts/bench_json.py" median "$RES/$id.json")
  awk -v s="$MEDIAN" 'BEGIN {printf "   median %.4f s\n", s}'
}

# time_alternating ID_A LABEL_A CMD_A ID_B LABEL_B CMD_B [PREPARE]
# Times two commands whose difference is a few per cent: in RUNS rounds of
# five runs each, A then B, so that the machine's drift in speed (a VM's
# neighbours, its page cache) falls on both alike; PREPARE runs before each
# run of both, untimed. Each command's times, all rounds together, land in
# $RES/<id>.json; sets MEDIAN_A and MEDIAN_B.
time_alternating() {
  local ids=("$1" "$4") labels=("$2" "$5") cmds=("$3" "$6") medians=() prep=() rounds=() r k
  [ -n "${7:-}" ] && prep=(--prepare "sh -c $(q "$7")")
  MEDIAN_A= MEDIAN_B=
  for k in 0 1; do
    echo "== ${labels[k]} (alternating with the other, $RUNS rounds)"
    rm -f "$RES/${ids[k]}".round-*.json
  done
  for ((r = 1; r <= RUNS; r++)); do
    for k in 0 1; do
      if ! hyperfine --style basic --shell=none --output=null --runs 5 --warmup 1 \
           --export-json "$RES/${ids[k]}.round-$r.json" --command-name "${labels[k]}" "${prep[@]}" "${cmds[k]}" \
           > "$RES/${ids[k]}.txt" 2>&1; then
        echo "   hyperfine failed, see $RES/${ids[k]}.txt" >&2
        return 0
      fi
    done
  done
  for k in 0 1; do
    rounds=()
    for ((r = 1; r <= RUNS; r++)); do rounds+=("$RES/${ids[k]}.round-$r.json"); done
    medians[k]=$(python3 "$ROOT/scripts/bench_json.py" merge "$RES/${ids[k]}.json" "${labels[k]}" "${rounds[@]}")
    rm -f "$RES/${ids[k]}".round-*.json
    awk -v s="${medians[k]}" -v l="${labels[k]}" 'BEGIN {printf "   %s: median %.4f s\n", l, s}'
  done
  MEDIAN_A=${medians[0]} MEDIAN_B=${medians[1]}
}

# Files of a tree as "path size" lines, to show an in-place correction kept every size.
sizes() { (cd "$1" && find . -type f -printf '%P %s\n' | sort); }

ROWS=()
FAILED=0
# row JOB FLOOR FLOOR_SECONDS TARNWICK_SECONDS CHECK
row() {
  local ratio=-
  if [ -n "$3" ] && [ -n "$4" ]; then ratio=$(awk -v f="$3" -v t="$4" 'BEGIN {printf "%.2f", t / f}'); fi
  ROWS+=("| $1 | $2 | $(awk -v s="${3:-}" 'BEGIN {if (s == "") print "-"; else printf "%.3f", s}') | $(awk -v s="${4:-}" 'BEGIN {if (s == "") print "-"; else printf "%.3f", s}') | $ratio | $5 |")
  [ "$5" = ok ] || FAILED=1
}

if wants probe; then
  w=$WORK/probe
  cp -r "$TREES/tree-q0" "$w"
  time_row probe-floor "probe floor" "" "$(q "$DIR/bin/probe_floor") $(q "$w")"
  floor=$MEDIAN
  time_row probe-tarnwick "tarnwick -F" "" "$TW -F$(q "$w")"
  t=$MEDIAN
  check=ok
  out=$("$TARNWICK" -F"$w" 2>&1 | grep -c '^file:' || true)
  [ "$out" -eq "$NFILES" ] || check="FAIL: $out of $NFILES files reported"
  diff -r "$TREES/tree-q0" "$w" > /dev/null || check="FAIL: the report changed the tree"
  [ -n "$t" ] || check="FAIL: not timed"
  row "report a tree of $NFILES files (\`-F\`)" "open, read 255 B, close" "$floor" "$t" "$check"
fi

if wants fresh; then
  w=$(q "$WORK/fresh")
  time_row fresh-cp "cp -r" "rm -rf $w && sync" "cp -r $TREE $w"
  cpf=$MEDIAN
  time_row fresh-replace "copy renamed over each file" "rm -rf $w && cp -r $TREE $w && sync" "$(q "$DIR/bin/replace_floor") $w"
  repf=$MEDIAN
  time_row fresh-tarnwick "tarnwick -C -F (rebuilt)" "rm -rf $w && cp -r $TREE $w && sync" "$TW -C -F$w"
  t=$MEDIAN
  check=$(reports "$WORK/fresh" "$NFILES" "$GOOD_LINE")
  [ -z "$(find "$WORK/fresh" -name '*~.tmp')" ] || check="FAIL: temporary files left"
  [ -n "$t" ] || check="FAIL: not timed"
  row "correct $NFILES fresh files (\`-C -F\`, rebuilt)" "\`cp -r\`" "$cpf" "$t" "$check"
  row "correct $NFILES fresh files (\`-C -F\`, rebuilt)" "copy renamed over each file" "$repf" "$t" "$check"
fi

if wants q0; then
  w=$(q "$WORK/q0")
  prep="rm -rf $w && cp -r $TREEQ0 $w && sync"
  time_row q0-cat "cat of every file" "$prep" "find $w -type f -iname '*.ogg' -exec cat {} +"
  floor=$MEDIAN
  time_row q0-tarnwick "tarnwick -C -F (in place)" "$prep" "$TW -C -F$w"
  t=$MEDIAN
  check=$(reports "$WORK/q0" "$NFILES" "$GOOD_LINE")
  [ "$(sizes "$WORK/q0")" = "$(sizes "$TREES/tree-q0")" ] || check="FAIL: files changed size or were added or lost"
  [ -n "$t" ] || check="FAIL: not timed"
  row "correct $NFILES files in place (\`-C -F\`)" "\`cat\` of every file" "$floor" "$t" "$check"
fi

if wants large; then
  w=$(q "$WORK/large.ogg")
  prep="cp $(q "$DIR/large-q0.ogg") $w && sync"
  time_row large-cat "cat of the large file" "$prep" "cat $w"
  floor=$MEDIAN
  time_row large-tarnwick "tarnwick -C (one file, in place)" "$prep" "$TW -C $w"
  t=$MEDIAN
  check=$(reports "$WORK/large.ogg" 1 "$GOOD_LINE")
  [ "$(stat -c %s "$WORK/large.ogg")" = "$(stat -c %s "$DIR/large-q0.ogg")" ] || check="FAIL: the file changed size"
  [ -n "$t" ] || check="FAIL: not timed"
  row "correct one $LARGE_MB MB file in place (\`-C\`)" "\`cat\`" "$floor" "$t" "$check"
fi
if wants table; then
  w=$WORK/table
  cp -r "$TREES/tree-q0" "$w"
  # A second table of the unchanged tree leaves the first one as it is; the
  # first is written under its name.
  "$TARNWICK" -F"$w" --table="$WORK/table.csv" > /dev/null
  time_alternating table-report "tarnwick -F" "$TW -F$(q "$w")" \
    table-tarnwick "tarnwick -F --table" "$TW -F$(q "$w") --table=$(q "$WORK/table.csv")"
  floor=$MEDIAN_A
  t=$MEDIAN_B
  check=ok
  # The header and one row per file; the report left the tree as it was.
  rows=$(($(grep -c $'\r$' "$WORK/table.csv") - 1))
  [ "$rows" -eq "$NFILES" ] || check="FAIL: $rows rows for $NFILES files"
  diff -r "$TREES/tree-q0" "$w" > /dev/null || check="FAIL: the report changed the tree"
  [ -n "$t" ] || check="FAIL: not timed"
  row "table of a tree of $NFILES files (\`-F --table\`)" "the report alone (\`-F\`)" "$floor" "$t" "$check"
  # The same under a name that is new, and over a table that differs: the
  # file system's part, creating the file and freeing the old one, shows.
  cp "$WORK/table.csv" "$WORK/table-first.csv"
  for case in new over; do
    if [ $case = new ]; then prep="rm -f $(q "$WORK/table-$case.csv")"; what="under a new name"
    else prep="cp $(q "$WORK/table-first.csv") $(q "$WORK/table-$case.csv") && echo x >> $(q "$WORK/table-$case.csv")"
      what="over another table"; fi
    time_alternating table-$case-report "tarnwick -F" "$TW -F$(q "$w")" \
      table-$case-tarnwick "tarnwick -F --table ($what)" "$TW -F$(q "$w") --table=$(q "$WORK/table-$case.csv")" "$prep"
    check=ok
    cmp -s "$WORK/table-$case.csv" "$WORK/table.csv" || check="FAIL: another table"
    [ -n "$MEDIAN_B" ] || check="FAIL: not timed"
    row "table $what (informative)" "the report alone (\`-F\`)" "$MEDIAN_A" "$MEDIAN_B" "$check"
  done
fi

if wants apply; then
  w=$(q "$WORK/apply")
  # A table naming every file of the fresh copy, each with the default record.
  table=$WORK/apply.csv
  {
    printf 'file,quality,min_distance,max_distance,base_volume,sound_type,max_ai_distance\r\n'
    (cd "$TREES/tree" && find . -type f -iname '*.ogg' -printf '%P\n' | sort) |
      while IFS= read -r f; do
        printf '"%s",3,1,24,1,0x08000080,24\r\n' "$(printf '%s' "$WORK/apply/$f" | sed 's/"/""/g')"
      done
  } > "$table"
  prep="rm -rf $w && cp -r $TREE $w && sync"
  time_row apply-correct "tarnwick -C -Y -F (rebuilt)" "$prep" "$TW -C -Y -F$w"
  floor=$MEDIAN
  time_row apply-tarnwick "tarnwick --apply (rebuilt)" "$prep" "$TW --apply=$(q "$table")"
  t=$MEDIAN
  check=$(reports "$WORK/apply" "$NFILES" "$GOOD_LINE")
  [ -z "$(find "$WORK/apply" -name '*~.tmp')" ] || check="FAIL: temporary files left"
  [ -n "$t" ] || check="FAIL: not timed"
  row "apply a table of $NFILES fresh files (\`--apply\`, rebuilt)" "\`-C -Y -F\` on the same files" "$floor" "$t" \
    "$check"
fi
if wants check; then
  w=$WORK/check
  cp -r "$TREES/tree-q0" "$w"
  time_row check-floor "read + CRC floor" "" "$(q "$DIR/bin/crc_floor") $(q "$w")"
  floor=$MEDIAN
  # The quality-0 records are not legal: every file is reported; the status is 1.
  time_row check-tarnwick "tarnwick --check -F" "" "$TW --check -F$(q "$w")" any-status
  t=$MEDIAN
  check=ok
  last=$("$TARNWICK" --check -F"$w" 2>&1 | tail -n 1 || true)
  [ "$last" = "Checked $NFILES files: 0 good, $NFILES not legal, 0 without a block, 0 not Ogg, 0 damaged, 0 not readable." ] ||
    check="FAIL: $last"
  diff -r "$TREES/tree-q0" "$w" > /dev/null || check="FAIL: the check changed the tree"
  [ -n "$t" ] || check="FAIL: not timed"
  row "check a tree of $NFILES files (\`--check -F\`)" "read and checksum every byte" "$floor" "$t" "$check"
fi
if wants journal; then
  # The rows above keep their journals in the state folder of the bench's
  # own (see XDG_STATE_HOME above); these name a folder of their own.
  w=$(q "$WORK/journal")
  j=$WORK/journals
  for kind in fresh in-place; do
    if [ $kind = fresh ]; then from=$TREE; what="rebuilt"; else from=$(q "$TREES/tree-q0"); what="in place"; fi
    prep="rm -rf $w $(q "$j") && cp -r $from $w && sync"
    time_alternating journal-$kind-none "tarnwick -C -F --journal=none ($what)" "$TW -C -F$w --journal=none" \
      journal-$kind-kept "tarnwick -C -F ($what, journal kept)" "$TW -C -F$w --journal=$(q "$j/")" "$prep"
    check=ok
    [ -n "$MEDIAN_B" ] || check="FAIL: not timed"
    # One run more, whose journal is measured and taken back: every file as it was.
    sh -c "$prep"
    "$TARNWICK" -C -F"$WORK/journal" --journal="$j/" > /dev/null
    size=$(find "$j" -name '*.journal' -printf '%s\n' | awk '{s += $1} END {print s + 0}')
    [ "$size" -lt $((2 * 1000 * 1000)) ] || check="FAIL: the journal holds $size bytes"
    "$TARNWICK" --undo --journal="$j/" > /dev/null
    diff -r "$(eval echo "$from")" "$WORK/journal" > /dev/null || check="FAIL: --undo left a file changed"
    label="correct $NFILES files keeping the journal (\`-C -F\`, $what; journal $((size / 1000)) kB)"
    [ $kind = fresh ] || label="$label (informative)"
    row "$label" "\`--journal=none\`" "$MEDIAN_A" "$MEDIAN_B" "$check"
  done
fi
if wants header; then
  # The files, made once: the same bytes every time (sox -R).
  if [ ! -f "$DIR/header/done" ]; then
    rm -rf "$DIR/header" && mkdir -p "$DIR/header"
    args=()
    for k in 0 1 2 3 4 5 6 7 8; do
      args+=(-c "COVERART$k=$(sox -R -V1 -n -r 8000 -b 8 -c 1 -t raw - synth 11 whitenoise | head -c 87000 | base64 -w0)")
    done
    for i in $(seq -w 1 16); do
      sox -R -V1 -n -r 22050 -c 1 -b 16 -t raw - synth 3 pinknoise vol 0.7 |
        oggenc -Q -r -R 22050 -C 1 -B 16 -q 3 -s $((2000 + 10#$i)) "${args[@]}" -o "$DIR/header/big_$i.ogg" -
    done
    touch "$DIR/header/done"
  fi
  src=$(q "$DIR/header")
  w=$(q "$WORK/header")
  time_row header-cp "cp -r of the files" "rm -rf $w && sync" "cp -r $src $w"
  cpf=$MEDIAN
  time_row header-replace "copy renamed over each file" "rm -rf $w && cp -r $src $w && rm -f $w/done && sync" \
    "$(q "$DIR/bin/replace_floor") $w"
  repf=$MEDIAN
  time_row header-tarnwick "tarnwick -C -F (1 MB headers rebuilt)" "rm -rf $w && cp -r $src $w && rm -f $w/done && sync" \
    "$TW -C -F$w"
  t=$MEDIAN
  check=$(reports "$WORK/header" 16 "$GOOD_LINE")
  [ -z "$(find "$WORK/header" -name '*~.tmp')" ] || check="FAIL: temporary files left"
  [ -n "$t" ] || check="FAIL: not timed"
  row "rebuild 16 files with a 1 MB comment header (\`-C -F\`)" "\`cp -r\`" "$cpf" "$t" "$check"
  row "rebuild 16 files with a 1 MB comment header (\`-C -F\`)" "copy renamed over each file" "$repf" "$t" "$check"
fi
rm -rf "$WORK"

{
  echo
  echo "| job | floor | floor (s) | tarnwick (s) | ratio | check |"
  echo "| --- | --- | ---: | ---: | ---: | --- |"
  printf '%s\n' "${ROWS[@]}"
  echo
  echo "Took $((SECONDS - START)) s."
} > "$RES/table.txt"
cat "$RES/machine.txt" "$RES/table.txt" > "$RES/table.md"
rm "$RES/table.txt"
tail -n +$(( $(wc -l < "$RES/machine.txt") + 1 )) "$RES/table.md"
echo "Saved in $RES"
exit "$FAILED"
