#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The guard against routes through mounts, on the real kernel: for each route
# a file of the test's own is planted in a protected folder (a folder it makes
# in /etc, /var/lib or an application-data folder of its own), reached
# through a bind mount, another mount namespace, a detached mount or a ".."
# after a link, and the wipe must be refused with the exact message, leave the
# file as it was and write no report. Inspection must refuse it the same way.
# A users' place reached through a bind mount is still wiped, and a report
# folder on a full file system (a 64 KiB tmpfs) refuses the task before the
# file is touched.
#
#   tests/medium/mounts.sh PROGRAM
#
# PROGRAM is the Linux wipewright. Everything runs inside a mount namespace
# of its own (unshare -m --propagation private), so no mount leaks out, and
# every mount, helper process and planted file is undone on every way out.
# Exit status: 0 when every case met its expectation; 77 when it cannot run
# here (no root, no unshare: one "SKIP:" line says why); 1 when a case missed.
set -uo pipefail

program=${1:-}
[ -n "$program" ] || { echo "usage: $0 PROGRAM" >&2; exit 2; }

# shellcheck source=tests/medium/lib.sh
. "$(dirname "$0")/lib.sh"
skip_what="mount routes not tested"

if [ "${WW_MOUNTS_INSIDE:-}" != 1 ]; then
  need_root "needs root (it makes bind mounts and plants files in /etc)"
  need_tools "%s is not installed" unshare mount umount mountpoint sha256sum mktemp
  [ -x "$program" ] || { echo "mounts: no program at $program" >&2; exit 2; }
  unshare -m --propagation private true 2>/dev/null || skip "cannot make a mount namespace"
  WW_MOUNTS_INSIDE=1 exec unshare -m --propagation private bash "$0" "$program"
fi

program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")

# --- What this run makes, and how it is undone ------------------------------

work=
etc_dir=
lib_dir=
vtmp_dir=
mounted=()
helpers=()

cleanup() {
  local i
  for i in "${helpers[@]}"; do kill "$i" 2>/dev/null; wait "$i" 2>/dev/null; done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}" 2>/dev/null
  done
  # Never remove a tree through a mount that is still there: a bind of /
  # below it would reach the whole system.
  if [ -n "$work" ] && awk -v w="$work" 'index($5, w) == 1 { found = 1 } END { exit !found }' \
      /proc/self/mountinfo; then
    echo "mounts: mounts below $work remain; it is left in place" >&2
  elif [ -n "$work" ]; then
    rm -rf -- "$work"
  fi
  for d in "$etc_dir" "$lib_dir" "$vtmp_dir"; do [ -n "$d" ] && rm -rf -- "$d"; done
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

work=$(mktemp -d "${TMPDIR:-/tmp}/wipewright-mounts.XXXXXX") || exit 1
etc_dir=$(mktemp -d /etc/wipewright-mounts.XXXXXX) || exit 1
lib_dir=$(mktemp -d /var/lib/wipewright-mounts.XXXXXX) || exit 1
vtmp_dir=$(mktemp -d /var/tmp/wipewright-mounts.XXXXXX) || exit 1

bind() {
  mount --bind "$1" "$2" || { echo "mounts: cannot bind $1 at $2" >&2; exit 1; }
  mounted+=("$2")
}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# plant FILE: a victim with bytes of its own; its digest is kept beside it.
declare -A planted
plant() {
  mkdir -p "$(dirname "$1")"
  printf 'planted by the mount-route test %s\n' "$1" >"$1"
  planted[$1]=$(sha256sum <"$1")
}

unchanged() {
  [ -f "$1" ] && [ "$(sha256sum <"$1" 2>/dev/null)" = "${planted[$1]}" ]
}

