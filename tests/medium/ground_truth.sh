#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Ground truth on a real medium: does a wipe leave the file's data on the
# disk? For each file system it makes an image of its own, attaches it to a
# loop device, mounts it, writes a file full of a unique marker, syncs and
# proves the marker reached the image, runs the wipe, unmounts, and scans the
# whole image. Copies of the marker left behind decide the outcome; copies of
# the file's name (directory blocks, journal) are counted as figures only.
#
#   tests/medium/ground_truth.sh [options] PROGRAM
#
# PROGRAM is the wipewright to test. The Linux program is held to all of this:
#   ext4, xfs   stream wipe: completed, and not one copy of the marker left.
#               block wipe (--device set to the loop device): where the kernel
#               refuses writes to a mounted device, it ends "failed" with that
#               error, in its report too, and no copy is left (the stream
#               pre-pass ran); elsewhere it completes and leaves none. Then the
#               raw writer one level down: a second marked file's extents are
#               read while mounted (inspect --json), the file system is
#               unmounted, the writer (--writer) overwrites those extents
#               through the unmounted loop device with the core's raw passes,
#               the image is mounted again, and the file must read back as
#               what was written (zeros in zero mode) with no marker left.
#   btrfs       stream and block wipes refused, file and marker untouched, no
#               report; with --allow-system the report warns that btrfs
#               copies on write, and the copies left are a figure.
# A Windows build (*.exe) runs through tools/wine-run.sh with its paths given
# as Z:\...: stream wipes only, ext4 and xfs held to the same, btrfs a figure
# (the Windows program knows nothing of btrfs). With a Windows build, a
# wineserver that the caller keeps alive is used when WINEPREFIX is set;
# otherwise the script starts one for the prefix beside the program.
#
# Options:
#   --writer PATH   the block writer test program (medium_block_writer);
#                   without it the proof one level down is skipped
#   --fs LIST       file systems, comma-separated (default ext4,xfs,btrfs)
#   --modes LIST    overwrite modes (default random,zero)
#   --size BYTES    size of the marked file (default 4195490: four 1 MiB
#                   chunks and a ragged end)
#
# Exit status: 0 when every case met its expectation; 77 when the run was
# skipped (no root, no loop device, missing tools: one "SKIP:" line says
# why); 1 when a case missed; 2 on a usage error. Only loop devices that this
# script attached itself are used, and every mount and loop device it made
# is undone on every way out.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=tests/medium/lib.sh
. "$here/lib.sh"
skip_what="ground truth not run"

usage() {
  sed -n '/^#   tests\/medium/,/^# is undone/p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

fs_list=ext4,xfs,btrfs
modes=random,zero
size=4195490
writer=
program=
while [ $# -gt 0 ]; do
  case "$1" in
    --writer) writer=${2:?}; shift 2 ;;
    --fs) fs_list=${2:?}; shift 2 ;;
    --modes) modes=${2:?}; shift 2 ;;
    --size) size=${2:?}; shift 2 ;;
    -h | --help) usage ;;
    -*) echo "ground_truth: unknown option $1" >&2; usage ;;
    *) [ -z "$program" ] || usage; program=$1; shift ;;
  esac
done
[ -n "$program" ] || usage
case "$size" in '' | *[!0-9]*) echo "ground_truth: bad --size $size" >&2; usage ;; esac

# --- What the machine must offer -------------------------------------------

need_root "needs root (it attaches loop devices and mounts images)"
need_tools "%s is not installed" losetup mount umount mountpoint python3 sha256sum cmp timeout
need_loop_devices "no /dev/loop-control (loop devices unavailable)"
losetup -f >/dev/null 2>&1 || skip "no free loop device"
[ -e "$program" ] || { echo "ground_truth: no program at $program" >&2; exit 2; }
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
if [ -n "$writer" ]; then
  [ -x "$writer" ] || { echo "ground_truth: no writer at $writer" >&2; exit 2; }
  writer=$(cd "$(dirname "$writer")" && pwd)/$(basename "$writer")
fi

windows=false
case "$program" in *.exe) windows=true ;; esac

# Whether this kernel refuses writes to a mounted block device once it is
# open (bdev.guard_mounted=1): then a block wipe of a mounted file system
# must fail. Elsewhere it may go through, or (a kernel built without
# BLK_DEV_WRITE_MOUNTED) fail at the open.
guarded=unknown
if [ -r /sys/module/bdev/parameters/guard_mounted ]; then
  case $(cat /sys/module/bdev/parameters/guard_mounted) in Y | 1) guarded=yes ;; *) guarded=no ;; esac
elif grep -qw 'bdev.guard_mounted=1' /proc/cmdline 2>/dev/null; then
  guarded=yes
fi

