#!/usr/bin/env bash
# A real wipe of a large file under Wine, stopped by SIGINT once the overwrite
# has begun (Wine hands the signal to the program as Ctrl+C, with its output
# going to files as here). The task must end "failed" with a saved report,
# status 1 and the usual two lines, and leave the file in place under its own
# name, holding zeros exactly as far as the error message says.
#   sigint_test.sh path/to/wipewright.exe
set -euo pipefail
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
run=$(cd "$(dirname "$0")/../../tools" && pwd)/wine-run.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/ww-sigint.XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mib=1048576
size=$((1024 * mib))  # seven passes over 1 GiB take many seconds unless stopped
cd "$work"
head -c $mib /dev/zero | tr '\0' 'W' > chunk
for _ in $(seq 1024); do cat chunk; done > big.bin
rm chunk

"$run" "$exe" wipe --yes --mode zero --passes 7 --delete=false --report-dir r big.bin \
  > out.txt 2> err.txt &
pid=$!
# Stop it as a user would, mid-pass: as soon as the first chunk is on the file.
for _ in $(seq 1200); do
  if cmp -s -n $mib big.bin /dev/zero; then break; fi
  kill -0 "$pid" 2>/dev/null || fail "the wipe ended before it was interrupted: $(cat out.txt err.txt)"
  sleep 0.05
done
cmp -s -n $mib big.bin /dev/zero || fail "the overwrite did not start within a minute"
kill -INT "$pid"
status=0
wait "$pid" || status=$?
pid=

[ "$status" -eq 1 ] || fail "exit status $status, want 1; stdout: $(cat out.txt) stderr: $(cat err.txt)"
err=$(cat err.txt)
message=${err#wipe failed: }
[[ "$err" =~ ^wipe\ failed:\ interrupted\ in\ pass\ ([1-7])\ of\ 7\ after\ ([0-9]+)\ bytes$ ]] ||
  fail "stderr: $err"
pass=${BASH_REMATCH[1]}
bytes=${BASH_REMATCH[2]}
[ "$(tail -c 1 err.txt | od -An -c | tr -d ' ')" = '\n' ] || fail "stderr does not end with one newline"
# Whole chunks of the pass it names.
[ "$bytes" -gt $(((pass - 1) * size)) ] && [ "$bytes" -lt $((pass * size)) ] &&
  [ $((bytes % mib)) -eq 0 ] || fail "$bytes bytes is not inside pass $pass in whole chunks"

reports=(r/*.json)
[ ${#reports[@]} -eq 1 ] && [ -f "${reports[0]}" ] || fail "reports: ${reports[*]}"
report=${reports[0]}
[ "$(cat out.txt)" = "partial report: r\\$(basename "$report")" ] || fail "stdout: $(cat out.txt)"
grep -qx '  "status": "failed",' "$report" || fail "report status: $(cat "$report")"
grep -qx '  "bytes_written": 0,' "$report" || fail "report bytes: $(cat "$report")"
grep -qx '  "deleted": false,' "$report" || fail "report deleted: $(cat "$report")"
grep -qxF "    \"$message\"" "$report" || fail "report errors: $(cat "$report")"

# The file is where it was, as large as it was, and overwritten exactly so far.
[ "$(ls -A)" = "$(printf 'big.bin\nerr.txt\nout.txt\nr')" ] || fail "folder holds: $(ls -A)"
[ "$(stat -c %s big.bin)" -eq $size ] || fail "size changed: $(stat -c %s big.bin)"
if [ "$pass" -eq 1 ]; then
  cmp -s -n "$bytes" big.bin /dev/zero || fail "the first $bytes bytes are not all zero"
  rest=$(tail -c +$((bytes + 1)) big.bin | tr -d 'W' | wc -c)
  [ "$rest" -eq 0 ] || fail "$rest bytes after the first $bytes changed"
else
  cmp -s -n $size big.bin /dev/zero || fail "a later pass left non-zero bytes"
fi
echo "stopped in pass $pass of 7 after $bytes bytes; report $report"
