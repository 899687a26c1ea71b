#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Ground truth on media that lie: does the Linux program notice a device that
# answers every write and flush with success and keeps nothing, and does
# "completed" mean that a power cut loses nothing of the overwrite?
#
#   tests/medium/lying_media.sh [options] PROGRAM
#
# Each case makes an ext4 image of its own (4 KiB blocks), serves it through
# a FUSE daemon of ours (lying_disk.py, direct_io: every read and write
# reaches it), attaches the served file to a loop device with direct I/O,
# mounts it with commit=600 (so that the journal does not flush the disk on a
# timer), writes a file full of a unique marker, syncs and proves the marker
# reached the image. Only then is the medium armed:
#   drop-all   every write and flush acknowledged, nothing stored. Stream
#              wipes in zero and random mode, --verify=sample and full: each
#              must end "failed" with exit status 1, the read-back mismatch as
#              its error, the file kept under its name, and the report saved
#              saying so (verified false, its verification object).
#   tree       the same medium under a folder run (--recursive, zero): the
#              run fails, the file stays, and its record says failed with
#              the bytes its pass wrote.
#   drop-one   only the 4 KiB block in the middle of the file (its place on
#              the device read from `inspect --json`) is dropped: --verify=full
#              must fail as above and point at that block; what
#              --verify=sample does is a figure.
#   volatile   writes go to a cache that only a flush makes stored. A
#              snapshot of what is stored is taken the moment the program
#              exits, before the unmount (which flushes): after a "completed"
#              wipe, not one copy of the marker may be in it.
#   raw        block mode's raw read-back one level down (this kernel refuses
#              writes to a mounted device): the file's extents are read while
#              mounted, the file system is unmounted, the medium drops
#              everything, and the block writer (--writer) runs the raw passes
#              and their read-back through the unmounted loop device; the
#              read-back must report the difference.
# First of all, the media themselves are checked through a bare loop device.
#
# Options:
#   --writer PATH   the block writer test program (medium_block_writer);
#                   without it the raw case is skipped
#   --cases LIST    comma-separated subset of drop-all,tree,drop-one,volatile,raw
#                   (default all)
#   --size BYTES    size of the marked file (default 16778450: 16 MiB and a
#                   ragged end)
#
# Exit status: 0 when every case met its expectation; 77 when the run was
# skipped (no root, no loop devices, no FUSE, no python3-fusepy: one "SKIP:"
# line says why); 1 when a case missed; 2 on a usage error. Only loop devices,
# mounts and FUSE daemons that this script made are used, and all of them are
# undone, in order, on every way out.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
daemon_py="$here/lying_disk.py"
# shellcheck source=tests/medium/lib.sh
. "$here/lib.sh"
skip_what="lying media not run"
py=/usr/bin/python3

usage() {
  sed -n '/^#   tests\/medium/,/^# undone/p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

case_list=drop-all,tree,drop-one,volatile,raw
size=16778450
writer=
program=
while [ $# -gt 0 ]; do
  case "$1" in
    --writer) writer=${2:?}; shift 2 ;;
    --cases) case_list=${2:?}; shift 2 ;;
    --size) size=${2:?}; shift 2 ;;
    -h | --help) usage ;;
    -*) echo "lying_media: unknown option $1" >&2; usage ;;
    *) [ -z "$program" ] || usage; program=$1; shift ;;
  esac
done
[ -n "$program" ] || usage
case "$size" in '' | *[!0-9]*) echo "lying_media: bad --size $size" >&2; usage ;; esac
[ "$size" -ge 65536 ] || { echo "lying_media: --size must be at least 65536" >&2; usage; }

# --- What the machine must offer -------------------------------------------