# --- Clean-up on every way out ----------------------------------------------

# One case at a time: the mount and the loop device of the running case
# (lib.sh undoes them).
work=
cur_mnt=
cur_loop=
started_wineserver=false
cleanup() {
  undo_mount_and_loop
  if $started_wineserver; then "$root/tools/wine-prefix.sh" stop; fi
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

work=$(mktemp -d "${TMPDIR:-/tmp}/ww-ground-truth.XXXXXX")

if $windows && [ -z "${WINEPREFIX:-}" ]; then
  d=$(dirname "$program")
  while [ "$d" != / ] && [ ! -f "$d/CMakeCache.txt" ]; do d=$(dirname "$d"); done
  [ "$d" = / ] && d=$(dirname "$program")
  export WINEPREFIX="$d/wineprefix"
  started_wineserver=true
  "$root/tools/wine-prefix.sh" start
fi

# --- Helpers ----------------------------------------------------------------

# The path as the program sees it.
program_path() {
  if $windows; then
    local p=${1//\//\\}
    printf 'Z:%s' "$p"
  else
    printf '%s' "$1"
  fi
}

if $windows; then
  run=("$root/tools/wine-run.sh" "$program")
else
  run=("$program")
fi

# Runs the program; its output goes to $work/out and $work/err, its exit
# status to $status. A hung program must not keep an image mounted for ever.
status=0
run_quiet() {
  status=0
  timeout --kill-after=10 600 "${run[@]}" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
}
run_program() {
  run_quiet "$@"
  sed 's/^/  out: /' "$work/out"
  sed 's/^/  err: /' "$work/err"
}

fs_supported() {
  grep -qw "$1" /proc/filesystems && return 0
  # Not loaded yet: a module may still provide it.
  modprobe -q "$1" 2>/dev/null && grep -qw "$1" /proc/filesystems
}

make_fs() {
  local fs=$1 img=$2
  case $fs in
    ext4) mkfs.ext4 -q -F "$img" ;;
    xfs) mkfs.xfs -q -f "$img" ;;
    btrfs) mkfs.btrfs -q -f "$img" ;;
    *) echo "unknown file system $fs" >&2; return 1 ;;
  esac
}

# A fresh image of `fs` at $img, attached and mounted at $mnt.
img=
mnt=
loop=
setup_image() {
  local fs=$1 label=$2
  img="$work/$label.img"
  mnt="$work/mnt-$label"
  truncate -s 320M "$img" || return 1
  make_fs "$fs" "$img" >"$work/mkfs.log" 2>&1 || { echo "  mkfs.$fs: $(tail -n 3 "$work/mkfs.log")"; return 1; }
  loop=$(losetup --find --show "$img") || return 1
  cur_loop=$loop
  mkdir -p "$mnt"
  mount "$loop" "$mnt" || return 1
  cur_mnt=$mnt
}


remount() {
  down_mount
  mount "$loop" "$mnt" || return 1
  cur_mnt=$mnt
}

# A file full of the marker, synced; fails unless the marker reached the image.
write_marked_file() {
  yes "$marker" | head -c "$size" >"$1"
  sync
  [ "$(count_in "$img" "$marker")" -gt 0 ]
}

not_zeros() { ! cmp -s -n "$size" "$1" /dev/zero; }

# A field of a JSON report (top-level), or the errors/warnings joined by "|".
report_field() {
  python3 - "$1" "$2" <<'EOF'
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
v = doc.get(sys.argv[2])
print("|".join(v) if isinstance(v, list) else v)
EOF
}

cases=0
figures=()
figure() {
  figures+=("$(printf '%-6s %-6s %-7s %s' "$@")")
}

# --- The cases --------------------------------------------------------------

