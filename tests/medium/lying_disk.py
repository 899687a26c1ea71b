#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# A disk that lies, for the ground truth on media that lie: a FUSE file system
# that serves one image file as "disk" (to be attached to a loop device) and a
# control file "ctl". Every read and write goes through this daemon (direct_io:
# no page cache of the FUSE file in between), so what it stores is what the
# medium keeps.
#
#   /usr/bin/python3 lying_disk.py BACKING MOUNTPOINT
#
# BACKING is the image (its size must be a multiple of 4 KiB); it holds what
# the medium stored. It serves in the foreground until unmounted.
#
# Writing one line to MOUNTPOINT/ctl changes how the disk behaves from the
# next request on (a bad line fails the write with EINVAL):
#   honest           store every write (the start)
#   drop-all         acknowledge every write and flush, store nothing
#   drop OFFSET LEN  store every write except the bytes in [OFFSET, OFFSET+LEN)
#   volatile         writes go to a cache that reads see; only a flush
#                    (fsync of the disk, which is what a loop device sends
#                    for a flush) moves the cache to the store
#   snapshot PATH    copy what the store holds now (never the cache) to PATH,
#                    as a power cut would leave it
# Reading MOUNTPOINT/ctl gives one line of counters:
#   mode=M writes=N write_bytes=N dropped_bytes=N cached_bytes=N flushes=N committed_bytes=N
#
# Requests are served one at a time (single-threaded), so a snapshot is taken
# between two requests, never in the middle of one.
import errno
import os
import stat
import sys
import time
import warnings

sys.path.insert(0, "/usr/lib/python3/dist-packages")
warnings.simplefilter("ignore", DeprecationWarning)
from fusepy import FUSE, FuseOSError, Operations  # noqa: E402

PAGE = 4096


