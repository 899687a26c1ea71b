#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The medium object of the Linux program against lsblk, on real devices:
#   own disk    a file planted in a folder of this script's own (in TMPDIR,
#               /tmp by default) on the machine's own disk, inspected only:
#               "device" is the disk at the bottom of lsblk's chain below the
#               file system's device, and the fields agree with
#               lsblk -b -J -o NAME,MODEL,SERIAL,ROTA,DISC-MAX,RM,TRAN for it
#   loop        an ext4 image of its own in that folder, on a loop device it
#               attached: lsblk describes the loop itself; the object follows
#               the backing file and describes the disk below it (the same
#               fields as above), names the loop in "via", and a wipe's report
#               carries the same object as the inspection
#   partition   the same with a partition made on the loop device (addpart:
#               this kernel reads no partition tables, but takes partitions
#               it is told of): "via" names the partition and the loop
#   tmpfs       an image on /dev/shm behind a loop device: the backing file
#               has no block device, so the object says the medium is unknown
#               and gives no device, model or kind
#
#   tests/medium/medium_lsblk.sh PROGRAM
#
# Exit status: 0 when every case agreed; 77 when the run was skipped (no
# root, no loop device, missing tools: one "SKIP:" line says why); 1 when a
# case disagreed. Only loop devices and mounts this script made are used, and
# all of them are undone on every way out.
set -uo pipefail

program=${1:?usage: medium_lsblk.sh PROGRAM}
py=/usr/bin/python3

