#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A folder keeps its own name until it goes. A tree whose subfolder holds a
# Unix link whose target is gone: the Windows form under Wine does not see
# such a link in a listing at all, the Linux form skips it as a link. The
# file beside it is wiped; the subfolder and the named folder still hold
# something, so they stay under their own names, never renamed, and the run
# ends "partial".
#   folder_kept_test.sh path/to/wipewright.exe   the Windows build under Wine
#   folder_kept_test.sh path/to/wipewright       the Linux build
set -euo pipefail
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
case "$exe" in
  *.exe) run=("$(cd "$(dirname "$0")/../../tools" && pwd)/wine-run.sh" "$exe"); skipped=0 ;;
  *) run=("$exe"); skipped=1 ;;
esac
work=$(mktemp -d "${TMPDIR:-/tmp}/ww-folder-kept.XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/cli/lib.sh
. "$(dirname "$0")/lib.sh"

cd "$work"
mkdir -p t/sub
printf 'MARK-A' > t/a
ln -s /nonexistent/ww-gone t/sub/gone

status=0
out=$("${run[@]}" wipe --yes --recursive --mode zero --report-dir reports t 2>err.txt) || status=$?
[ "$status" = 0 ] || fail "exit status $status: $out $(cat err.txt)"
[ ! -s err.txt ] || fail "standard error: $(cat err.txt)"
grep -qx 'status: partial' <<<"$out" || fail "not partial: $out"
grep -qx "files: 1 wiped, $skipped skipped, 0 failed" <<<"$out" || fail "counts: $out"
[ ! -e t/a ] || fail "t/a was not wiped"
[ -d t/sub ] && [ -L t/sub/gone ] || fail "the subfolder or the link is not where it was: $(ls -aR)"
if find . -name '.wipewright-erased-*' | grep -q .; then
  fail "a folder was renamed though it stayed: $(find . -name '.wipewright-erased-*')"
fi
report=$(sed -n 's/^report: //p' <<<"$out")
report=${report//\\//}
grep -q '"reason": "not empty: entries below it stayed"' "$report" || fail "no reason: $(cat "$report")"
keep_json "$report" folder_kept
echo "ok: both folders kept their names"
