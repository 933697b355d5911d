#!/usr/bin/env bash
# The packaging checks of the `package` stage of scripts/test.sh, each a CTest
# test of the build made for packages (cmake/package_checks.cmake names them;
# `ctest --preset package` runs them all). They test what a user gets, not
# how it is built:
#   - a Release build with Debian's flags (build/package, TARNWICK_DEBIAN_FLAGS)
#     installed into a DESTDIR holds exactly the program, the man page, the
#     README, the third-party notices, the copyright file and the changelog,
#     and the program runs;
#   - the copyright file holds the licence of LICENSE, the GCC runtime's
#     paragraph and the JSON library's, the changelog is the current version's, and the gzip files
#     carry no name or time stamp;
#   - the man page passes mandoc's lint without a word, renders with man, and
#     documents every option of the program's help screen, in its order;
#   - the TGZ, the DEB and, from the Windows cross build, the ZIP hold exactly
#     the expected files, the DEB and the ZIP the third-party notices of
#     doc/THIRD-PARTY-NOTICES.txt and the ZIP the Windows README; the DEB's
#     control fields are right, and lintian finds nothing in it, its info and
#     pedantic tags included;
#   - as root, the DEB installs with dpkg, the installed program runs, and the
#     package is removed again.
#
# Usage: test_package.sh BUILD CHECK, with BUILD the built folder and CHECK
# one of CHECKS below; it prints why the check failed, and ends with 77 for a
# check that does not apply here (CTest's skip).
# Environment: JOBS (default: the number of cores) for the cross build of the
# ZIP, LOGS (default build/logs) for the logs of the commands it runs.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
if [ $# -ne 2 ] || [ ! -f "$1/CMakeCache.txt" ]; then
  echo "usage: test_package.sh BUILD CHECK (BUILD: a configured build folder)" >&2
  exit 2
fi
BUILD=$(cd "$1" && pwd)
CHECK=$2
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
LOGS=${LOGS:-$ROOT/build/logs}
STAGE_USR=$BUILD/destdir-usr
STAGE_OPT=$BUILD/destdir-opt
OUT=$BUILD/dist
mkdir -p "$LOGS"
# A check that does not apply on this machine.
NOT_HERE=77

# What cmake --install puts under the prefix, and the TGZ and the DEB hold.
INSTALLED_FILES=(bin/tarnwick share/doc/tarnwick/README.md share/doc/tarnwick/THIRD-PARTY-NOTICES.txt
  share/doc/tarnwick/changelog.gz share/doc/tarnwick/copyright share/man/man1/tarnwick.1.gz)
NOTICES=doc/THIRD-PARTY-NOTICES.txt

# Options the help screen leaves out but the program accepts; the man page
# lists them after the others.
UNLISTED=(-q --quiet --append -B --bat '-?')

# expect_lines WHAT EXPECTED ACTUAL: equal lists, or a diff of them.
expect_lines() {
  if [ "$2" != "$3" ]; then
    echo "$1 differs from the expected list (- expected, + actual):"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed -n 's/^< /- /p; s/^> /+ /p'
    return 1
  fi
}

# quiet LOG COMMAND...: output to LOG, shown only on failure; meanwhile a
# build's progress, and a line after 30 s without one (scripts/progress.sh).
. "$ROOT/scripts/progress.sh"
quiet() {
  local log=$1
  shift
  watched "$log" "$@" || { tail -n 40 "$log"; return 1; }
}

BANNER=$(sed -nE 's/^const char\* const kBanner = "(.*)";$/\1/p' "$ROOT/src/frontend/options.cpp")

# The first line the program prints is the banner.
prints_banner() {
  local out rc
  out=$("$1" -h </dev/null 2>&1)
  rc=$?
  if [ $rc -ne 0 ] || [ -z "$BANNER" ] || [ "$(head -n 1 <<<"$out")" != "$BANNER" ]; then
    echo "$1 -h: exit status $rc, expected 0 and first line '$BANNER'; got:"
    head -n 5 <<<"$out"
    return 1
  fi
}

# ---- the native build, installed -------------------------------------------

# The files (and links) under a folder, relative to it, sorted.
tree_of() { (cd "$1" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort); }

# install_tree PREFIX DESTDIR: a cmake --install puts exactly the expected
# files under the prefix, inside the DESTDIR.
install_tree() {
  local prefix=$1 dest=$2 p=${1#/} expected outside
  rm -rf "$dest"
  DESTDIR=$dest quiet "$LOGS/package-install.log" cmake --install "$BUILD" --prefix "$prefix" || return 1
  expected=$(printf '%s\n' "${INSTALLED_FILES[@]/#/$p/}" | LC_ALL=C sort)
  expect_lines "installed tree under $prefix" "$expected" "$(tree_of "$dest")" || return 1
  # The manifest names the files as installed, without the DESTDIR.
  outside=$(grep -v "^$prefix/" "$BUILD/install_manifest.txt")
  if [ -n "$outside" ]; then
    echo "installed outside the prefix $prefix: $outside"
    return 1
  fi
  cmp "$ROOT/README.md" "$dest/$p/share/doc/tarnwick/README.md" || return 1
  cmp "$ROOT/$NOTICES" "$dest/$p/share/doc/tarnwick/THIRD-PARTY-NOTICES.txt" || return 1
}

install_tree_usr() { install_tree /usr "$STAGE_USR"; }
install_tree_opt() { install_tree /opt/tarnwick "$STAGE_OPT"; }

INSTALLED_EXE=$STAGE_USR/usr/bin/tarnwick
MAN_PAGE=$STAGE_USR/usr/share/man/man1/tarnwick.1.gz
DOC_DIR=$STAGE_USR/usr/share/doc/tarnwick

installed_program_runs() {
  local exe=$INSTALLED_EXE
  [ -x "$exe" ] || { echo "$exe is not executable"; return 1; }
  file -b "$exe" | grep -q '^ELF .* executable' || { echo "$exe: $(file -b "$exe")"; return 1; }
  prints_banner "$exe"
}

# ---- the copyright file and the changelog ----------------------------------

# The copyright file is in the machine-readable format and holds the holder
# and the licence text of LICENSE, then the paragraph of the GCC runtime code
# compiled into the program.
copyright_file() {
  local f=$DOC_DIR/copyright rc=0 holder
  if [ "$(head -n 1 "$f")" != "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]; then
    echo "$f does not start with the Format line of the copyright format 1.0:"
    head -n 3 "$f"
    rc=1
  fi
  holder=$(sed -n 's/^Copyright (c) //p' "$ROOT/LICENSE")
  grep -qxF "Copyright: $holder" "$f" || { echo "$f lacks 'Copyright: $holder'"; rc=1; }
  # The licence text: the lines after "License:", one space in, "." for an
  # empty line.
  awk '/^License: Expat$/ { on = 1 } on && /^$/ { exit } on' "$f" | sed '1d; s/^ //; s/^\.$//' |
    cmp - <(sed -n '/^Copyright (c) /,$p' "$ROOT/LICENSE" | tail -n +3) ||
    { echo "the licence text of $f is not that of LICENSE"; rc=1; }
  grep -qx 'License: GPL-3+ with GCC-exception-3.1 exception' "$f" &&
    grep -qx ' GCC RUNTIME LIBRARY EXCEPTION' "$f" && grep -qx ' Version 3.1, 31 March 2009' "$f" ||
    { echo "$f lacks the paragraph of the GCC runtime with the text of its exception"; rc=1; }
  grep -qx 'Files: /usr/include/nlohmann/\*' "$f" || { echo "$f lacks the paragraph of the JSON library"; rc=1; }
  return $rc
}

# The changelog reads as a Debian changelog whose newest entry is this
# version's, by the package's maintainer.
changelog_file() {
  local f=$DOC_DIR/changelog.gz v rc=0
  v=$(zcat "$f" | dpkg-parsechangelog -l - -S Version) || return 1
  [ "$v" = "$VERSION" ] || { echo "newest changelog entry is $v, expected $VERSION"; rc=1; }
  v=$(zcat "$f" | dpkg-parsechangelog -l - -S Maintainer)
  [ "$v" = "$MAINTAINER" ] || { echo "changelog maintainer is '$v', expected '$MAINTAINER'"; rc=1; }
  return $rc
}

# gzip -9n: the header holds no file name and no time stamp (bytes 3 to 7
# zero) and says "maximum compression" (byte 8 is 2), so that the same
# sources give the same bytes.
gzip_reproducible() {
  local f head rc=0
  for f in "$MAN_PAGE" "$DOC_DIR/changelog.gz"; do
    head=$(od -An -tx1 -N9 "$f" | tr -s ' \n' ' ')
    [ "$head" = " 1f 8b 08 00 00 00 00 00 02 " ] || { echo "$f: gzip header$head"; rc=1; }
  done
  return $rc
}

# ---- the man page ----------------------------------------------------------

man_lint() {
  local out rc
  out=$(mandoc -Tlint "$MAN_PAGE" 2>&1)
  rc=$?
  [ -n "$out" ] && echo "$out"
  [ $rc -eq 0 ] && [ -z "$out" ]
}

man_filled_in() {
  if zgrep -nE '@[A-Za-z_]+@' "$MAN_PAGE"; then
    echo "placeholders left in the installed man page"
    return 1
  fi
}

# man renders the page at 80 columns, without complaint, with every section
# and the version. groff's tbl may say that a table "will not fit on one page"
# when it happens to cross the boundary of an internal page: the output is
# whole all the same, so that one warning is let through.
man_renders() {
  local text err s rc=0
  err=$(mktemp)
  text=$(MANPAGER=cat MANWIDTH=80 man -l "$MAN_PAGE" 2>"$err")
  if [ $? -ne 0 ] || grep -v 'will not fit on one page' "$err" | grep -q .; then
    echo "man -l failed:"
    cat "$err"
    rc=1
  fi
  rm -f "$err"
  for s in NAME SYNOPSIS DESCRIPTION OPTIONS "CONFIGURATION FILE" "EXIT STATUS" FILES "SOUND TYPES" \
    EXAMPLES NOTES; do
    grep -qx "$s" <<<"$text" || { echo "rendered page lacks section $s"; rc=1; }
  done
  grep -q "tarnwick $VERSION" <<<"$text" || { echo "rendered page does not name version $VERSION"; rc=1; }
  return $rc
}

# Option names as the help screen and the man page write them: a long option
# by its name; a short one by its letter, and "-CH"/"-IH" by two (the hex
# forms). Whatever follows is a value: "-Cq;mid;..." is -C, "-jN" is -j.
option_names() {
  grep -oE '(^|[ ,])-{1,2}[A-Za-z?][A-Za-z_]*' | sed -E 's/^[ ,]//' |
    awk '{ if (/^--/) n = tolower($0); else if (substr($0, 3, 1) == "H") n = substr($0, 1, 3);
           else n = substr($0, 1, 2)
           if (!seen[n]++) print n }'
}

# Every option line of the help screen, up to its description.
help_options() {
  "$1" -h </dev/null 2>/dev/null | grep -E '^-' | cut -f 1 | option_names
}

# The tags of the man page's OPTIONS section, roff escapes removed.
man_options() {
  zcat -f "$1" | sed -n '/^\.SH OPTIONS/,/^\.SH /p' | sed -n '/^\.TP/{n;p}' |
    sed -E 's/\\f[BIRP]//g; s/\\-/-/g; s/\\&//g; s/^\.[A-Z]+ //' | option_names
}

in_list() {
  local x=$1 y
  shift
  for y in "$@"; do [ "$x" = "$y" ] && return 0; done
  return 1
}

man_documents_help() {
  local help man rc=0 o last_help=0 i=0
  mapfile -t help < <(help_options "$INSTALLED_EXE")
  mapfile -t man < <(man_options "$MAN_PAGE")
  echo "help screen: ${help[*]}"
  echo "man page:    ${man[*]}"
  if ! in_list -h "${help[@]}" || ! in_list --help "${help[@]}"; then
    echo "no options read from the help screen"
    return 1
  fi
  for o in "${help[@]}"; do
    in_list "$o" "${man[@]}" || { echo "help lists $o, the man page does not"; rc=1; }
  done
  for o in "${man[@]}"; do
    in_list "$o" "${help[@]}" "${UNLISTED[@]}" ||
      { echo "the man page documents $o, which the program does not have"; rc=1; }
  done
  # In the help screen's order, the unlisted ones after them.
  local in_order=()
  for o in "${man[@]}"; do
    i=$((i + 1))
    if in_list "$o" "${help[@]}"; then
      in_order+=("$o")
      last_help=$i
    fi
  done
  if [ "${in_order[*]}" != "${help[*]}" ]; then
    echo "the man page's order is not the help screen's"
    rc=1
  fi
  i=0
  for o in "${man[@]}"; do
    i=$((i + 1))
    if in_list "$o" "${UNLISTED[@]}" && [ $i -lt $last_help ]; then
      echo "$o is documented before the options of the help screen"
      rc=1
    fi
  done
  return $rc
}

# ---- the archives ----------------------------------------------------------

# The archives go to $OUT, this check's archives first (the ZIP's after).
linux_archives() {
  rm -rf "$OUT"
  (cd "$BUILD" &&
    quiet "$LOGS/package-cpack-tgz.log" cpack -G TGZ -B "$OUT" &&
    quiet "$LOGS/package-cpack-deb.log" cpack -G DEB -B "$OUT")
}

# The cross build of the win stage when there is one (only the program is
# built); otherwise one of its own, without tests.
WIN_BUILD=
windows_archive() {
  if [ -f "$ROOT/build/win/CMakeCache.txt" ]; then
    WIN_BUILD=$ROOT/build/win
  else
    WIN_BUILD=$ROOT/build/package-win
    quiet "$LOGS/package-win-configure.log" \
      cmake -S "$ROOT" -B "$WIN_BUILD" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF -DTARNWICK_WERROR=ON \
      -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" || return 1
  fi
  quiet "$LOGS/package-win-build.log" cmake --build "$WIN_BUILD" -j "$JOBS" --target tarnwick &&
    (cd "$WIN_BUILD" && quiet "$LOGS/package-cpack-zip.log" cpack -G ZIP -B "$OUT")
}

archives_named() {
  expect_lines "archives in $OUT" \
    "$(printf '%s\n' "$TGZ" "$DEB" "$ZIP" | LC_ALL=C sort)" \
    "$(find "$OUT" -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort)"
}

tgz_contents() {
  local top=tarnwick-$VERSION-Linux listing
  listing=$(tar -tvzf "$OUT/$TGZ") || return 1
  expect_lines "$TGZ" "$(printf '%s\n' "${INSTALLED_FILES[@]/#/$top/}" | LC_ALL=C sort)" \
    "$(awk '$1 !~ /^d/ {print $NF}' <<<"$listing" | LC_ALL=C sort)" || return 1
  grep -qE "^-rwxr-xr-x .* $top/bin/tarnwick\$" <<<"$listing" || { echo "bin/tarnwick not executable in $TGZ"; return 1; }
}

deb_contents() {
  local listing
  listing=$(dpkg-deb -c "$OUT/$DEB") || return 1
  expect_lines "$DEB" "$(printf '%s\n' "${INSTALLED_FILES[@]/#/./usr/}" | LC_ALL=C sort)" \
    "$(awk '$1 !~ /^d/ {print $NF}' <<<"$listing" | LC_ALL=C sort)" || return 1
  grep -qE '^-rwxr-xr-x root/root .* \./usr/bin/tarnwick$' <<<"$listing" ||
    { echo "./usr/bin/tarnwick not an executable owned by root in $DEB"; return 1; }
}

deb_control() {
  local deb=$OUT/$DEB f v rc=0 desc
  dpkg-deb -I "$deb" || return 1
  for f in Package:tarnwick Version:"$VERSION" Architecture:"$ARCH"; do
    v=$(dpkg-deb -f "$deb" "${f%%:*}")
    [ "$v" = "${f#*:}" ] || { echo "${f%%:*} is '$v', expected '${f#*:}'"; rc=1; }
  done
  v=$(dpkg-deb -f "$deb" Maintainer)
  [[ $v =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || { echo "Maintainer '$v' is not 'Name <address>'"; rc=1; }
  [ "$v" = "$MAINTAINER" ] || { echo "Maintainer is '$v', expected TARNWICK_MAINTAINER '$MAINTAINER'"; rc=1; }
  desc=$(dpkg-deb -f "$deb" Description)
  # A synopsis line, and a long description below it.
  [ -n "$(head -n 1 <<<"$desc")" ] && [ "$(wc -l <<<"$desc")" -ge 2 ] ||
    { echo "Description lacks a synopsis or a long description"; rc=1; }
  v=$(dpkg-deb -f "$deb" Depends)
  grep -qE '(^|, )libc6( |,|$)' <<<"$v" || { echo "Depends '$v' does not hold libc6"; rc=1; }
  return $rc
}

# lintian, with its info and pedantic tags shown: any tag fails (a stripped,
# hardened program draws none). lintian's note that it runs as root is left
# out.
deb_lintian() {
  local out rc
  command -v lintian >/dev/null || { echo "lintian is not installed (Debian package lintian)"; return 1; }
  out=$(lintian --display-info --pedantic --fail-on error,warning,info,pedantic "$OUT/$DEB" 2>&1)
  rc=$?
  out=$(grep -vx 'running with root privileges is not recommended!' <<<"$out")
  if [ -n "$out" ]; then
    echo "lintian $DEB:"
    echo "$out"
  else
    echo "lintian $DEB: no findings"
  fi
  [ $rc -eq 0 ] && [ -z "$out" ]
}

# As root: dpkg installs the package, the program runs from /usr/bin, and the
# package is removed again. A tarnwick package the machine already had is not
# touched: the check does not apply then, nor without root.
DEB_INSTALLED=0
remove_deb() {
  if [ "$DEB_INSTALLED" -eq 1 ]; then
    dpkg -r tarnwick >"$LOGS/package-dpkg-r.log" 2>&1
    DEB_INSTALLED=0
  fi
}
deb_installs() {
  local rc=0
  [ "$(id -u)" -eq 0 ] || { echo "not root: the package is not installed"; return $NOT_HERE; }
  if dpkg-query -W -f='${Status}' tarnwick 2>/dev/null | grep -q 'ok installed'; then
    echo "a tarnwick package is installed here already: left as it is"
    return $NOT_HERE
  fi
  trap remove_deb EXIT
  quiet "$LOGS/package-dpkg-i.log" dpkg -i "$OUT/$DEB" || return 1
  DEB_INSTALLED=1
  prints_banner /usr/bin/tarnwick || rc=1
  # `man tarnwick` finds the page (unless dpkg is set to leave man pages out).
  if [ -f /usr/share/man/man1/tarnwick.1.gz ] && [ "$(man -w tarnwick 2>&1)" != /usr/share/man/man1/tarnwick.1.gz ]; then
    echo "man -w tarnwick: $(man -w tarnwick 2>&1)"
    rc=1
  fi
  remove_deb
  if [ -e /usr/bin/tarnwick ] || dpkg-query -W -f='${Status}' tarnwick 2>/dev/null | grep -q 'ok installed'; then
    echo "dpkg -r left tarnwick installed"
    rc=1
  fi
  return $rc
}

zip_contents() {
  local zip=$OUT/$ZIP tmp rc=0 txt
  expect_lines "$ZIP" "$(printf '%s\n' LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt tarnwick.exe)" \
    "$(unzip -Z1 "$zip" | LC_ALL=C sort)" || return 1
  tmp=$(mktemp -d)
  unzip -q "$zip" -d "$tmp" || { rm -rf "$tmp"; return 1; }
  file -b "$tmp/tarnwick.exe" | grep -q '^PE32+ executable (console) x86-64' ||
    { echo "tarnwick.exe: $(file -b "$tmp/tarnwick.exe")"; rc=1; }
  # Every line ends in CR LF, and the text is that of the Windows README, of
  # LICENSE or of the notices.
  for txt in README.txt:doc/README-windows.txt LICENSE.txt:LICENSE THIRD-PARTY-NOTICES.txt:$NOTICES; do
    if grep -q $'[^\r]$' "$tmp/${txt%%:*}" || grep -qx '' "$tmp/${txt%%:*}"; then
      echo "${txt%%:*} has lines without CR LF"
      rc=1
    fi
    tr -d '\r' <"$tmp/${txt%%:*}" | cmp - "$ROOT/${txt#*:}" || { echo "${txt%%:*} is not ${txt#*:}"; rc=1; }
  done
  rm -rf "$tmp"
  return $rc
}

# The .deb carries the notices of the source tree, byte for byte (the ZIP's,
# with CR LF, are checked with its contents).
deb_notices() {
  dpkg-deb --fsys-tarfile "$OUT/$DEB" | tar -xOf - ./usr/share/doc/tarnwick/THIRD-PARTY-NOTICES.txt |
    cmp - "$ROOT/$NOTICES" || { echo "$DEB: usr/share/doc/tarnwick/THIRD-PARTY-NOTICES.txt is not $NOTICES"; return 1; }
}

# ---- run -------------------------------------------------------------------

CHECKS=(install_tree_usr install_tree_opt installed_program_runs copyright_file changelog_file gzip_reproducible
  man_lint man_filled_in man_renders man_documents_help linux_archives tgz_contents deb_contents deb_control
  deb_notices deb_lintian deb_installs windows_archive zip_contents archives_named)
in_list "$CHECK" "${CHECKS[@]}" || { echo "test_package.sh: no such check: $CHECK" >&2; exit 2; }

VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
ARCH=$(dpkg --print-architecture)
TGZ=tarnwick-$VERSION-Linux.tar.gz
DEB=tarnwick_${VERSION}_$ARCH.deb
ZIP=tarnwick-$VERSION-win64.zip
MAINTAINER=$(sed -n 's/^TARNWICK_MAINTAINER:STRING=//p' "$BUILD/CMakeCache.txt")
echo "version $VERSION, architecture $ARCH, maintainer $MAINTAINER"
"$CHECK"
