#!/usr/bin/env bash
# Ground truth on a real medium: does a wipe leave the file's data on the
# disk? For each file system it makes an image of its own, attaches it to a
# loop device, mounts it, writes a file full of a unique marker, syncs and
# proves the marker reached the image, runs the wipe, unmounts, and scans the
# whole image. Copies of the marker left behind decide the outcome; copies of
# the file's name (directory blocks, journal) are counted as figures only.
#
#   tests/medium/ground_truth.sh [options] PROGRAM
#
# PROGRAM is the wipewright to test: a Windows build (*.exe) runs through
# tools/wine-run.sh with its paths given as Z:\...; anything else runs
# natively. With a Windows build, a wineserver that the caller keeps alive is
# used when WINEPREFIX is set; otherwise the script starts one for the
# prefix beside the program and stops it at the end.
#
# Options:
#   --fs LIST          file systems, comma-separated (default ext4,xfs,btrfs)
#   --modes LIST       overwrite modes (default random,zero)
#   --methods LIST     stream and/or block (default stream; block needs a
#                      native build, and is run with --device set to the
#                      loop device)
#   --expect FS/METHOD=OUTCOME
#                      what one file system must show (repeatable; later
#                      entries win). OUTCOME is one of
#                        clean    the wipe succeeded and no marker is left
#                        kept     the wipe succeeded but markers are left
#                        refused  the wipe failed and every marker is left
#                        failed   the wipe failed and no marker is left
#                      Defaults, as measured with the Windows build under
#                      Wine: ext4/stream=clean xfs/stream=clean
#                      btrfs/stream=kept (a copy-on-write file system writes
#                      the new bytes elsewhere); block: ext4 and xfs failed
#                      (the kernel refuses writes to a mounted device after
#                      the stream pre-pass), btrfs refused.
#   --wipe-arg ARG     appended to every wipe command (repeatable), e.g.
#                      --wipe-arg --allow-system
#   --size BYTES       size of the marked file (default 4195490: four 1 MiB
#                      chunks and a ragged end)
#
# Exit status: 0 when every case met its expectation, or when the run was
# skipped (no root, no loop device, missing tools: one "SKIP:" line says
# why); 1 when a case missed; 2 on a usage error. Only loop devices that this
# script attached itself are used, and every mount and loop device it made
# is undone on every way out.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

usage() {
  sed -n '/^#   tests\/medium/,/^# is undone/p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

fs_list=ext4,xfs,btrfs
modes=random,zero
methods=stream
size=4195490
declare -A expect=(
  [ext4/stream]=clean [xfs/stream]=clean [btrfs/stream]=kept
  [ext4/block]=failed [xfs/block]=failed [btrfs/block]=refused
)
wipe_args=()
program=
while [ $# -gt 0 ]; do
  case "$1" in
    --fs) fs_list=${2:?}; shift 2 ;;
    --modes) modes=${2:?}; shift 2 ;;
    --methods) methods=${2:?}; shift 2 ;;
    --expect)
      kv=${2:?}; shift 2
      case "$kv" in
        */*=clean | */*=kept | */*=refused | */*=failed) expect[${kv%%=*}]=${kv#*=} ;;
        *) echo "ground_truth: bad --expect $kv" >&2; usage ;;
      esac ;;
    --wipe-arg) wipe_args+=("${2?}"); shift 2 ;;
    --size) size=${2:?}; shift 2 ;;
    -h | --help) usage ;;
    -*) echo "ground_truth: unknown option $1" >&2; usage ;;
    *) [ -z "$program" ] || usage; program=$1; shift ;;
  esac
done
[ -n "$program" ] || usage
case "$size" in '' | *[!0-9]*) echo "ground_truth: bad --size $size" >&2; usage ;; esac

skip() {
  echo "SKIP: ground truth not run: $*"
  exit 0
}

# --- What the machine must offer -------------------------------------------

[ "$(id -u)" -eq 0 ] || skip "needs root (it attaches loop devices and mounts images)"
for tool in losetup mount umount mountpoint python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -e /dev/loop-control ] || skip "no /dev/loop-control (loop devices unavailable)"
losetup -f >/dev/null 2>&1 || skip "no free loop device"
[ -e "$program" ] || { echo "ground_truth: no program at $program" >&2; exit 2; }
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")

windows=false
case "$program" in *.exe) windows=true ;; esac

# --- Clean-up on every way out ----------------------------------------------

