#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Ground truth for the free-space run of the Linux program, on images of its
# own: what deleted files left on the medium is gone after
# `wipe --free-space`, what lives stays, and every refusal, leftover and bad
# input ends clearly with nothing of the user's lost.
#
#   tests/medium/free_space_truth.sh [--fs LIST] [--modes LIST] PROGRAM
#
# For ext4, xfs and ext4 made with -O inline_data (LIST, comma-separated), in
# random and zero mode: marker files of 300 bytes, 5,000 bytes, 3 MiB and
# 64 MiB and one fragmented file (60 bytes or fewer on the inline_data
# image), each full of its own marker, and a live marker file; sync, a plain
# rm, sync (the markers must still be on the image: the scan sees them); the
# run; unmount; the whole image scanned, matches inside the journal counted
# apart. No copy of a deleted marker may stay outside the journal, unless the
# report says "partial" and counts at least those bytes as not reached; no
# fill folder may stay; the live file keeps its bytes.
# Then, once: the refusals (a file, a protected folder, a read-only mount,
# tmpfs, a sparse loop over a file system too small for it, btrfs), each with
# nothing changed and no report; btrfs with --allow-system, as a figure; a
# run killed with SIGKILL and the next run that removes its folder; a second
# run while the first works; look-alike folders left alone; SIGTERM mid-run;
# the folder removed mid-run; a full disk; a quota (as an unprivileged user);
# zeros on a file system that compresses whatever it is told.
#
# Every image is small (at most 320 MiB), lies in a folder of this script's
# own, is mounted below it, and is unmounted and detached on every way out.
# Exit status: 0 when every case met its expectation, 77 when skipped (one
# "SKIP:" line says why), 1 when a case missed, 2 on a usage error.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/medium/lib.sh
. "$here/lib.sh"
skip_what="free-space ground truth not run"

fs_list=ext4,xfs,ext4-inline
modes=random,zero
program=
while [ $# -gt 0 ]; do
  case "$1" in
    --fs) fs_list=${2:?}; shift 2 ;;
    --modes) modes=${2:?}; shift 2 ;;
    -*) echo "free_space_truth: unknown option $1" >&2; exit 2 ;;
    *) [ -z "$program" ] || exit 2; program=$1; shift ;;
  esac
done
[ -n "$program" ] || { echo "usage: $0 [--fs LIST] [--modes LIST] PROGRAM" >&2; exit 2; }
[ -x "$program" ] || { echo "free_space_truth: no program at $program" >&2; exit 2; }
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")

need_root "needs root (it attaches loop devices and mounts images)"
need_tools "%s is not installed" losetup mount umount mountpoint python3 sha256sum timeout \
  mkfs.ext4 debugfs
need_loop_devices "no /dev/loop-control (loop devices unavailable)"
losetup -f >/dev/null 2>&1 || skip "no free loop device"

# --- Clean-up on every way out: every mount and loop device this script made.
work=
mounts=()
loops=()
bg=()
cleanup() {
  local p m l
  for p in "${bg[@]}"; do kill -9 "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    m=${mounts[i]}
    mountpoint -q "$m" && { umount "$m" 2>/dev/null || umount -l "$m"; }
  done
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null; done
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
work=$(mktemp -d "${TMPDIR:-/tmp}/ww-free-space.XXXXXX")
chmod 755 "$work"
# Every report and dry run seen, checked against the published schemas at the end.
seen="$work/seen"
mkdir -p "$seen/report" "$seen/inspection"
keep_json() { [ -f "$2" ] && cp "$2" "$seen/$1/$(date +%s%N).json"; }

# --- Images.

# new_image NAME SIZE MKFS-COMMAND...: an image file, formatted, attached;
# sets $img and $loop.
new_image() {
  img="$work/$1.img"
  truncate -s "$2" "$img" || return 1
  shift 2
  "$@" "$img" >"$work/mkfs.log" 2>&1 || { echo "  $1: $(tail -n 2 "$work/mkfs.log")"; return 1; }
  loop=$(losetup --find --show "$img") || return 1
  loops+=("$loop")
}
# mount_at DIR ARGS...: mounts (the last argument is the source) at DIR.
mount_at() {
  local dir=$1
  shift
  mkdir -p "$dir"
  mount "$@" "$dir" || return 1
  mounts+=("$dir")
}
down() {  # down DIR [LOOP]
  mountpoint -q "$1" && { umount "$1" || { fail "umount $1 failed"; exit 1; }; }
  if [ -n "${2:-}" ]; then losetup -d "$2" || { fail "losetup -d $2 failed"; exit 1; }; fi
}

mkfs_for() {
  case $1 in
    ext4) echo "mkfs.ext4 -q -F" ;;
    ext4-inline) echo "mkfs.ext4 -q -F -O inline_data -I 256" ;;
    xfs) echo "mkfs.xfs -q -f" ;;
    btrfs) echo "mkfs.btrfs -q -f" ;;
  esac
}
size_for() { case $1 in xfs) echo 320M ;; *) echo 256M ;; esac; }

