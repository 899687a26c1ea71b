#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Ground truth for the free-space run of the Windows program under Wine, on
# real Windows layouts: NTFS (ntfs-3g), FAT32 (fusefat -o rw+) and exFAT
# (exfat-fuse, on a loop device: it refuses an image file), each image
# mounted through FUSE below this script's own folder and made drive N: of a
# Wine prefix of its own.
#
#   tests/medium/free_space_wine.sh [--fs LIST] PROGRAM.exe
#
# For each layout: marker files of 300 bytes, 5,000 bytes, 3 MiB and 64 MiB
# and a fragmented one, each full of its own marker, and a live marker file;
# sync, a plain rm, sync (the markers must still be on the image); the run
# (`wipe --yes --free-space N:\`); unmount; the whole image scanned. No copy
# of a deleted marker may stay, unless the report says "partial" and counts
# at least those bytes as not reached; no fill folder may stay; the live file
# keeps its bytes. The host's own drive (Z:, which is /) is refused with
# nothing changed.
#
# Exit status: 0 when every case met its expectation, 77 when skipped (one
# "SKIP:" line says why), 1 when a case missed. Every mount, loop device and
# daemon this script started is undone on every way out.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=tests/medium/lib.sh
. "$here/lib.sh"
skip_what="free-space ground truth under Wine not run"

fs_list=ntfs,fat32,exfat
program=
while [ $# -gt 0 ]; do
  case "$1" in
    --fs) fs_list=${2:?}; shift 2 ;;
    -*) echo "free_space_wine: unknown option $1" >&2; exit 2 ;;
    *) program=$1; shift ;;
  esac
done
[ -n "$program" ] && [ -f "$program" ] || { echo "usage: $0 [--fs LIST] PROGRAM.exe" >&2; exit 2; }
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")

need_root "needs root (it attaches loop devices and mounts images through FUSE)"
need_tools "%s is not installed" losetup mount umount mountpoint python3 sha256sum timeout
[ -x /usr/lib/wine/wine64 ] || skip "Wine (wine64) is not installed"
[ -e /dev/fuse ] || skip "no /dev/fuse"
need_loop_devices "no /dev/loop-control (loop devices unavailable)"

