// SPDX-License-Identifier: Apache-2.0
// The medium under a file: the plain parsers by table, then both systems'
// rules on the fake machine, the way the kernel and Windows lay the layers
// out (partitions, device-mapper, loop devices, anonymous file systems), and
// what the inspection and the report make of it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/text.h"
#include "core/base/warnings.h"
#include "core/fileinfo/fileinfo.h"
#include "core/report/report.h"
#include "core/safe/binding.h"
#include "core/volume/medium.h"
#include "core/wipe/wipe.h"
#include "support/expected_output.h"
#include "support/fake_os.h"

namespace ww {
namespace {

using testing::FakeOs;
using testing::kWarn1;
using testing::kWarn2;
using testing::Op;
using testing::SysError;

// A medium as its JSON text: exact, and readable when it differs.
std::string Json(const Medium& m) { return json::Render(json::Value{MediumJson(m)}); }

// Sets three fields and leaves the rest at their defaults. Since the tests compare whole media
// through Json, a field that is not filled in here is still checked: the code under test must have
// left it unset too.
Medium Want(std::string device, std::vector<std::string> via, std::string fs) {
  Medium m;
  m.Device = std::move(device);
  m.Via = std::move(via);
  m.FileSystem = std::move(fs);
  return m;
}

// --- Parsers.

TEST(MediumParsers, MountSourceOfTheMountWithThatNumber) {
  // The third word of each line is the device number the lookup goes by, and the source is the
  // second word after the lone dash. The words before the dash vary in number (none, one or two
  // here), so the dash has to be searched for, not counted to.
  const std::string mountinfo =
      "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "40 22 0:45 /@home /home rw shared:5 master:2 - btrfs /dev/sdb2 rw,subvol=/@home\n"
      "41 22 0:46 / /mnt/my\\040disk rw - btrfs /dev/disk/by-label/My\\040Disk rw\n"
      "42 22 0:27 / /dev/shm rw - tmpfs tmpfs rw\n"
      "43 22 0:50 / /broken rw\n";
  const struct {
    std::uint64_t major, minor;
    std::string source;
  } cases[] = {
      {254, 0, "/dev/vda"},
      {0, 45, "/dev/sdb2"},                   // optional fields before the dash
      {0, 46, "/dev/disk/by-label/My Disk"},  // \040 is a blank
      {0, 27, "tmpfs"},
      {0, 50, ""},  // no dash, no source
      {0, 99, ""},  // not mounted
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MountSourceOf(mountinfo, c.major, c.minor), c.source) << c.major << ":" << c.minor;
  }
  // The type is an optional extra answer. The last call starts with "btrfs" still in the string
  // and must empty it, so a caller never pairs a failed lookup with the type of an earlier one.
  std::string type;
  EXPECT_EQ(MountSourceOf(mountinfo, 0, 45, &type), "/dev/sdb2");
  EXPECT_EQ(type, "btrfs");
  EXPECT_EQ(MountSourceOf(mountinfo, 0, 99, &type), "");
  EXPECT_EQ(type, "");
}

TEST(MediumParsers, SysfsValuesAndUdevProperties) {
  std::uint64_t ma = 0, mi = 0;
  EXPECT_TRUE(ParseMajorMinor("259:12\n", &ma, &mi));
  EXPECT_EQ(ma, 259u);
  EXPECT_EQ(mi, 12u);
  // Both numbers must be there in full: no sign, nothing after the digits but the newline sysfs
  // adds, and no wrap-around. The last entry does not fit in 64 bits and must fail instead of
  // coming back as some smaller number.
  for (const char* bad : {"", "8", "8:", ":1", "8:1x", "-8:1", "8:99999999999999999999999"}) {
    EXPECT_FALSE(ParseMajorMinor(bad, &ma, &mi)) << bad;
  }
  // A flag has three outcomes. Anything but 0 or 1 is unknown, and it must not turn into "no",
  // because the report leaves out what it does not know.
  EXPECT_EQ(ParseSysFlag("0\n"), false);
  EXPECT_EQ(ParseSysFlag("1"), true);
  EXPECT_EQ(ParseSysFlag("2\n"), std::nullopt);
  EXPECT_EQ(ParseSysFlag(""), std::nullopt);
  EXPECT_EQ(ParseSysNumber("2147450880\n"), 2147450880u);
  EXPECT_EQ(ParseSysNumber("0\n"), 0u);
  EXPECT_EQ(ParseSysNumber("n/a\n"), std::nullopt);
  EXPECT_EQ(TrimField("  WDC WD40EFRX-68N   \n"), "WDC WD40EFRX-68N");
  // Decoding keeps the blanks that pad the value, here the two at the end. Cutting them is the
  // separate job of TrimField.
  EXPECT_EQ(DecodeUdevValue("Samsung\\x20SSD\\x20860\\x20\\x20"), "Samsung SSD 860  ");
  // An escape needs two hex digits. "\x2z" has a wrong second one and "\x4" ends too soon, so both
  // stay in the text as they are.
  EXPECT_EQ(DecodeUdevValue("a\\x2zb\\x4"), "a\\x2zb\\x4");
  EXPECT_EQ(TrimField(" \t\n"), "");
  // Only the E: lines are properties; the S:, I: and G: lines are passed over. A key with an empty
  // value is kept, while a line without a key is dropped.
  const auto props = ParseUdevProperties(
      "S:disk/by-id/ata-X\nI:123\nE:ID_SERIAL_SHORT=S3Z9NB0K\nE:ID_BUS=ata\nE:ID_MODEL=Samsung_SSD\n"
      "E:EMPTY=\nE:=nokey\nG:systemd\nE:ID_PATH=pci-0000:00:17.0-ata-1\n");
  EXPECT_EQ(props, (std::map<std::string, std::string>{{"ID_SERIAL_SHORT", "S3Z9NB0K"},
                                                       {"ID_BUS", "ata"},
                                                       {"ID_MODEL", "Samsung_SSD"},
                                                       {"EMPTY", ""},
                                                       {"ID_PATH", "pci-0000:00:17.0-ata-1"}}));
}

TEST(MediumParsers, StorageDescriptors) {
  StorageDescriptor d;
  // The arguments are vendor, product, revision, serial, bus type and the removable flag. The
  // blanks around product and serial are padding that the parser has to cut, and an empty vendor
  // must not leave a blank in front of the model.
  ASSERT_TRUE(ParseStorageDeviceDescriptor(
      FakeOs::StorageDeviceDescriptor("", " Samsung SSD 870 ", "SVT02B6Q", "  S6PTNZ0R", 11, false),
      &d));
  EXPECT_EQ(d.Model, "Samsung SSD 870");
  EXPECT_EQ(d.Firmware, "SVT02B6Q");
  EXPECT_EQ(d.Serial, "S6PTNZ0R");
  EXPECT_EQ(d.Bus, "sata");
  EXPECT_EQ(d.Removable, false);

  // The same d is filled again on purpose: this device has no serial and no revision, so those of
  // the first one must be gone. A vendor, where there is one, goes before the product with one
  // blank between.
  ASSERT_TRUE(ParseStorageDeviceDescriptor(
      FakeOs::StorageDeviceDescriptor("Kingston", "DataTraveler 3.0", "", "", 7, true), &d));
  EXPECT_EQ(d.Model, "Kingston DataTraveler 3.0");
  EXPECT_EQ(d.Serial, "");
  EXPECT_EQ(d.Firmware, "");
  EXPECT_EQ(d.Bus, "usb");
  EXPECT_EQ(d.Removable, true);

  // Offsets past the answer and bus types beyond the known ones give nothing.
  std::vector<unsigned char> b = FakeOs::StorageDeviceDescriptor("", "P", "", "", 99, false);
  // Bytes 16 to 19 hold the offset of the product text, lowest byte first. With 0xFF there it
  // points behind the end of this short answer, so the model is empty, yet the descriptor as a
  // whole still parses.
  b[16] = 0xFF;
  ASSERT_TRUE(ParseStorageDeviceDescriptor(b, &d));
  EXPECT_EQ(d.Model, "");
  EXPECT_EQ(d.Bus, "");
  // The bus type takes bytes 28 to 31, so 31 bytes cut off its last one. An answer too short for
  // the fixed fields is refused as a whole.
  b.resize(31);
  EXPECT_FALSE(ParseStorageDeviceDescriptor(b, &d));

  EXPECT_EQ(ParseDescriptorFlag(FakeOs::DescriptorFlag(true)), true);
  EXPECT_EQ(ParseDescriptorFlag(FakeOs::DescriptorFlag(false)), false);
  // The flag comes after two 4-byte fields, at byte 8. Eight bytes end just before it, and that
  // must read as unknown, not as false.
  EXPECT_EQ(ParseDescriptorFlag(std::vector<unsigned char>(8, 1)), std::nullopt);
  EXPECT_EQ(StorageBusName(17), "nvme");
  EXPECT_EQ(StorageBusName(0), "");
}

// --- Linux.

constexpr const char* kSda = "/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda";

// sda (8:0), a solid-state disk known to udev, and its partition sda3 (8:3),
// which holds the fake machine's "/".
void PlantSsd(FakeOs& fs) {
  // Device numbers are written as major times 256 plus minor, so 0x800 is 8:0. The number has to
  // agree with the udev record b8:0 below, since the record is found by it.
  fs.AddSysBlock(kSda, 0x800,
                 {{"queue/rotational", "0\n"},
                  {"removable", "0\n"},
                  {"queue/discard_max_bytes", "2147450880\n"},
                  {"device/model", "Samsung SSD 860 \n"}});
  // The partition's entry lies inside the folder of its disk and has a "partition" file but no
  // queue values of its own. What the tests expect for the disk can therefore come only from the
  // entry above it.
  fs.AddSysBlock(std::string(kSda) + "/sda3", 0x803, {{"partition", "3\n"}});
  // Serial, bus and firmware come from this record alone. Its ID_MODEL has underscores for blanks,
  // so the expected "Samsung SSD 860" shows that the model in sysfs goes first.
  fs.AddFile("/run/udev/data/b8:0",
             "S:disk/by-id/ata-Samsung_SSD_860_S3Z9NB0K\nE:ID_SERIAL_SHORT=S3Z9NB0K\n"
             "E:ID_BUS=ata\nE:ID_REVISION=RVT04B6Q\nE:ID_MODEL=Samsung_SSD_860\n");
}

// What must come out whenever a chain ends at the disk of PlantSsd, whatever layers lie above it:
// only the layers and the file system differ between callers. Trim is true because the planted
// discard limit is not zero. If PlantSsd changes, these values must change with it.
Medium SsdBelow(std::vector<std::string> via, std::string fs) {
  Medium m = Want("/dev/sda", std::move(via), std::move(fs));
  m.Model = "Samsung SSD 860";
  m.Serial = "S3Z9NB0K";
  m.Firmware = "RVT04B6Q";
  m.Bus = "ata";
  m.Rotational = false;
  m.Trim = true;
  m.Removable = false;
  return m;
}

// Compared word for word with the text the code makes, device name included, so it fits only
// chains that end at /dev/sda.
const std::string kSsdWarning =
    "The file lies on /dev/sda, a solid-state device: its controller writes new data to other "
    "cells than the ones it replaces, so overwrites of a file on it may land on other cells, and "
    "the old cells may keep the data until the device erases them.";

TEST(LinuxMedium, APartitionOfASolidStateDiskInTheInspection) {
  FakeOs fs(os::Platform::Linux);
  PlantSsd(fs);
  fs.AddFile("/home/user/a.bin", "abc");
  EXPECT_EQ(Json(LinuxMedium(fs.Target("/home/user/a.bin"))),
            Json(SsdBelow({"partition /dev/sda3 of /dev/sda"}, "ext4")));

  InspectResult r;
  ASSERT_TRUE(InspectFile("/home/user/a.bin", false, &r).ok());
  // The warning about the medium is added after the general ones, so it is the last in the list.
  EXPECT_EQ(r.Warnings.back(), kSsdWarning);
  const std::string listing = FormatInspect(r);
  // The block runs on into the first warning, and the search below puts a newline before it.
  // Together they fix the order of the lines, that nothing stands between medium and warnings, and
  // that "Medium:" begins a line.
  const std::string lines =
      "Medium: /dev/sda\n"
      "  via: partition /dev/sda3 of /dev/sda\n"
      "  model: Samsung SSD 860\n"
      "  serial: S3Z9NB0K\n"
      "  firmware: RVT04B6Q\n"
      "  bus: ata\n"
      "  kind: solid state\n"
      "  trim: yes\n"
      "  removable: no\n"
      "  file system: ext4\n"
      "Warning: " + std::string(kWarn1) + "\n";
  EXPECT_NE(listing.find("\n" + lines), std::string::npos) << listing;
  const std::string json = InspectJson(r);
  EXPECT_NE(json.find("\n  \"medium\": {\n    \"device\": \"/dev/sda\",\n    \"via\": [\n"
                      "      \"partition /dev/sda3 of /dev/sda\"\n    ],\n"),
            std::string::npos)
      << json;
  const std::string tail = "    \"file_system\": \"ext4\"\n  },\n  \"schema_version\": 1\n}";
  // If the JSON were shorter than the tail, the subtraction in the next line would wrap around and
  // substr would throw. The ASSERT ends the test with a clear failure first.
  ASSERT_GE(json.size(), tail.size());
  EXPECT_EQ(json.substr(json.size() - tail.size()), tail);
  // Read only: nothing of the machine was opened for writing.
  EXPECT_EQ(fs.Calls(Op::OpenReadWrite), 0);
  EXPECT_EQ(fs.OpenHandles(), 0);
}

// Without a model in sysfs, udev's encoded one; without udev's revision, sysfs's.
TEST(LinuxMedium, ARotationalRemovableDisk) {
  FakeOs fs(os::Platform::Linux);
  // The record is for 8:16, which is 0x810 below. The encoded model keeps its real blanks and is
  // preferred to ID_MODEL, where they are underscores; its padding at the end is cut after
  // decoding.
  fs.AddFile("/run/udev/data/b8:16", "E:ID_MODEL=WDC_WD40EFRX\nE:ID_MODEL_ENC=WDC\\x20WD40EFRX-68N\\x20\\x20\n");
  fs.AddSysBlock("/sys/devices/pci0000:00/usb1/1-1/host6/block/sdb", 0x810,
                 {{"queue/rotational", "1\n"},
                  {"removable", "1\n"},
                  {"queue/discard_max_bytes", "0\n"},
                  {"device/rev", "0A82\n"}});
  fs.Mount("/mnt/hdd", 0x810, kMagicXfs);
  fs.AddFile("/mnt/hdd/a.bin", "abc");
  // The file system lies on the whole disk, so there is no layer to name. Bus and serial stay
  // unset: the udev record has neither, and the usb1 in the sysfs path is not taken as an answer.
  Medium want = Want("/dev/sdb", {}, "xfs");
  want.Model = "WDC WD40EFRX-68N";
  want.Firmware = "0A82";
  want.Rotational = true;
  want.Trim = false;
  want.Removable = true;
  EXPECT_EQ(Json(LinuxMedium(fs.Target("/mnt/hdd/a.bin"))), Json(want));
  InspectResult r;
  ASSERT_TRUE(InspectFile("/mnt/hdd/a.bin", false, &r).ok());
  // The whole list is compared, which also proves that a disk known to be rotational gets no
  // solid-state warning.
  EXPECT_EQ(r.Warnings, (std::vector<std::string>{kWarn1, kWarn2,
                                                  "extent inspection failed: Operation not supported"}));
}

// The layers between: their own queue values describe themselves, not the
// disk, and are never taken.
TEST(LinuxMedium, ThroughDeviceMapperLoopDevicesAndTheMountTable) {
  FakeOs fs(os::Platform::Linux);
  PlantSsd(fs);
  // dm-0 (253:0) over sda3.
  fs.AddSysBlock("/sys/devices/virtual/block/dm-0", 0xFD00,
                 {{"queue/rotational", "1\n"}, {"slaves/sda3/dev", "8:3\n"}});
  // The number 0xFD00 is 253:0. The walk goes on from dm-0 to the device listed under its slaves
  // folder, 8:3, and from there to sda. Its rotational value of 1 contradicts that of sda, so
  // taking it by mistake would fail the comparison.
  fs.Mount("/secure", 0xFD00, kMagicExt4);
  fs.AddFile("/secure/a.bin", "abc");
  // loop0 (7:0), backed by an image on "/", with a partition loop0p1 (259:0).
  fs.AddFile("/home/user/disk.img", "image");
  // A loop device has no device below it, only a file. The search starts over with the file system
  // that holds this file, which is "/" on sda3.
  fs.AddSysBlock("/sys/devices/virtual/block/loop0", 0x700,
                 {{"queue/rotational", "1\n"},
                  {"queue/discard_max_bytes", "4096\n"},
                  {"loop/backing_file", "/home/user/disk.img\n"}});
  // The number 0x10300 is 259:0, as 259 is 0x103. The major is larger than one byte here, so code
  // that masks it to eight bits would look up 3:0.
  fs.AddSysBlock("/sys/devices/virtual/block/loop0/loop0p1", 0x10300,
                 {{"partition", "1\n"}});
  fs.Mount("/mnt/img", 0x10300, kMagicExt4);
  fs.AddFile("/mnt/img/a.bin", "abc");
  // btrfs on sda3 has an anonymous device; the mount table names sda3.
  fs.Mount("/data", 0x2D, kMagicBtrfs, 16384);
  fs.AddFile("/data/a.bin", "abc");
  // The mount above has the number 0x2D, which is 0:45 in this table. Major 0 belongs to no block
  // device, so the source in the table is the only way on to sda3.
  fs.SetMountTable("22 1 8:3 / / rw - ext4 /dev/sda3 rw\n"
                   "40 22 0:45 / /data rw shared:5 - btrfs /dev/sda3 rw\n");

  EXPECT_EQ(Json(LinuxMedium(fs.Target("/secure/a.bin"))),
            Json(SsdBelow({"/dev/dm-0 over /dev/sda3", "partition /dev/sda3 of /dev/sda"}, "ext4")));
  // The layers are listed from the file downwards, one entry for each step: first the partition in
  // the image, then the loop device with its file, then the partition that holds this file.
  EXPECT_EQ(Json(LinuxMedium(fs.Target("/mnt/img/a.bin"))),
            Json(SsdBelow({"partition /dev/loop0p1 of /dev/loop0",
                           "loop device /dev/loop0, backing file /home/user/disk.img",
                           "partition /dev/sda3 of /dev/sda"},
                          "ext4")));
  EXPECT_EQ(Json(LinuxMedium(fs.Target("/data/a.bin"))),
            Json(SsdBelow({"file system 0:45 mounted from /dev/sda3",
                           "partition /dev/sda3 of /dev/sda"},
                          "btrfs")));
}

TEST(LinuxMedium, UnknownWhereTheChainEnds) {
  FakeOs fs(os::Platform::Linux);
  PlantSsd(fs);
  fs.SetMountTable("30 22 0:27 / /dev/shm rw - tmpfs tmpfs rw\n"
                   "31 22 0:47 / /mnt/fuse rw,nosuid - fuse.evil /dev/sda rw,user_id=1000\n");
  fs.Mount("/dev/shm", 0x1B, kMagicTmpfs);
  fs.AddFile("/dev/shm/x.img", "image");
  // loop1 backed by a file on tmpfs; loop2 by a deleted file; loop3 by a file
  // on the very file system it holds.
  fs.AddSysBlock("/sys/devices/virtual/block/loop1", 0x701,
                 {{"queue/rotational", "0\n"}, {"loop/backing_file", "/dev/shm/x.img\n"}});
  fs.AddSysBlock("/sys/devices/virtual/block/loop2", 0x702,
                 {{"loop/backing_file", "/home/user/gone.img (deleted)\n"}});
  // The backing file lies on the mount of this same device, made after the loop over the cases, so
  // each step down leads back to 7:3.
  fs.AddSysBlock("/sys/devices/virtual/block/loop3", 0x703,
                 {{"loop/backing_file", "/mnt/l3/self.img\n"}});
  fs.AddSysBlock("/sys/devices/virtual/block/loop4", 0x704, {{"queue/rotational", "0\n"}});
  // md0 (9:0) over two partitions.
  fs.AddSysBlock("/sys/devices/virtual/block/md0", 0x900,
                 {{"slaves/sda3/dev", "8:3\n"}, {"slaves/sdb1/dev", "8:17\n"}});
  // Where the chain breaks, the layers found so far stay in the result, and the reason goes into
  // Unknown while Device stays empty. For loop1 this means one loop layer and then the message
  // about tmpfs.
  const struct {
    std::string mount;
    std::uint64_t dev;
    std::vector<std::string> via;
    std::string unknown;
  } cases[] = {
      {"/mnt/l1", 0x701, {"loop device /dev/loop1, backing file /dev/shm/x.img"},
       "the file system 0:27 has no block device (mounted from tmpfs)"},
      {"/mnt/l2", 0x702, {"loop device /dev/loop2, backing file /home/user/gone.img (deleted)"},
       "the backing file /home/user/gone.img (deleted) of /dev/loop2 cannot be found"},
      {"/mnt/l4", 0x704, {}, "the loop device /dev/loop4 names no backing file"},
      {"/mnt/md", 0x900, {}, "/dev/md0 spans 2 devices: /dev/sda3, /dev/sdb1"},
      {"/mnt/nosys", 0x820, {}, "block device 8:32 is not in /sys/dev/block"},
      {"/mnt/anon", 0x2E, {}, "the file system 0:46 is not in the mount table"},
      // A FUSE daemon names what it likes as its source.
      {"/mnt/fuse", 0x2F, {},
       "the file system 0:47 (fuse.evil) names /dev/sda, which is not taken as its medium"},
  };
  for (const auto& c : cases) {
    // All mounts here report ext4 as their type, the FUSE one too. The "fuse.evil" in the expected
    // text can thus only come from the mount table.
    fs.Mount(c.mount, c.dev, kMagicExt4);
    fs.AddFile(c.mount + "/a.bin", "abc");
    Medium want = Want("", c.via, "ext4");
    want.Unknown = c.unknown;
    const Medium got = LinuxMedium(fs.Target(c.mount + "/a.bin"));
    EXPECT_EQ(Json(got), Json(want)) << c.mount;
    EXPECT_EQ(MediumWarning(got), "") << c.mount;
  }
  fs.Mount("/mnt/l3", 0x703, kMagicExt4);
  fs.AddFile("/mnt/l3/self.img", "image");
  // A limit on the depth ends the circle. Without one, this lookup would never return. The disk
  // names met on the way are not reported either.
  const Medium loop = LinuxMedium(fs.Target("/mnt/l3/self.img"));
  EXPECT_EQ(loop.Unknown, "more than 8 layers of devices");
  EXPECT_EQ(loop.Device, "");
}

// Whoever mounts a file system with an anonymous device names its source.
// Only btrfs is mounted by the kernel from the device it names; an overlay,
// 9p, NFS or tmpfs whose source reads like a disk of this machine is not on
// that disk, so its medium stays unknown and no warning names the disk.
TEST(LinuxMedium, OnlyBtrfsIsTakenAtItsWordForItsSource) {
  FakeOs fs(os::Platform::Linux);
  PlantSsd(fs);
  fs.SetMountTable("22 1 8:3 / / rw - ext4 /dev/sda3 rw\n"
                   "40 22 0:48 / /mnt/btrfs rw - btrfs /dev/sda3 rw\n"
                   "41 22 0:49 / /mnt/overlay rw - overlay /dev/sda3 rw,lowerdir=/l,upperdir=/u\n"
                   "42 22 0:50 / /mnt/9p rw - 9p /dev/sda rw,trans=virtio\n"
                   "43 22 0:51 / /mnt/nfs rw - nfs /dev/sda3 rw,addr=10.0.0.1\n"
                   "44 22 0:52 / /mnt/tmpfs rw - tmpfs /dev/sda rw\n");
  const struct {
    const char* mount;
    std::uint64_t dev;
    const char* device;   // the medium reported
    const char* unknown;  // or why there is none
  } cases[] = {
      {"/mnt/btrfs", 0x30, "/dev/sda", ""},
      {"/mnt/overlay", 0x31, "",
       "the file system 0:49 (overlay) names /dev/sda3, which is not taken as its medium"},
      {"/mnt/9p", 0x32, "", "the file system 0:50 (9p) names /dev/sda, which is not taken as its medium"},
      {"/mnt/nfs", 0x33, "",
       "the file system 0:51 (nfs) names /dev/sda3, which is not taken as its medium"},
      {"/mnt/tmpfs", 0x34, "",
       "the file system 0:52 (tmpfs) names /dev/sda, which is not taken as its medium"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mount);
    // The magic number is the same for all rows, so what decides whether the source is believed is
    // the type in the mount table, not what the file system says of itself.
    fs.Mount(c.mount, c.dev, kMagicExt4);
    fs.AddFile(std::string(c.mount) + "/a.bin", "abc");
    const Medium got = LinuxMedium(fs.Target(std::string(c.mount) + "/a.bin"));
    EXPECT_EQ(got.Device, c.device);
    EXPECT_EQ(got.Unknown, c.unknown);
    EXPECT_EQ(MediumWarning(got), *c.device == '\0' ? "" : kSsdWarning);
  }
}

// A wipe's report carries the medium, the tool, the method and the note,
// and the warning for a solid-state device; the summary is what it was.
TEST(LinuxMedium, TheWipeReportCarriesItAll) {
  FakeOs fs(os::Platform::Linux);
  PlantSsd(fs);
  fs.AddFile("/home/user/a.bin", std::string(5000, 'a'));
  // The report carries a digest of the running program, so the machine needs a file to stand for
  // it. The digest expected below is taken from these same bytes.
  fs.AddFile("/usr/bin/wipewright", "the program's bytes");
  fs.SetProgramFile("/usr/bin/wipewright");
  WipeOptions o;
  o.Target = "/home/user/a.bin";
  o.Mode = "zero";
  o.Passes = 2;
  o.Yes = true;
  o.DeleteAfter = true;
  o.ReportDir = "/home/user/r";
  o.Note = "INC-4711";
  WipeOutcome out;
  Error e = WipeFile(o, &out);
  ASSERT_TRUE(e.ok()) << e.message();
  const WipeReport& r = out.Report;
  EXPECT_EQ(Json(r.Medium), Json(SsdBelow({"partition /dev/sda3 of /dev/sda"}, "ext4")));
  // The exact list shows that the medium's warning comes after the two general ones and is there
  // only once.
  EXPECT_EQ(r.Warnings, (std::vector<std::string>{kWarn1, kWarn2, kSsdWarning}));
  EXPECT_EQ(r.Tool.Name, "Wipewright");
  EXPECT_EQ(r.Tool.Platform, "linux");
  std::uint8_t d[32];
  const std::string program = "the program's bytes";
  ASSERT_TRUE(os::Sys().Sha256(program.data(), program.size(), d).ok());
  EXPECT_EQ(r.Tool.Sha256, text::Hex(d, sizeof d));
  EXPECT_EQ(r.Method.Description, "overwrite, file scope (logical)");
  EXPECT_EQ(r.Method.Mode, "zero");
  EXPECT_EQ(r.Method.Passes, 2);
  EXPECT_EQ(r.Method.Verification, "sample");
  EXPECT_EQ(r.Note, "INC-4711");
  const std::string saved = fs.Contents(out.ReportPath);
  EXPECT_NE(saved.find("\n  \"note\": \"INC-4711\",\n  \"schema_version\": 1\n}"), std::string::npos)
      << saved;
  // Clear and Purge are the names of sanitization levels. The report says what was done and must
  // not claim such a level anywhere in its text.
  EXPECT_EQ(saved.find("Clear"), std::string::npos);
  EXPECT_EQ(saved.find("Purge"), std::string::npos);
}

// --- Windows.

const std::string kVolC = "\\\\.\\C:";

TEST(WindowsMedium, FromTheVolumesStorageQueries) {
  FakeOs fs;
  fs.AddFile("C:\\data\\a.bin", "abc");
  // The three answers are separate queries on the volume. The descriptor gives the names, the bus
  // (type 11 is sata) and the removable flag; the seek penalty gives Rotational, and the last one
  // gives Trim.
  fs.SetStorageProperty(kVolC, os::kStorageDeviceProperty,
                        FakeOs::StorageDeviceDescriptor("", "Samsung SSD 870 EVO 1TB", "SVT02B6Q",
                                                        "S6PTNZ0R", 11, false));
  fs.SetStorageProperty(kVolC, os::kStorageDeviceSeekPenaltyProperty, FakeOs::DescriptorFlag(false));
  fs.SetStorageProperty(kVolC, os::kStorageDeviceTrimProperty, FakeOs::DescriptorFlag(true));
  InspectResult r;
  ASSERT_TRUE(InspectFile("C:\\data\\a.bin", false, &r).ok());
  Medium want = Want(kVolC, {}, "NTFS");
  want.Model = "Samsung SSD 870 EVO 1TB";
  want.Serial = "S6PTNZ0R";
  want.Firmware = "SVT02B6Q";
  want.Bus = "sata";
  want.Rotational = false;
  want.Trim = true;
  want.Removable = false;
  EXPECT_EQ(Json(r.Medium), Json(want));
  EXPECT_EQ(r.Warnings.back(),
            "The file lies on \\\\.\\C:, a solid-state device: its controller writes new data to "
            "other cells than the ones it replaces, so overwrites of a file on it may land on other "
            "cells, and the old cells may keep the data until the device erases them.");
  // One handle serves all the queries and is closed again. It is the kind meant for queries, so an
  // inspection does not open the volume for raw access.
  EXPECT_EQ(fs.LogOf("OpenVolumeForQuery "), std::vector<std::string>{"OpenVolumeForQuery " + kVolC});
  EXPECT_EQ(fs.OpenHandles(), 0);
  EXPECT_EQ(fs.Calls(Op::OpenRawVolume), 0);

  // A spinning disk: no warning.
  fs.SetStorageProperty(kVolC, os::kStorageDeviceSeekPenaltyProperty, FakeOs::DescriptorFlag(true));
  ASSERT_TRUE(InspectFile("C:\\data\\a.bin", false, &r).ok());
  EXPECT_EQ(r.Medium.Rotational, true);
  for (const std::string& w : r.Warnings) EXPECT_EQ(w.find("solid-state"), std::string::npos) << w;
}

TEST(WindowsMedium, WhatIsNotAnsweredIsLeftOut) {
  FakeOs fs;
  fs.AddFile("C:\\data\\a.bin", "abc");
  fs.AddFile("D:\\real\\b.bin", "abc");
  fs.AddJunction("C:\\j", "D:\\real");
  fs.AddFile("\\\\host\\share\\c.bin", "abc");
  // Nothing answers on C:.
  Medium got = WindowsMedium(fs.Target("C:\\data\\a.bin"));
  Medium want = Want("", {}, "NTFS");
  // The file system is known without any storage query, so it is reported even though the device
  // is not. The system's own error goes into the reason.
  want.Unknown = "the volume " + kVolC + " answers no storage query: " +
                 SysError(os::kErrInvalidFunction).message();
  EXPECT_EQ(Json(got), Json(want));
  // Only the descriptor on D:, reached through a junction on C:.
  fs.SetStorageProperty("\\\\.\\D:", os::kStorageDeviceProperty,
                        FakeOs::StorageDeviceDescriptor("", "Virtual Disk", "", "", 14, false));
  // The path begins with C:, but the junction leads to D:, so the volume asked must be that of the
  // file really reached. Seek penalty and trim have no answer there and stay unset, not "no".
  InspectResult r;
  ASSERT_TRUE(InspectFile("C:\\j\\b.bin", false, &r).ok());
  want = Want("\\\\.\\D:", {}, "NTFS");
  want.Model = "Virtual Disk";
  want.Bus = "virtual";
  want.Removable = false;
  EXPECT_EQ(Json(r.Medium), Json(want));
  // A share has no local volume; a volume that cannot be opened says why.
  EXPECT_EQ(WindowsMedium(fs.Target("\\\\host\\share\\c.bin")).Unknown,
            "the file is not on a local volume");
  fs.Fail(Op::OpenVolumeForQuery, 0, SysError(os::kErrAccessDenied));
  // An open that fails and a query that fails get different words: "cannot be asked" here,
  // "answers no storage query" above.
  EXPECT_EQ(WindowsMedium(fs.Target("C:\\data\\a.bin")).Unknown,
            "the volume " + kVolC + " cannot be asked: " + SysError(os::kErrAccessDenied).message());
  EXPECT_EQ(fs.OpenHandles(), 0);
}

}  // namespace
}  // namespace ww