# --- Running the program.
status=0
run() {  # output in $work/out and $work/err, status in $status
  status=0
  timeout --kill-after=10 300 "$program" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
}
show() { sed 's/^/  out: /' "$work/out"; sed 's/^/  err: /' "$work/err"; }
field() {  # field REPORT DOTTED.KEY
  python3 - "$1" "$2" <<'EOF'
import json, sys
v = json.load(open(sys.argv[1], encoding="utf-8"))
for k in sys.argv[2].split("."):
    v = v.get(k) if isinstance(v, dict) else None
print("|".join(v) if isinstance(v, list) else ("" if v is None else v))
EOF
}
report_is() { [ -f "$1" ] && [ "$(field "$1" status)" = "$2" ]; }
fill_folders() { find "$1" -maxdepth 1 -name '.wipewright-free-*' | sort; }

# write_marker FILE MARKER BYTES
write_marker() {
  python3 - "$@" <<'EOF'
import sys
path, marker, size = sys.argv[1], sys.argv[2].encode(), int(sys.argv[3])
reps = size // len(marker) + 1
with open(path, "wb") as f:
    f.write((marker * reps)[:size])
EOF
}
# A fragmented file: its pieces and a spacer's, written in turn and synced.
write_fragmented() {  # FILE MARKER SPACER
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

# The journal of an unmounted image as "START END" byte offsets.
journal_range() {  # FS IMAGE
  case $1 in
    ext4 | ext4-inline)
      local bs ext
      bs=$(dumpe2fs -h "$2" 2>/dev/null | sed -n 's/^Block size: *//p')
      ext=$(debugfs -R "stat <8>" "$2" 2>/dev/null | sed -n 's/.*(0-[0-9]*):\([0-9]*\)-\([0-9]*\).*/\1 \2/p' | head -n 1)
      [ -n "$ext" ] && [ -n "$bs" ] && set -- $ext && echo "$(($1 * bs)) $((($2 + 1) * bs))" ;;
    xfs)
      local v
      v=$(xfs_db -r -c "sb 0" -c "p logstart logblocks agblocks agblklog blocksize" "$2" 2>/dev/null |
        awk '{print $3}' | tr '\n' ' ')
      set -- $v
      [ $# -eq 5 ] || return 0
      local agno=$(($1 >> $4)) agbno=$(($1 & ((1 << $4) - 1)))
      local start=$(((agno * $3 + agbno) * $5))
      echo "$start $((start + $2 * $5))" ;;
  esac
}
# Copies of each marker in an image: "OUTSIDE INSIDE-JOURNAL" per marker.
scan() {  # IMAGE JSTART JEND MARKER...
  python3 - "$@" <<'EOF'
import sys
path, js, je = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
needles = [n.encode() for n in sys.argv[4:]]
out = [0] * len(needles)
inside = [0] * len(needles)
keep = max(len(n) for n in needles) - 1
tail, base = b"", 0  # base: the image offset of data[0]
with open(path, "rb") as f:
    while True:
        block = f.read(8 << 20)
        if not block:
            break
        data = tail + block
        for i, n in enumerate(needles):
            # Only matches that end in the new block: the others were counted.
            at = data.find(n, max(0, len(tail) - len(n) + 1))
            while at >= 0:
                if js <= base + at < je:
                    inside[i] += 1
                else:
                    out[i] += 1
                at = data.find(n, at + 1)
        tail = data[-keep:] if keep else b""
        base += len(data) - len(tail)
for i, n in enumerate(needles):
    print(out[i], inside[i], out[i] * len(n))
EOF
}

