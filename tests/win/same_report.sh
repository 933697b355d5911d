#!/usr/bin/env bash
# same_report.sh LINUX_PROGRAM WINDOWS_EXE SAMPLE: the Windows program under
# wine reports a real encoder file exactly as the Linux program does (line
# ends aside), exit status included.
set -uo pipefail
linux=$1 windows=$2 sample=$3
[ -f "$sample" ] || { echo "no sample file $sample"; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$sample" "$dir/sample.ogg"
(cd "$dir" && "$linux" -IH sample.ogg </dev/null >linux.txt 2>&1
 echo "exit status $?" >>linux.txt)
cp "$sample" "$dir/sample.ogg"
(cd "$dir" && wine "$windows" -IH sample.ogg </dev/null 2>&1 | tr -d '\r' >windows.txt
 echo "exit status ${PIPESTATUS[0]}" >>windows.txt)
diff -u "$dir/linux.txt" "$dir/windows.txt" || exit 1
cat "$dir/windows.txt"
