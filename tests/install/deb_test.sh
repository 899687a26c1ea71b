#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The .deb that `cpack -G DEB` makes of the build: its files (dpkg-deb -c),
# its control fields, a stripped program, a machine-readable copyright file, a
# changelog and manual page compressed without name or time stamp, and no
# error from lintian.
#
#   tests/install/deb_test.sh BUILD_DIR
#
# Exit status: 0 passed, 1 a check failed, 77 skipped (a tool is missing; one
# "SKIP:" line says which). The package is made in a scratch folder that is
# removed on every way out; nothing is installed on this system.
set -uo pipefail

build=${1:?usage: deb_test.sh BUILD_DIR}
build=$(cd "$build" && pwd)

for tool in cpack dpkg-deb dpkg-shlibdeps lintian file; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (tools/setup.sh test)"; exit 77; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ww-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack -G DEB"
  exit 1
fi
debs=("$work"/out/wipewright_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single .deb in $work/out"; ls -l "$work/out"; exit 1; }
deb=${debs[0]}

# --- contents ----------------------------------------------------------------
# Every regular file with its mode, as dpkg-deb -c lists them.
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort)
want=$(sort <<'EOF'
-rwxr-xr-x root/root ./usr/bin/wipewright
-rw-r--r-- root/root ./usr/share/man/man1/wipewright.1.gz
-rw-r--r-- root/root ./usr/share/bash-completion/completions/wipewright
-rw-r--r-- root/root ./usr/share/zsh/vendor-completions/_wipewright
-rw-r--r-- root/root ./usr/share/fish/vendor_completions.d/wipewright.fish
-rw-r--r-- root/root ./usr/share/doc/wipewright/README.md
-rw-r--r-- root/root ./usr/share/doc/wipewright/copyright
-rw-r--r-- root/root ./usr/share/doc/wipewright/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/wipewright/docs/benchmark.md
-rw-r--r-- root/root ./usr/share/doc/wipewright/docs/building.md
-rw-r--r-- root/root ./usr/share/doc/wipewright/docs/progress-and-interrupts.md
-rw-r--r-- root/root ./usr/share/doc/wipewright/docs/reliability.md
-rw-r--r-- root/root ./usr/share/doc/wipewright/docs/report.md
-rw-r--r-- root/root ./usr/share/doc/wipewright/docs/schema/file-info.schema.json
-rw-r--r-- root/root ./usr/share/doc/wipewright/docs/schema/report.schema.json
-rw-r--r-- root/root ./usr/share/doc/wipewright/docs/what-a-wipe-reaches.md
-rw-r--r-- root/root ./usr/share/doc/wipewright/docs/which-file.md
EOF
)
# Topic pages added later are welcome; everything else must be exactly this.
extra=$(comm -13 <(echo "$want") <(echo "$files") | grep -v ' \./usr/share/doc/wipewright/docs/[a-z-]*\.md$')
missing=$(comm -23 <(echo "$want") <(echo "$files"))
[ -z "$missing" ] || fail "missing from the package: $missing"
[ -z "$extra" ] || fail "unexpected in the package: $extra"
dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print }' | grep . && fail "folders not 0755"

# --- control fields ----------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = wipewright ] || fail "Package: $(field Package)"
[ "$(field Maintainer)" = "Wipewright maintainers <maintainers@wipewright.invalid>" ] ||
  fail "Maintainer: $(field Maintainer)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ "$(field Priority)" = optional ] || fail "Priority: $(field Priority)"
[[ $(field Version) == *-1 ]] || fail "Version: $(field Version)"
[[ $(field Depends) == *libc6* ]] || fail "Depends, from the program's libraries: $(field Depends)"
[ "$(field Description | wc -l)" -gt 2 ] || fail "Description has no long text"

# --- files inside ------------------------------------------------------------
dpkg-deb -x "$deb" "$work/root"
doc="$work/root/usr/share/doc/wipewright"
file -b "$work/root/usr/bin/wipewright" | grep -q ', stripped' || fail "the program is not stripped"
head -n1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not machine-readable"
# gzip -n: no original name (flag bit 3) and a zero time stamp in the header.
for gz in "$doc/changelog.Debian.gz" "$work/root/usr/share/man/man1/wipewright.1.gz"; do
  header=$(od -An -tx1 -N8 "$gz" | tr -d ' \n')
  [ "${header:0:6}" = 1f8b08 ] && [ $((0x${header:6:2} & 8)) -eq 0 ] && [ "${header:8:8}" = 00000000 ] ||
    fail "$(basename "$gz") is not compressed with gzip -n (header $header)"
  gzip -t "$gz" || fail "$(basename "$gz") is not valid gzip"
done
zcat "$doc/changelog.Debian.gz" | head -n1 | grep -q "^wipewright ($(field Version)) " ||
  fail "changelog's latest entry is not version $(field Version)"

# --- lintian -----------------------------------------------------------------
if ! lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1; then
  cat "$work/lintian.log"
  fail "lintian --fail-on error"
else
  grep -v 'running with root privileges' "$work/lintian.log" || true
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "deb: all checks passed ($(basename "$deb"))"