cases=0
figures=()

# --- Ground truth on one file system in one mode.
case_truth() {
  local fs=$1 mode=$2 label="$1-$2" mnt id
  cases=$((cases + 1))
  echo "== $fs $mode"
  new_image "$label" "$(size_for "$fs")" $(mkfs_for "$fs") || { fail "$fs: no image"; return; }
  mnt="$work/mnt-$label"
  mount_at "$mnt" "$loop" || { fail "$fs: mount failed"; return; }
  id=$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
  local -a names markers sizes
  if [ "$fs" = ext4-inline ]; then
    names=(m48 m60); sizes=(48 60)
  else
    names=(m300 m5000 m3m m64m); sizes=(300 5000 3145728 67108864)
  fi
  for i in "${!names[@]}"; do
    markers[i]="WWFS-${names[i]}-$id-"
    write_marker "$mnt/${names[i]}" "${markers[i]}" "${sizes[i]}"
  done
  local frag="WWFS-frag-$id-" live="WWFS-live-$id-"
  if [ "$fs" != ext4-inline ]; then write_fragmented "$mnt/frag" "$frag" "$mnt/spacer"; fi
  write_marker "$mnt/live" "$live" 1048576
  local live_sum
  live_sum=$(sha256sum <"$mnt/live")
  sync
  local all=("${markers[@]}")
  [ "$fs" != ext4-inline ] && all+=("$frag")
  rm -f "${names[@]/#/$mnt/}" "$mnt/frag"
  sync
  # A plain delete leaves every marker on the image: the scan sees them.
  local before
  before=$(scan "$img" 0 0 "${all[@]}" | awk '{print $1}' | tr '\n' ' ')
  for c in $before; do check "a deleted marker was not on the image before the run ($before)" [ "$c" -gt 0 ]; done

  run inspect --free-space --json "$mnt"
  check "the dry run failed: $(cat "$work/err")" [ "$status" -eq 0 ]
  keep_json inspection "$work/out"
  # In zero mode the report folder lies inside the folder filled: its room
  # is taken before the fill, and the report is saved after it is gone.
  local reports="$work/reports-$label"
  [ "$mode" = zero ] && reports="$mnt/reports"
  run wipe --yes --free-space --mode "$mode" --report-dir "$reports" "$mnt"
  show
  local report rstatus left
  report=$(report_path)
  keep_json report "$report"
  if [ -f "$report" ]; then cp "$report" "$work/report-$label.json"; report="$work/report-$label.json"; fi
  check "exit status $status, not 0" [ "$status" -eq 0 ]
  check "no free-space summary line" grep -q '^free space: [0-9]* bytes overwritten in [0-9]* files$' "$work/out"
  [ -f "$report" ] || { fail "no report"; down "$mnt" "$loop"; return; }
  rstatus=$(field "$report" status)
  left=$(( $(field "$report" free_space.out_of_reach.reserved) + $(field "$report" free_space.out_of_reach.quota) + $(field "$report" free_space.out_of_reach.left_after_fill) ))
  check "report status $rstatus" [ "$rstatus" = completed -o "$rstatus" = partial ]
  check "a fill folder stayed" [ -z "$(fill_folders "$mnt")" ]
  check "the live file changed" [ "$(sha256sum <"$mnt/live")" = "$live_sum" ]
  check "small records on the inline_data image: $(field "$report" free_space.small_records)" \
    [ "$fs" != ext4-inline -o "$(field "$report" free_space.small_records)" -gt 0 ]
  down "$mnt"
  local range out inside bytes left_copies=0 left_bytes=0 total_in=0
  range=$(journal_range "$fs" "$img")
  [ -n "$range" ] || range="0 0"
  local i=0
  while read -r out inside bytes; do
    total_in=$((total_in + inside))
    left_copies=$((left_copies + out))
    left_bytes=$((left_bytes + bytes))
    [ "$out" -eq 0 ] || echo "  marker ${all[i]}: $out copies outside the journal"
    i=$((i + 1))
  done < <(scan "$img" $range "${all[@]}")
  if [ "$rstatus" = completed ]; then
    check "$left_copies marker copies outside the journal after a completed run" [ "$left_copies" -eq 0 ]
  else
    # What stayed must fit in what the report counts as not reached.
    check "$left_bytes bytes of markers left, more than the $left bytes not reached" \
      [ "$left_bytes" -le "$left" ]
  fi
  losetup -d "$loop"
  figures+=("$(printf '%-12s %-6s %s' "$fs" "$mode" "$rstatus; $(field "$report" bytes_written) bytes written, $(field "$report" free_space.fill_files) fill files, $(field "$report" free_space.small_records) small records; not reached $left bytes; marker copies left: $left_copies outside, $total_in in the journal")")
  rm -f "$img"
}

