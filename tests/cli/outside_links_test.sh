#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A folder run over a tree holding symbolic links, made on the Linux side,
# that lead out of it: to a file, to a folder, to a sibling folder whose name
# begins like the tree's, to the folder that holds the link, and to another
# folder of the tree (no link is followed, even inside). Under Wine
# such a link shows as the file or folder it leads to, with nothing that marks
# it, so only where each entry really is can keep the run inside the tree.
# A file of the tree is also swapped for a link while the run is busy with a
# large file before it, after the folder was listed. The dry run and the wipe
# must leave every link and everything behind it alone, and say why.
#   outside_links_test.sh path/to/wipewright.exe   the Windows build under Wine:
#                                                  "leads outside the folder: PATH"
#   outside_links_test.sh path/to/wipewright       the Linux build, which sees
#                                                  the links: "symbolic link: not followed"
set -euo pipefail
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/ww-outside.XXXXXX")
case "$exe" in
  *.exe)
    run=("$(cd "$(dirname "$0")/../../tools" && pwd)/wine-run.sh" "$exe")
    # Wine shows the Linux root as drive Z:.
    top="Z:${work//\//\\}\\t"
    sep='\'
    ;;
  *)
    run=("$exe")
    top="$work/t"
    sep=/
    ;;
esac
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=tests/cli/lib.sh
. "$(dirname "$0")/lib.sh"

cd "$work"
mkdir -p out/v t2 t/sub
printf 'VICTIM-X' > out/v/x
printf 'VICTIM-Y' > out/v/y
printf 'VICTIM-Z' > t2/z
printf 'MM' > t/m.txt
printf 'BB' > t/sub/b.txt
ln -s "$work/out/v/x" t/lf
ln -s "$work/out/v" t/lo
ln -s "$work/t2" t/l2
ln -s "$work/t/sub" t/sub/up
ln -s "$work/t/sub" t/in
# The first file of the walk: large enough that the swap below comes while
# it is being written.
mib=1048576
head -c $mib /dev/zero | tr '\0' 'W' > chunk
for _ in $(seq 256); do cat chunk; done > t/a.bin
rm chunk

victims_intact() {
  local what=$1
  [ "$(cat out/v/x)" = VICTIM-X ] && [ "$(cat out/v/y)" = VICTIM-Y ] && [ "$(cat t2/z)" = VICTIM-Z ] ||
    fail "$what: a file behind a link changed"
  [ "$(ls out/v)" = "$(printf 'x\ny')" ] && [ "$(ls t2)" = z ] || fail "$what: a folder behind a link changed: $(ls out/v t2)"
  for l in t/lf t/lo t/l2 t/in t/sub/up; do [ -L "$l" ] || fail "$what: the link $l is gone"; done
}

if [ "$sep" = / ]; then
  skipped() { echo "$top/$1: skipped: symbolic link: not followed"; }
else
  skipped() { local p="$top\\${1//\//\\}"; echo "$p: skipped: leads outside the folder: $p"; }
fi

# A run named by a link to a folder outside is refused, whether the system
# shows the link or not.
ln -s "$work/out/v" tl
status=0
"${run[@]}" wipe --yes --recursive --report-dir r tl > out.txt 2> err.txt || status=$?
[ "$status" -eq 1 ] && [ ! -s out.txt ] &&
  [ "$(cat err.txt)" = "wipe failed: refuse to operate on symlink/reparse point" ] ||
  fail "a run named by a link: status $status; stdout: $(cat out.txt) stderr: $(cat err.txt)"
[ ! -e r ] || fail "a run named by a link left a report folder"
rm tl
victims_intact "a run named by a link"

# The dry run, before anything changes.
"${run[@]}" inspect --recursive t > plan.txt 2> plan-err.txt || fail "dry run: $(cat plan.txt plan-err.txt)"
for l in in l2 lf lo sub/up; do
  grep -qxF "$(skipped "$l")" plan.txt || fail "dry run: no line $(skipped "$l"): $(cat plan.txt)"
done
grep -qxF "Would wipe: 3 files, 268435460 bytes" plan.txt || fail "dry run: $(cat plan.txt)"
grep -qxF "Skipped: 5" plan.txt || fail "dry run: $(cat plan.txt)"
victims_intact "dry run"

# The wipe; once it writes the large file, m.txt (listed as a file) gives way
# to a link to a file outside.
(
  exec "${run[@]}" wipe --yes --recursive --mode zero --passes 3 --report-dir r t
) > out.txt 2> err.txt &
pid=$!
began=
for _ in $(seq 1200); do
  if [ "$sep" = / ]; then
    # The Linux program holds a write lease on the file it writes: its count
    # of bytes written tells instead of the file.
    wrote=$(sed -n 's/^wchar: //p' "/proc/$pid/io" 2>/dev/null || true)
    [ "${wrote:-0}" -ge $mib ] && began=1
  else
    cmp -s -n $mib t/a.bin /dev/zero && began=1
  fi
  [ -n "$began" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the run ended before the swap: $(cat out.txt err.txt)"
  sleep 0.05
done
[ -n "$began" ] || fail "the overwrite did not start within a minute"
mv t/m.txt m-moved.txt
ln -s "$work/out/v/y" t/m.txt
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "exit status $status; stdout: $(cat out.txt) stderr: $(cat err.txt)"
grep -qx 'status: partial' out.txt || fail "stdout: $(cat out.txt)"
grep -qx 'files: 2 wiped, 6 skipped, 0 failed' out.txt || fail "stdout: $(cat out.txt)"
reports=(r/*.json)
[ ${#reports[@]} -eq 1 ] && [ -f "${reports[0]}" ] || fail "reports: ${reports[*]}"
keep_json "${reports[0]}" "outside-links-$(basename "$exe")-$$"
records=$(python3 - "${reports[0]}" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1], encoding="utf-8"))["files"]:
    print(" ".join(x for x in (r["path"], r["type"], r["status"], r.get("reason", "")) if x))
PY
)
if [ "$sep" = / ]; then
  why() { echo "link skipped symbolic link: not followed"; }
else
  why() { echo "link skipped leads outside the folder: $top\\${1//\//\\}"; }
fi
want="$top${sep}a.bin file completed
$top${sep}in $(why in)
$top${sep}l2 $(why l2)
$top${sep}lf $(why lf)
$top${sep}lo $(why lo)
$top${sep}m.txt $(why m.txt)
$top${sep}sub${sep}b.txt file completed
$top${sep}sub${sep}up $(why sub/up)
$top${sep}sub folder partial not empty: entries below it stayed
$top folder partial not empty: entries below it stayed"
[ "$records" = "$want" ] || fail "records:
$records
want:
$want"
victims_intact "wipe"
[ "$(cat m-moved.txt)" = MM ] || fail "the file moved away changed"
[ -L t/m.txt ] || fail "the link swapped in is gone"
[ ! -e t/a.bin ] && [ ! -e t/sub/b.txt ] || fail "the tree's own files are still there"
echo "$(basename "$exe"): the links and what lies behind them stayed; the tree's own files went"
