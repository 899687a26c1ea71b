// SPDX-License-Identifier: Apache-2.0
// Output texts whose bytes are fixed, written out once for every test that
// compares against them (in-process, through the real .exe, and the fault
// matrix), independently of the program's own copies.
#pragma once

namespace ww::testing {

inline constexpr const char* kInspectUsage =
    "Usage of inspect:\n"
    "  -allow-system\n    \tallow sensitive/system paths\n"
    "  -free-space\n    \tthe path is a folder: what a free-space run of its file system would do\n"
    "  -json\n    \tprint JSON\n"
    "  -recursive\n    \tthe path may be a folder: list what a wipe would do below it\n";

inline constexpr const char* kWipeUsage =
    "Usage of wipe:\n"
    "  -ack string\n    \trequired for --block: JKFJM-TOSG-MDN\n"
    "  -allow-system\n    \tallow sensitive/system paths\n"
    "  -block\n    \texperimental: overwrite current file extents through raw volume/block device\n"
    "  -delete\n    \tdelete file after overwrite (default true)\n"
    "  -device string\n    \tLinux block mode only: explicit detected block device, e.g. /dev/sdb1\n"
    "  -free-space\n    \tthe path is a folder: overwrite the free space of its file system\n"
    "  -mode string\n    \toverwrite mode: random or zero (default \"random\")\n"
    "  -note string\n    \tnote stored in the report, e.g. a ticket number\n"
    "  -passes int\n    \toverwrite passes, max 7 (default 1)\n"
    "  -recursive\n    \tthe path may be a folder: wipe every file below it\n"
    "  -report-dir string\n    \tdirectory for JSON reports (default \"reports\")\n"
    "  -verify string\n    \tread-back after the overwrite: sample or full (default \"sample\")\n"
    "  -yes\n    \trequired confirmation flag\n";

// The two standing warnings, in their order.
inline constexpr const char* kWarn1 =
    "File-level wiping cannot guarantee removal of old copies, snapshots, cloud copies, journal "
    "entries, backups, or prior versions.";
inline constexpr const char* kWarn2 =
    "On SSD/NVMe media, logical overwrites may not map to the same physical NAND cells due to "
    "wear leveling.";

inline constexpr const char* kBlockWarning =
    "BLOCK MODE WARNING: only current file extents are overwritten. It does not cover backups, "
    "old copies, snapshots, journals, cloud sync, or SSD wear-leveling remnants.\n";

}  // namespace ww::testing