# refused NAME PATH MESSAGE VICTIM: both commands refuse PATH with MESSAGE,
# the victim keeps its bytes and no report folder appears.
refused() {
  local name=$1 path=$2 message=$3 victim=$4 cmd out err status was=$failures
  for cmd in wipe inspect; do
    local reports="$work/reports-$cmd"
    if [ "$cmd" = wipe ]; then
      out=$("$program" wipe --yes --report-dir "$reports" "$path" 2>"$work/err"; echo "status=$?")
    else
      out=$("$program" inspect "$path" 2>"$work/err"; echo "status=$?")
    fi
    err=$(cat "$work/err"; echo .)
    err=${err%.}
    status=${out##*status=}
    out=${out%status=*}
    [ "$status" = 1 ] || fail "$name: $cmd exit status $status, not 1"
    [ -z "$out" ] || fail "$name: $cmd printed on standard output: $out"
    [ "$err" = "$cmd failed: $message"$'\n' ] ||
      fail "$name: $cmd said: $err (expected: $cmd failed: $message)"
    [ ! -e "$reports" ] || fail "$name: $cmd left a report folder"
  done
  unchanged "$victim" || fail "$name: the planted file changed"
  [ "$failures" != "$was" ] || echo "ok: $name"
}

system="refuse system/sensitive path without --allow-system: "
appdata="refuse application data path without --allow-system: "
outside="refuse file on a mount outside this process's mount table without --allow-system: "

# --- Cases ------------------------------------------------------------------

# 1. A folder below /etc (not /etc itself), bound elsewhere.
plant "$etc_dir/sub/victim"
mkdir -p "$work/b"
bind "$etc_dir/sub" "$work/b"
refused "bind of a folder below /etc" "$work/b/victim" "$system$etc_dir/sub/victim" \
  "$etc_dir/sub/victim"

# 2. The same with /var/lib.
plant "$lib_dir/victim"
mkdir -p "$work/v"
bind "$lib_dir" "$work/v"
refused "bind of a folder below /var/lib" "$work/v/victim" "$system$lib_dir/victim" "$lib_dir/victim"

# 3. A single file bound over a user's file.
plant "$etc_dir/F"
plant "$work/f"
bind "$etc_dir/F" "$work/f"
refused "a single file bound over a user's file" "$work/f" "$system$etc_dir/F" "$etc_dir/F"

# 4. A link into another mount namespace, where /etc's folder is bound at a
# path that is free here.
plant "$etc_dir/ns/victim"
mkdir -p "$work/m"
unshare -m --propagation private \
  bash -c 'mount --bind "$1" "$2" && touch "$3" && exec sleep 600' _ \
  "$etc_dir/ns" "$work/m" "$work/ns-ready" &
helpers+=($!)
for _ in $(seq 100); do [ -e "$work/ns-ready" ] && break; sleep 0.05; done
[ -e "$work/ns-ready" ] || { echo "mounts: the other namespace did not come up" >&2; exit 1; }
ln -s "/proc/${helpers[-1]}/root$work/m" "$work/link4"
refused "a link into another mount namespace" "$work/link4/victim" "$outside$work/link4/victim" \
  "$etc_dir/ns/victim"

# 5. The working folder of a process inside a bind that was lazily unmounted.
plant "$etc_dir/lazy/victim"
mkdir -p "$work/l5"
mount --bind "$etc_dir/lazy" "$work/l5" || exit 1
(cd "$work/l5" && exec sleep 600) &
helpers+=($!)
for _ in $(seq 100); do
  [ "$(readlink "/proc/${helpers[-1]}/cwd" 2>/dev/null)" = "$work/l5" ] && break
  sleep 0.05
done
umount -l "$work/l5" || exit 1
ln -s "/proc/${helpers[-1]}/cwd" "$work/link5"
refused "a detached mount reached through a process's working folder" "$work/link5/victim" \
  "$outside$work/link5/victim" "$etc_dir/lazy/victim"

# 6. A folder of application data bound elsewhere.
plant "$work/home/.config/app/victim"
mkdir -p "$work/c"
bind "$work/home/.config/app" "$work/c"
refused "bind of an application-data folder" "$work/c/victim" \
  "$appdata$work/home/.config/app/victim" "$work/home/.config/app/victim"

# 7. ".." after a link names the parent of the link's target.
plant "$etc_dir/victim7"
plant "$work/victim7"
mkdir -p "$etc_dir/deep"
ln -s "$etc_dir/deep" "$work/l7"
refused "\"..\" after a link into /etc" "$work/l7/../victim7" "$system$etc_dir/victim7" \
  "$etc_dir/victim7"
unchanged "$work/victim7" || fail "\"..\" after a link: the file the text names changed"

# Beyond the measured routes: a bind of / itself, a bind of a bind, and a
# mount point whose name holds a blank and a line feed.
plant "$etc_dir/sub/victim8"
mkdir -p "$work/root"
bind / "$work/root"
refused "bind of / itself" "$work/root$etc_dir/sub/victim8" "$system$etc_dir/sub/victim8" \
  "$etc_dir/sub/victim8"
plant "$etc_dir/sub/victim8"
mkdir -p "$work/n1" "$work/n2"
bind "$etc_dir" "$work/n1"
bind "$work/n1/sub" "$work/n2"
refused "bind of a bind" "$work/n2/victim8" "$system$etc_dir/sub/victim8" "$etc_dir/sub/victim8"
plant "$etc_dir/sub/victim8"
odd="$work/a b"$'\n'"c\\d"
mkdir -p "$odd"
bind "$etc_dir/sub" "$odd"
refused "a mount point with a blank, a line feed and a backslash" "$odd/victim8" \
  "$system$etc_dir/sub/victim8" "$etc_dir/sub/victim8"

# A users' place reached through a bind mount stays one: wiped, reported.
printf 'a users file\n' >"$vtmp_dir/mine"
mkdir -p "$work/u"
bind "$vtmp_dir" "$work/u"
out=$("$program" wipe --yes --report-dir "$work/reports-users" "$work/u/mine" 2>&1)
status=$?
if [ "$status" = 0 ] && [ ! -e "$vtmp_dir/mine" ] && printf '%s\n' "$out" | grep -qx 'status: completed' &&
    [ -n "$(ls "$work/reports-users")" ]; then
  echo "ok: a users' place through a bind mount"
else
  fail "a users' place through a bind mount: status $status: $out"
fi

# A report folder on a full file system: refused before the file is touched,
# and no report file is left behind.
mkdir -p "$work/full"
mount -t tmpfs -o size=64k tmpfs "$work/full" || exit 1
mounted+=("$work/full")
mkdir "$work/full/reports"
dd if=/dev/zero of="$work/full/fill" bs=4k 2>/dev/null
printf 'a users file, kept\n' >"$work/keep.bin"
before=$(sha256sum <"$work/keep.bin")
out=$("$program" wipe --yes --report-dir "$work/full/reports" "$work/keep.bin" 2>"$work/err")
status=$?
err=$(cat "$work/err")
if [ "$status" = 1 ] && [ -z "$out" ] &&
    [[ "$err" =~ ^"wipe failed: write $work/full/reports/WW-"[0-9]{8}-[0-9]{6}(-[0-9]+)?".json: No space left on device"$ ]] &&
    [ "$(sha256sum <"$work/keep.bin" 2>/dev/null)" = "$before" ] && [ -z "$(ls "$work/full/reports")" ]; then
  echo "ok: a report folder on a full file system"
else
  fail "a report folder on a full file system: status $status: $out$err"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all mount routes refused"
exit 0
