#!/usr/bin/env bash
# imports.sh OBJDUMP EXE: the runtime is linked into the Windows program, so
# it may import only DLLs that every Windows has.
set -uo pipefail
objdump=$1 exe=$2
dlls=$("$objdump" -p "$exe" | sed -nE 's/^\s*DLL Name: (.*)$/\1/p') || exit 1
echo "$exe imports:" $dlls
[ -n "$dlls" ] || { echo "no imports read from $exe"; exit 1; }
bad=$(grep -viE '^(kernel32|msvcrt|ucrtbase|api-ms-win-.*|advapi32|user32|shell32|ws2_32)\.dll$' <<<"$dlls")
if [ -n "$bad" ]; then
  echo "not self-contained, needs:" $bad
  exit 1
fi
