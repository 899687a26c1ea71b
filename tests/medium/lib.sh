# SPDX-License-Identifier: Apache-2.0
# Helpers shared by the medium tests (ground_truth.sh, lying_media.sh,
# tree_truth.sh, mounts.sh, medium_lsblk.sh). Sourced, never run.
#
# What a script sets before it uses them:
#   skip_what       the prefix of its "SKIP:" line (may be empty)
#   py              the Python that scans images (default python3)
#   work            its own scratch folder
#   cur_mnt, cur_loop  the mount and the loop device of the running case, set
#                   only while they exist, so that nothing is undone twice (a
#                   loop device detached here may belong to someone else a
#                   moment later)

# --- What the machine must offer ---------------------------------------------

# Ends the run as skipped, with one line that says why.
skip() {
  echo "SKIP: ${skip_what:+$skip_what: }$*"
  exit 77
}

need_root() { [ "$(id -u)" -eq 0 ] || skip "$1"; }

# need_tools FORMAT TOOL...: FORMAT names a missing tool in the skip line.
need_tools() {
  local format=$1 tool
  shift
  for tool in "$@"; do
    # shellcheck disable=SC2059
    command -v "$tool" >/dev/null || skip "$(printf "$format" "$tool")"
  done
}

need_loop_devices() { [ -e /dev/loop-control ] || skip "$1"; }

# --- The running case's mount and loop device --------------------------------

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

# On the way out: a failed unmount (a process still in the folder) is retried
# lazily, so that the loop device below it can still be released.
undo_mount_and_loop() {
  undo_mount || { umount -l "$cur_mnt"; cur_mnt=; }
  undo_loop
}

# Between cases: unmounted (and detached), or the run cannot go on safely
# (the exit trap retries).
down_mount() { undo_mount || { fail "umount $mnt failed"; exit 1; }; }
down_mount_and_loop() {
  down_mount
  undo_loop || { fail "losetup -d $loop failed"; exit 1; }
}

# --- Cases and their outcome ---------------------------------------------------

failures=0
fail() {
  echo "  MISS: $*"
  failures=$((failures + 1))
}
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  "$@" || fail "$what"
}

# new_marker NAME-PREFIX MARKER-PREFIX: a fresh random file $name and the
# $marker text it is filled with.
new_marker() {
  local id
  id=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
  name="$1-secret-$id.bin"
  marker="$2-MARKER-$id-"
}

# The report the program named in its output ($work/out).
report_path() {
  sed -n 's/^\(partial \)\{0,1\}report: //p' "$work/out" | head -n 1
}

# Occurrences of each text in a file, one count per line, read in pieces (an
# image is hundreds of MiB).
count_in() {
  "${py:-python3}" - "$@" <<'PY'
import sys
path, needles = sys.argv[1], [n.encode() for n in sys.argv[2:]]
counts = [0] * len(needles)
keep = max(len(n) for n in needles) - 1
tail = b""
with open(path, "rb") as f:
    while True:
        block = f.read(8 << 20)
        if not block:
            break
        data = tail + block
        for i, n in enumerate(needles):
            # Only matches that end in the new block: one that lay wholly in
            # the kept tail was counted before.
            start = max(0, len(tail) - len(n) + 1)
            counts[i] += data.count(n, start)
        tail = data[-keep:] if keep else b""
print("\n".join(str(c) for c in counts))
PY
}