need_root "needs root (it attaches loop devices and mounts images)"
need_tools "%s is not installed" losetup mount umount mountpoint mkfs.ext4 fusermount setsid timeout
[ -x /usr/bin/python3 ] || skip "/usr/bin/python3 is not installed"
need_loop_devices "no /dev/loop-control (loop devices unavailable)"
[ -c /dev/fuse ] || skip "no /dev/fuse (FUSE unavailable)"
grep -qw fuse /proc/filesystems || modprobe -q fuse 2>/dev/null
grep -qw fuse /proc/filesystems || skip "the kernel offers no FUSE"
grep -qw ext4 /proc/filesystems || modprobe -q ext4 2>/dev/null
grep -qw ext4 /proc/filesystems || skip "the kernel offers no ext4"
/usr/bin/python3 -c 'import sys; sys.path.insert(0, "/usr/lib/python3/dist-packages"); import fusepy' \
  2>/dev/null || skip "python3-fusepy is not installed"
losetup -f >/dev/null 2>&1 || skip "no free loop device"
[ -x "$program" ] || { echo "lying_media: no program at $program" >&2; exit 2; }
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
if [ -n "$writer" ]; then
  [ -x "$writer" ] || { echo "lying_media: no writer at $writer" >&2; exit 2; }
  writer=$(cd "$(dirname "$writer")" && pwd)/$(basename "$writer")
fi

# --- Clean-up on every way out ----------------------------------------------

# One medium at a time. Each variable is set only while its thing exists, so
# nothing is undone twice (a loop device detached here may belong to someone
# else a moment later). The order matters: the file system on the loop
# device, the loop device on the FUSE file, the FUSE mount, then its daemon.
work=
cur_mnt=
cur_loop=
cur_fuse=
cur_daemon=
undo_fuse() {
  [ -n "$cur_fuse" ] || return 0
  local i
  # The loop device lets go of the served file a moment after it is detached.
  for i in $(seq 50); do
    mountpoint -q "$cur_fuse" || break
    fusermount -u "$cur_fuse" 2>/dev/null && break
    sleep 0.1
  done
  mountpoint -q "$cur_fuse" && return 1
  cur_fuse=
}
undo_daemon() {
  [ -n "$cur_daemon" ] || return 0
  local i
  for i in $(seq 100); do
    kill -0 "$cur_daemon" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$cur_daemon" 2>/dev/null; then kill "$cur_daemon"; fi
  wait "$cur_daemon" 2>/dev/null
  cur_daemon=
}
undo_all() {
  # What lies below a mount that will not go must still be released.
  undo_mount_and_loop
  undo_fuse || { fusermount -u -z "$cur_fuse"; cur_fuse=; }
  undo_daemon
}
cleanup() {
  undo_all
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

work=$(mktemp -d "${TMPDIR:-/tmp}/ww-lying-media.XXXXXX")
truncate -s 64M "$work/template.img" && mkfs.ext4 -q -F -b 4096 "$work/template.img" >"$work/mkfs.log" 2>&1 ||
  skip "mkfs.ext4 failed: $(tail -n 2 "$work/mkfs.log")"

# --- Helpers ----------------------------------------------------------------

cases=0
figures=()
figure() { figures+=("$*"); }

# The medium: $img (what it stores), served at $fuse/disk, attached to $loop.
img=
fuse=
loop=
medium_up() {
  local label=$1
  img="$work/$label.img"
  fuse="$work/fuse-$label"
  cp --sparse=always "$work/template.img" "$img" || return 1
  mkdir -p "$fuse"
  # A session of its own: Ctrl+C on the terminal must not stop the daemon
  # before what sits on it is undone.
  setsid /usr/bin/python3 "$daemon_py" "$img" "$fuse" >"$work/daemon-$label.log" 2>&1 </dev/null &
  cur_daemon=$!
  cur_fuse=$fuse
  local i
  # A loaded machine may take seconds to start Python.
  for i in $(seq 300); do
    [ -e "$fuse/disk" ] && break
    kill -0 "$cur_daemon" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -e "$fuse/disk" ]; then
    echo "  daemon: $(tail -n 3 "$work/daemon-$label.log")"
    return 1
  fi
  loop=$(losetup --find --show --direct-io=on "$fuse/disk") || return 1
  cur_loop=$loop
  dio=$(cat "/sys/block/${loop#/dev/}/loop/dio" 2>/dev/null || echo "?")
}