# --- Refusals: nothing changed, no report.
# refused NAME PATH EXPECTED-STDERR-PREFIX [options...]
refused() {
  local what=$1 path=$2 want=$3
  shift 3
  cases=$((cases + 1))
  echo "== refused: $what"
  local reports="$work/reports-refused"
  run wipe --yes --free-space --report-dir "$reports" "$@" "$path"
  show
  check "$what: exit status $status, not 1" [ "$status" -eq 1 ]
  check "$what: not refused as expected" grep -qF "$want" "$work/err"
  check "$what: output on stdout" [ ! -s "$work/out" ]
  check "$what: a report" [ ! -e "$reports" ]
  if [ -d "$path" ]; then check "$what: a fill folder" [ -z "$(fill_folders "$path")" ]; fi
}

case_refusals() {
  local d="$work/plain"
  mkdir -p "$d" && echo data >"$d/file"
  refused "a file" "$d/file" "wipe failed: refuse free-space run of $d/file: it is not a folder"
  refused "a protected folder" /etc "wipe failed: refuse system/sensitive path without --allow-system: /etc"
  refused "the machine's own volume" "$d" "wipe failed: refuse free-space run of $d without --allow-system: it lies on the file system the system runs from"

  new_image ro 64M mkfs.ext4 -q -F || { fail "no image"; return; }
  mount_at "$work/ro" -o ro "$loop" || { fail "mount -o ro failed"; return; }
  refused "a read-only mount" "$work/ro" "wipe failed: refuse free-space run of $work/ro: its file system is read-only"
  down "$work/ro" "$loop"

  mount_at "$work/tmpfs" -t tmpfs -o size=8m tmpfs || { fail "tmpfs mount failed"; return; }
  refused "tmpfs" "$work/tmpfs" "wipe failed: refuse free-space run of $work/tmpfs: its file system (tmpfs) is held in memory"
  down "$work/tmpfs"

  # A sparse 1 GiB image inside a 64 MiB file system: filling it would fill
  # the file system that holds it.
  new_image outer 64M mkfs.ext4 -q -F || { fail "no outer image"; return; }
  local outer_loop=$loop
  mount_at "$work/outer" "$outer_loop" || { fail "outer mount failed"; return; }
  truncate -s 1G "$work/outer/inner.img" && mkfs.ext4 -q -F "$work/outer/inner.img" >/dev/null 2>&1
  local inner_loop
  inner_loop=$(losetup --find --show "$work/outer/inner.img") && loops+=("$inner_loop")
  mount_at "$work/inner" "$inner_loop" || { fail "inner mount failed"; return; }
  local used_before
  used_before=$(du -B1 "$work/outer/inner.img" | cut -f1)
  refused "a sparse loop over a small file system" "$work/inner" "whose backing file $work/outer/inner.img is sparse"
  check "the sparse image grew" [ "$(du -B1 "$work/outer/inner.img" | cut -f1)" -eq "$used_before" ]
  down "$work/inner" "$inner_loop"
  down "$work/outer" "$outer_loop"

  if command -v mkfs.btrfs >/dev/null && grep -qw btrfs /proc/filesystems; then
    new_image btrfs 256M mkfs.btrfs -q -f || { fail "no btrfs image"; return; }
    mount_at "$work/btrfs" "$loop" || { fail "btrfs mount failed"; return; }
    local id marker
    id=$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
    marker="WWFS-btrfs-$id-"
    write_marker "$work/btrfs/m" "$marker" 3145728
    sync && rm "$work/btrfs/m" && sync
    refused "btrfs" "$work/btrfs" "wipe failed: refuse free-space run of $work/btrfs without --allow-system: it is on btrfs, which copies on write"
    run wipe --yes --free-space --allow-system --report-dir "$work/reports-btrfs" "$work/btrfs"
    show
    local report
    report=$(report_path)
    check "btrfs --allow-system: exit status $status" [ "$status" -eq 0 ]
    check "btrfs --allow-system: a fill folder stayed" [ -z "$(fill_folders "$work/btrfs")" ]
    down "$work/btrfs"
    local copies
    copies=$(scan "$img" 0 0 "$marker" | awk '{print $1}')
    figures+=("$(printf '%-12s %-6s %s' btrfs random "--allow-system: $( [ -f "$report" ] && field "$report" status); $( [ -f "$report" ] && field "$report" bytes_written) bytes written; not reached $( [ -f "$report" ] && field "$report" free_space.out_of_reach.left_after_fill); marker copies left: $copies")")
    losetup -d "$loop"
    rm -f "$img"
  else
    echo "SKIP: btrfs refusal: no btrfs here"
  fi
}

