# SPDX-License-Identifier: Apache-2.0
# PowerShell argument completer for wipewright.exe. Load it in your profile:
#   . "C:\path\to\wipewright.ps1"
# (for example: Add-Content $PROFILE '. "C:\Tools\wipewright\wipewright.ps1"').
#
# To add an option: add it to its command's table below; the value is the list
# of its values, @() for one typed freely, or $null for an option without one.

$wipewrightOptions = @{
    'inspect' = [ordered]@{
        '--json'         = $null
        '--allow-system' = $null
        '--recursive'    = $null
        '--free-space'   = $null
        '--help'         = $null
    }
    'wipe'    = [ordered]@{
        '--yes'          = $null
        '--mode'         = @('random', 'zero')
        '--passes'       = @('1', '2', '3', '4', '5', '6', '7')
        '--verify'       = @('sample', 'full')
        # Only as --delete=true or --delete=false (see below).
        '--delete'       = $null
        '--block'        = $null
        # The block-mode phrase is an acknowledgement: it is typed, not completed.
        '--ack'          = @()
        '--device'       = @()
        '--allow-system' = $null
        '--recursive'    = $null
        '--free-space'   = $null
        '--report-dir'   = 'folder'
        # Free text for the report: typed, not completed.
        '--note'         = @()
        '--help'         = $null
    }
}

Register-ArgumentCompleter -Native -CommandName 'wipewright', 'wipewright.exe' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    $result = { param($text) [System.Management.Automation.CompletionResult]::new($text, $text, 'ParameterValue', $text) }
    $paths = {
        param($word, [switch]$Folders)
        Get-ChildItem -Path "$word*" -Directory:$Folders -ErrorAction SilentlyContinue |
            ForEach-Object {
                $p = if ($word -match '[\\/]') { Join-Path (Split-Path $word) $_.Name } else { $_.Name }
                if ($p -match '\s') { $p = "'$p'" }
                [System.Management.Automation.CompletionResult]::new($p, $_.Name, 'ProviderItem', $_.FullName)
            }
    }

    # The words before the one being completed, without the program's name.
    $words = @($commandAst.CommandElements | Where-Object { $_.Extent.EndOffset -lt $cursorPosition } |
        Select-Object -Skip 1 | ForEach-Object { $_.Extent.Text })

    if ($words.Count -eq 0) {
        'version', 'inspect', 'wipe', 'help', '-h', '--help' |
            Where-Object { $_ -like "$wordToComplete*" } | ForEach-Object { & $result $_ }
        return
    }
    $options = $wipewrightOptions[$words[0]]
    if ($null -eq $options) { return }

    # Options, their values, then the file, and nothing after it.
    for ($i = 1; $i -lt $words.Count; $i++) {
        $w = $words[$i]
        if ($w -notlike '-*') { return }
        $name = '--' + $w.TrimStart('-')
        if ($name -notlike '*=*' -and $null -ne $options[$name]) { $i++ }
    }

    $prev = if ($words.Count -gt 1) { '--' + $words[-1].TrimStart('-') } else { '' }
    $lastIsValue = $words.Count -gt 1 -and $words[-1] -like '-*' -and $words[-1] -notlike '*=*' -and
        $null -ne $options[$prev]
    if ($lastIsValue) {
        $values = $options[$prev]
        if ($values -eq 'folder') { & $paths $wordToComplete -Folders; return }
        $values | Where-Object { $_ -like "$wordToComplete*" } | ForEach-Object { & $result $_ }
        return
    }

    if ($wordToComplete -like '-*') {
        $names = foreach ($o in $options.Keys) {
            if ($o -eq '--delete') { '--delete=true'; '--delete=false' } else { $o }
        }
        $names | Where-Object { $_ -like "$wordToComplete*" } | ForEach-Object { & $result $_ }
        return
    }
    & $paths $wordToComplete
}.GetNewClosure()
