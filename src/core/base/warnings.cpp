// SPDX-License-Identifier: Apache-2.0
// The warning texts.
#include "core/base/warnings.h"

#include <string>
#include <string_view>
#include <vector>

namespace ww {

// Builds the English sentences that reports and inspections carry. None of the builders looks at a
// file or at the system: each returns fixed text, and where it takes a link count, a name or a
// reason, it joins that into the sentence as given. The results are new strings or lists that the
// caller owns, so they can be moved from or added to freely. InspectWarnings, for example, starts
// from the list of common limits and appends the others to it. The two sentences for file systems
// that write to new blocks share one ending.
std::vector<std::string> WarningsForCommonLimits() {
  return {
      "File-level wiping cannot guarantee removal of old copies, snapshots, cloud copies, "
      "journal entries, backups, or prior versions.",
      "On SSD/NVMe media, logical overwrites may not map to the same physical NAND cells due "
      "to wear leveling.",
  };
}

std::vector<std::string> BlockModeWarnings() {
  return {
      "Block mode overwrites the file's currently reported extents only; it is experimental "
      "and may require administrator/root privileges.",
      "Block mode refuses shared, delayed-allocation, encoded, inline, or unknown extents "
      "where the platform can report them.",
  };
}

// The count is not checked, and the noun is fixed in the plural, so the sentence fits a count of
// two or more: 3 gives "The file has 3 hard links: ...".
std::string HardLinkWarning(std::uint32_t links) {
  return "The file has " + std::to_string(links) +
         " hard links: a wipe removes only this name, and the other names remain.";
}

std::string CompressedWarning() {
  return "The file is NTFS-compressed: new data goes to new clusters, and the old clusters, "
         "freed, still hold the data until something else overwrites them.";
}

std::string DeduplicatedWarning() {
  return "The file is deduplicated: its data lives in the volume's chunk store, shared with "
         "other files, where a file-level overwrite does not reach it.";
}

std::string RefsWarning() {
  return "The file is on ReFS, which may write new data elsewhere (block cloning, integrity "
         "streams) and leave the old clusters holding the data.";
}

// Unlike the compressed and ReFS texts, this one grants that the overwrite lands in place; what it
// warns of is other copies holding the plaintext.
std::string EncryptedWarning() {
  return "The file is EFS-encrypted: its ciphertext is overwritten in place, but plaintext "
         "copies made when it was encrypted (temporary and backup files) are out of reach.";
}

namespace {

// Both users put this after a colon and a space, so it begins in lower case and brings its own
// full stop. A change to it changes both sentences. As a string_view it has to become a
// std::string before it is joined with +.
constexpr std::string_view kNewBlocks =
    "new data goes to new blocks, and the old blocks keep the data until something else "
    "overwrites them.";

}  // namespace

// With "btrfs" the text begins "The file is on btrfs, which copies on write: new data goes to new
// blocks".
std::string CopyOnWriteWarning(std::string_view fs) {
  return "The file is on " + std::string(fs) + ", which copies on write: " +
         std::string(kNewBlocks);
}

std::string LogStructuredWarning(std::string_view fs) {
  return "The file is on " + std::string(fs) + ", which writes to a log: " +
         std::string(kNewBlocks);
}

std::string OverlayWarning() {
  return "The file is on an overlay: a file of a lower layer is copied up when it is written, "
         "and the lower layer keeps the old data.";
}

// The names follow the colon, so the list should hold at least one: {"user.a", "user.b"} ends the
// sentence with "user.a, user.b.", while an empty list leaves nothing between the colon and the
// full stop.
std::string ExtendedAttributesWarning(const std::vector<std::string>& names) {
  std::string list;
  // The separator depends on the text gathered so far, so the first name gets none in front and no
  // comma trails after the last.
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  return "The file has extended attributes, which are not overwritten and may stay on the "
         "medium after it is deleted: " + list + ".";
}

std::string SharedExtentsWarning() {
  return "The file shares extents with other files (reflinks or deduplication): they keep that "
         "data, and wiping this file does not reach it.";
}

// The reason comes last, with no full stop added, so its own wording ends the line.
// InspectWarnings passes the message of the failed extent query here.
std::string ExtentInspectionWarning(std::string_view reason) {
  return "extent inspection failed: " + std::string(reason);
}

std::string SolidStateWarning(std::string_view device) {
  return "The file lies on " + std::string(device) +
         ", a solid-state device: its controller writes new data to other cells than the ones it "
         "replaces, so overwrites of a file on it may land on other cells, and the old cells may "
         "keep the data until the device erases them.";
}

std::vector<std::string> FreeSpaceLimitWarnings() {
  return {
      "A free-space overwrite does not reach the slack after the end of existing files: the "
      "unused part of a file's last cluster keeps what it held.",
      "A free-space overwrite does not reach names in folders: the names of deleted files can "
      "stay in the folders' records.",
      "A free-space overwrite does not reach the file system's journal, which can keep copies of "
      "recent metadata and, on NTFS ($LogFile), the data of small files.",
      "A free-space overwrite does not reach snapshots or copy-on-write history (LVM snapshots, "
      "volume shadow copies); a full volume may also make the system drop such snapshots.",
      "A free-space overwrite does not reach blocks the file system keeps out of the caller's "
      "reach (reserved blocks, quotas, its own reserves); the report gives their bytes.",
  };
}

std::string FreeSpaceWritersWarning() {
  return "While the fill runs the file system is full: other programs cannot write to it, and a "
         "save in progress may fail.";
}

// SolidStateWarning speaks of one file's overwrites landing on other cells; this text adds the
// wear of filling all free space, and the case where trimmed blocks no longer map to the cells
// that held the old data.
std::string FreeSpaceSolidStateWarning(std::string_view device) {
  return "The free space lies on " + std::string(device) +
         ", a solid-state device: the fill writes all of its free space, which wears the device; "
         "after TRIM the free blocks may map to no cell at all, so the fill may reach no old "
         "cell; the device's own sanitize command is the way to clear it.";
}

std::string CachedReadBackWarning() {
  return "The read-back was served by the system's cache; it does not show that the device kept "
         "the overwrite.";
}

}  // namespace ww