# The file system of the medium mounted at $mnt.
mnt=
fs_up() {
  mnt="$work/mnt"
  mkdir -p "$mnt"
  mount -o commit=600 "$loop" "$mnt" || return 1
  cur_mnt=$mnt
}

# Everything of the case undone, or the run cannot go on safely.
medium_down() {
  down_mount_and_loop
  undo_fuse || { fail "fusermount -u $fuse failed"; exit 1; }
  undo_daemon
}

arm() { echo "$*" >"$fuse/ctl"; }
counters() { cat "$fuse/ctl"; }
counter() { counters | tr ' ' '\n' | sed -n "s/^$1=//p"; }

# A medium with the file system up and a marked file on it (in the folder
# FOLDER when given), synced; fails unless the marker reached what the
# medium stores.
marked_medium() {  # marked_medium LABEL [FOLDER]
  local label=$1 dir
  medium_up "$label" || { fail "cannot serve, attach or mount the medium"; return 1; }
  fs_up || { fail "cannot mount $loop"; return 1; }
  dir=$mnt${2:+/$2}
  new_marker lm WWLM
  mkdir -p "$dir" || { fail "cannot make $dir"; return 1; }
  file="$dir/$name"
  yes "$marker" | head -c "$size" >"$file"
  sync -f "$file"
  before=$(count_in "$img" "$marker")
  if [ "$before" -eq 0 ]; then
    fail "the marker never reached the medium: the scan would prove nothing"
    return 1
  fi
}

# Runs the program; output to $work/out and $work/err, exit status to $status,
# wall time in ms to $took_ms.
status=0
took_ms=0
run_program() {
  local t0 t1
  status=0
  r_status= r_verified= r_written= r_errors= r_order= r_method= r_source= r_compared= r_differed= r_first=
  t0=$(date +%s%N)
  timeout --kill-after=10 300 "$program" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
  t1=$(date +%s%N)
  took_ms=$(((t1 - t0) / 1000000))
  sed 's/^/  out: /' "$work/out"
  sed 's/^/  err: /' "$work/err"
}

wipe_args() {  # wipe_args MODE VERIFY: the sample is the default, so it is not named
  args=(wipe --mode "$1" --yes --report-dir "$work/reports")
  [ "$2" = sample ] || args+=("--verify=$2")
}

# Fields of the JSON report as shell assignments (r_status, r_verified,
# r_written, r_errors, r_method, r_source, r_compared, r_differed, r_first),
# and whether "verification" comes right after "verified".
read_report() {
  local report=$1
  eval "$(/usr/bin/python3 - "$report" <<'EOF'
import json, shlex, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
keys = list(doc)
v = doc.get("verification") if isinstance(doc.get("verification"), dict) else {}
def out(name, value):
    if value is None:
        value = ""
    elif isinstance(value, bool):
        value = "true" if value else "false"
    print("%s=%s" % (name, shlex.quote(str(value))))
out("r_status", doc.get("status"))
out("r_verified", doc.get("verified"))
out("r_written", doc.get("bytes_written"))
out("r_errors", "|".join(doc.get("errors", [])))
out("r_has_verification", "verification" in doc)
out("r_order", "verified" in keys and "verification" in keys and
    keys.index("verification") == keys.index("verified") + 1)
out("r_method", v.get("method"))
out("r_source", v.get("source"))
out("r_compared", v.get("bytes_compared"))
out("r_differed", v.get("bytes_differed"))
out("r_first", v.get("first_differing_offset"))
EOF
)"
}

is_int() { case "$1" in '' | *[!0-9]*) return 1 ;; esac; }
within() { is_int "$1" && [ "$1" -ge "$2" ] && [ "$1" -lt "$3" ]; }  # within N LO HI

