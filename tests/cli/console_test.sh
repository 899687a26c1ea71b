#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The wipe as a console user sees it: the program inside tmux, where standard
# error is a real console (wipewright.exe under Wine) or terminal (the Linux
# build). While it runs the screen shows the progress line, clipped to the
# console's width; when it ends the screen holds exactly the lines a wipe
# prints anyway. Ctrl+C (tmux send-keys) stops it with the failure lines on an
# otherwise clean screen. On Linux, closing the terminal (tmux kill-session:
# SIGHUP) stops it too, with a saved report.
#   console_test.sh path/to/wipewright.exe
#   console_test.sh path/to/wipewright
set -euo pipefail
if ! command -v tmux >/dev/null; then
  echo "SKIP: tmux is not installed (tools/setup.sh test installs it)"
  exit 77
fi
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
case "$exe" in
  *.exe) run="'$(cd "$(dirname "$0")/../../tools" && pwd)/wine-run.sh' '$exe'"; sep='\' ;;
  *) run="'$exe'"; sep=/ ;;
esac
work=$(mktemp -d "${TMPDIR:-/tmp}/ww-console.XXXXXX")
# A tmux server of this test's own, its socket inside the test's folder.
tm() { tmux -S "$work/tmux.sock" -f /dev/null "$@"; }
cleanup() {
  tm kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=tests/cli/lib.sh
. "$(dirname "$0")/lib.sh"

mib=1048576
size=$((1024 * mib))
head -c $mib /dev/zero | tr '\0' 'W' > "$work/chunk"
make_target() {
  for _ in $(seq 1024); do cat "$work/chunk"; done > "$work/big.bin"
}

# The screen of the session's only pane: blanks at line ends and empty lines
# at the end dropped (tmux does not tell them from cells never written).
screen() { tm capture-pane -p -t "$1" | sed -e 's/ *$//' -e :a -e '/^\n*$/{$d;N;ba' -e '}'; }

# Starts the wipe in a detached session of the given width; the pane's shell
# prints the exit status and then waits, so the final screen can be read.
start() {
  local name=$1 width=$2 passes=$3
  tm new-session -d -s "$name" -x "$width" -y 40 \
    "stty -echoctl; cd '$work' && $run wipe --yes --mode zero --passes $passes \
     --delete=false --report-dir r big.bin; echo \"exit=\$?\"; sleep 600"
}

# Waits for the pane to show "exit=", checking every progress line seen on the
# way with the function named; prints how many progress lines were seen.
watch() {
  local name=$1 check=$2 seen=0 shot
  for _ in $(seq 1200); do
    shot=$(screen "$name")
    while IFS= read -r line; do
      case "$line" in
        pass\ *) "$check" "$line"; seen=$((seen + 1)) ;;
      esac
    done <<< "$shot"
    if grep -q '^exit=' <<< "$shot"; then echo "$seen"; return; fi
    sleep 0.1
  done
  fail "$name did not finish: $shot"
}