# A run that lasts: many passes over a larger fill.
start_long() {  # FOLDER REPORTS -> $pid
  "$program" wipe --yes --free-space --passes 7 --verify full --report-dir "$2" "$1" \
    >"$work/long.out" 2>"$work/long.err" </dev/null &
  pid=$!
  bg+=("$pid")
}
wait_folder() {  # FOLDER PID -> $held: until the run PID holds a fill folder's lock there, and the folder a fill file
  # Known by the lock the run holds open, not by name: a run started within
  # the same second as a killed one takes the same task ID, and so the name
  # of the folder it has just removed. A deadline, not a count of tries: on a
  # loaded machine a run that first removes an earlier run's fill takes a
  # while to begin its own.
  local deadline=$((SECONDS + 120)) fd target
  held=
  while ((SECONDS < deadline)); do
    for fd in /proc/"$2"/fd/*; do
      target=$(readlink "$fd" 2>/dev/null) || continue
      case "$target" in
        "$1"/.wipewright-free-*/lock)
          if [ -e "${target%/lock}/fill-1" ]; then held=${target%/lock}; return 0; fi ;;
      esac
    done
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.01
  done
  return 1
}

case_leftovers() {
  cases=$((cases + 1))
  echo "== leftovers: SIGKILL, a second run, look-alikes"
  new_image left 256M mkfs.ext4 -q -F || { fail "no image"; return; }
  local mnt="$work/left"
  mount_at "$mnt" "$loop" || { fail "mount failed"; return; }
  # Look-alikes: a user's file in one, a link in another, a second name in a third.
  local a="$mnt/.wipewright-free-WW-20200101-000000" b="$mnt/.wipewright-free-WW-20200101-000001"
  local c="$mnt/.wipewright-free-WW-20200101-000002"
  mkdir "$a" "$b" "$c"
  echo "my notes" >"$a/notes.txt"
  ln -s /etc/hostname "$b/fill-1"
  echo "kept" >"$mnt/keep" && ln "$mnt/keep" "$c/fill-1"

  start_long "$mnt" "$work/reports-left"
  if ! wait_folder "$mnt" "$pid"; then fail "the run made no fill folder"; fi
  kill -9 "$pid"; wait "$pid" 2>/dev/null
  local killed
  killed=$(fill_folders "$mnt" | grep -v 20200101 | head -n 1)
  check "SIGKILL left no fill folder" [ -n "$killed" ]
  # The dry run names it, and the look-alikes.
  run inspect --free-space "$mnt"
  check "the dry run does not name the killed run's folder" grep -qF "Leftover: $killed: would remove" "$work/out"
  check "the dry run does not name a look-alike" grep -qF "Leftover: $a: left alone: it holds notes.txt" "$work/out"
  run inspect --free-space --json "$mnt"
  keep_json inspection "$work/out"

  # A second run while a first one works leaves the first one's folder alone.
  start_long "$mnt" "$work/reports-first"
  local first=$pid
  wait_folder "$mnt" "$first" || fail "the first run made no fill folder"
  local live=$held
  run wipe --yes --free-space --report-dir "$work/reports-second" "$mnt"
  show
  local second
  second=$(report_path)
  keep_json report "$second"
  check "the second run did not name the first one's folder as left alone" \
    grep -qF "left alone: $live: its run is still working" "$second"
  wait "$first"
  local first_status=$?
  check "the first run ended $first_status, not 0" [ "$first_status" -eq 0 ]
  check "the first run's folder stayed" [ -z "$(fill_folders "$mnt" | grep -v 20200101)" ]
  check "the killed run's folder was not removed by either run" [ ! -e "$killed" ]

  check "a look-alike with a user's file was touched" [ "$(cat "$a/notes.txt")" = "my notes" ]
  check "a look-alike with a link was touched" [ -L "$b/fill-1" ]
  check "a look-alike with a second name was touched" [ "$(cat "$c/fill-1")" = kept ]
  check "the look-alikes were not named" grep -qF "$a: it holds notes.txt" "$second"
  down "$mnt" "$loop"
  rm -f "$img"
}