# The task must have failed on the read-back: exit 1, the error naming the
# difference, the file kept under its own name, the report saying so.
expect_caught() {
  local verify=$1 report
  check "exit status $status, not 1" [ "$status" -eq 1 ]
  check "the error does not name the read-back difference" \
    grep -q 'read-back differs from what was written: [0-9]* of [0-9]* bytes compared differ, first at offset [0-9]*; the device did not keep the overwrite' "$work/err"
  check "the file is not kept under its name" [ -f "$file" ]
  check "the file is not kept at its size" [ "$(stat -c %s "$file" 2>/dev/null)" = "$size" ]
  report=$(report_path)
  if [ -z "$report" ] || [ ! -f "$report" ]; then
    fail "no report saved"
    return
  fi
  read_report "$report"
  check "report status '$r_status', not failed" [ "$r_status" = failed ]
  check "report verified '$r_verified', not false" [ "$r_verified" = false ]
  check "report error does not name the read-back difference" \
    grep -q 'read-back differs from what was written' <<<"$r_errors"
  check "report bytes_written '$r_written' is not what the pass wrote" \
    [ "${r_written:-0}" -ge "$size" ]
  check "report has no verification object right after verified" [ "$r_order" = true ]
  check "verification method '$r_method', not $verify" [ "$r_method" = "$verify" ]
  check "verification source '$r_source', not direct (ext4 takes direct I/O)" [ "$r_source" = direct ]
  check "bytes_compared '$r_compared' is not a count above 0" eval 'is_int "$r_compared" && [ "$r_compared" -gt 0 ]'
  check "bytes_differed '$r_differed' is not a count above 0" eval 'is_int "$r_differed" && [ "$r_differed" -gt 0 ]'
  check "first_differing_offset '$r_first' is not an offset" is_int "$r_first"
  check "the summary's counts differ from the report's" \
    grep -q "read-back differs from what was written: $r_differed of $r_compared bytes compared differ, first at offset $r_first;" "$work/err"
  if [ "$verify" = full ]; then
    check "full compared $r_compared bytes, not the file's $size" [ "$r_compared" = "$size" ]
  else
    check "the sample compared the whole file" [ "${r_compared:-0}" -lt "$size" ]
  fi
}

# --- The media themselves -----------------------------------------------------

# Each behaviour proven through a bare loop device, without the program: what
# reads back, and what the store holds, after a direct write with and without
# a flush.
case_media() {
  cases=$((cases + 1))
  echo "== the media, checked through a bare loop device"
  medium_up media || { fail "cannot serve or attach the medium"; medium_down; return; }
  echo "  loop device direct I/O: $dio"
  check "the loop device does not take direct I/O over the FUSE file" [ "$dio" = 1 ]
  /usr/bin/python3 - "$loop" "$img" "$fuse/ctl" <<'EOF' || fail "the media do not behave as designed (above)"
import mmap, os, sys
loop, img, ctl = sys.argv[1:]
B = 4096
at = 40 << 20  # past everything the file system uses at first

def command(line):
    with open(ctl, "w") as f:
        f.write(line + "\n")

def write(offset, data, flush):
    buf = mmap.mmap(-1, len(data))
    buf.write(data)
    fd = os.open(loop, os.O_WRONLY | os.O_DIRECT)
    try:
        assert os.pwritev(fd, [buf], offset) == len(data)
        if flush:
            os.fsync(fd)  # a flush of the block device: the loop device passes it on
    finally:
        os.close(fd)

def read(offset, n):
    buf = mmap.mmap(-1, n)
    fd = os.open(loop, os.O_RDONLY | os.O_DIRECT)
    try:
        assert os.preadv(fd, [buf], offset) == n
    finally:
        os.close(fd)
    return bytes(buf)

def stored(offset, n):
    with open(img, "rb") as f:
        f.seek(offset)
        return f.read(n)

ok = True
def expect(what, cond):
    global ok
    print("  %s: %s" % ("ok" if cond else "MISS", what))
    ok = ok and cond

old = stored(at, 3 * B)
a, b = b"A" * (3 * B), b"B" * (3 * B)
write(at, a, True)
expect("honest: a flushed write is stored", stored(at, 3 * B) == a and read(at, 3 * B) == a)
command("drop-all")
write(at, b, True)
expect("drop-all: a flushed write reads back as before and is not stored",
       read(at, 3 * B) == a and stored(at, 3 * B) == a)
command("drop %d %d" % (at + B, B))
write(at, b, True)
expect("drop: only the one block is lost",
       read(at, 3 * B) == b[:B] + a[B:2 * B] + b[2 * B:] == stored(at, 3 * B))
command("volatile")
write(at, a, False)
snap = img + ".snap"
command("snapshot " + snap)
with open(snap, "rb") as f:
    f.seek(at)
    in_snap = f.read(3 * B)
os.unlink(snap)
expect("volatile: an unflushed write reads back but is not stored",
       read(at, 3 * B) == a and in_snap == b[:B] + a[B:2 * B] + b[2 * B:])
write(at, a, True)
expect("volatile: a flush stores it", stored(at, 3 * B) == a)
sys.exit(0 if ok else 1)
EOF
  echo "  counters: $(counters)"
  medium_down
  rm -f "$img"
}

