#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Manages the Wine prefix used for runs and tests (WINEPREFIX must be set).
#   wine-prefix.sh init    create the prefix once, silently
#   wine-prefix.sh start   init, then keep one wineserver alive (fast test processes)
#   wine-prefix.sh stop    end that wineserver and everything it runs
set -eu
: "${WINEPREFIX:?WINEPREFIX must be set}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver
case "${1:-init}" in
  init)
    [ -f "$WINEPREFIX/.ww-ready" ] && exit 0
    mkdir -p "$(dirname "$WINEPREFIX")"
    # Several test processes may arrive at once: only one creates the prefix.
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$WINEPREFIX/.ww-ready" ]; then
      "$wine" wineboot -i </dev/null >/dev/null 2>&1 || true
      "$server" -w </dev/null >/dev/null 2>&1 || true
      touch "$WINEPREFIX/.ww-ready"
    fi
    ;;
  start)
    "$0" init
    "$server" -p </dev/null >/dev/null 2>&1 || true
    "$wine" wineboot </dev/null >/dev/null 2>&1 || true
    ;;
  stop)
    "$server" -k </dev/null >/dev/null 2>&1 || true
    ;;
  *) echo "usage: $0 init|start|stop" >&2; exit 2;;
esac