# One case at a time: the mount and the loop device of the running case, set
# only while they exist, so that nothing is undone twice (a loop device
# detached here may already belong to someone else a moment later).
work=
cur_mnt=
cur_loop=
started_wineserver=false
undo_mount() {
  [ -n "$cur_mnt" ] || return 0
  if mountpoint -q "$cur_mnt"; then umount "$cur_mnt" || return 1; fi
  cur_mnt=
}
undo_loop() {
  [ -n "$cur_loop" ] || return 0
  losetup -d "$cur_loop" || return 1
  cur_loop=
}
cleanup() {
  # A failed unmount (a process still in the folder) is retried lazily, so the
  # loop device below it can still be released.
  undo_mount || { umount -l "$cur_mnt"; cur_mnt=; }
  undo_loop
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

# Occurrences of a text in a file, read in pieces (an image is hundreds of MiB).
count_in() {
  python3 - "$1" "$2" <<'EOF'
import sys
path, needle = sys.argv[1], sys.argv[2].encode()
count, tail = 0, b""
with open(path, "rb") as f:
    while True:
        block = f.read(8 << 20)
        if not block:
            break
        data = tail + block
        count += data.count(needle)
        # Keep what could start a match across the boundary, but never a
        # whole match, so nothing is counted twice.
        tail = data[-(len(needle) - 1):] if len(needle) > 1 else b""
print(count)
EOF
}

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

failures=0
cases=0
fail() {
  echo "  MISS: $*"
  failures=$((failures + 1))
}

# One case: fresh image, marked file, wipe, scan.
run_case() {
  local fs=$1 method=$2 mode=$3
  local want=${expect[$fs/$method]:-}
  local id name img mnt loop marker file before after names_before names_after
  cases=$((cases + 1))
  id=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
  name="gt-secret-$id.bin"
  marker="WWGT-MARKER-$id-"
  img="$work/$fs-$method-$mode.img"
  mnt="$work/mnt-$fs-$method-$mode"
  echo "== $fs $method $mode (expect ${want:-nothing stated})"

  truncate -s 320M "$img" || { fail "cannot make $img"; return; }
  make_fs "$fs" "$img" >"$work/mkfs.log" 2>&1 || { fail "mkfs.$fs: $(tail -n 3 "$work/mkfs.log")"; return; }
  loop=$(losetup --find --show "$img") || { fail "losetup failed"; return; }
  cur_loop=$loop
  mkdir -p "$mnt"
  mount "$loop" "$mnt" || { fail "mount $loop failed"; undo_loop; return; }
  cur_mnt=$mnt

  file="$mnt/$name"
  yes "$marker" | head -c "$size" >"$file"
  sync
  before=$(count_in "$img" "$marker")
  names_before=$(count_in "$img" "$name")
  if [ "$before" -eq 0 ]; then
    fail "the marker never reached the image on $fs: the scan would prove nothing"
    undo_mount && undo_loop
    return
  fi

  local args=(wipe --mode "$mode" --yes --report-dir "$(program_path "$work/reports")")
  if [ "$method" = block ]; then
    args+=(--block --ack JKFJM-TOSG-MDN --device "$loop")
  fi
  args+=("${wipe_args[@]}" "$(program_path "$file")")
  local status=0
  # A hung program must not keep the image mounted for ever.
  timeout --kill-after=10 600 "${run[@]}" "${args[@]}" >"$work/out" 2>"$work/err" </dev/null ||
    status=$?
  sed 's/^/  out: /' "$work/out"
  sed 's/^/  err: /' "$work/err"

  sync
  # Without these undone the run cannot go on safely; the exit trap retries.
  undo_mount || { fail "umount $mnt failed"; exit 1; }
  undo_loop || { fail "losetup -d $loop failed"; exit 1; }
  after=$(count_in "$img" "$marker")
  names_after=$(count_in "$img" "$name")
  rm -f "$img"

  local got
  if [ "$status" -eq 0 ]; then
    if [ "$after" -eq 0 ]; then got=clean; else got=kept; fi
  else
    if [ "$after" -eq 0 ]; then got=failed; elif [ "$after" -ge "$before" ]; then got=refused; else got=partial; fi
  fi
  echo "  exit status $status; marker copies in the image: $before before, $after after;" \
       "copies of the name: $names_before before, $names_after after (figures)"
  echo "  outcome: $got"
  if [ -n "$want" ] && [ "$got" != "$want" ]; then
    fail "$fs $method $mode: expected $want, got $got"
  fi
}

# --- The cases --------------------------------------------------------------

IFS=, read -r -a fss <<<"$fs_list"
IFS=, read -r -a mode_list <<<"$modes"
IFS=, read -r -a method_list <<<"$methods"
for fs in "${fss[@]}"; do
  if ! command -v "mkfs.$fs" >/dev/null; then
    echo "SKIP: $fs: mkfs.$fs is not installed"
    continue
  fi
  if ! fs_supported "$fs"; then
    echo "SKIP: $fs: the kernel does not offer it"
    continue
  fi
  for method in "${method_list[@]}"; do
    if [ "$method" = block ] && $windows; then
      echo "SKIP: $fs block: the Windows build has no --device for a Linux block device"
      continue
    fi
    for mode in "${mode_list[@]}"; do
      run_case "$fs" "$method" "$mode"
    done
  done
done

if [ "$cases" -eq 0 ]; then
  skip "no case could run here (see the lines above)"
fi
if [ "$failures" -ne 0 ]; then
  echo "ground truth: $failures of $cases cases missed"
  exit 1
fi
echo "ground truth: all $cases cases as expected"
exit 0