# shellcheck source=tests/medium/lib.sh
. "$(dirname "$0")/lib.sh"
skip_what=
need_root "needs root for loop devices and mounts"
need_tools "needs %s" losetup lsblk mkfs.ext4 addpart delpart mount umount stat "$py"
[ -x "$program" ] || { echo "no program at $program"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ww-medium.XXXXXX") || exit 1
shm=
mounts=()
loops=()
parts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount "${mounts[i]}" 2>/dev/null; done
  # A partition added by hand outlives its loop device unless it is taken away.
  for ((i = ${#parts[@]} - 1; i >= 0; i--)); do delpart "${parts[i]}" 1 2>/dev/null; done
  for ((i = ${#loops[@]} - 1; i >= 0; i--)); do losetup -d "${loops[i]}" 2>/dev/null; done
  rm -rf "$work"
  [ -n "$shm" ] && rm -f "$shm"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

failed=0
fail() { echo "FAIL: $*"; failed=1; }

# Attaches an image; the loop device, ours to detach, is left in $attached.
# (Not in a command substitution: its subshell would lose the record.)
attached=
attach() {
  attached=$(losetup --find --show "$1") || return 1
  loops+=("$attached")
}

# Makes an ext4 file system on $1, mounts it on $2 and plants a file there.
mount_with_file() {
  mkfs.ext4 -q -F "$1" >/dev/null 2>&1 || return 1
  mkdir -p "$2" && mount "$1" "$2" || return 1
  mounts+=("$2")
  printf 'planted by medium_lsblk.sh\n' >"$2/file.txt"
}

# The whole disk at the bottom of lsblk's chain below the device that holds
# $1 (a single chain of partitions down to one disk), or nothing.
disk_below() {
  local majmin dev
  majmin=$(stat -c '%Hd:%Ld' "$1") || return 1
  if [ "${majmin%%:*}" = 0 ]; then
    dev=$(findmnt -n -o SOURCE -T "$1" 2>/dev/null)
  else
    dev=/dev/$(sed -n 's/^DEVNAME=//p' "/sys/dev/block/$majmin/uevent" 2>/dev/null)
  fi
  [ -b "$dev" ] || return 1
  lsblk -s -J -o NAME,TYPE "$dev" | "$py" -c '
import json, sys
node = json.load(sys.stdin)["blockdevices"]
while len(node) == 1 and node[0]["type"] in ("part", "disk"):
    if node[0]["type"] == "disk" and not node[0].get("children"):
        print("/dev/" + node[0]["name"])
        break
    node = node[0].get("children") or []
'
}

# Compares the medium of inspection JSON $1 with lsblk's view of disk $2;
# $3.. are the "via" lines the object must hold, in order.
agrees() {
  local json=$1 disk=$2
  shift 2
  lsblk -b -J -o NAME,MODEL,SERIAL,ROTA,DISC-MAX,RM,TRAN "$disk" >"$work/lsblk.json" || return 1
  "$py" - "$json" "$work/lsblk.json" "$@" <<'EOF'
import json, sys
medium = json.load(open(sys.argv[1]))["medium"]
dev = json.load(open(sys.argv[2]))["blockdevices"][0]
via = sys.argv[3:]
bad = []
def same(what, ours, theirs):
    if ours != theirs:
        bad.append(f"{what}: the object has {ours!r}, lsblk {theirs!r}")
def text(v):
    return v.strip() if isinstance(v, str) and v.strip() else None
same("device", medium.get("device"), "/dev/" + dev["name"])
same("model", medium.get("model"), text(dev["model"]))
same("serial", medium.get("serial"), text(dev["serial"]))
same("rotational", medium.get("rotational"), dev["rota"])
same("trim", medium.get("trim"), int(dev["disc-max"] or 0) > 0)
same("removable", medium.get("removable"), dev["rm"])
# The object's bus is udev's ID_BUS, lsblk's TRAN its transport: SATA disks
# are "ata" to udev and "sata" to lsblk. Either may be unknown to its source.
tran, bus = text(dev["tran"]), medium.get("bus")
if tran and bus and {"ata": "sata"}.get(bus, bus) != {"ata": "sata"}.get(tran, tran):
    bad.append(f"bus: the object has {bus!r}, lsblk {tran!r}")
same("via", medium.get("via", []), via)
if "unknown" in medium:
    bad.append("the medium is called unknown: " + medium["unknown"])
for b in bad:
    print("   ", b)
print("    medium:", json.dumps(medium))
print("    lsblk: ", json.dumps(dev))
sys.exit(1 if bad else 0)
EOF
}

inspect_json() { "$program" inspect --json "$1" >"$2" 2>"$work/err" || { cat "$work/err"; return 1; }; }

# --- own disk
mkdir -p "$work/own"
printf 'planted\n' >"$work/own/file.txt"
disk=$(disk_below "$work/own/file.txt")
echo "== own disk: $work on ${disk:-(no single disk below)}"
if [ -z "$disk" ]; then
  echo "SKIP own disk: the folder's file system has no single whole disk below it"
else
  inspect_json "$work/own/file.txt" "$work/own.json" || fail "inspect of the planted file"
  agrees "$work/own.json" "$disk" || fail "own disk: the object and lsblk differ"
fi

# --- loop device, with a wipe's report beside the inspection
if [ -n "$disk" ]; then
  truncate -s 64M "$work/loop.img"
  attach "$work/loop.img" || skip "no free loop device"
  loop=$attached
  echo "== loop: $loop over $work/loop.img"
  lsblk -b -J -o NAME,MODEL,SERIAL,ROTA,DISC-MAX,RM,TRAN "$loop" | tr -d '\n '; echo " (the loop itself)"
  if mount_with_file "$loop" "$work/mnt-loop"; then
    inspect_json "$work/mnt-loop/file.txt" "$work/loop.json" &&
      agrees "$work/loop.json" "$disk" "loop device $loop, backing file $work/loop.img" ||
      fail "loop: the object does not follow the backing file to $disk"
    "$program" wipe --yes --delete=false --note "medium check" --report-dir "$work/reports" \
      "$work/mnt-loop/file.txt" >"$work/wipe.out" 2>&1 || { cat "$work/wipe.out"; fail "loop: wipe"; }
    "$py" - "$work/loop.json" "$work"/reports/*.json <<'EOF' || fail "loop: the report's medium is not the inspection's"
import json, sys
a = json.load(open(sys.argv[1]))["medium"]
b = json.load(open(sys.argv[2]))
sys.exit(0 if a == b["medium"] and b["note"] == "medium check" else 1)
EOF
  else
    fail "loop: cannot make and mount ext4 on $loop"
  fi

  # --- partition on a loop device
  truncate -s 64M "$work/part.img"
  # A free loop device may still carry a partition someone added by hand and
  # did not take away (addpart: busy): then the next one is tried; the ones
  # tried stay attached, and ours, until the end.
  ploop=
  for _ in 1 2 3; do
    attach "$work/part.img" || skip "no free loop device"
    if addpart "$attached" 1 2048 129024 2>/dev/null; then
      ploop=$attached
      parts+=("$ploop")
      break
    fi
    echo "   (no partition could be added to $attached; trying another loop device)"
  done
  if [ -z "$ploop" ]; then
    echo "SKIP partition: the kernel took no partition on three loop devices"
  elif [ -b "${ploop}p1" ]; then
    echo "== partition: ${ploop}p1 of $ploop over $work/part.img"
    lsblk -b -J -s -o NAME,ROTA,DISC-MAX,RM,TYPE "${ploop}p1" | tr -d '\n '; echo " (lsblk's chain)"
    if mount_with_file "${ploop}p1" "$work/mnt-part"; then
      inspect_json "$work/mnt-part/file.txt" "$work/part.json" &&
        agrees "$work/part.json" "$disk" "partition ${ploop}p1 of $ploop" \
          "loop device $ploop, backing file $work/part.img" ||
        fail "partition: the object does not lead through the partition and the loop to $disk"
    else
      fail "partition: cannot make and mount ext4 on ${ploop}p1"
    fi
  else
    fail "partition: the kernel made no ${ploop}p1"
  fi
fi

# --- a loop device over a file on tmpfs: no medium to name
if [ -d /dev/shm ] && [ "$(stat -f -c %T /dev/shm)" = tmpfs ]; then
  shm=$(mktemp /dev/shm/ww-medium.XXXXXX.img) && truncate -s 64M "$shm"
  attach "$shm" || skip "no free loop device"
  sloop=$attached
  echo "== tmpfs: $sloop over $shm"
  if mount_with_file "$sloop" "$work/mnt-shm"; then
    inspect_json "$work/mnt-shm/file.txt" "$work/shm.json" || fail "tmpfs: inspect"
    "$py" - "$work/shm.json" "$sloop" "$shm" <<'EOF' || fail "tmpfs: the medium must be unknown"
import json, sys
m = json.load(open(sys.argv[1]))["medium"]
print("    medium:", json.dumps(m))
ok = ("unknown" in m and "device" not in m and "rotational" not in m and "trim" not in m
      and m.get("via", [None])[0] == f"loop device {sys.argv[2]}, backing file {sys.argv[3]}")
sys.exit(0 if ok else 1)
EOF
  else
    fail "tmpfs: cannot make and mount ext4 on $sloop"
  fi
else
  echo "SKIP tmpfs: no tmpfs at /dev/shm"
fi

if [ $failed -eq 0 ]; then echo "== every case agreed"; fi
exit $failed