# Stream or block wipe on ext4 or xfs (and, for a Windows build, a stream wipe
# on btrfs, whose outcome is a figure).
case_in_place() {
  local fs=$1 method=$2 mode=$3
  local name marker before names_before after names_after outcome file
  cases=$((cases + 1))
  echo "== $fs $method $mode"
  setup_image "$fs" "$fs-$method-$mode" || { fail "$fs: cannot make, attach or mount the image"; down_mount_and_loop; return; }
  new_marker gt WWGT
  file="$mnt/$name"
  if ! write_marked_file "$file"; then
    fail "the marker never reached the image on $fs: the scan would prove nothing"
    down_mount_and_loop
    return
  fi
  { read -r before; read -r names_before; } < <(count_in "$img" "$marker" "$name")

  local args=(wipe --mode "$mode" --yes --report-dir "$(program_path "$work/reports")")
  [ "$method" = block ] && args+=(--block --ack JKFJM-TOSG-MDN --device "$loop")
  run_program "${args[@]}" "$(program_path "$file")"

  local refused=false
  if [ "$method" = stream ] || { [ "$guarded" != yes ] && [ "$status" -eq 0 ]; }; then
    outcome=completed
    if [ "$fs" = btrfs ]; then
      : # a figure only (Windows build)
    else
      check "exit status $status, not 0" [ "$status" -eq 0 ]
      check "no 'status: completed' line" grep -qx 'status: completed' "$work/out"
      check "the file is still there" [ ! -e "$file" ]
    fi
  else
    # The kernel refused the raw writes: the task failed, after the pre-pass.
    outcome=failed
    local want="wipe failed: write $loop: the kernel refuses writes to a mounted device: Device or resource busy"
    check "exit status $status, not 1" [ "$status" -eq 1 ]
    if [ "$guarded" = yes ]; then
      check "error is not the kernel's refusal" [ "$(cat "$work/err")" = "$want" ]
    else
      check "error is not EBUSY" grep -q 'Device or resource busy$' "$work/err"
      grep -q '^wipe failed: open block device failed' "$work/err" && refused=true
    fi
    local report
    report=$(report_path)
    if $refused; then
      :  # refused at the open, before anything was written: nothing to report
    elif [ -z "$report" ] || [ ! -f "$report" ]; then
      fail "no partial report"
    else
      check "report status is not failed" [ "$(report_field "$report" status)" = failed ]
      check "report error is not the kernel's refusal" [ "$(report_field "$report" errors)" = "${want#wipe failed: }" ]
      check "the file is gone" [ -f "$file" ]
      if [ "$mode" = zero ]; then
        check "the pre-pass did not leave zeros" cmp -s -n "$size" "$file" /dev/zero
      else
        check "the pre-pass left the marker in the file" [ "$(count_in "$file" "$marker")" -eq 0 ]
      fi
    fi
  fi
  sync
  down_mount_and_loop
  { read -r after; read -r names_after; } < <(count_in "$img" "$marker" "$name")
  if ! $refused && [ "$fs" != btrfs ]; then
    check "$after copies of the marker left on $fs" [ "$after" -eq 0 ]
  fi
  echo "  exit status $status ($outcome); marker copies in the image: $before before, $after after;" \
       "copies of the name: $names_before before, $names_after after (figures)"
  figure "$fs" "$method" "$mode" "exit $status ($outcome); marker $before -> $after; name $names_before -> $names_after"
  rm -f "$img"
}

# The raw writer one level down, on the unmounted loop device.
case_raw_writer() {
  local fs=$1 mode=$2
  local name marker before after extents written verified digest
  cases=$((cases + 1))
  echo "== $fs raw writer $mode (unmounted loop device)"
  setup_image "$fs" "$fs-raw-$mode" || { fail "$fs: cannot make, attach or mount the image"; down_mount_and_loop; return; }
  new_marker gt WWGT
  local file="$mnt/$name"
  if ! write_marked_file "$file"; then
    fail "the marker never reached the image on $fs: the scan would prove nothing"
    down_mount_and_loop
    return
  fi
  before=$(count_in "$img" "$marker")
  run_quiet inspect --json "$(program_path "$file")"
  if [ "$status" -ne 0 ]; then
    fail "inspect --json failed: $(cat "$work/err")"
    down_mount_and_loop
    return
  fi
  python3 - "$work/out" >"$work/extents" <<'EOF' || { fail "no extents in the inspection"; down_mount_and_loop; return; }
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
for x in doc["extents"]:
    print(x["logical_offset"], x["physical_offset"], x["length"])
sys.exit(0 if doc["extents"] else 1)
EOF
  extents=$(wc -l <"$work/extents")

  down_mount
  timeout 300 "$writer" --image "$img" --device "$loop" --mode "$mode" --size "$size" \
    "$work/extents" >"$work/writer" 2>&1
  local wstatus=$?
  sed 's/^/  writer: /' "$work/writer"
  written=$(sed -n 's/^written: //p' "$work/writer")
  verified=$(sed -n 's/^verified: //p' "$work/writer")
  digest=$(sed -n 's/^sha256: //p' "$work/writer")
  check "the writer failed ($wstatus)" [ "$wstatus" -eq 0 ]
  check "the writer's read-back did not verify" [ "$verified" = true ]

  if mount "$loop" "$mnt"; then
    cur_mnt=$mnt
    check "the file changed size" [ "$(stat -c %s "$file")" -eq "$size" ]
    check "the file does not read back as what was written" \
      [ "$(sha256sum <"$file" | cut -d' ' -f1)" = "$digest" ]
    if [ "$mode" = zero ]; then
      check "the file does not read back as zeros" cmp -s -n "$size" "$file" /dev/zero
    else
      check "the file reads back as zeros in random mode" not_zeros "$file"
    fi
  else
    fail "mount $loop failed after the raw writes"
  fi
  down_mount_and_loop
  after=$(count_in "$img" "$marker")
  check "$after copies of the marker left on $fs after the raw writes" [ "$after" -eq 0 ]
  echo "  $extents extent(s), $written bytes written through $loop; marker copies: $before before, $after after"
  figure "$fs" "raw" "$mode" "$extents extent(s), $written bytes; marker $before -> $after"
  rm -f "$img"
}

