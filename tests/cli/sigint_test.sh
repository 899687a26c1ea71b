#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A real wipe of a large file, stopped by a signal once the overwrite has
# begun. The task must end "failed" with a saved report, status 1 and the
# usual two lines, and leave the file in place under its own name, holding
# zeros exactly as far as the error message says.
#   sigint_test.sh path/to/wipewright.exe   the Windows build under Wine, which
#                                           hands SIGINT to the program as Ctrl+C
#   sigint_test.sh path/to/wipewright       the Linux build: SIGINT and SIGTERM
#                                           ask it to stop, SIGHUP (the terminal
#                                           gone) hurries the stop; a SIGHUP that
#                                           the program was started with ignored
#                                           (nohup) stops nothing
set -euo pipefail
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
case "$exe" in
  *.exe) run=("$(cd "$(dirname "$0")/../../tools" && pwd)/wine-run.sh" "$exe"); sep='\'; signals=(INT) ;;
  *) run=("$exe"); sep=/; signals=(INT TERM HUP) ;;
esac
work=$(mktemp -d "${TMPDIR:-/tmp}/ww-sigint.XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=tests/cli/lib.sh
. "$(dirname "$0")/lib.sh"


mib=1048576
size=$((1024 * mib))  # seven passes over 1 GiB take many seconds unless stopped
cd "$work"
head -c $mib /dev/zero | tr '\0' 'W' > chunk
make_target() {
  for _ in $(seq 1024); do cat chunk; done > big.bin
}

# Starts the wipe in the background with the signals at their defaults (a
# shell without job control would start it with SIGINT ignored); `ignore`
# names one to start it with ignored instead.
start() {
  local passes=$1 ignore=${2:-}
  rm -rf r out.txt err.txt
  (
    trap - INT TERM HUP
    if [ -n "$ignore" ]; then trap '' "$ignore"; fi
    exec "${run[@]}" wipe --yes --mode zero --passes "$passes" --delete=false --report-dir r big.bin
  ) > out.txt 2> err.txt &
  pid=$!
}

# Whether the first chunk is on the file. The Linux program holds a write
# lease during the overwrite and takes any open of the file by someone else
# for a writer (the task then fails), so there the count of bytes it has
# written tells instead of the file.
overwrite_begun() {
  if [ "$sep" = / ]; then
    local wrote
    wrote=$(sed -n 's/^wchar: //p' "/proc/$pid/io" 2>/dev/null || true)
    [ "${wrote:-0}" -ge $mib ]
  else
    cmp -s -n $mib big.bin /dev/zero
  fi
}

# Waits until the overwrite has begun.
await_overwrite() {
  for _ in $(seq 1200); do
    if overwrite_begun; then return; fi
    kill -0 "$pid" 2>/dev/null || fail "the wipe ended before it was interrupted: $(cat out.txt err.txt)"
    sleep 0.05
  done
  fail "the overwrite did not start within a minute"
}

stopped_by() {
  local sig=$1
  make_target
  start 7
  await_overwrite
  kill -"$sig" "$pid"
  local status=0
  wait "$pid" || status=$?
  pid=

  [ "$status" -eq 1 ] || fail "SIG$sig: exit status $status, want 1; stdout: $(cat out.txt) stderr: $(cat err.txt)"
  local err message pass bytes
  err=$(cat err.txt)
  message=${err#wipe failed: }
  [[ "$err" =~ ^wipe\ failed:\ interrupted\ in\ pass\ ([1-7])\ of\ 7\ after\ ([0-9]+)\ bytes$ ]] ||
    fail "SIG$sig: stderr: $err"
  pass=${BASH_REMATCH[1]}
  bytes=${BASH_REMATCH[2]}
  [ "$(tail -c 1 err.txt | od -An -c | tr -d ' ')" = '\n' ] || fail "stderr does not end with one newline"
  # Whole chunks of the pass it names.
  [ "$bytes" -gt $(((pass - 1) * size)) ] && [ "$bytes" -lt $((pass * size)) ] &&
    [ $((bytes % mib)) -eq 0 ] || fail "SIG$sig: $bytes bytes is not inside pass $pass in whole chunks"

  local reports=(r/*.json)
  [ ${#reports[@]} -eq 1 ] && [ -f "${reports[0]}" ] || fail "reports: ${reports[*]}"
  local report=${reports[0]}
  [ "$(cat out.txt)" = "partial report: r$sep$(basename "$report")" ] || fail "stdout: $(cat out.txt)"
  grep -qx '  "status": "failed",' "$report" || fail "report status: $(cat "$report")"
  # What was written before the stop is counted, as the message says.
  grep -qx "  \"bytes_written\": $bytes," "$report" || fail "report bytes: $(cat "$report")"
  grep -qx '  "deleted": false,' "$report" || fail "report deleted: $(cat "$report")"
  grep -qxF "    \"$message\"" "$report" || fail "report errors: $(cat "$report")"
  keep_json "$report" "sigint-$(basename "$exe")-SIG$sig-$$"

  # The file is where it was, as large as it was, and overwritten exactly so far.
  [ "$(ls -A)" = "$(printf 'big.bin\nchunk\nerr.txt\nout.txt\nr')" ] || fail "folder holds: $(ls -A)"
  [ "$(stat -c %s big.bin)" -eq $size ] || fail "size changed: $(stat -c %s big.bin)"
  if [ "$pass" -eq 1 ]; then
    cmp -s -n "$bytes" big.bin /dev/zero || fail "the first $bytes bytes are not all zero"
    local rest
    rest=$(tail -c +$((bytes + 1)) big.bin | tr -d 'W' | wc -c)
    [ "$rest" -eq 0 ] || fail "$rest bytes after the first $bytes changed"
  else
    cmp -s -n $size big.bin /dev/zero || fail "a later pass left non-zero bytes"
  fi
  echo "SIG$sig: stopped in pass $pass of 7 after $bytes bytes; report $report"
}

for sig in "${signals[@]}"; do stopped_by "$sig"; done

if [ "$sep" = / ]; then
  # Started as nohup starts it: the hang-up is not the program's to take.
  make_target
  start 1 HUP
  await_overwrite
  kill -HUP "$pid"
  status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || fail "SIGHUP ignored: exit status $status; stdout: $(cat out.txt) stderr: $(cat err.txt)"
  grep -qx 'status: completed' out.txt || fail "SIGHUP ignored: stdout: $(cat out.txt)"
  cmp -s -n $size big.bin /dev/zero || fail "SIGHUP ignored: the file is not all zero"
  echo "SIGHUP, started ignored: the wipe completed"
fi

# A folder run stopped in its second file: the report says which files were
# done, which one was interrupted and which were not reached, and nothing
# after the stop is touched.
rm -rf tree r out.txt err.txt big.bin
mkdir -p tree/m
printf 'first' > tree/a
printf 'second' > tree/b
printf 'last' > tree/z
for _ in $(seq 1024); do cat chunk; done > tree/m/big.bin
(
  trap - INT TERM HUP
  exec "${run[@]}" wipe --yes --recursive --mode zero --passes 7 --report-dir r tree
) > out.txt 2> err.txt &
pid=$!
for _ in $(seq 1200); do
  if [ "$sep" = / ]; then
    wrote=$(sed -n 's/^wchar: //p' "/proc/$pid/io" 2>/dev/null || true)
    [ "${wrote:-0}" -ge $mib ] && break
  else
    cmp -s -n $mib tree/m/big.bin /dev/zero && break
  fi
  kill -0 "$pid" 2>/dev/null || fail "the folder run ended before it was interrupted: $(cat out.txt err.txt)"
  sleep 0.05
done
kill -INT "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 1 ] || fail "folder run: exit status $status; stdout: $(cat out.txt) stderr: $(cat err.txt)"
[ "$(cat err.txt)" = "wipe failed: interrupted after 2 of 4 files" ] || fail "folder run: stderr: $(cat err.txt)"
reports=(r/*.json)
[ ${#reports[@]} -eq 1 ] && [ -f "${reports[0]}" ] || fail "folder run: reports: ${reports[*]}"
[ "$(cat out.txt)" = "partial report: r$sep$(basename "${reports[0]}")" ] || fail "folder run: stdout: $(cat out.txt)"
[ "$(ls r)" = "$(basename "${reports[0]}")" ] || fail "folder run: the journal is still there: $(ls r)"
statuses=$(grep -E '^      "status": ' "${reports[0]}" | sed 's/.*: "\(.*\)".*/\1/' | tr '\n' ',')
[ "$statuses" = "completed,completed,interrupted,not reached,not reached,not reached," ] ||
  fail "folder run: statuses $statuses"
[ "$(cat tree/z)" = last ] || fail "folder run: a file after the stop was touched"
[ "$(stat -c %s tree/m/big.bin)" -eq $size ] || fail "folder run: the interrupted file changed size"
[ ! -e tree/a ] && [ ! -e tree/b ] || fail "folder run: the files done are still there"
echo "folder run: stopped in its third file; the report says what was done, interrupted and not reached"
