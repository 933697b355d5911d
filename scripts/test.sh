#!/usr/bin/env bash
# The project's test command. Builds and tests in stages:
#   release  the README's builds with the default options (build/release,
#         build/release-tests): every unit and end-to-end test at -O3;
#   asan  native build with AddressSanitizer and UndefinedBehaviorSanitizer
#         (build/asan): every unit and end-to-end test through CTest;
#   faults  (Linux) every system call of a correction failed or killed in
#         turn under strace, on the program of build/asan (tests/faults);
#   tsan  ThreadSanitizer build (build/tsan): the unit tests, and the stress
#         case that compares runs with one, two and sixteen files at once;
#   win   cross build of tarnwick.exe (build/win): the unit tests under wine,
#         the native end-to-end runner of build/asan against tarnwick.exe
#         under wine, a check that the exe needs no DLL beside it, and one
#         that it prints the same report as the Linux program;
#   package  install tree, man page and release archives (build/package,
#         scripts/test_package.sh), the ZIP from build/win when there is one,
#         lintian over the .deb;
#   fuzz  clang libFuzzer build (build/fuzz): a short run over the seed corpus.
# Run as root on a Debian machine, it installs what it needs first.
#
# Environment: TARNWICK_STAGES (default "release asan faults tsan win package
# fuzz") picks stages;
# TARNWICK_FUZZ_SECONDS (default 60) sets the fuzzing time.
#
# No step is silent for long: builds show CMake's progress, and any command
# says that it is still running after 30 s without a line (scripts/progress.sh).
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
. "$ROOT/scripts/progress.sh"
# Builds and test programs use every core there is (two at least).
JOBS=$(nproc 2>/dev/null || echo 2)
[ "$JOBS" -ge 2 ] 2>/dev/null || JOBS=2
STAGES=${TARNWICK_STAGES:-release asan faults tsan win package fuzz}
FUZZ_SECONDS=${TARNWICK_FUZZ_SECONDS:-60}
# The libFuzzer harnesses of the fuzz stage, run side by side.
FUZZERS="fuzz_engine fuzz_parsers fuzz_table"
LOGS=$ROOT/build/logs

PACKAGES=(cmake make g++ libgtest-dev googletest vorbis-tools oggz-tools
          g++-mingw-w64-x86-64-posix wine wine64 clang libclang-rt-14-dev
          mandoc man-db dpkg-dev lintian file unzip strace python3
          nlohmann-json3-dev)

say() { printf '\n==> %s\n' "$*"; }
die() { printf 'test.sh: %s\n' "$*" >&2; exit 1; }

install_missing() {
  command -v dpkg-query >/dev/null 2>&1 || return 0
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    die "missing packages (run as root to install them): ${missing[*]}"
  fi
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  watched "$LOGS/apt-update.log" apt-get update -q ||
    { tail -n 30 "$LOGS/apt-update.log"; die "apt-get update failed"; }
  # Shows the package being unpacked or set up, every ten seconds or so.
  : >"$LOGS/apt.log"
  watch_start "$LOGS/apt.log" 0 '^(Unpacking|Setting up) '
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >"$LOGS/apt.log" 2>&1
  local rc=$?
  watch_stop done
  [ $rc -eq 0 ] || { tail -n 30 "$LOGS/apt.log"; die "apt-get install failed"; }
}

# Results: one line per stage, and totals of the test cases run.
PASSED=0
FAILED=0
REPORT=()

