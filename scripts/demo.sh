#!/usr/bin/env bash
# Builds the program (Release, build/release) and shows, on a real encoder
# file, the report at the most detailed info level (-IH), a correction with
# the built-in record (-C) and the report afterwards. The sample is copied to
# a temporary folder first, so the repository stays untouched.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v make >/dev/null 2>&1 || missing+=(make)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
# The JSON library of the tables (header only).
[ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "demo.sh: please install ${missing[*]} (or run as root)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

echo "Building build/release/src/tarnwick ..."
mkdir -p "$ROOT/build"
log=$ROOT/build/demo-build.log
{ cmake -S "$ROOT" -B "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF &&
  cmake --build "$ROOT/build/release" -j 2; } >"$log" 2>&1 || { cat "$log"; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$ROOT/tests/data/tone_stereo.ogg" "$dir/"
cd "$dir"
run() {
  echo
  echo "\$ tarnwick $*"
  "$ROOT/build/release/src/tarnwick" "$@"
}
run -IH tone_stereo.ogg
run -C tone_stereo.ogg
run -IH tone_stereo.ogg