class LyingDisk(Operations):
    use_ns = True

    def __init__(self, backing):
        self.fd = os.open(backing, os.O_RDWR)
        self.size = os.fstat(self.fd).st_size
        if self.size % PAGE:
            raise SystemExit("lying_disk: the image size is not a multiple of 4 KiB")
        self.mode = "honest"
        self.drop = (0, 0)
        self.cache = {}  # page index -> bytearray(PAGE), the volatile cache
        self.counters = dict(writes=0, write_bytes=0, dropped_bytes=0, flushes=0, committed_bytes=0)
        self.started = time.time_ns()

    # --- the volatile cache --------------------------------------------

    def _page(self, index):
        page = self.cache.get(index)
        if page is None:
            page = bytearray(os.pread(self.fd, PAGE, index * PAGE))
            self.cache[index] = page
        return page

    def _commit(self):
        for index in sorted(self.cache):
            os.pwrite(self.fd, self.cache[index], index * PAGE)
            self.counters["committed_bytes"] += PAGE
        self.cache.clear()

    # --- the disk -------------------------------------------------------

    def _read_disk(self, size, offset):
        size = max(0, min(size, self.size - offset))
        data = bytearray(os.pread(self.fd, size, offset))
        if self.cache:
            end = offset + size
            for index in range(offset // PAGE, (end + PAGE - 1) // PAGE):
                page = self.cache.get(index)
                if page is None:
                    continue
                lo, hi = max(offset, index * PAGE), min(end, (index + 1) * PAGE)
                data[lo - offset:hi - offset] = page[lo - index * PAGE:hi - index * PAGE]
        return bytes(data)

    def _write_disk(self, data, offset):
        if offset + len(data) > self.size:
            raise FuseOSError(errno.ENOSPC)
        self.counters["writes"] += 1
        self.counters["write_bytes"] += len(data)
        end = offset + len(data)
        if self.mode == "honest":
            os.pwrite(self.fd, data, offset)
        elif self.mode == "drop-all":
            self.counters["dropped_bytes"] += len(data)
        elif self.mode == "drop":
            lo, hi = max(offset, self.drop[0]), min(end, self.drop[0] + self.drop[1])
            if lo >= hi:
                os.pwrite(self.fd, data, offset)
            else:
                self.counters["dropped_bytes"] += hi - lo
                if lo > offset:
                    os.pwrite(self.fd, data[:lo - offset], offset)
                if hi < end:
                    os.pwrite(self.fd, data[hi - offset:], hi)
        else:  # volatile
            view = memoryview(data)
            for index in range(offset // PAGE, (end + PAGE - 1) // PAGE):
                lo, hi = max(offset, index * PAGE), min(end, (index + 1) * PAGE)
                self._page(index)[lo - index * PAGE:hi - index * PAGE] = view[lo - offset:hi - offset]
        return len(data)

    # --- the control file ----------------------------------------------

    def _status(self):
        c = self.counters
        return ("mode=%s writes=%d write_bytes=%d dropped_bytes=%d cached_bytes=%d flushes=%d "
                "committed_bytes=%d\n" % (self.mode, c["writes"], c["write_bytes"], c["dropped_bytes"],
                                          len(self.cache) * PAGE, c["flushes"],
                                          c["committed_bytes"])).encode()

    def _command(self, line):
        words = line.split(None, 1)
        if not words:
            raise FuseOSError(errno.EINVAL)
        word, rest = words[0], (words[1] if len(words) > 1 else "")
        if word in ("honest", "drop-all", "volatile") and not rest:
            if self.mode == "volatile" and word != "volatile":
                self._commit()
            self.mode = word
        elif word == "drop":
            try:
                offset, length = (int(x) for x in rest.split())
            except ValueError:
                raise FuseOSError(errno.EINVAL)
            if offset < 0 or length <= 0 or offset + length > self.size:
                raise FuseOSError(errno.EINVAL)
            if self.mode == "volatile":
                self._commit()
            self.mode, self.drop = "drop", (offset, length)
        elif word == "snapshot" and rest:
            with open(rest, "wb") as out:
                at = 0
                while at < self.size:
                    block = os.pread(self.fd, min(8 << 20, self.size - at), at)
                    out.write(block)
                    at += len(block)
        else:
            raise FuseOSError(errno.EINVAL)

    # --- FUSE operations -----------------------------------------------

    def getattr(self, path, fh=None):
        t = self.started
        common = dict(st_uid=0, st_gid=0, st_atime=t, st_mtime=t, st_ctime=t)
        if path == "/":
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2, **common)
        if path == "/disk":
            return dict(st_mode=stat.S_IFREG | 0o600, st_nlink=1, st_size=self.size, **common)
        if path == "/ctl":
            return dict(st_mode=stat.S_IFREG | 0o600, st_nlink=1, st_size=0, **common)
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", "..", "disk", "ctl"]

    def open(self, path, flags):
        if path not in ("/disk", "/ctl"):
            raise FuseOSError(errno.ENOENT)
        return 0

    def truncate(self, path, length, fh=None):
        if path == "/ctl":
            return 0
        if length != self.size:
            raise FuseOSError(errno.EPERM)
        return 0

    def read(self, path, size, offset, fh):
        if path == "/ctl":
            return self._status()[offset:offset + size]
        return self._read_disk(size, offset)

    def write(self, path, data, offset, fh):
        if path == "/ctl":
            self._command(data.decode("utf-8", "strict").strip())
            return len(data)
        return self._write_disk(data, offset)

    def fsync(self, path, datasync, fh):
        if path == "/disk":
            self.counters["flushes"] += 1
            if self.mode == "volatile":
                self._commit()
        return 0

    def flush(self, path, fh):
        # A close of the file: not a cache flush.
        return 0

    def release(self, path, fh):
        return 0


def main():
    if len(sys.argv) != 3:
        print("usage: lying_disk.py BACKING MOUNTPOINT", file=sys.stderr)
        return 2
    disk = LyingDisk(sys.argv[1])
    # direct_io: every read and write reaches this daemon (the loop device's
    # own direct I/O then needs nothing below it to be honest).
    FUSE(disk, sys.argv[2], foreground=True, nothreads=True, direct_io=True, big_writes=True,
         max_write=131072, max_read=131072, fsname="lying_disk", subtype="lying_disk")
    return 0


if __name__ == "__main__":
    sys.exit(main())