# --- The cases --------------------------------------------------------------

# Stream wipe on a medium that stores nothing once armed.
case_drop_all() {
  local mode=$1 verify=$2 after
  cases=$((cases + 1))
  echo "== drop-all: stream $mode, --verify=$verify"
  marked_medium "dropall-$mode-$verify" || { medium_down; return; }
  arm drop-all
  wipe_args "$mode" "$verify"
  run_program "${args[@]}" "$file"
  expect_caught "$verify"
  local dropped
  dropped=$(counter dropped_bytes)
  echo "  medium: $(counters)"
  check "the medium dropped nothing: the case proves nothing" [ "$dropped" -gt 0 ]
  medium_down
  after=$(count_in "$img" "$marker")
  check "the medium lost copies of the marker ($before -> $after): it stored something" [ "$after" -eq "$before" ]
  echo "  exit $status in $took_ms ms; compared ${r_compared:-?}, differed ${r_differed:-?}, first at ${r_first:-?}; marker $before -> $after"
  figure "drop-all  $mode $verify: exit $status, ${r_status:-no report}, verified ${r_verified:-?}," \
         "compared ${r_compared:-?}, differed ${r_differed:-?}, first at ${r_first:-?}; $took_ms ms"
  rm -f "$img"
}

# A folder run on a medium that stores nothing once armed: the run fails, the
# file stays, and its record says failed with what its pass wrote.
case_tree() {
  local after seen want report
  cases=$((cases + 1))
  echo "== drop-all: folder run, zero"
  marked_medium tree tree || { medium_down; return; }
  arm drop-all
  run_program wipe --recursive --mode zero --yes --report-dir "$work/reports" "$mnt/tree"
  check "exit status $status, not 1" [ "$status" -eq 1 ]
  check "the summary does not say failed" grep -qx "status: failed" "$work/out"
  check "the file is not kept under its name" [ -f "$file" ]
  report=$(report_path)
  if [ -z "$report" ] || [ ! -f "$report" ]; then
    fail "no report saved"
  else
    seen=$(/usr/bin/python3 - "$report" "$file" <<'EOF'
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
rec = next((f for f in doc["files"] if f["path"] == sys.argv[2]), {})
differs = any(e.startswith("read-back differs from what was written: ") for e in rec.get("errors", []))
print(doc.get("status"), doc.get("verified"), doc.get("bytes_written"),
      rec.get("status"), rec.get("verified"), rec.get("bytes_written"), differs)
EOF
)
    want="failed False $size failed False $size True"
    check "run and record say '$seen', not '$want' (status, verified, bytes_written; the record's error)" \
      [ "$seen" = "$want" ]
  fi
  medium_down
  after=$(count_in "$img" "$marker")
  check "the medium lost copies of the marker ($before -> $after): it stored something" [ "$after" -eq "$before" ]
  figure "drop-all  folder run zero: exit $status; run and record: ${seen:-no report}; marker $before -> $after"
  rm -f "$img"
}

