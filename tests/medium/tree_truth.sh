#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Ground truth for a folder run: a tree of marked files on a real file
# system must leave no marker on the medium. For each file system it makes an
# image of its own, attaches it to a loop device, mounts it, writes a tree of
# files (nested folders, sizes from 20 bytes to past 1 MiB, each file full
# of a marker of its own), syncs and proves every marker reached the image,
# runs `wipe --recursive` on the tree, unmounts, and scans the whole image.
#
#   tests/medium/tree_truth.sh [--fs LIST] [--files N] PROGRAM
#
#   --fs LIST    file systems, comma-separated (default ext4,xfs)
#   --files N    files in the tree (default 60)
#
# The run must end "completed" with every file wiped and the named folder
# gone, and not one marker may be left in the image, in either mode (random
# and zero). Exit status: 0 when every case held; 77 when skipped (no root,
# no loop device, missing tools: one "SKIP:" line says why); 1 when a case
# missed; 2 on a usage error. Only loop devices and mounts this script made
# itself are used, and every one is undone on every way out.
set -uo pipefail

fs_list=ext4,xfs
files=60
program=
while [ $# -gt 0 ]; do
  case "$1" in
    --fs) fs_list=${2:?}; shift 2 ;;
    --files) files=${2:?}; shift 2 ;;
    -*) echo "tree_truth: unknown option $1" >&2; exit 2 ;;
    *) [ -z "$program" ] || exit 2; program=$1; shift ;;
  esac
done
[ -n "$program" ] || { echo "usage: tree_truth.sh [--fs LIST] [--files N] PROGRAM" >&2; exit 2; }
case "$files" in '' | *[!0-9]*) echo "tree_truth: bad --files $files" >&2; exit 2 ;; esac

# shellcheck source=tests/medium/lib.sh
. "$(dirname "$0")/lib.sh"
skip_what="tree ground truth not run"
need_root "needs root (loop devices and mounts)"
need_tools "%s is missing" losetup mount umount python3
need_loop_devices "no loop devices here"

work=$(mktemp -d "${TMPDIR:-/tmp}/ww-tree-truth.XXXXXX")
loop=
mnt=
cleanup() {
  if [ -n "$mnt" ] && mountpoint -q "$mnt"; then umount "$mnt" 2>/dev/null || umount -l "$mnt"; fi
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

failures=0
miss() {
  echo "MISS: $*"
  failures=$((failures + 1))
}

# The tree: folders three deep, every file a marker of its own repeated to
# its size. Prints nothing; the markers are WWTREE-<n>- for file n.
make_tree() {
  python3 - "$1" "$files" <<'PY'
import os, sys
top, n = sys.argv[1], int(sys.argv[2])
sizes = [20, 4096, 4097, 65536, 1048577, 300000]
for i in range(n):
    d = os.path.join(top, "d%d" % (i % 5), "e%d" % (i % 3))
    os.makedirs(d, exist_ok=True)
    marker = ("WWTREE-%d-" % i).encode()
    size = sizes[i % len(sizes)]
    data = (marker * (size // len(marker) + 1))[:size]
    with open(os.path.join(d, "f%d.txt" % i), "wb") as f:
        f.write(data)
os.makedirs(os.path.join(top, "empty", "deeper"), exist_ok=True)
PY
}

# How many different markers the image holds.
markers_in() {
  python3 - "$1" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
print(len(set(re.findall(rb"WWTREE-(\d+)-", data))))
PY
}

for fs in ${fs_list//,/ }; do
  command -v "mkfs.$fs" >/dev/null || skip "mkfs.$fs is missing"
  for mode in random zero; do
    img="$work/$fs-$mode.img"
    truncate -s 300M "$img"
    if ! "mkfs.$fs" -q "$img" >/dev/null 2>&1 && ! "mkfs.$fs" "$img" >/dev/null 2>&1; then
      miss "$fs: mkfs failed"
      continue
    fi
    loop=$(losetup --find --show "$img") || skip "no free loop device"
    mnt="$work/mnt"
    mkdir -p "$mnt"
    mount "$loop" "$mnt" || { miss "$fs: mount failed"; losetup -d "$loop"; loop=; continue; }
    make_tree "$mnt/tree"
    sync
    # The markers must be on the medium before the wipe, or their absence after proves nothing.
    umount "$mnt" && before=$(markers_in "$img") && mount "$loop" "$mnt"
    if [ "$before" != "$files" ]; then
      miss "$fs $mode: $before of $files markers reached the image before the wipe"
    fi
    out=$("$program" wipe --yes --recursive --mode "$mode" --report-dir "$work/reports-$fs-$mode" \
      "$mnt/tree" 2>&1)
    status=$?
    echo "$fs $mode: $(echo "$out" | grep -E '^(status|files|bytes_written):' | tr '\n' ' ')"
    [ "$status" = 0 ] || miss "$fs $mode: exit status $status: $out"
    echo "$out" | grep -qx "status: completed" || miss "$fs $mode: not completed"
    echo "$out" | grep -qx "files: $files wiped, 0 skipped, 0 failed" || miss "$fs $mode: file counts"
    [ -e "$mnt/tree" ] && miss "$fs $mode: the named folder is still there"
    umount "$mnt"
    losetup -d "$loop"
    loop=
    after=$(markers_in "$img")
    echo "$fs $mode: markers on the image: $before before, $after after"
    [ "$after" = 0 ] || miss "$fs $mode: $after markers left on the medium"
    rm -f "$img"
  done
done

if [ "$failures" -gt 0 ]; then
  echo "tree ground truth: $failures case(s) missed"
  exit 1
fi
echo "tree ground truth: every case held"
exit 0