case_signals_and_bad_input() {
  cases=$((cases + 1))
  echo "== SIGTERM mid-run, the folder removed mid-run, a full disk"
  new_image sig 256M mkfs.ext4 -q -F || { fail "no image"; return; }
  local mnt="$work/sig"
  mount_at "$mnt" "$loop" || { fail "mount failed"; return; }
  start_long "$mnt" "$work/reports-term"
  wait_folder "$mnt" "$pid" || fail "no fill folder"
  kill -TERM "$pid"
  wait "$pid"
  local st=$?
  check "SIGTERM: exit status $st, not 1" [ "$st" -eq 1 ]
  check "SIGTERM: no interruption message" grep -q '^wipe failed: interrupted after [0-9]* bytes' "$work/long.err"
  local report
  report=$(sed -n 's/^partial report: //p' "$work/long.out")
  check "SIGTERM: the report does not say failed" report_is "$report" failed
  check "SIGTERM: the fill stayed" [ -z "$(fill_folders "$mnt")" ]

  # The named folder removed while the run works.
  mkdir "$mnt/gone"
  start_long "$mnt/gone" "$work/reports-gone"
  wait_folder "$mnt/gone" "$pid" || fail "no fill folder in the folder that goes"
  rm -rf "$mnt/gone"
  wait "$pid"
  st=$?
  check "folder removed mid-run: exit status $st, not 1" [ "$st" -eq 1 ]
  report=$(sed -n 's/^partial report: //p' "$work/long.out")
  check "folder removed mid-run: no failed report" report_is "$report" failed

  # A full disk before the start: the user's file keeps its bytes.
  dd if=/dev/urandom of="$mnt/big" bs=1M status=none 2>/dev/null
  sync
  local sum
  sum=$(sha256sum <"$mnt/big")
  run wipe --yes --free-space --report-dir "$work/reports-full" "$mnt"
  show
  report=$(report_path)
  if [ "$status" -eq 0 ]; then
    check "full disk: no report" [ -f "$report" ]
  else
    check "full disk: exit $status without a message" grep -q '^wipe failed: ' "$work/err"
  fi
  check "full disk: the user's file changed" [ "$(sha256sum <"$mnt/big")" = "$sum" ]
  check "full disk: a fill folder stayed" [ -z "$(fill_folders "$mnt")" ]
  figures+=("$(printf '%-12s %-6s %s' ext4 full "exit $status: $(head -n 1 "$work/err")$(grep '^status' "$work/out")")")
  down "$mnt" "$loop"
  rm -f "$img"
}