# Stream wipe on a medium that drops only the 4 KiB block in the middle of the file.
case_drop_one() {
  local mode=$1 verify=$2 after block phys
  cases=$((cases + 1))
  echo "== drop-one: stream $mode, --verify=$verify"
  marked_medium "dropone-$mode-$verify" || { medium_down; return; }
  block=$(((size / 2) / 4096 * 4096))
  status=0
  "$program" inspect --json "$file" >"$work/inspect" 2>"$work/err" || status=$?
  phys=$(/usr/bin/python3 - "$work/inspect" "$block" <<'EOF'
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
at = int(sys.argv[2])
for x in doc["extents"]:
    if x["logical_offset"] <= at < x["logical_offset"] + x["length"]:
        print(x["physical_offset"] + at - x["logical_offset"])
        break
EOF
)
  if [ "$status" -ne 0 ] || ! is_int "$phys" || [ $((phys % 4096)) -ne 0 ]; then
    fail "no 4 KiB-aligned place on the device for offset $block: $(cat "$work/err")"
    medium_down
    return
  fi
  arm drop "$phys" 4096
  wipe_args "$mode" "$verify"
  run_program "${args[@]}" "$file"
  echo "  medium: $(counters)"
  check "the medium dropped $(counter dropped_bytes) bytes, not the one block" [ "$(counter dropped_bytes)" -eq 4096 ]
  local outcome
  if [ "$verify" = full ]; then
    expect_caught full
    check "differed $r_differed bytes: more than the one block" [ "${r_differed:-0}" -le 4096 ]
    check "first difference at $r_first, not in the dropped block at $block" \
      within "${r_first:-}" "$block" $((block + 4096))
    if [ "$mode" = zero ]; then
      check "zero mode: differed $r_differed, not 4096" [ "$r_differed" = 4096 ]
      check "zero mode: first at $r_first, not $block" [ "$r_first" = "$block" ]
    fi
  else
    # A figure either way (the block is not one the sample always reads), but
    # what the program says must hold together.
    local report
    report=$(report_path)
    [ -n "$report" ] && [ -f "$report" ] && read_report "$report"
    if [ "$status" -eq 0 ]; then
      check "exit 0 but the report says '${r_status:-nothing}'" [ "${r_status:-}" = completed ]
      check "exit 0 but verified '${r_verified:-}'" [ "${r_verified:-}" = true ]
      check "exit 0 but differed '${r_differed:-}'" [ "${r_differed:-}" = 0 ]
    else
      expect_caught sample
    fi
  fi
  medium_down
  after=$(count_in "$img" "$marker")
  check "no marker left in the dropped block: the medium did not lie" [ "$after" -gt 0 ]
  echo "  exit $status in $took_ms ms; compared ${r_compared:-?}, differed ${r_differed:-?}, first at ${r_first:-?} (block at $block); marker $before -> $after"
  figure "drop-one  $mode $verify: exit $status, ${r_status:-no report}, verified ${r_verified:-?}," \
         "compared ${r_compared:-?}, differed ${r_differed:-?}, first at ${r_first:-?} (block at $block); $took_ms ms"
  rm -f "$img"
}

# Stream wipe on a medium with a volatile cache: what it stored when the
# program exits must hold nothing of the old data.
case_volatile() {
  local mode=$1 in_snap after
  cases=$((cases + 1))
  echo "== volatile cache: stream $mode"
  marked_medium "volatile-$mode" || { medium_down; return; }
  arm volatile
  local written
  written=$(counter write_bytes)
  wipe_args "$mode" sample
  run_program "${args[@]}" "$file"
  arm snapshot "$work/snapshot.img"
  echo "  medium at exit: $(counters)"
  written=$(($(counter write_bytes) - written))
  check "exit status $status, not 0" [ "$status" -eq 0 ]
  check "no 'status: completed' line" grep -qx 'status: completed' "$work/out"
  check "the file is still there under its name" [ ! -e "$file" ]
  check "only $written bytes reached the medium: the case proves nothing" [ "$written" -ge "$size" ]
  medium_down
  in_snap=$(count_in "$work/snapshot.img" "$marker")
  after=$(count_in "$img" "$marker")
  check "$in_snap copies of the marker in what the medium stored at exit" [ "$in_snap" -eq 0 ]
  echo "  exit $status in $took_ms ms; marker $before before, $in_snap at exit, $after after the unmount"
  figure "volatile  $mode sample: exit $status; marker $before before, $in_snap at exit, $after after unmount; $took_ms ms"
  rm -f "$img" "$work/snapshot.img"
}

