#!/usr/bin/env bash
# The project's test command. Installs what is missing (as root on Debian),
# then for each stage configures, builds and tests with the presets of
# CMakePresets.json (cmake --preset, cmake --build --preset, ctest --preset):
#   release  the README's builds with the default options (build/release,
#         build/release-tests): every unit and end-to-end test at -O3;
#   asan  native build with AddressSanitizer and UndefinedBehaviorSanitizer
#         (build/asan): every unit and end-to-end test;
#   faults  (Linux) every system call of a correction failed or killed in
#         turn under strace, on the program of build/asan (tests/faults);
#   tsan  ThreadSanitizer build (build/tsan): the unit tests, and the stress
#         case that compares runs with one, two and sixteen files at once;
#   win   cross build of tarnwick.exe (build/win): a check that the exe needs
#         no DLL beside it and the unit tests under wine; then the native
#         end-to-end runner of build/asan against tarnwick.exe under wine, and
#         a check that it prints the same report as the Linux program;
#   package  install tree, man page and release archives (build/package,
#         scripts/test_package.sh), the ZIP from build/win when there is one,
#         lintian over the .deb;
#   fuzz  clang libFuzzer build (build/fuzz): a short run over the seed corpus.
# Every check is a CTest test; the summary adds up CTest's counts.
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
# Builds and tests use every core there is (two at least).
JOBS=$(nproc 2>/dev/null || echo 2)
[ "$JOBS" -ge 2 ] 2>/dev/null || JOBS=2
STAGES=${TARNWICK_STAGES:-release asan faults tsan win package fuzz}
export TARNWICK_FUZZ_SECONDS=${TARNWICK_FUZZ_SECONDS:-60}
LOGS=$ROOT/build/logs
export LOGS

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

# Results: one line per step, CTest's counts added up, and the steps that
# failed without counts of their own (a build, a test run that ended early).
PASSED=0
FAILED=0
SKIPPED=0
BROKEN=()
REPORT=()

report() { REPORT+=("$(printf '%-28s %s' "$1" "$2")"); }

# build NAME LOG COMMAND...: a configure or build step; its output goes to the
# log, and is shown only on failure; meanwhile CMake's "[ NN%]" lines show how
# far it is, one every ten seconds or so.
build() {
  local name=$1 log=$2
  shift 2
  say "$name"
  if ! watched "$log" "$@"; then
    tail -n 60 "$log"
    BROKEN+=("$name")
    report "$name" "FAILED (log: ${log#"$ROOT"/})"
    return 1
  fi
}

# configured STAGE PRESET [BUILD_PRESET]: cmake --preset, then cmake --build
# --preset.
configured() {
  local stage=$1 preset=$2 target=${3:-$2}
  build "$stage: configure $preset" "$LOGS/$preset-configure.log" cmake --preset "$preset" &&
    build "$stage: build $target" "$LOGS/$target-build.log" cmake --build --preset "$target" -j "$JOBS"
}

# tests NAME PRESET [CTEST OPTIONS...]: ctest --preset PRESET, its output on
# the console and in the log. After 30 s without a line it says that it is
# still running; WATCHED (a file) and PROGRESS (a pattern) show the newest
# progress line of that file instead. CTest's closing lines give the counts:
# "N% tests passed, F tests failed out of T", and the tests it lists as
# skipped or disabled.
tests() {
  local name=$1 preset=$2 log=$LOGS/$2-ctest.log rc line total failed skipped
  shift 2
  say "$name"
  : >"$log"
  if [ -n "${WATCHED:-}" ]; then watch_start "$WATCHED" 0 "$PROGRESS"; else watch_start "$log" 1; fi
  ctest --preset "$preset" -j "$JOBS" "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  watch_stop
  line=$(grep -aE '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+$' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    BROKEN+=("$name")
    report "$name" "FAILED (no tests run, status $rc; log: ${log#"$ROOT"/})"
    return 1
  fi
  total=${line##* out of }
  failed=${line#*passed, }
  failed=${failed%% *}
  skipped=$(grep -acE '^[[:space:]]+[0-9]+ - .* \((Skipped|Disabled)\)$' "$log")
  PASSED=$((PASSED + total - failed - skipped))
  FAILED=$((FAILED + failed))
  SKIPPED=$((SKIPPED + skipped))
  report "$name" "$((total - failed - skipped)) passed, $failed failed, $skipped skipped"
  if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then
    BROKEN+=("$name")
    report "$name" "FAILED (status $rc; log: ${log#"$ROOT"/})"
  fi
  [ "$rc" -eq 0 ]
}

stage_time() { report "$1 stage time" "$2s"; }

# The builds the README gives users, with the default options: the program
# alone, and everything with its tests (run once more at full optimisation).
stage_release() {
  local t0=$SECONDS
  configured release release
  configured release release-tests && tests "release: ctest" release
  stage_time release $((SECONDS - t0))
}

stage_asan() {
  local t0=$SECONDS
  configured asan asan && tests "asan: ctest" asan
  stage_time asan $((SECONDS - t0))
}

# The sanitizer build's program, run under strace with an error or a kill
# injected at each of its system calls in turn; the parts one at a time, each
# with its own progress lines (CTest's --verbose). Builds only what it needs
# when the asan stage has not run.
stage_faults() {
  local t0=$SECONDS
  if [ "$(uname -s)" != Linux ]; then
    report faults "skipped (Linux only)"
    return
  fi
  configured faults asan faults && tests "faults: sweep, shared disk" faults --verbose
  stage_time faults $((SECONDS - t0))
}

stage_tsan() {
  local t0=$SECONDS
  configured tsan tsan && tests "tsan: unit tests, stress" tsan
  stage_time tsan $((SECONDS - t0))
}

# The end-to-end cases under wine side by side: each case starts wine, which
# takes one core; four at the most.
WINE_JOBS=$((JOBS < 4 ? JOBS : 4))

stage_win() {
  local t0=$SECONDS
  configured win win && tests "win: imports, unit tests" win
  configured win asan win-e2e && tests "win: e2e (wine)" win-e2e -j "$WINE_JOBS"
  stage_time win $((SECONDS - t0))
}

stage_package() {
  local t0=$SECONDS
  configured package package && tests "package: install, man, archives" package
  stage_time package $((SECONDS - t0))
}

# The harnesses run side by side, one core each; meanwhile the first one's
# newest status line ("#runs cov: ... exec/s: ...") shows every ten seconds
# or so.
stage_fuzz() {
  local t0=$SECONDS
  configured fuzz fuzz &&
    WATCHED=$ROOT/build/fuzz/fuzz_engine-libfuzzer.log PROGRESS='^#[0-9]+' \
      tests "fuzz: ${TARNWICK_FUZZ_SECONDS}s side by side" fuzz -j 16
  stage_time fuzz $((SECONDS - t0))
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
[ ${#BROKEN[@]} -eq 0 ] || printf 'steps that failed: %s\n' "$(IFS=,; echo "${BROKEN[*]}")"
echo "tests: $PASSED passed, $FAILED failed, $SKIPPED skipped"
[ "$FAILED" -eq 0 ] && [ ${#BROKEN[@]} -eq 0 ]