case_quota() {
  cases=$((cases + 1))
  echo "== a quota, as an unprivileged user"
  if ! command -v setquota >/dev/null || ! command -v runuser >/dev/null; then
    echo "SKIP: quota: setquota or runuser missing"
    return
  fi
  new_image quota 256M mkfs.ext4 -q -F -O quota -E quotatype=usrquota || { fail "no image"; return; }
  local mnt="$work/quota"
  if ! mount_at "$mnt" "$loop"; then
    # A kernel built without CONFIG_QUOTA refuses the quota feature.
    if dmesg 2>/dev/null | tail -n 5 | grep -q 'not built with CONFIG_QUOTA'; then
      echo "SKIP: quota: this kernel has no disk quotas (CONFIG_QUOTA)"
    else
      fail "mount failed"
    fi
    losetup -d "$loop"
    return
  fi
  local user=nobody
  mkdir "$mnt/home" "$work/reports-quota" && chown "$user" "$mnt/home" "$work/reports-quota"
  setquota -u "$user" 20000 20000 0 0 "$mnt" || { fail "setquota failed"; down "$mnt" "$loop"; return; }
  status=0
  runuser -u "$user" -- "$program" wipe --yes --free-space --report-dir "$work/reports-quota" "$mnt/home" \
    >"$work/out" 2>"$work/err" </dev/null || status=$?
  show
  local report
  report=$(report_path)
  check "quota: exit status $status, not 0" [ "$status" -eq 0 ]
  check "quota: no report" [ -f "$report" ]
  if [ -f "$report" ]; then
    check "quota: status $(field "$report" status), not partial" [ "$(field "$report" status)" = partial ]
    check "quota: nothing counted past the quota" [ "$(field "$report" free_space.out_of_reach.quota)" -gt 0 ]
    figures+=("$(printf '%-12s %-6s %s' ext4 quota "$(field "$report" status); $(field "$report" bytes_written) bytes written; past the quota $(field "$report" free_space.out_of_reach.quota), reserved $(field "$report" free_space.out_of_reach.reserved)")")
  fi
  check "quota: a fill folder stayed" [ -z "$(fill_folders "$mnt/home")" ]
  down "$mnt" "$loop"
  rm -f "$img"
}

case_compressing() {
  cases=$((cases + 1))
  echo "== zeros on a file system that compresses whatever it is told"
  if ! command -v mkfs.btrfs >/dev/null || ! grep -qw btrfs /proc/filesystems; then
    echo "SKIP: compression: no btrfs here"
    return
  fi
  new_image zstd 256M mkfs.btrfs -q -f || { fail "no image"; return; }
  local mnt="$work/zstd"
  mount_at "$mnt" -o compress-force=zstd "$loop" || { fail "mount failed"; return; }
  run wipe --yes --free-space --allow-system --mode zero --report-dir "$work/reports-zstd" "$mnt"
  show
  local report
  report=$(report_path)
  check "compression: exit status $status, not 1" [ "$status" -eq 1 ]
  check "compression: not named" grep -q 'compresses or de-duplicates' "$work/err"
  check "compression: the report does not say failed" report_is "$report" failed
  check "compression: a fill folder stayed" [ -z "$(fill_folders "$mnt")" ]
  down "$mnt" "$loop"
  rm -f "$img"
}

IFS=, read -r -a fss <<<"$fs_list"
IFS=, read -r -a mode_list <<<"$modes"
for fs in "${fss[@]}"; do
  base=${fs%-inline}
  if ! command -v "mkfs.$base" >/dev/null || ! { grep -qw "$base" /proc/filesystems || modprobe -q "$base" 2>/dev/null; }; then
    echo "SKIP: $fs: not offered here"
    continue
  fi
  for mode in "${mode_list[@]}"; do case_truth "$fs" "$mode"; done
done
case_refusals
case_leftovers
case_signals_and_bad_input
case_quota
case_compressing

[ "$cases" -gt 0 ] || skip "no case could run here"
if /usr/bin/python3 -c 'import jsonschema' 2>/dev/null; then
  /usr/bin/python3 "$here/../check_json_schemas.py" "$here/../../docs/schema" "$seen" ||
    fail "a report or dry run does not match the published schemas"
else
  echo "SKIP: schemas: Debian's python3-jsonschema is missing"
fi
echo "figures:"
printf '  %s\n' "${figures[@]}"
if [ "$failures" -ne 0 ]; then
  echo "free-space ground truth: $failures misses in $cases cases"
  exit 1
fi
echo "free-space ground truth: all $cases cases as expected"
exit 0