# Block mode's raw passes and read-back on the unmounted loop device over a
# medium that stores nothing.
case_raw() {
  local mode=$1 verify=$2 after wstatus
  cases=$((cases + 1))
  echo "== raw read-back: block $mode, --verify=$verify, unmounted loop device over drop-all"
  marked_medium "raw-$mode-$verify" || { medium_down; return; }
  status=0
  "$program" inspect --json "$file" >"$work/inspect" 2>"$work/err" || status=$?
  if [ "$status" -ne 0 ] || ! /usr/bin/python3 - "$work/inspect" >"$work/extents" <<'EOF'
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
for x in doc["extents"]:
    print(x["logical_offset"], x["physical_offset"], x["length"])
sys.exit(0 if doc["extents"] else 1)
EOF
  then
    fail "no extents in the inspection: $(cat "$work/err")"
    medium_down
    return
  fi
  down_mount
  arm drop-all
  wstatus=0
  timeout 300 "$writer" --image "$fuse/disk" --device "$loop" --mode "$mode" --size "$size" \
    --verify "$verify" "$work/extents" >"$work/writer" 2>&1 || wstatus=$?
  sed 's/^/  writer: /' "$work/writer"
  echo "  medium: $(counters)"
  local verified compared differed first
  verified=$(sed -n 's/^verified: //p' "$work/writer")
  compared=$(sed -n 's/^bytes_compared: //p' "$work/writer")
  differed=$(sed -n 's/^bytes_differed: //p' "$work/writer")
  first=$(sed -n 's/^first_differing_offset: //p' "$work/writer")
  check "the writer failed ($wstatus)" [ "$wstatus" -eq 0 ]
  check "the raw read-back says '$verified', not false" [ "$verified" = false ]
  check "bytes_compared '$compared' is not a count above 0" eval 'is_int "$compared" && [ "$compared" -gt 0 ]'
  check "bytes_differed '$differed' is not a count above 0" eval 'is_int "$differed" && [ "$differed" -gt 0 ]'
  check "first_differing_offset '$first' is not an offset" is_int "$first"
  [ "$verify" = full ] && check "full compared $compared, less than the file's $size" [ "${compared:-0}" -ge "$size" ]
  check "the medium dropped nothing: the case proves nothing" [ "$(counter dropped_bytes)" -gt 0 ]
  medium_down
  after=$(count_in "$img" "$marker")
  check "the medium lost copies of the marker ($before -> $after)" [ "$after" -eq "$before" ]
  figure "raw       $mode $verify: verified ${verified:-?}, compared ${compared:-?}, differed ${differed:-?}, first at ${first:-?}"
  rm -f "$img"
}

IFS=, read -r -a wanted <<<"$case_list"
want() { local c; for c in "${wanted[@]}"; do [ "$c" = "$1" ] && return 0; done; return 1; }

t_start=$(date +%s)
echo "kernel $(uname -r); marked file of $size bytes on ext4 (4 KiB blocks, commit=600)"
case_media
if want drop-all; then
  for mode in zero random; do
    for verify in sample full; do case_drop_all "$mode" "$verify"; done
  done
fi
if want tree; then
  case_tree
fi
if want drop-one; then
  for mode in zero random; do
    for verify in full sample; do case_drop_one "$mode" "$verify"; done
  done
fi
if want volatile; then
  for mode in zero random; do case_volatile "$mode"; done
fi
if want raw; then
  if [ -z "$writer" ]; then
    echo "SKIP: raw read-back: no --writer"
  else
    for mode in zero random; do case_raw "$mode" full; done
    case_raw random sample
  fi
fi

echo "figures ($cases cases in $(( $(date +%s) - t_start )) s):"
printf '  %s\n' "${figures[@]}"
if [ "$failures" -ne 0 ]; then
  echo "lying media: $failures misses in $cases cases"
  exit 1
fi
echo "lying media: all $cases cases as expected"
exit 0