# Adds the counts of a CTest or GoogleTest log; a log that shows no test
# counts as one failure, so a stage that ran nothing cannot pass.
count_log() {
  local log=$1 rc=$2 line total failed passed
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    total=${line##* out of }
    failed=$(sed -E 's/.* passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
    passed=$((total - failed))
  else
    passed=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\..*/\1/p' "$log" | tail -n 1)
    failed=$(sed -nE 's/^\[  FAILED  \] ([0-9]+) tests?, listed below.*/\1/p' "$log" | tail -n 1)
    passed=${passed:-0}
    failed=${failed:-0}
  fi
  if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
  if [ "$passed" -eq 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
  PASSED=$((PASSED + passed))
  FAILED=$((FAILED + failed))
  LAST_COUNTS="$passed passed, $failed failed"
}

# step NAME LOG COMMAND...: runs a test command, shows its output, counts it.
# After 30 s without a line it says that the command is still running (on the
# console only: the log holds the command's output alone).
step() {
  local name=$1 log=$2 rc
  shift 2
  say "$name"
  : >"$log"
  watch_start "$log" 1
  "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  watch_stop
  count_log "$log" "$rc"
  REPORT+=("$(printf '%-28s %s' "$name" "$LAST_COUNTS")")
}

# build NAME LOG COMMAND...: a configure or build step; its output goes to the
# log, and is shown only on failure; meanwhile CMake's "[ NN%]" lines show how
# far it is, one every ten seconds or so.
build() {
  local name=$1 log=$2
  shift 2
  say "$name"
  if ! watched "$log" "$@"; then
    tail -n 60 "$log"
    FAILED=$((FAILED + 1))
    REPORT+=("$(printf '%-28s %s' "$name" "FAILED (log: ${log#"$ROOT"/})")")
    return 1
  fi
}

stage_time() { REPORT+=("$(printf '%-28s %ds' "$1 stage time" "$2")"); }

e2e_runner() {
  find "$ROOT/build/asan/tests" -type f -name e2e -perm -u+x 2>/dev/null | head -n 1
}

# The builds the README gives users, with the default options: the program
# alone, and everything with its tests (run once more at full optimisation).
stage_release() {
  local t0=$SECONDS
  build "release: program (README)" "$LOGS/release-configure.log" \
    cmake -S "$ROOT" -B "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF &&
  build "release: build" "$LOGS/release-build.log" cmake --build "$ROOT/build/release" -j "$JOBS"
  build "release: with tests" "$LOGS/release-tests-configure.log" \
    cmake -S "$ROOT" -B "$ROOT/build/release-tests" -DCMAKE_BUILD_TYPE=Release &&
  build "release: build tests" "$LOGS/release-tests-build.log" \
    cmake --build "$ROOT/build/release-tests" -j "$JOBS" &&
  TARNWICK_CMD="$ROOT/build/release-tests/src/tarnwick" TARNWICK_TARGET=linux \
    step "release: ctest" "$LOGS/release-ctest.log" \
    ctest --test-dir "$ROOT/build/release-tests" --output-on-failure -j "$JOBS"
  stage_time release $((SECONDS - t0))
}

stage_asan() {
  local t0=$SECONDS
  build "asan: configure" "$LOGS/asan-configure.log" \
    cmake -S "$ROOT" -B "$ROOT/build/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARNWICK_SANITIZE=ON -DTARNWICK_WERROR=ON &&
  build "asan: build" "$LOGS/asan-build.log" cmake --build "$ROOT/build/asan" -j "$JOBS" &&
  TARNWICK_CMD="$ROOT/build/asan/src/tarnwick" TARNWICK_TARGET=linux \
    step "asan: ctest" "$LOGS/asan-ctest.log" \
    ctest --test-dir "$ROOT/build/asan" --output-on-failure -j "$JOBS"
  stage_time asan $((SECONDS - t0))
}

# The sanitizer build's program, run under strace with an error or a kill
# injected at each of its system calls in turn. Builds only what it needs
# when the asan stage has not run.
stage_faults() {
  local t0=$SECONDS
  if [ "$(uname -s)" != Linux ]; then
    REPORT+=("$(printf '%-28s %s' "faults" "skipped (Linux only)")")
    return
  fi
  build "faults: configure" "$LOGS/faults-configure.log" \
    cmake -S "$ROOT" -B "$ROOT/build/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARNWICK_SANITIZE=ON -DTARNWICK_WERROR=ON &&
  build "faults: build" "$LOGS/faults-build.log" \
    cmake --build "$ROOT/build/asan" -j "$JOBS" --target tarnwick fault_inputs &&
  step "faults: sweep" "$LOGS/faults.log" python3 "$ROOT/tests/faults/sweep.py" \
    --program "$ROOT/build/asan/src/tarnwick" --inputs "$ROOT/build/asan/tests/faults/fault_inputs" \
    --encoder-file "$ROOT/tests/data/tone_tagged.ogg" --work "$ROOT/build/faults"
  # Another program replacing files while a run goes on, and two runs at one
  # tree (fewer runs than a full trial: the sanitizer build is slow).
  step "faults: shared disk" "$LOGS/faults-shared.log" python3 "$ROOT/tests/faults/shared_disk.py" \
    --program "$ROOT/build/asan/src/tarnwick" --inputs "$ROOT/build/asan/tests/faults/fault_inputs" \
    --encoder-file "$ROOT/tests/data/tone_tagged.ogg" --work "$ROOT/build/shared-disk" \
    --writer-runs 6 --files 1000 --race-pairs 20 --table-pairs 30
  stage_time faults $((SECONDS - t0))
}

# ThreadSanitizer over the unit tests and the stress case, which runs the
# program with one, two and sixteen files at once.
stage_tsan() {
  local t0=$SECONDS
  build "tsan: configure" "$LOGS/tsan-configure.log" \
    cmake -S "$ROOT" -B "$ROOT/build/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARNWICK_TSAN=ON -DTARNWICK_WERROR=ON &&
  build "tsan: build" "$LOGS/tsan-build.log" cmake --build "$ROOT/build/tsan" -j "$JOBS" &&
  TSAN_OPTIONS="halt_on_error=1" step "tsan: unit tests" "$LOGS/tsan-unit.log" \
    ctest --test-dir "$ROOT/build/tsan" --output-on-failure -j "$JOBS" -E '^e2e' &&
  TSAN_OPTIONS="halt_on_error=1" TARNWICK_CMD="$ROOT/build/tsan/src/tarnwick" TARNWICK_TARGET=linux \
    step "tsan: stress -j1/-j2/-j16" "$LOGS/tsan-stress.log" \
    "$ROOT/build/tsan/tests/e2e/e2e" --gtest_filter='Stress.*'
  stage_time tsan $((SECONDS - t0))
}

WINE_STARTED=0
stop_wine() {
  if [ "$WINE_STARTED" -eq 1 ]; then
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
    WINE_STARTED=0
  fi
}

start_wine() {
  export WINEPREFIX=$ROOT/build/wineprefix WINEARCH=win64 WINEDEBUG=-all
  # No .NET or browser installers, no desktop menu entries.
  export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
  mkdir -p "$WINEPREFIX"
  wineserver -p || return 1
  WINE_STARTED=1
  trap stop_wine EXIT
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    # The first start lays out the prefix (tens of seconds); later runs reuse it.
    wineboot --init >"$LOGS/wineboot.log" 2>&1 || { cat "$LOGS/wineboot.log"; return 1; }
  fi
}

# The runtime is linked in: only DLLs that every Windows has may be imported.
check_exe_imports() {
  local exe=$1 dlls bad
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -nE 's/^\s*DLL Name: (.*)$/\1/p')
  echo "$exe imports:" $dlls
  bad=$(grep -viE '^(kernel32|msvcrt|ucrtbase|api-ms-win-.*|advapi32|user32|shell32|ws2_32)\.dll$' <<<"$dlls")
  if [ -n "$bad" ]; then
    echo "not self-contained, needs:" $bad
    echo "[  FAILED  ] 1 test, listed below:"
    return 1
  fi
  echo "[  PASSED  ] 1 test."
}

# The Windows build must report a real encoder file exactly as the Linux build
# does (line ends aside).
compare_reports() {
  local sample=$ROOT/tests/data/tone_stereo.ogg dir rc=0
  if [ ! -f "$sample" ]; then
    echo "no sample file $sample"
    echo "[  FAILED  ] 1 test, listed below:"
    return 1
  fi
  dir=$(mktemp -d)
  cp "$sample" "$dir/sample.ogg"
  (cd "$dir" && "$ROOT/build/asan/src/tarnwick" -IH sample.ogg </dev/null >linux.txt 2>&1
   echo "exit status $?" >>linux.txt)
  cp "$sample" "$dir/sample.ogg"
  (cd "$dir" && wine "$ROOT/build/win/src/tarnwick.exe" -IH sample.ogg </dev/null 2>&1 |
     tr -d '\r' >windows.txt
   echo "exit status ${PIPESTATUS[0]}" >>windows.txt)
  if diff -u "$dir/linux.txt" "$dir/windows.txt"; then
    cat "$dir/windows.txt"
    echo "[  PASSED  ] 1 test."
  else
    echo "[  FAILED  ] 1 test, listed below:"
    rc=1
  fi
  rm -rf "$dir"
  return $rc
}

# sharded N PREFIX PROGRAM...: runs a GoogleTest program in N parts side by
# side (GoogleTest's own sharding), each part's output in PREFIX-K.log; then
# prints every part's output and the totals of all parts.
sharded() {
  local n=$1 prefix=$2 k rc=0 passed=0 failed=0 p f pids=()
  shift 2
  for ((k = 0; k < n; k++)); do
    GTEST_TOTAL_SHARDS=$n GTEST_SHARD_INDEX=$k "$@" >"$prefix-$k.log" 2>&1 &
    pids+=($!)
  done
  for k in "${!pids[@]}"; do wait "${pids[$k]}" || rc=1; done
  for ((k = 0; k < n; k++)); do
    cat "$prefix-$k.log"
    p=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\..*/\1/p' "$prefix-$k.log" | tail -n 1)
    f=$(sed -nE 's/^\[  FAILED  \] ([0-9]+) tests?, listed below.*/\1/p' "$prefix-$k.log" | tail -n 1)
    passed=$((passed + ${p:-0}))
    failed=$((failed + ${f:-0}))
  done
  echo
  echo "All $n parts:"
  echo "[  PASSED  ] $passed tests."
  if [ "$failed" -gt 0 ]; then
    echo "[  FAILED  ] $failed tests, listed below:"
    grep -h '^\[  FAILED  \] [^0-9]' "$prefix"-*.log
  fi
  return $rc
}

# The end-to-end table under wine in parts side by side: each case starts
# wine, which takes one core.
WINE_SHARDS=$((JOBS < 4 ? JOBS : 4))

stage_win() {
  local t0=$SECONDS runner
  build "win: configure" "$LOGS/win-configure.log" \
    cmake -S "$ROOT" -B "$ROOT/build/win" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" -DTARNWICK_WERROR=ON &&
  build "win: build" "$LOGS/win-build.log" cmake --build "$ROOT/build/win" -j "$JOBS" || {
    stage_time win $((SECONDS - t0)); return; }
  step "win: tarnwick.exe imports" "$LOGS/win-imports.log" \
    check_exe_imports "$ROOT/build/win/src/tarnwick.exe"
  if ! build "win: wine prefix" "$LOGS/win-wine.log" start_wine; then
    stage_time win $((SECONDS - t0)); return
  fi
  step "win: unit tests (wine)" "$LOGS/win-ctest.log" \
    ctest --test-dir "$ROOT/build/win" --output-on-failure
  runner=$(e2e_runner)
  if [ -n "$runner" ]; then
    TARNWICK_CMD="wine $ROOT/build/win/src/tarnwick.exe" TARNWICK_TARGET=windows \
      step "win: e2e (wine)" "$LOGS/win-e2e.log" sharded "$WINE_SHARDS" "$LOGS/win-e2e" "$runner"
  elif [ -f "$ROOT/tests/e2e/CMakeLists.txt" ]; then
    FAILED=$((FAILED + 1))
    REPORT+=("$(printf '%-28s %s' "win: e2e (wine)" "FAILED (no e2e runner in build/asan)")")
  fi
  if [ -x "$ROOT/build/asan/src/tarnwick" ]; then
    step "win: same report as linux" "$LOGS/win-compare.log" compare_reports
  fi
  stop_wine
  stage_time win $((SECONDS - t0))
}

stage_package() {
  local t0=$SECONDS
  step "package: install, man, archives" "$LOGS/package.log" \
    env JOBS="$JOBS" LOGS="$LOGS" bash "$ROOT/scripts/test_package.sh"
  stage_time package $((SECONDS - t0))
}

stage_fuzz() {
  local t0=$SECONDS fuzzer
  build "fuzz: configure" "$LOGS/fuzz-configure.log" \
    env CC=clang CXX=clang++ cmake -S "$ROOT" -B "$ROOT/build/fuzz" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_FUZZ=ON -DTARNWICK_TESTS=OFF -DTARNWICK_WERROR=ON &&
  build "fuzz: build" "$LOGS/fuzz-build.log" \
    cmake --build "$ROOT/build/fuzz" -j "$JOBS" --target $FUZZERS || {
    stage_time fuzz $((SECONDS - t0)); return; }
  # New inputs go to a working corpus per harness in build/; the committed
  # seeds stay as they are.
  mkdir -p "$ROOT/build/fuzz/artifacts"
  # The harnesses run side by side, one core each; each shows its newest
  # status line as it goes, and its result once both are done.
  say "fuzz: ${FUZZERS// /, }, ${FUZZ_SECONDS}s side by side"
  local pids=() rcs=() pid k=0
  for fuzzer in $FUZZERS; do
    : >"$LOGS/$fuzzer-libfuzzer.log"
    fuzz_run "$fuzzer" >"$LOGS/$fuzzer-run.log" 2>&1 &
    pids+=($!)
  done
  # libFuzzer's newest status line ("#runs cov: ... exec/s: ..."), every ten
  # seconds or so.
  watch_start "$LOGS/fuzz_engine-libfuzzer.log" 0 '^#[0-9]+'
  for pid in "${pids[@]}"; do
    wait "$pid"
    rcs+=($?)
  done
  watch_stop
  for fuzzer in $FUZZERS; do
    step "fuzz: $fuzzer ${FUZZ_SECONDS}s" "$LOGS/$fuzzer-result.log" shown_result "$LOGS/$fuzzer-run.log" "${rcs[$k]}"
    k=$((k + 1))
  done
  stage_time fuzz $((SECONDS - t0))
}

# shown_result LOG STATUS: what a command run earlier printed, and its status.
shown_result() {
  cat "$1"
  return "$2"
}

# Runs the harness $1 over its working corpus and the seeds. libFuzzer's own
# lines go to a log of their own, $LOGS/$1-libfuzzer.log.
fuzz_run() {
  local rc corpus=$ROOT/build/fuzz/corpus-$1 log=$LOGS/$1-libfuzzer.log seeds=$ROOT/tests/fuzz/corpus
  # The engine harness's working corpus kept its old name; the table reader
  # has seeds of its own.
  [ "$1" = fuzz_engine ] && corpus=$ROOT/build/fuzz/corpus
  [ "$1" = fuzz_table ] && seeds=$ROOT/tests/fuzz/corpus-table
  mkdir -p "$corpus"
  "$ROOT/build/fuzz/tests/fuzz/$1" "$corpus" "$seeds" \
    -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$ROOT/build/fuzz/artifacts/$1-" >"$log" 2>&1
  rc=$?
  if [ $rc -eq 0 ]; then
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log"
    echo "[  PASSED  ] 1 test."
  else
    tail -n 80 "$log"
    echo "[  FAILED  ] 1 test, listed below: (artifacts in build/fuzz/artifacts)"
  fi
  return $rc
}

mkdir -p "$LOGS"
trap 'exit 130' INT TERM
T0=$SECONDS
install_missing
for s in $STAGES; do
  case $s in
    release) stage_release ;;
    asan) stage_asan ;;
    faults) stage_faults ;;
    tsan) stage_tsan ;;
    win) stage_win ;;
    package) stage_package ;;
    fuzz) stage_fuzz ;;
    *) die "unknown stage: $s" ;;
  esac
done

say "summary"
printf '%s\n' "${REPORT[@]}"
printf '%-28s %ds\n' "total time" $((SECONDS - T0))
echo "tests: $PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