# btrfs: refused without --allow-system, file and marker untouched; with it,
# the report's warning, and what is left as a figure.
case_btrfs() {
  local mode=$1
  local name marker before after names_before names_after sum refusal outcome
  cases=$((cases + 1))
  echo "== btrfs stream and block $mode, then --allow-system"
  setup_image btrfs "btrfs-$mode" || { fail "btrfs: cannot make, attach or mount the image"; down_mount_and_loop; return; }
  new_marker gt WWGT
  local file="$mnt/$name"
  if ! write_marked_file "$file"; then
    fail "the marker never reached the image on btrfs: the scan would prove nothing"
    down_mount_and_loop
    return
  fi
  { read -r before; read -r names_before; } < <(count_in "$img" "$marker" "$name")
  sum=$(sha256sum <"$file")
  refusal="wipe failed: refuse btrfs file without --allow-system: $file"
  local reports="$work/reports-btrfs-$mode"

  run_program wipe --mode "$mode" --yes --report-dir "$reports" "$file"
  check "stream: exit status $status, not 1" [ "$status" -eq 1 ]
  check "stream: not refused as btrfs" [ "$(cat "$work/err")" = "$refusal" ]
  check "stream: output on stdout" [ ! -s "$work/out" ]
  run_program wipe --mode "$mode" --yes --report-dir "$reports" \
    --block --ack JKFJM-TOSG-MDN --device "$loop" "$file"
  check "block: exit status $status, not 1" [ "$status" -eq 1 ]
  check "block: not refused as btrfs" [ "$(cat "$work/err")" = "$refusal" ]
  check "a report after a refusal" [ ! -e "$reports" ]
  check "the file changed" [ "$(sha256sum <"$file")" = "$sum" ]
  sync
  check "the marker copies changed" [ "$(count_in "$img" "$marker")" -eq "$before" ]

  run_program wipe --mode "$mode" --yes --allow-system --report-dir "$reports" "$file"
  local report
  report=$(report_path)
  outcome="exit $status"
  if [ -z "$report" ] || [ ! -f "$report" ]; then
    fail "--allow-system: no report"
  else
    outcome="exit $status, $(report_field "$report" status)"
    check "--allow-system: no copy-on-write warning in the report" grep -qF \
      '"The file is on btrfs, which copies on write: new data goes to new blocks, and the old blocks keep the data until something else overwrites them."' \
      "$report"
  fi
  sync
  down_mount_and_loop
  { read -r after; read -r names_after; } < <(count_in "$img" "$marker" "$name")
  echo "  with --allow-system: $outcome; marker copies in the image: $before before, $after after;" \
       "copies of the name: $names_before before, $names_after after (figures)"
  figure btrfs "stream" "$mode" "refused twice, untouched; --allow-system: $outcome; marker $before -> $after; name $names_before -> $names_after"
  rm -f "$img"
}

IFS=, read -r -a fss <<<"$fs_list"
IFS=, read -r -a mode_list <<<"$modes"
echo "kernel $(uname -r); refuses writes to a mounted block device: $guarded"
for fs in "${fss[@]}"; do
  if ! command -v "mkfs.$fs" >/dev/null; then
    echo "SKIP: $fs: mkfs.$fs is not installed"
    continue
  fi
  if ! fs_supported "$fs"; then
    echo "SKIP: $fs: the kernel does not offer it"
    continue
  fi
  for mode in "${mode_list[@]}"; do
    case $fs in
      btrfs)
        if $windows; then case_in_place btrfs stream "$mode"; else case_btrfs "$mode"; fi ;;
      *)
        case_in_place "$fs" stream "$mode"
        $windows && continue
        case_in_place "$fs" block "$mode"
        if [ -n "$writer" ]; then
          case_raw_writer "$fs" "$mode"
        else
          echo "SKIP: $fs raw writer $mode: no --writer"
        fi ;;
    esac
  done
done

if [ "$cases" -eq 0 ]; then
  skip "no case could run here (see the lines above)"
fi
echo "figures:"
printf '  %s\n' "${figures[@]}"
if [ "$failures" -ne 0 ]; then
  echo "ground truth: $failures misses in $cases cases"
  exit 1
fi
echo "ground truth: all $cases cases as expected"
exit 0
