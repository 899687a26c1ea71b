# SPDX-License-Identifier: Apache-2.0
# The PowerShell argument completer, driven as PowerShell drives it
# (TabExpansion2 on a partial command line), with the program on PATH.
#   pwsh -NoProfile -File powershell_completion_test.ps1 COMPLETER PROGRAM_DIR
param([Parameter(Mandatory)] [string] $Completer, [Parameter(Mandatory)] [string] $ProgramDir)
$ErrorActionPreference = 'Stop'
$env:PATH = "$ProgramDir$([IO.Path]::PathSeparator)$env:PATH"
. $Completer

# Each case: the line up to the cursor, and the completions it must give.
$cases = @(
    @('wipewright wi', @('wipe')),
    @('wipewright ', @('version', 'inspect', 'wipe', 'help', '-h', '--help')),
    @('wipewright wipe --mo', @('--mode')),
    @('wipewright wipe --mode ', @('random', 'zero')),
    @('wipewright.exe wipe --passes ', @('1', '2', '3', '4', '5', '6', '7')),
    @('wipewright wipe --del', @('--delete=true', '--delete=false')),
    @('wipewright inspect --', @('--json', '--allow-system', '--help'))
)
$failed = 0
foreach ($case in $cases) {
    $line = $case[0]
    $want = (@($case[1]) | Sort-Object) -join ' '
    $result = TabExpansion2 -inputScript $line -cursorColumn $line.Length
    $got = (@($result.CompletionMatches | ForEach-Object CompletionText) | Sort-Object) -join ' '
    if ($got -ne $want) {
        Write-Output "FAIL: '$line': got [$got], want [$want]"
        $failed++
    }
}
if ($failed -ne 0) { exit 1 }
Write-Output 'PowerShell completion: all cases passed'
