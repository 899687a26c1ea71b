#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, builds the presets and runs every test: the
# native sanitizer build, the Linux program (release; as root with loop
# devices this includes the ground truth on images it mounts), then the Windows build
# under Wine, then the fuzz smoke run. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh test

status=0
step() {
  echo "== $*"
  "$@" || { echo "== FAILED: $*"; status=1; }
}

step cmake --preset native
step cmake --build --preset native --parallel 2
step ctest --preset native

step cmake --preset linux
step cmake --build --preset linux --parallel 2
step ctest --preset linux

step cmake --preset windows
step cmake --build --preset windows --parallel 2
# One persistent wineserver for the whole run: test processes start fast, and
# Wine's helper processes are not left holding CTest's output pipes.
export WINEPREFIX="$PWD/build/windows/wineprefix"
tools/wine-prefix.sh start
trap 'tools/wine-prefix.sh stop' EXIT
step ctest --preset windows
tools/wine-prefix.sh stop
trap - EXIT

# Optional: short bounded fuzzing of the parsers, when the fuzz runner exists.
if [ -x tools/fuzz.sh ]; then
  step tools/fuzz.sh smoke
fi

if [ $status -eq 0 ]; then echo "== all tests passed"; else echo "== some steps failed"; fi
exit $status
