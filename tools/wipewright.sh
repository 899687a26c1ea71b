#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs wipewright.exe under Wine as if it were a native command: your
# arguments, your working directory, its standard output, standard error and
# exit status. Installs what is missing and builds the `windows` preset first
# when needed (build messages go to build/windows-build.log; a failed build
# ends with status 125).
#   tools/wipewright.sh inspect README.md
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
log="$root/build/windows-build.log"
mkdir -p "$root/build"

build() {
  "$root/tools/setup.sh" run
  (
    cd "$root"
    [ -f build/windows/build.ninja ] || cmake --preset windows
    cmake --build --preset windows --parallel 2 --target wipewright
  ) >"$log" 2>&1
}

if ! build; then
  echo "wipewright.sh: build failed; the last lines of $log:" >&2
  tail -n 30 "$log" >&2
  exit 125
fi
exec "$root/tools/wine-run.sh" "$root/build/windows/wipewright.exe" "$@"