# 1. A wide console: the whole line, then a clean summary.
full_line() {
  [[ "$1" =~ ^pass\ [12]/2\ +[0-9]+%\ \ [0-9.]+\ (B|KiB|MiB|GiB)\ of\ 1\.0\ GiB\ \ ([0-9.]+\ (B|KiB|MiB|GiB)/s\ \ [0-9]+(:[0-9]{2}){1,2}\ left|--/s\ \ --:--\ left)$ ]] ||
    fail "progress line: '$1'"
}
make_target
start wide 100 2
seen=$(watch wide full_line)
[ "$seen" -gt 0 ] || fail "no progress line was seen on the wide console"
reports=("$work"/r/*.json)
[ ${#reports[@]} -eq 1 ] || fail "reports: ${reports[*]}"
name=$(basename "${reports[0]}" .json)
want="product: Wipewright By Tallowick
status: completed
task: $name
bytes_written: $((2 * size))
verified: true
deleted: false
report: r$sep$name.json
report_sha256: $(sha256sum "${reports[0]}" | cut -d' ' -f1)
exit=0"
got=$(screen wide)
keep_json "${reports[0]}" "console-$(basename "$exe")-wide-$$"
[ "$got" = "$want" ] || fail "final screen of the wide console:
$got
--- want:
$want"
echo "wide console: $seen progress lines seen, clean summary"

# 2. A console 40 columns wide: the line is cut to 39 columns; Ctrl+C stops
# the wipe. tmux's terminal would echo ^C into the line (a Windows console
# does not), hence stty -echoctl above.
clipped() {
  [ ${#1} -le 39 ] || fail "progress line wider than 39 columns: '$1'"
  [[ "$1" =~ ^pass\ [1-7]/7\ +[0-9]+% ]] || fail "clipped progress line: '$1'"
}
rm -rf "$work/r"
make_target
start narrow 40 7
for _ in $(seq 600); do
  if screen narrow | grep -q '^pass '; then break; fi
  sleep 0.1
done
screen narrow | grep -q '^pass ' || fail "no progress line on the narrow console: $(screen narrow)"
tm send-keys -t narrow C-c
seen=$(watch narrow clipped)
reports=("$work"/r/*.json)
[ ${#reports[@]} -eq 1 ] || fail "reports: ${reports[*]}"
grep -qx '  "status": "failed",' "${reports[0]}" || fail "report: $(cat "${reports[0]}")"
message=$(sed -n 's/^    "\(interrupted in pass .*\)"$/\1/p' "${reports[0]}")
[[ "$message" =~ ^interrupted\ in\ pass\ [1-7]\ of\ 7\ after\ [0-9]+\ bytes$ ]] ||
  fail "report error: $(cat "${reports[0]}")"
keep_json "${reports[0]}" "console-$(basename "$exe")-narrow-$$"
want=$(printf 'wipe failed: %s\npartial report: r%s%s\nexit=1\n' "$message" "$sep" \
  "$(basename "${reports[0]}")" | fold -w 40 | sed 's/ *$//')
got=$(screen narrow)
[ "$got" = "$want" ] || fail "final screen of the narrow console:
$got
--- want:
$want"
[ -f "$work/big.bin" ] || fail "the file is gone"
echo "narrow console: stopped with '$message', clean failure lines"

# 3. Linux: the terminal goes away (the session is killed, as when a terminal
# window is closed). The hang-up hurries the stop: the report is saved first
# and the file stays where it was.
if [ "$sep" = / ]; then
  rm -rf "$work/r"
  make_target
  start gone 100 7
  for _ in $(seq 600); do
    if screen gone | grep -q '^pass '; then break; fi
    sleep 0.1
  done
  screen gone | grep -q '^pass ' || fail "no progress line before the hang-up: $(screen gone)"
  shell=$(tm list-panes -t gone -F '#{pane_pid}')
  wipe=$(pgrep -P "$shell" -x wipewright || true)
  [ -n "$wipe" ] || fail "the wipe's process is not to be found under the pane's shell $shell"
  tm kill-session -t gone
  for _ in $(seq 600); do
    kill -0 "$wipe" 2>/dev/null || break
    sleep 0.1
  done
  ! kill -0 "$wipe" 2>/dev/null || fail "the wipe is still running after the hang-up"
  reports=("$work"/r/*.json)
  [ ${#reports[@]} -eq 1 ] && [ -f "${reports[0]}" ] || fail "reports after the hang-up: ${reports[*]}"
  grep -qx '  "status": "failed",' "${reports[0]}" || fail "report: $(cat "${reports[0]}")"
  grep -Eqx '    "interrupted in pass [1-7] of 7 after [0-9]+ bytes"' "${reports[0]}" ||
    fail "report error: $(cat "${reports[0]}")"
  [ "$(stat -c %s "$work/big.bin")" -eq $size ] || fail "the file changed size or is gone"
  echo "terminal closed: stopped with a saved report"
fi