work=
mnt=
loop=
daemon=
prefix_up=false
cleanup() {
  if [ -n "$mnt" ] && mountpoint -q "$mnt"; then umount "$mnt" 2>/dev/null || umount -l "$mnt"; fi
  wait_daemon
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
  $prefix_up && "$root/tools/wine-prefix.sh" stop
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
work=$(mktemp -d "${TMPDIR:-/tmp}/ww-free-space-wine.XXXXXX")
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
"$root/tools/wine-prefix.sh" start || skip "no Wine prefix could be made"
prefix_up=true
wine=/usr/lib/wine/wine64

# The FUSE daemon of the running case outlives its unmount for a moment
# (fusefat's measurably): wait for its process by its ID.
wait_daemon() {
  [ -n "$daemon" ] || return 0
  local i
  for ((i = 0; i < 200; i++)); do kill -0 "$daemon" 2>/dev/null || break; sleep 0.05; done
  daemon=
}
# The ID of the daemon serving the mount at $mnt (its arguments name it).
find_daemon() {
  daemon=$(ps -eo pid=,args= | awk -v m="$mnt" 'index($0, m) && !/awk/ {print $1; exit}')
}

status=0
run() {
  status=0
  timeout --kill-after=10 600 "$wine" "$program" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
}
show() { sed 's/^/  out: /' "$work/out"; sed 's/^/  err: /' "$work/err"; }
dos() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
field() {
  python3 - "$1" "$2" <<'EOF'
import json, sys
v = json.load(open(sys.argv[1], encoding="utf-8"))
for k in sys.argv[2].split("."):
    v = v.get(k) if isinstance(v, dict) else None
print("" if v is None else v)
EOF
}
write_marker() {
  python3 - "$@" <<'EOF'
import sys
path, marker, size = sys.argv[1], sys.argv[2].encode(), int(sys.argv[3])
with open(path, "wb") as f:
    f.write((marker * (size // len(marker) + 1))[:size])
EOF
}
write_fragmented() {
  python3 - "$@" <<'EOF'
import os, sys
path, marker, spacer = sys.argv[1], sys.argv[2].encode(), sys.argv[3]
piece = (marker * (65536 // len(marker) + 1))[:65536]
with open(path, "wb") as f, open(spacer, "ab") as s:
    for _ in range(16):
        f.write(piece); f.flush(); os.fsync(f.fileno())
        s.write(b"\0" * 65536); s.flush(); os.fsync(s.fileno())
EOF
}
# The size of every image: the volume the layout is made on.
image_size=$((192 << 20))
# Bytes of each marker's copies in the volume, added up (read in pieces; only
# the volume's bytes: fusefat has been seen writing far past the end of its
# image, which then grows sparse to 128 GiB).
marker_bytes() {
  python3 - "$image_size" "$@" <<'EOF'
import sys
limit = int(sys.argv[1])
needles = [n.encode() for n in sys.argv[3:]]
keep = max(len(n) for n in needles) - 1
total, tail, read = 0, b"", 0
with open(sys.argv[2], "rb") as f:
    while read < limit:
        block = f.read(min(8 << 20, limit - read))
        read += len(block)
        if not block:
            break
        data = tail + block
        for n in needles:
            total += data.count(n, max(0, len(tail) - len(n) + 1)) * len(n)
        tail = data[-keep:]
print(total)
EOF
}

# mount_layout FS IMAGE: formats and mounts it at $mnt through FUSE.
mount_layout() {
  local fs=$1 img=$2
  truncate -s "$image_size" "$img" || return 1
  case $fs in
    ntfs)
      need_tools "%s is not installed" mkntfs ntfs-3g
      mkntfs -F -Q -q "$img" >/dev/null 2>&1 && ntfs-3g "$img" "$mnt" ;;
    fat32)
      need_tools "%s is not installed" mkfs.vfat fusefat
      mkfs.vfat -F 32 "$img" >/dev/null && fusefat -o rw+ "$img" "$mnt" ;;
    exfat)
      need_tools "%s is not installed" mkfs.exfat mount.exfat-fuse
      mkfs.exfat "$img" >/dev/null || return 1
      loop=$(losetup --find --show "$img") || return 1
      mount.exfat-fuse "$loop" "$mnt" >/dev/null ;;
  esac || return 1
  find_daemon
}

cases=0
figures=()
case_layout() {
  local fs=$1 img="$work/$1.img" id
  cases=$((cases + 1))
  echo "== $fs"
  mnt="$work/mnt-$fs"
  mkdir -p "$mnt"
  mount_layout "$fs" "$img" || { fail "$fs: cannot make or mount the image"; return; }
  ln -sfn "$mnt" "$WINEPREFIX/dosdevices/n:"
  id=$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
  local names=(m300 m5000 m3m m64m) sizes=(300 5000 3145728 67108864) markers=()
  for i in "${!names[@]}"; do
    markers[i]="WWFW-${names[i]}-$id-"
    write_marker "$mnt/${names[i]}" "${markers[i]}" "${sizes[i]}"
  done
  markers+=("WWFW-frag-$id-")
  write_fragmented "$mnt/frag" "WWFW-frag-$id-" "$mnt/spacer"
  write_marker "$mnt/live" "WWFW-live-$id-" 65536
  local live_sum
  live_sum=$(sha256sum <"$mnt/live")
  sync
  rm -f "$mnt/m300" "$mnt/m5000" "$mnt/m3m" "$mnt/m64m" "$mnt/frag"
  sync
  local before
  before=$(marker_bytes "$img" "${markers[@]}")
  check "$fs: the deleted markers were not on the image before the run" [ "$before" -gt 0 ]

  run wipe --yes --free-space --report-dir "$(dos "$work/reports-$fs")" 'N:\'
  show
  local report rstatus left
  report=$(sed -n 's/^\(partial \)\{0,1\}report: //p' "$work/out" | head -n 1)
  report="$work/reports-$fs/$(basename "${report//\\//}")"
  check "$fs: exit status $status, not 0" [ "$status" -eq 0 ]
  check "$fs: no free-space summary line" grep -q '^free space: [0-9]* bytes overwritten in [0-9]* files' "$work/out"
  [ -f "$report" ] || { fail "$fs: no report"; umount "$mnt"; wait_daemon; return; }
  rstatus=$(field "$report" status)
  left=$(( $(field "$report" free_space.out_of_reach.reserved) + $(field "$report" free_space.out_of_reach.quota) + $(field "$report" free_space.out_of_reach.left_after_fill) ))
  check "$fs: a fill folder stayed" [ -z "$(find "$mnt" -maxdepth 1 -name '.wipewright-free-*')" ]
  check "$fs: the live file changed" [ "$(sha256sum <"$mnt/live")" = "$live_sum" ]
  umount "$mnt" || { fail "umount $mnt failed"; exit 1; }
  wait_daemon
  if [ -n "$loop" ]; then losetup -d "$loop"; loop=; fi
  local after grown=""
  after=$(marker_bytes "$img" "${markers[@]}")
  [ "$(stat -c %s "$img")" -gt "$image_size" ] && grown=" (the daemon wrote past the end of the volume: the image grew to $(stat -c %s "$img") bytes)"
  if [ "$rstatus" = completed ]; then
    check "$fs: $after bytes of deleted markers left after a completed run" [ "$after" -eq 0 ]
  else
    check "$fs: $after bytes of markers left, more than the $left bytes not reached" [ "$after" -le "$left" ]
  fi
  figures+=("$(printf '%-6s %s' "$fs" "$rstatus; $(field "$report" bytes_written) bytes written, $(field "$report" free_space.fill_files) fill files, $(field "$report" free_space.small_records) small records of $(field "$report" free_space.small_record_size) bytes; not reached $left bytes; marker bytes $before -> $after$grown")")
  rm -f "$img"
}

# The host's own drive: refused, nothing made.
cases=$((cases + 1))
echo "== the host's own drive"
mkdir -p "$work/host"
run wipe --yes --free-space --report-dir "$(dos "$work/reports-host")" "$(dos "$work/host")"
show
check "host drive: exit status $status, not 1" [ "$status" -eq 1 ]
check "host drive: not refused" grep -q "^wipe failed: refuse free-space run of $(dos "$work/host" | sed 's/\\/\\\\/g') without --allow-system: under Wine its drive (Z:\\\\) is /" "$work/err"
check "host drive: something was made" [ -z "$(ls -A "$work/host")" ] && [ ! -e "$work/reports-host" ]

IFS=, read -r -a fss <<<"$fs_list"
for fs in "${fss[@]}"; do case_layout "$fs"; done
echo "figures:"
printf '  %s\n' "${figures[@]}"
if [ "$failures" -ne 0 ]; then
  echo "free-space ground truth under Wine: $failures misses in $cases cases"
  exit 1
fi
echo "free-space ground truth under Wine: all $cases cases as expected"
exit 0
