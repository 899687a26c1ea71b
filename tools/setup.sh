#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs, on Debian 12, the packages that building and testing need, and
# nothing that is already there.
#   tools/setup.sh run    cross compiler, Wine, CMake, Ninja, GoogleTest sources:
#                         enough to build wipewright.exe and run it
#   tools/setup.sh test   also the native g++ (sanitizer build), clang 14 with
#                         its runtime (fuzz targets), tmux (console tests), and the
#                         tools that make ext4, xfs and btrfs images (ground truth
#                         on loop devices), python3-jsonschema, with which
#                         Debian's own /usr/bin/python3 checks every JSON text
#                         the command-line tests see against docs/schema, and
#                         what checks the install: man, mandoc, bash-completion,
#                         zsh, fish, dpkg-dev, file and lintian (manual page,
#                         completions, the .deb); FUSE with python3-fusepy (the
#                         media that lie); quota, ntfs-3g, fusefat, exfat-fuse,
#                         dosfstools and exfatprogs (the free-space run's
#                         quota case and its Windows layouts under Wine)
# Works as root or through sudo; never asks a question.
set -euo pipefail

profile=${1:-test}
pkgs=(cmake ninja-build g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64 googletest)
case "$profile" in
  run) ;;
  test) pkgs+=(g++ clang-14 libclang-rt-14-dev tmux e2fsprogs xfsprogs btrfs-progs fuse3 python3-fusepy
               python3-jsonschema man-db mandoc bash-completion zsh fish dpkg-dev file
               lintian quota ntfs-3g fusefat exfat-fuse dosfstools exfatprogs) ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
echo "setup: installing ${missing[*]}" >&2
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q -o Dpkg::Use-Pty=0 "${missing[@]}" </dev/null >&2
