# SPDX-License-Identifier: Apache-2.0
# fish completion for wipewright. Installed as
# share/fish/vendor_completions.d/wipewright.fish.
#
# To add an option: add a line to its command's block below (-r when it takes
# a value, -a for the values, -F where a path goes).

set -l commands version inspect wipe help

complete -c wipewright -f
complete -c wipewright -n "not __fish_seen_subcommand_from $commands" -a version -d 'print the version'
complete -c wipewright -n "not __fish_seen_subcommand_from $commands" -a inspect -d 'show what a wipe would work on, changing nothing'
complete -c wipewright -n "not __fish_seen_subcommand_from $commands" -a wipe -d 'overwrite, read back, rename and delete a file'
complete -c wipewright -n "not __fish_seen_subcommand_from $commands" -a help -d 'print the help'
complete -c wipewright -n "not __fish_seen_subcommand_from $commands" -s h -l help -d 'print the help'

# inspect
complete -c wipewright -n '__fish_seen_subcommand_from inspect; and not string match -q -- "-*" (commandline -ct)' -F
complete -c wipewright -n '__fish_seen_subcommand_from inspect' -l json -d 'print the inspection as JSON'
complete -c wipewright -n '__fish_seen_subcommand_from inspect' -l allow-system -d 'allow sensitive/system paths'
complete -c wipewright -n '__fish_seen_subcommand_from inspect' -l recursive -d 'the path may be a folder: list what a wipe would do below it'
complete -c wipewright -n '__fish_seen_subcommand_from inspect' -l free-space -d 'the path is a folder: what a free-space run of its file system would do'
complete -c wipewright -n '__fish_seen_subcommand_from inspect' -s h -l help -d 'show the options of inspect'

# wipe
complete -c wipewright -n '__fish_seen_subcommand_from wipe; and not string match -q -- "-*" (commandline -ct)' -F
complete -c wipewright -n '__fish_seen_subcommand_from wipe' -l yes -d 'required confirmation flag'
complete -c wipewright -n '__fish_seen_subcommand_from wipe' -l mode -x -a 'random zero' -d 'overwrite pattern'
complete -c wipewright -n '__fish_seen_subcommand_from wipe' -l passes -x -a '1 2 3 4 5 6 7' -d 'overwrite passes'
complete -c wipewright -n '__fish_seen_subcommand_from wipe' -l verify -x -a 'sample full' -d 'read-back after the overwrite'
# --delete takes its value only after "=", so it is offered whole.
complete -c wipewright -n '__fish_seen_subcommand_from wipe; and string match -q -- "--d*" (commandline -ct)' -a '--delete=true --delete=false' -d 'delete the file after the overwrite, or keep it'
complete -c wipewright -n '__fish_seen_subcommand_from wipe' -l block -d 'experimental: overwrite the extents through the raw device'
# The block-mode phrase is an acknowledgement: it is typed, not completed.
complete -c wipewright -n '__fish_seen_subcommand_from wipe' -l ack -x -d 'acknowledgement phrase required with --block'
complete -c wipewright -n '__fish_seen_subcommand_from wipe' -l device -x -a '(for d in /dev/*; test -b $d; and echo $d; end)' -d 'Linux block mode: the block device that holds the file'
complete -c wipewright -n '__fish_seen_subcommand_from wipe' -l allow-system -d 'allow sensitive/system paths'
complete -c wipewright -n '__fish_seen_subcommand_from wipe' -l recursive -d 'the path may be a folder: wipe every file below it'
complete -c wipewright -n '__fish_seen_subcommand_from wipe' -l free-space -d 'the path is a folder: overwrite the free space of its file system'
complete -c wipewright -n '__fish_seen_subcommand_from wipe' -l report-dir -x -a '(__fish_complete_directories)' -d 'directory for JSON reports'
complete -c wipewright -n '__fish_seen_subcommand_from wipe' -l note -x -d 'note stored in the report, e.g. a ticket number'
complete -c wipewright -n '__fish_seen_subcommand_from wipe' -s h -l help -d 'show the options of wipe'

# The Windows program, where fish runs beside it.
complete -c wipewright.exe -w wipewright
