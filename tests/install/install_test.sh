#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` delivers, checked the way a user's system uses it:
# the build is installed into a scratch prefix, then
#   - every file is where its loader looks (bin, man1, bash-completion, zsh,
#     fish, the documentation);
#   - the manual page lints clean (mandoc -T lint -W warning) and man opens
#     the installed page through MANPATH;
#   - the bash completion is loaded by bash-completion from XDG_DATA_DIRS and
#     called as bash calls it, with COMP_WORDS and COMP_CWORD set;
#   - zsh (on a terminal of its own, through compinit and fpath) and fish
#     (through its own loader, with the program on PATH) complete partial
#     lines, each where its shell is installed;
#   - every command and option the program's own usage texts name is in the
#     manual page and in each completion, so a new option cannot be missed.
#
#   tests/install/install_test.sh BUILD_DIR
#
# Exit status: 0 passed, 1 a check failed, 77 skipped (a tool is missing;
# one "SKIP:" line says which). The scratch prefix is removed on every way out.
set -uo pipefail

build=${1:?usage: install_test.sh BUILD_DIR}
build=$(cd "$build" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
program="$build/wipewright"

for tool in mandoc man; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (tools/setup.sh test)"; exit 77; }
done
bash_completion=/usr/share/bash-completion/bash_completion
[ -r "$bash_completion" ] || { echo "SKIP: bash-completion is not installed (tools/setup.sh test)"; exit 77; }

prefix=$(mktemp -d "${TMPDIR:-/tmp}/ww-install.XXXXXX")
work=$(mktemp -d "${TMPDIR:-/tmp}/ww-install-work.XXXXXX")
trap 'rm -rf "$prefix" "$work"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  fail "cmake --install"
  exit 1
fi

# --- where each file lands ---------------------------------------------------
expected=(
  bin/wipewright
  share/man/man1/wipewright.1.gz
  share/bash-completion/completions/wipewright
  share/zsh/site-functions/_wipewright
  share/fish/vendor_completions.d/wipewright.fish
  share/doc/wipewright/README.md
  share/doc/wipewright/copyright
  share/doc/wipewright/changelog.Debian.gz
  share/doc/wipewright/docs/which-file.md
  share/doc/wipewright/docs/report.md
  share/doc/wipewright/docs/schema/report.schema.json
  share/doc/wipewright/docs/schema/file-info.schema.json
)
for f in "${expected[@]}"; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
[ -x "$prefix/bin/wipewright" ] || fail "bin/wipewright is not executable"
"$prefix/bin/wipewright" version >/dev/null || fail "the installed program does not run"

# --- the manual page ---------------------------------------------------------
if ! mandoc -T lint -W warning "$src/docs/wipewright.1"; then
  fail "mandoc -T lint -W warning docs/wipewright.1"
fi
if ! mandoc -T lint -W warning "$prefix/share/man/man1/wipewright.1.gz"; then
  fail "mandoc -T lint -W warning on the installed page"
fi
found=$(MANPATH="$prefix/share/man" man -w wipewright 2>&1)
[ "$found" = "$prefix/share/man/man1/wipewright.1.gz" ] || fail "man -w wipewright found: $found"
page=$(MANPATH="$prefix/share/man" MANWIDTH=80 man wipewright 2>/dev/null)
grep -q '^NAME' <<<"$page" && grep -q 'wipewright .* overwrite, check and delete one local file' <<<"$page" ||
  fail "man wipewright did not show the page"

# --- bash, as bash does it ---------------------------------------------------
# Each case: the line up to the cursor, then the words COMPREPLY must hold
# exactly (in any order; "-" for none).
bash_cases=(
  'wipewright wi|wipe'
  'wipewright |version inspect wipe help -h --help'
  'wipewright wipe --mo|--mode'
  'wipewright wipe --mode |random zero'
  'wipewright wipe --mode=z|zero'
  'wipewright wipe --passes |1 2 3 4 5 6 7'
  'wipewright wipe --verify |sample full'
  'wipewright wipe --del|--delete='
  'wipewright wipe --delete=f|false'
  'wipewright inspect --|--json --allow-system --recursive --free-space --help'
  'wipewright wipe --free|--free-space'
  'wipewright wipe --yes --ack |-'
  'wipewright wipe --yes sc|scratch.txt scratch-dir'
  'wipewright wipe --yes scratch.txt |-'
  'wipewright wipe --report-dir sc|scratch-dir'
  'wipewright inspect --json scr|scratch.txt scratch-dir'
)
mkdir -p "$work/cwd/scratch-dir"
: >"$work/cwd/scratch.txt"
driver="$work/driver.bash"
cat >"$driver" <<'EOF'
# Runs in a fresh bash: bash-completion finds the program's completion in
# XDG_DATA_DIRS on first use, as for a command typed at a prompt.
source "$1"; shift
# Outside a real <TAB> bash refuses compopt, which only changes how the words
# are shown (a trailing slash, no space); the words themselves are checked.
compopt() { :; }
complete -p wipewright >/dev/null 2>&1 && { echo "loaded before first use"; exit 1; }
_completion_loader wipewright >/dev/null 2>&1
loaded=$(complete -p wipewright 2>/dev/null) || { echo "bash-completion did not load a completion for wipewright"; exit 1; }
func=$(sed -n 's/.* -F \([^ ]*\) .*/\1/p' <<<"$loaded")
status=0
for case in "$@"; do
  line=${case%%|*}
  want=${case#*|}
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=('')
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_TYPE=9
  COMPREPLY=()
  "$func" wipewright "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed 's|/$||' | sort | tr '\n' ' ')
  [ "$want" = - ] && want=
  expect=$(printf '%s\n' $want | sort | tr '\n' ' ')
  [ "${got% }" = "${expect% }" ] || [ -z "$want" -a -z "${got// }" ] || {
    echo "FAIL: bash completion of '$line': got [${got% }], want [${expect% }]"; status=1; }
done
exit $status
EOF
(cd "$work/cwd" && XDG_DATA_DIRS="$prefix/share:/usr/share" bash --norc --noprofile "$driver" \
  "$bash_completion" "${bash_cases[@]}") || fail "bash completion"

# --- zsh and fish, where installed ------------------------------------------
if command -v zsh >/dev/null; then
  zsh -n "$prefix/share/zsh/site-functions/_wipewright" || fail "zsh: syntax"
  # An interactive zsh on a terminal of its own (zpty): compinit finds the
  # completion through fpath; each line is typed with a <TAB>, and a key bound
  # to a widget of ours then writes the edited line to a file.
  zsh_cases=(
    'wipewright wi|wipewright wipe '
    'wipewright wipe --mo|wipewright wipe --mode='
    'wipewright wipe --mode z|wipewright wipe --mode zero '
    'wipewright wipe --del|wipewright wipe --delete='
    'wipewright wipe --delete=f|wipewright wipe --delete=false '
    'wipewright wipe --yes scratch.t|wipewright wipe --yes scratch.txt '
    'wipewright inspect --j|wipewright inspect --json '
    'wipewright wipe --report-dir scr|wipewright wipe --report-dir scratch-dir/'
  )
  cat >"$work/driver.zsh" <<'EOF'
zmodload zsh/zpty
prefix=$1 work=$2 out=$3; shift 3
zpty z "HOME=$work TERM=dumb zsh -f -i"
zpty -w z "PS1='> '; fpath=($prefix/share/zsh/site-functions \$fpath); autoload -Uz compinit; compinit -u -d $work/zcompdump; cd $work/cwd"
zpty -w z "dump() { print -r -- \"\$BUFFER\" >>$out; BUFFER=; }; zle -N dump; bindkey '^X' dump"
zpty -w z "print ZSH-''READY"
zpty -r -m z reply '*ZSH-READY*' || exit 1
n=0
for line in "$@"; do
  zpty -w -n z "$line"$'\t\x18'
  n=$((n + 1))
  for i in {1..100}; do
    zpty -r -t z reply
    [[ -f $out && $(wc -l <$out) -ge $n ]] && break
    sleep 0.1
  done
done
zpty -d z
EOF
  lines=() wants=()
  for case in "${zsh_cases[@]}"; do lines+=("${case%%|*}"); wants+=("${case#*|}"); done
  timeout 120 zsh -f "$work/driver.zsh" "$prefix" "$work" "$work/zsh.out" "${lines[@]}" || fail "zsh: the driver failed"
  mapfile -t gots <"$work/zsh.out" 2>/dev/null
  for i in "${!lines[@]}"; do
    [ "${gots[i]-}" = "${wants[i]}" ] ||
      fail "zsh completion of '${lines[i]}': got [${gots[i]-}], want [${wants[i]}]"
  done
else
  echo "zsh not installed: its completion is not checked"
fi
if command -v fish >/dev/null; then
  fish -n "$prefix/share/fish/vendor_completions.d/wipewright.fish" || fail "fish: syntax"
  out=$(cd "$work/cwd" && HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
        XDG_DATA_DIRS="$prefix/share:/usr/share" PATH="$prefix/bin:$PATH" fish -c 'complete -C"wipewright wi"; complete -C"wipewright wipe --mode "' 2>&1 | cut -f1 | tr '\n' ' ')
  [ "$out" = "wipe random zero " ] || fail "fish: completions through its loader: [$out]"
else
  echo "fish not installed: its completion is not checked"
fi

# --- nothing the program takes is missing ------------------------------------
# Options as the program's usage texts print them ("  -name ..."), per command.
sources=("$src/docs/wipewright.1" "$src/completions/wipewright.bash" "$src/completions/_wipewright"
         "$src/completions/wipewright.fish" "$src/completions/wipewright.ps1")
for cmd in inspect wipe; do
  "$program" "$cmd" -h >/dev/null 2>"$work/usage" || true
  opts=$(sed -n 's/^  -\([a-z][a-z-]*\).*/\1/p' "$work/usage")
  [ -n "$opts" ] || fail "no options read from '$cmd -h'"
  for f in "${sources[@]}"; do
    grep -qw -- "$cmd" "$f" || fail "$(basename "$f") does not name the command $cmd"
    for o in $opts; do
      # mdoc writes "Fl -name", fish "-l name", the others "--name"
      grep -q -- "--$o\b\|Fl -$o\b\|-l $o\b" "$f" || fail "$(basename "$f") lacks $cmd --$o"
    done
  done
done

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "install: all checks passed"
