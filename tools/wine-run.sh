#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs a Windows program under Wine with the project's settings: a prefix inside
# the build tree (never the home folder), no debug chatter, no Mono/Gecko prompts,
# and no crash dialog writing registers onto stdout.
#   wine-run.sh program.exe [args...]
# WW_WINEPREFIX overrides the prefix; by default it sits beside the program.
set -eu
exe=$1; shift
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${WW_WINEPREFIX:-}" ]; then
  # The executable lives in the build tree; find its top (the folder with CMakeCache.txt).
  d=$(cd "$(dirname "$exe")" && pwd)
  while [ "$d" != / ] && [ ! -f "$d/CMakeCache.txt" ]; do d=$(dirname "$d"); done
  [ "$d" = / ] && d=$(cd "$(dirname "$exe")" && pwd)
  WW_WINEPREFIX="$d/wineprefix"
fi
export WINEPREFIX="$WW_WINEPREFIX"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# Wine takes its Unix character set from the locale: anything but UTF-8 (or a
# locale that is not installed) would mangle non-ASCII arguments and names.
export LANG="${LANG:-C.UTF-8}"
case "$LANG" in C|POSIX) export LANG=C.UTF-8;; esac
case "$(locale charmap 2>/dev/null)" in
  UTF-8) ;;
  *) export LC_ALL=C.UTF-8;;
esac
"$here/wine-prefix.sh" init
exec /usr/lib/wine/wine64 "$exe" "$@"
