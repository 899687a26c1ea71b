#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Wipe throughput and memory, side by side with dd and shred, on one machine in one run.

Runs each command several times on one file of one size, interleaved (the order
rotates every round), and reports medians:
  dd if=/dev/zero ... bs=1M conv=notrunc,fsync          the disk's limit for this job
  shred -n1 -x                                          the common tool for the same job
  wipewright wipe --mode zero / random --delete=false   for each form measured:
    native   the Linux program, build/linux/wipewright
    wine     the Windows program under Wine, start-up included
  wipewright version                                    each form's start-up alone
  wipewright wipe --mode zero --verify=full             the read-back of every byte
  dd if=FILE of=/dev/null bs=1M iflag=direct            reading the file past the cache
  BASELINE wipe --mode zero                             with --baseline: a build without
                                                        the read-back, to price the sample
then the ratios against each form's targets and the peak memory of a wipe of a
16 MiB file and of the large file. Exits 1 when a target is missed.

The wipes run with the default read-back (--verify=sample). What the full
read-back adds is the time of the --verify=full wipe less that of the sample
one; its target is 1.1 times dd's direct read of the file. What the sample
adds is measured against --baseline, a program of the same form and commit
built without the read-back (docs/benchmark.md says how): the sample wipe
within 2% of it.

Targets. The Linux program: zero within 5% of dd, random within 5% of zero and
faster than shred. The Windows program under Wine keeps its own (10%), which
Wine's start-up and its single writing thread bound.

wipewright runs as a user runs it: the Linux program directly, and the Windows
one as `wine64 wipewright.exe ...` in a prefix of its own with one wineserver
kept alive for the whole benchmark (as a desktop session keeps one); the
project's shell wrapper for tests is left out of the timings. Before every
timed command the file is read whole (so each starts with it in the page
cache, whatever ran before) and the page cache is synced (so no command pays
for another's dirty data).

  tools/bench.py [--size BYTES] [--runs N] [--dir FOLDER] [--forms native,wine]
                 [--native PATH] [--exe PATH] [--prefix DIR] [--baseline PATH]

With --readback, the full read-back alone (the Linux program, needs strace):
each round times, from the direct open of the file to the close of its last
descriptor, (a) the read-back of a `--verify=full` zero wipe, (b) dd's direct
read right after a `--verify=sample` zero wipe, the state the read-back reads
the file in, and (c) dd's direct read of the settled file; the order rotates.
The rounds' ratios a/b and a/c, medians, against the read-back's target; and
the reading of (b)'s sample over the rest of its wipe, against the sample's.
The wipe's own time and its noise are out of these figures.

  tools/bench.py --readback [--size BYTES] [--runs N] [--dir FOLDER] [--native PATH]

With --tree, a folder run instead (the Linux program): a tree of 10,000 files
of 4 KiB in 100 folders, wiped with one zero pass by
  find DIR -type f -exec shred -n0 -z -u {} +     the common tool, one zero pass per file
  rm -rf DIR                                      the floor: no overwrite at all
  wipewright wipe --yes --recursive --mode zero --passes 1 DIR
each on a fresh tree (made and synced outside the timing), interleaved; then
the peak memory of a run over --tree-memory-files files (default 100,000).
Targets: at most half of shred's time; under 64 MiB for the large tree.

  tools/bench.py --tree [--runs N] [--dir FOLDER] [--native PATH]
                 [--tree-files N] [--tree-memory-files N]

With --tree-profile, where a folder run's time goes (the Linux program, needs
strace): --runs untraced runs over such a tree (wall and processor time), then
one traced with `strace -f -T`, its system calls and the time inside them
split by step per file: the walk, the file's checks, the mount table, the
guard's identity walk, the extent maps, the open and the write lease, the
write, the flush, the cache drop, the read-back, the renames, the unlink (with
the last close, which frees the file), the folders' removal, the records.
The traced times are inflated by the tracing; the split and the counts are
what the figures are for.

  tools/bench.py --tree-profile [--runs N] [--dir FOLDER] [--native PATH] [--tree-files N]

With --free-space, the free-space run (the Linux program, as root): an ext4
image of --fs-size bytes (default 1 GiB) in --dir, on the machine's disk,
attached to a loop device and mounted below the benchmark's own folder, and
on it, interleaved:
  dd if=/dev/zero of=F bs=1M conv=fsync      until the file system is full
  wipewright wipe --yes --free-space --mode zero / random
The fill phase alone is timed (strace: from the fill folder's mkdir to the
first read-back open), and its rate (first pass's bytes per second) is held
against dd's (bytes per second until full): zero within 5% of dd, random
within 5% of zero. Then the peak memory of a run on a 256 MiB and on a
4 GiB image: flat, at most 16 MiB. Every image is unmounted, detached and
removed on every way out.

  tools/bench.py --free-space [--runs N] [--dir FOLDER] [--native PATH] [--fs-size BYTES]
"""
import argparse
import datetime
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PREFIX_TOOL = os.path.join(ROOT, "tools", "wine-prefix.sh")
WINE = "/usr/lib/wine/wine64"
GNU_TIME = "/usr/bin/time"
SMALL = 16 << 20
MEMORY_SLACK_KIB = 2048
# The read-back: all of it at most 1.1 times dd's direct read of the file;
# the sample at most 2% on top of a wipe without it.
FULL_VERIFY_LIMIT = 1.10
SAMPLE_VERIFY_LIMIT = 1.02

# Per form: (ratio, limit). A ratio is the median of its first command over
# the median of its second.
TARGETS = {
    "native": (
        (("native-zero", "dd"), 1.05),
        (("native-random", "native-zero"), 1.05),
        (("native-random", "shred"), 1.00),
    ),
    "wine": (
        (("wine-zero", "dd"), 1.10),
        (("wine-random", "wine-zero"), 1.10),
        (("wine-random", "shred"), 1.10),
    ),
}


def prime(path):
    """Reads a file whole, so every command starts with it in the page cache.

    shred writes with O_DIRECT and leaves the file out of the cache; whatever
    ran next would pay for fresh pages (dearly in a virtual machine that hands
    freed memory back to its host), a cost that belongs to no command.
    """
    with open(path, "rb", buffering=0) as f:
        while f.read(8 << 20):
            pass


def run(cmd, env=None):
    """Runs a command; returns (seconds, stdout)."""
    os.sync()
    # Output goes to files, not pipes: nothing can stall on a full pipe while
    # this process waits for the child.
    with tempfile.TemporaryFile() as out_f, tempfile.TemporaryFile() as err_f:
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, stdout=out_f, stderr=err_f, env=env)
        _, status, _ = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        out_f.seek(0)
        err_f.seek(0)
        out = out_f.read().decode(errors="replace")
        err = err_f.read().decode(errors="replace")
    code = proc.returncode
    if code != 0:
        sys.exit(f"command failed ({code}): {' '.join(cmd)}\n{out}{err}")
    return elapsed, out


def peak_kib(cmd, env):
    """The peak resident memory of a command, in KiB, or None without GNU time.

    Not from wait4 here: a child forked from this Python process starts with
    its resident set, and the kernel keeps that high-water mark across exec,
    so every command would seem to need what Python does. GNU time is a small
    process of its own. wine64 execs its preloader and runs the program in
    that same process, so for Wine too this is the program's peak.
    """
    if not os.path.exists(GNU_TIME):
        return None
    with tempfile.NamedTemporaryFile(mode="r") as f:
        run([GNU_TIME, "-f", "%M", "-o", f.name] + cmd, env)
        return int(f.read().split()[-1])


def make_file(path, size):
    with open(path, "wb") as f:
        chunk = os.urandom(1 << 20)
        left = size
        while left > 0:
            n = min(left, len(chunk))
            f.write(chunk[:n])
            left -= n
        f.flush()
        os.fsync(f.fileno())


def first_line(path, prefix):
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(prefix):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return None


def disk_of(folder):
    """The file system and device that hold the folder, as df names them."""
    try:
        out = subprocess.run(["df", "-hT", folder], capture_output=True, text=True).stdout
        fields = out.splitlines()[1].split()
        device, fstype, size = fields[0], fields[1], fields[2]
    except (OSError, IndexError):
        return "unknown disk"
    # The block device's rotational flag tells a spinning disk from an SSD.
    name = os.path.basename(os.path.realpath(device))
    kind = ""
    rot = f"/sys/class/block/{name}/queue/rotational"
    if os.path.exists(rot):
        with open(rot) as f:
            kind = ", rotational" if f.read().strip() == "1" else ", non-rotational"
    return f"{device} ({fstype}, {size}{kind})"


def machine(folder):
    cpu = first_line("/proc/cpuinfo", "model name") or platform.processor() or "unknown CPU"
    mem = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    return (f"{cpu}, {os.cpu_count()} cores, {mem:.0f} GiB memory, Linux {platform.release()}, "
            f"disk {disk_of(folder)}")


def wine_version():
    try:
        return subprocess.run([WINE, "--version"], capture_output=True, text=True).stdout.strip()
    except OSError:
        return "unknown Wine"


TREE_SHRED_RATIO = 0.5
TREE_MEMORY_KIB = 64 * 1024


def make_tree(top, files, folders=100, size=4096):
    """`files` files of `size` random bytes spread over `folders` folders, synced."""
    for i in range(files):
        d = os.path.join(top, f"d{i % folders:03d}")
        if i < folders:
            os.makedirs(d)
        with open(os.path.join(d, f"f{i:06d}.bin"), "wb") as f:
            f.write(os.urandom(size))
    os.sync()


def tree_bench(args):
    if not os.path.exists(args.native):
        sys.exit(f"{args.native} is missing: build it first "
                 "(cmake --preset linux && cmake --build --preset linux)")
    for tool in ("find", "shred", "rm"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing")
    os.makedirs(args.dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="bench-tree-", dir=args.dir)
    load_before = os.getloadavg()
    try:
        count = [0]

        def fresh():
            count[0] += 1
            top = os.path.join(work, f"tree-{count[0]}")
            make_tree(top, args.tree_files)
            return top

        def wipe(top):
            return [args.native, "wipe", "--yes", "--recursive", "--mode", "zero", "--passes",
                    "1", "--report-dir", os.path.join(work, f"reports-{count[0]}"), top]

        commands = {
            "shred": lambda top: ["find", top, "-type", "f", "-exec", "shred", "-n0", "-z", "-u",
                                  "{}", "+"],
            "rm -rf": lambda top: ["rm", "-rf", top],
            "wipewright": wipe,
        }
        names = list(commands)
        times = {name: [] for name in names}
        for r in range(args.runs):
            for name in names[r % len(names):] + names[:r % len(names)]:
                top = fresh()
                secs, out = run(commands[name](top))
                if name == "wipewright" and (
                        "status: completed" not in out or
                        f"files: {args.tree_files} wiped, 0 skipped, 0 failed" not in out):
                    sys.exit(f"the folder run did not complete:\n{out}")
                shutil.rmtree(top, ignore_errors=True)
                times[name].append(secs)
        load_after = os.getloadavg()
        top = os.path.join(work, "memory")
        make_tree(top, args.tree_memory_files, folders=max(100, args.tree_memory_files // 100))
        peak = peak_kib(wipe(top), None)
        med = {name: statistics.median(v) for name, v in times.items()}

        print(f"date: {datetime.date.today().isoformat()}")
        print(f"machine: {machine(args.dir)}")
        print(f"load average (1 min) before {load_before[0]:.2f}, after {load_after[0]:.2f}")
        print(f"tree: {args.tree_files} files of 4 KiB in 100 folders in {args.dir}; "
              f"{args.runs} runs each; median (min-max)")
        for name in names:
            print(f"  {name:<12} {med[name]:7.3f} s ({min(times[name]):.3f}-{max(times[name]):.3f})"
                  f"  {args.tree_files / med[name]:8.0f} files/s")
        ratio = med["wipewright"] / med["shred"]
        ok = ratio <= TREE_SHRED_RATIO
        print(f"  wipewright / shred {ratio:5.2f}  (target <= {TREE_SHRED_RATIO:.2f}) "
              f"{'ok' if ok else 'MISSED'}; wipewright / rm -rf "
              f"{med['wipewright'] / med['rm -rf']:6.1f}")
        if peak is None:
            print(f"peak memory: not measured ({GNU_TIME} is missing)")
        else:
            good = peak < TREE_MEMORY_KIB
            ok &= good
            print(f"peak memory of a run over {args.tree_memory_files} files: {peak} KiB "
                  f"(target < {TREE_MEMORY_KIB}) {'ok' if good else 'MISSED'}")
        return 0 if ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


# The steps of a folder run, as the profile (--tree-profile) splits its
# system calls; the order is a file's own.
PROFILE_STEPS = (
    ("walk", "the walk: entries opened in their folder, identified, listed"),
    ("binding", "the file's checks: opened by path, bound to the entry, mount, attributes"),
    ("mounts", "the mount table, read whole"),
    ("guard", "the guard's identity walk: protected folders and the folders above"),
    ("map", "the extent maps before and after (open, FIEMAP, close)"),
    ("open", "open for writing, the write lease, size and ranges, the checks at the end"),
    ("write", "the write"),
    ("flush", "the flush (fdatasync)"),
    ("drop", "the cache drop"),
    ("readback", "the read-back: direct open, alignment, pick, read"),
    ("rename", "the renames: the folder opened by path, names checked, three renames"),
    ("unlink", "the unlink, and the last close that frees the file"),
    ("folders", "the folders: renames and removal"),
    ("records", "the journal and the report"),
    ("other", "start-up and the rest"),
)

_CALL = re.compile(r"^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\w+).*<([\d.]+)>$")


def classify_trace(lines, top):
    """Sums the traced system calls of a folder run over `top` by step: a
    descriptor keeps the step of the open that made it, and every call on it
    counts there. Returns {step: [calls, seconds]}."""
    steps = {name: [0, 0.0] for name, _ in PROFILE_STEPS}
    fds = {}          # descriptor -> step
    entries = set()   # the walk's descriptors of regular files
    folders = set()   # the walk's descriptors of folders
    freeing = False   # a file was unlinked; its entry's close frees it
    emptied = False   # a folder was removed; its last close frees it
    top = top.rstrip("/") + "/"

    def fd_of(text):
        m = re.match(r"\s*(-?\d+)", text)
        return int(m.group(1)) if m else None

    def proc_fd(args):
        m = re.match(r'"/proc/self/fd/(\d+)"', args)
        return int(m.group(1)) if m else None

    for line in lines:
        m = _CALL.match(line.strip())
        if not m:
            continue
        name, args, ret, secs = m.group(1), m.group(2), m.group(3), float(m.group(4))
        got = int(ret) if re.fullmatch(r"-?\d+", ret) else -1
        step = "other"
        if name == "openat":
            path = args.split('"')[1] if '"' in args else ""
            if path == "/proc/self/mountinfo":
                step = "mounts"
            elif path.startswith(top) and path.endswith(".bin"):
                step = ("binding" if "O_PATH" in args else "readback" if "O_DIRECT" in args
                        else "open" if "O_RDWR" in args else "map")
            elif path.startswith(top) and "O_DIRECTORY" in args:
                step = "rename"
            elif "O_PATH" in args:
                step = "guard"
            elif "O_CREAT" in args:
                step = "records"
            if got >= 0:
                fds[got] = step
        elif name == "openat2":
            step = "walk"
            if got >= 0:
                fds[got] = step
                if '.bin"' in args:
                    entries.add(got)
                elif "O_DIRECTORY" in args:
                    folders.add(got)
        elif name == "close":
            fd = fd_of(args)
            step = fds.pop(fd, "other")
            if fd in entries:
                entries.discard(fd)
                if freeing:
                    step, freeing = "unlink", False
            if fd in folders:
                folders.discard(fd)
                if emptied:
                    step, emptied = "folders", False
        elif name == "unlinkat":
            step = "folders" if "AT_REMOVEDIR" in args else "unlink"
            freeing = freeing or step == "unlink"
            emptied = emptied or step == "folders"
        elif name == "renameat2":
            step = "rename" if fds.get(fd_of(args)) == "rename" else "folders"
        elif name in ("readlink", "listxattr"):
            step = fds.get(proc_fd(args), "other")
        elif name == "fdatasync":
            step = "flush"
        elif name == "fadvise64":
            step = "drop"
        elif name == "write":
            step = fds.get(fd_of(args), "other")
            step = {"open": "write"}.get(step, step)
        elif name == "getrandom":
            step = "readback" if ", 8, 0" in args else "other"
        elif name == "fcntl":
            fd = fd_of(args)
            step = fds.get(fd, "other")
            if "F_DUPFD" in args and got >= 0:
                fds[got] = step
                if fd in entries:
                    entries.add(got)
        elif args.startswith("AT_FDCWD"):
            step = "other"
        else:
            step = fds.get(fd_of(args), "other")
        steps[step][0] += 1
        steps[step][1] += secs
    return steps


def tree_profile(args):
    """One folder run traced (strace -f -T): its system calls and the time
    spent in them, split by step, per file; and the run untraced beside it,
    wall and processor time."""
    for tool in ("strace",):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing")
    if not os.path.exists(args.native):
        sys.exit(f"{args.native} is missing: build it first "
                 "(cmake --preset linux && cmake --build --preset linux)")
    os.makedirs(args.dir, exist_ok=True)
    work = os.path.realpath(tempfile.mkdtemp(prefix="bench-profile-", dir=args.dir))
    try:
        def wipe(top, n):
            return [args.native, "wipe", "--yes", "--recursive", "--mode", "zero", "--passes",
                    "1", "--report-dir", os.path.join(work, f"reports-{n}"), top]
        load_before = os.getloadavg()
        untraced = []
        for r in range(args.runs):
            top = os.path.join(work, f"plain-{r}")
            make_tree(top, args.tree_files)
            before = os.times()
            secs, _ = run(wipe(top, r))
            after = os.times()
            untraced.append((secs, after.children_user - before.children_user,
                             after.children_system - before.children_system))
        top = os.path.join(work, "traced")
        make_tree(top, args.tree_files)
        log = os.path.join(work, "trace")
        traced, out = run(["strace", "-f", "-qq", "-T", "-o", log] + wipe(top, "traced"))
        if f"files: {args.tree_files} wiped, 0 skipped, 0 failed" not in out:
            sys.exit(f"the folder run did not complete:\n{out}")
        with open(log) as f:
            steps = classify_trace(f, top)
        load_after = os.getloadavg()
        n = args.tree_files
        print(f"date: {datetime.date.today().isoformat()}")
        print(f"machine: {machine(args.dir)}")
        print(f"load average (1 min) before {load_before[0]:.2f}, after {load_after[0]:.2f}")
        print(f"tree: {n} files of 4 KiB in 100 folders in {args.dir}")
        for secs, user, system in untraced:
            print(f"untraced run: {secs:.3f} s wall, {user:.3f} s user, {system:.3f} s system "
                  f"({1e6 * secs / n:.0f} us wall a file)")
        total_calls = sum(c for c, _ in steps.values())
        total_secs = sum(s for _, s in steps.values())
        print(f"traced run: {traced:.3f} s wall; {total_calls} calls, {total_secs:.3f} s inside them")
        print(f"  {'step':<9} {'calls/file':>10} {'us/file':>9} {'share':>6}  what")
        for name, what in PROFILE_STEPS:
            calls, secs = steps[name]
            print(f"  {name:<9} {calls / n:10.2f} {1e6 * secs / n:9.1f} "
                  f"{100 * secs / total_secs if total_secs else 0:5.1f}%  {what}")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


FREE_DD_RATIO = 1 / 0.95
FREE_MEMORY_KIB = 16 * 1024


class Image:
    """An ext4 image of its own, attached and mounted; undone by close()."""

    def __init__(self, work, name, size):
        self.path = os.path.join(work, name + ".img")
        self.mnt = os.path.join(work, name)
        self.loop = None
        self.mounted = False
        try:
            with open(self.path, "wb") as f:
                f.truncate(size)
            subprocess.run(["mkfs.ext4", "-q", "-F", self.path], check=True)
            self.loop = subprocess.run(["losetup", "--find", "--show", self.path], check=True,
                                       capture_output=True, text=True).stdout.strip()
            os.makedirs(self.mnt)
            subprocess.run(["mount", self.loop, self.mnt], check=True)
            self.mounted = True
        except BaseException:
            # Half made: whatever was attached or mounted goes again.
            self.close()
            raise

    def close(self):
        if self.mounted:
            subprocess.run(["umount", self.mnt])
            self.mounted = False
        if self.loop:
            subprocess.run(["losetup", "-d", self.loop])
            self.loop = None
        if os.path.exists(self.path):
            os.remove(self.path)


def dd_until_full(mnt):
    """dd of zeros until the file system is full; (seconds, bytes)."""
    target = os.path.join(mnt, "dd-fill")
    os.sync()
    start = time.perf_counter()
    subprocess.run(["dd", "if=/dev/zero", f"of={target}", "bs=1M", "conv=fsync"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    size = os.path.getsize(target)
    os.remove(target)
    os.sync()
    return elapsed, size


def timed_fill(native, mnt, mode, reports):
    """One free-space run; (fill seconds, first pass bytes), the fill timed by strace."""
    with tempfile.NamedTemporaryFile(mode="r", suffix=".strace") as log:
        run(["strace", "-f", "--seccomp-bpf", "-ttt", "-e", "trace=mkdir,openat", "-o", log.name,
             native, "wipe", "--yes", "--free-space", "--mode", mode, "--report-dir", reports, mnt])
        began = ended = None
        for line in log.read().splitlines():
            fields = line.split()
            if len(fields) < 3:
                continue
            if began is None and "mkdir(" in line and ".wipewright-free-" in line:
                began = float(fields[1])
            elif began is not None and "O_DIRECT" in line and "/fill-" in line:
                ended = float(fields[1])
                break
    newest = max((os.path.join(reports, n) for n in os.listdir(reports)), key=os.path.getmtime)
    import json
    with open(newest) as f:
        report = json.load(f)
    if report["status"] not in ("completed", "partial") or began is None or ended is None:
        sys.exit(f"the free-space run did not go as timed: {report['status']}")
    return ended - began, report["free_space"]["bytes_per_pass"][0]


def free_space_bench(args):
    if os.geteuid() != 0:
        sys.exit("--free-space needs root: it attaches and mounts images of its own")
    for tool in ("dd", "strace", "mkfs.ext4", "losetup", "mount", "umount"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing")
    os.makedirs(args.dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="bench-free-", dir=args.dir)
    images = []
    load_before = os.getloadavg()
    try:
        img = Image(work, "fill", args.fs_size)
        images.append(img)
        reports = os.path.join(work, "reports")
        os.makedirs(reports)
        names = ["dd", "zero", "random"]
        rates = {n: [] for n in names}
        for r in range(args.runs):
            for name in names[r % 3:] + names[:r % 3]:
                if name == "dd":
                    secs, size = dd_until_full(img.mnt)
                else:
                    secs, size = timed_fill(args.native, img.mnt, name, reports)
                rates[name].append(size / secs)
        load_after = os.getloadavg()
        peaks = {}
        for label, size in (("256 MiB", 256 << 20), ("4 GiB", 4 << 30)):
            mem = Image(work, "mem-" + str(size >> 20), size)
            images.append(mem)
            peaks[label] = peak_kib([args.native, "wipe", "--yes", "--free-space", "--mode", "zero",
                                     "--report-dir", reports, mem.mnt], None)
            mem.close()
        med = {n: statistics.median(v) for n, v in rates.items()}
        print(f"date: {datetime.date.today().isoformat()}")
        print(f"machine: {machine(args.dir)}")
        print(f"load average (1 min) before {load_before[0]:.2f}, after {load_after[0]:.2f}")
        print(f"ext4 image of {args.fs_size >> 20} MiB in {args.dir}; {args.runs} runs each; "
              "median (min-max) MiB/s")
        for n in names:
            print(f"  {n:<8} {med[n] / 2**20:8.1f} ({min(rates[n]) / 2**20:.1f}-"
                  f"{max(rates[n]) / 2**20:.1f})")
        ok = verdict("dd / fill (zero)", med["dd"] / med["zero"], FREE_DD_RATIO)
        ok &= verdict("zero / fill (random)", med["zero"] / med["random"], FREE_DD_RATIO)
        for label, kib in peaks.items():
            if kib is None:
                print(f"peak memory: not measured ({GNU_TIME} is missing)")
                continue
            good = kib <= FREE_MEMORY_KIB
            ok &= good
            print(f"peak memory, {label} file system: {kib} KiB (target <= {FREE_MEMORY_KIB}) "
                  f"{'ok' if good else 'MISSED'}")
        return 0 if ok else 1
    finally:
        for i in images:
            i.close()
        shutil.rmtree(work, ignore_errors=True)


def verdict(label, ratio, limit, how="", after=""):
    """Prints one ratio against its target; returns whether it was met."""
    good = ratio <= limit
    print(f"  {label:<30} {ratio:5.2f}  ({how}target <= {limit:.2f}) "
          f"{'ok    ' if good else 'MISSED'}{after}")
    return good


def wipe_commands(work):
    """Makes wipe commands (kept files, --yes) for PROGRAM (an argument list),
    each with a report folder of its own under work: task names are per
    second, and a second run within it must not meet the first one's report."""
    runs = [0]

    def wipe(program, path, mode, verify=None):
        runs[0] += 1
        reports = os.path.join(work, f"reports-{runs[0]}")
        extra = [f"--verify={verify}"] if verify else []
        return program + ["wipe", "--yes", "--delete=false", "--mode", mode] + extra + [
            "--report-dir", reports, path]
    return wipe


def traced_read(cmd, path):
    """Runs a command under strace; returns the seconds from its direct open of
    path to the close of the last descriptor that reads it (dd moves its input
    to descriptor 0 first): the reading alone, without start-up or the wipe;
    and the whole command's seconds.

    Only opens, closes and dup2 stop the tracee (seccomp filter); the reads
    themselves run untraced, so the tracing costs both commands the same few
    stops."""
    with tempfile.NamedTemporaryFile(mode="r", suffix=".strace") as log:
        whole, _ = run(["strace", "-f", "--seccomp-bpf", "-qq", "-ttt", "-e",
                        "trace=openat,close,dup2", "-o", log.name] + cmd)
        start, fds = None, set()
        for line in log:
            parts = line.split(None, 2)
            if len(parts) < 3:
                continue
            stamp, call = float(parts[1]), parts[2].strip()
            if start is None:
                if (call.startswith(f'openat(AT_FDCWD, "{path}", ') and "O_DIRECT" in call
                        and call.rsplit("= ", 1)[-1].isdigit()):
                    start, fds = stamp, {int(call.rsplit("= ", 1)[-1])}
            elif call.startswith("dup2("):
                old, new = call[5:].split(")", 1)[0].split(", ")
                if int(old) in fds:
                    fds.add(int(new))
            elif call.startswith("close("):
                fds.discard(int(call[6:].split(")", 1)[0]))
                if not fds:
                    return stamp - start, whole
    sys.exit(f"no direct read of {path} found in the trace of {' '.join(cmd)}")


def readback_bench(args):
    """The full read-back timed on its own, against dd's direct read of the
    same file in the same state: right after a wipe, and settled."""
    for tool in ("dd", "strace"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing")
    if not os.path.exists(args.native):
        sys.exit(f"{args.native} is missing: build it first "
                 "(cmake --preset linux && cmake --build --preset linux)")
    os.makedirs(args.dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="bench-", dir=args.dir)
    try:
        big = os.path.join(os.path.realpath(work), "big.bin")
        make_file(big, args.size)
        make = wipe_commands(work)

        def wipe(verify):
            return make([args.native], big, "zero", verify)
        dd = ["dd", f"if={big}", "of=/dev/null", "bs=1M", "iflag=direct", "status=none"]

        sample_share = []

        def after_wipe():
            # The wipe before dd is the default one: its sample is timed too.
            prime(big)
            reading, whole = traced_read(wipe("sample"), big)
            sample_share.append(reading / (whole - reading))
            return traced_read(dd, big)[0]

        def settled():
            prime(big)
            return traced_read(dd, big)[0]

        def readback():
            prime(big)
            return traced_read(wipe("full"), big)[0]
        steps = {"read-back": readback, "dd after a wipe": after_wipe, "dd settled": settled}
        load_before = os.getloadavg()
        prime(big)
        run(wipe("full"))
        times = {name: [] for name in steps}
        names = list(steps)
        for r in range(args.runs):
            for name in names[r % 3:] + names[:r % 3]:
                times[name].append(steps[name]())
        load_after = os.getloadavg()
        print(f"date: {datetime.date.today().isoformat()}")
        print(f"machine: {machine(args.dir)}")
        print(f"load average (1 min) before {load_before[0]:.2f}, after {load_after[0]:.2f}")
        print(f"file: {args.size} bytes in {args.dir}; {args.runs} rounds; "
              "seconds from the direct open to the close; median (min-max)")
        for name in names:
            print(f"  {name:<16} {statistics.median(times[name]):7.3f} s "
                  f"({min(times[name]):.3f}-{max(times[name]):.3f})")
        print("all rounds (s): " + "; ".join(
            f"{name} " + " ".join(f"{t:.3f}" for t in times[name]) for name in names))
        ok = True
        for ref in names[1:]:
            ratios = [a / b for a, b in zip(times["read-back"], times[ref])]
            ok &= verdict(f"read-back / {ref}", statistics.median(ratios), FULL_VERIFY_LIMIT,
                          "median of the rounds' ratios; ")
        print("the sample's share (its reading over the rest of its wipe): " +
              " ".join(f"{x:.4f}" for x in sample_share))
        ok &= verdict("sample wipe / without it", 1 + statistics.median(sample_share),
                      SAMPLE_VERIFY_LIMIT, "median; ")
        return 0 if ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--size", type=int, default=1 << 30, help="file size in bytes (default 1 GiB)")
    ap.add_argument("--runs", type=int, default=5, help="runs per command (default 5)")
    ap.add_argument("--dir", default=os.path.join(ROOT, "build", "bench"),
                    help="folder for the test files (on the disk to measure)")
    ap.add_argument("--forms", default="native,wine",
                    help="which programs to time: native, wine or both (default both)")
    ap.add_argument("--native", default=os.path.join(ROOT, "build", "linux", "wipewright"),
                    help="the Linux program")
    ap.add_argument("--exe", default=os.path.join(ROOT, "build", "windows", "wipewright.exe"),
                    help="the Windows program")
    ap.add_argument("--prefix", default=os.path.join(ROOT, "build", "bench", "wineprefix"),
                    help="Wine prefix of the benchmark's own (its wineserver is stopped at the end)")
    ap.add_argument("--baseline", default="",
                    help="a Linux program without the read-back, to price --verify=sample")
    ap.add_argument("--readback", action="store_true",
                    help="time the full read-back on its own against dd (see above)")
    ap.add_argument("--tree", action="store_true",
                    help="time a folder run of the Linux program instead (see above)")
    ap.add_argument("--tree-profile", action="store_true",
                    help="split one traced folder run by step (see above)")
    ap.add_argument("--tree-files", type=int, default=10000,
                    help="files in the timed tree (default 10000)")
    ap.add_argument("--tree-memory-files", type=int, default=100000,
                    help="files in the tree whose peak memory is measured (default 100000)")
    ap.add_argument("--free-space", action="store_true",
                    help="time the free-space run against dd on an image of its own (see above)")
    ap.add_argument("--fs-size", type=int, default=1 << 30,
                    help="size of the free-space benchmark's image (default 1 GiB)")
    args = ap.parse_args()
    args.exe = os.path.abspath(args.exe)
    args.native = os.path.abspath(args.native)
    if args.tree_profile:
        if args.runs < 1 or args.tree_files < 100:
            sys.exit("--runs must be at least 1, the tree at least 100 files")
        return tree_profile(args)
    if args.free_space:
        if args.runs < 1 or args.fs_size < 64 << 20:
            sys.exit("--runs must be at least 1, --fs-size at least 64 MiB")
        return free_space_bench(args)
    if args.tree:
        if args.runs < 1 or args.tree_files < 100 or args.tree_memory_files < 100:
            sys.exit("--runs must be at least 1, the trees at least 100 files")
        return tree_bench(args)
    if args.readback:
        if args.runs < 1 or args.size < 1 << 20:
            sys.exit("--runs must be at least 1, --size at least 1 MiB")
        return readback_bench(args)
    forms = [f for f in args.forms.split(",") if f]

    if args.size < 1 << 20 or args.size % (1 << 20):
        sys.exit("--size must be a whole number of MiB (dd writes 1 MiB blocks)")
    if args.runs < 1:
        sys.exit("--runs must be at least 1")
    if not forms or any(f not in TARGETS for f in forms):
        sys.exit("--forms takes native, wine or both, comma-separated")
    if "native" in forms and not os.path.exists(args.native):
        sys.exit(f"{args.native} is missing: build it first "
                 "(cmake --preset linux && cmake --build --preset linux)")
    if "wine" in forms and not os.path.exists(args.exe):
        sys.exit(f"{args.exe} is missing: build it first "
                 "(cmake --preset windows && cmake --build --preset windows)")
    tools = ["dd", "shred"] + ([WINE] if "wine" in forms else [])
    for tool in tools:
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing")

    os.makedirs(args.dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="bench-", dir=args.dir)
    env = dict(os.environ)
    env.update(WINEPREFIX=os.path.abspath(args.prefix), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d", LANG="C.UTF-8")
    env.pop("LC_ALL", None)
    if "wine" in forms:
        subprocess.run([PREFIX_TOOL, "start"], env=env, check=True)
    load_before = os.getloadavg()
    try:
        big = os.path.join(work, "big.bin")
        small = os.path.join(work, "small.bin")
        make_file(big, args.size)
        make_file(small, SMALL)
        mib = args.size / 2**20
        program = {"native": [args.native], "wine": [WINE, args.exe]}

        if args.baseline:
            program["baseline"] = [os.path.abspath(args.baseline)]
        make = wipe_commands(work)

        def wipe(form, path, mode, verify=None):
            return make(program[form], path, mode, verify)

        commands = {
            "dd": lambda: ["dd", "if=/dev/zero", f"of={big}", "bs=1M",
                           f"count={args.size >> 20}", "conv=notrunc,fsync", "status=none"],
            "dd-read": lambda: ["dd", f"if={big}", "of=/dev/null", "bs=1M", "iflag=direct",
                                "status=none"],
            "shred": lambda: ["shred", "-n1", "-x", big],
        }
        wipes = []
        for form in forms:
            for mode in ("zero", "random"):
                commands[f"{form}-{mode}"] = lambda form=form, mode=mode: wipe(form, big, mode)
                wipes.append(f"{form}-{mode}")
            commands[f"{form}-zero-full"] = lambda form=form: wipe(form, big, "zero", "full")
            wipes.append(f"{form}-zero-full")
            commands[f"{form}-version"] = lambda form=form: program[form] + ["version"]
        if args.baseline:
            commands["baseline-zero"] = lambda: wipe("baseline", big, "zero")
            wipes.append("baseline-zero")
        names = list(commands)
        # Warm up Wine and the page cache once, outside the measurements.
        for form in forms:
            run(commands[f"{form}-version"](), env)
            run(commands[f"{form}-zero"](), env)
        times = {name: [] for name in names}
        for r in range(args.runs):
            # Interleaved, so a slow phase of the disk hits all commands alike,
            # and rotated, so none always follows the same neighbour.
            for name in names[r % len(names):] + names[:r % len(names)]:
                prime(big)
                secs, out = run(commands[name](), env)
                if name in wipes:
                    if "status: completed" not in out or f"bytes_written: {args.size}" not in out:
                        sys.exit(f"{name} did not complete:\n{out}")
                times[name].append(secs)
        load_after = os.getloadavg()
        # Memory apart from the timings: the small file and the large one,
        # each mode, each form.
        peak = {}
        for form in forms:
            for mode in ("zero", "random", "full"):
                for label, path in (("small", small), ("large", big)):
                    prime(path)
                    cmd = wipe(form, path, "zero", "full") if mode == "full" else wipe(form, path, mode)
                    peak[form, mode, label] = peak_kib(cmd, env)
        med = {name: statistics.median(v) for name, v in times.items()}

        print(f"date: {datetime.date.today().isoformat()}")
        print(f"machine: {machine(args.dir)}")
        if "wine" in forms:
            print(f"wine: {wine_version()}")
        print(f"load average (1 min) before {load_before[0]:.2f}, after {load_after[0]:.2f}")
        print(f"file: {args.size} bytes ({mib:.0f} MiB) in {args.dir}; "
              f"{args.runs} runs each; median (min-max)")
        for name in names:
            rate = "" if name.endswith("-version") else f"  {mib / med[name]:6.0f} MiB/s"
            print(f"  {name:<20} {med[name]:7.3f} s ({min(times[name]):.3f}-{max(times[name]):.3f})"
                  f"{rate}")
        print("all runs (s): " + "; ".join(
            f"{name} " + " ".join(f"{t:.3f}" for t in times[name]) for name in names))
        ok = True
        print("ratios (of medians; the last column takes the form's start-up, the median of "
              "its `version`, off wipewright's times):")
        for form in forms:
            startup = med[f"{form}-version"]
            for (a, b), limit in TARGETS[form]:
                net = (med[a] - startup) / (med[b] - (startup if b.startswith(form) else 0))
                ok &= verdict(a + " / " + b, med[a] / med[b], limit,
                              after=f"  net of start-up {net:5.2f}")
            # The read-back: what reading every byte adds, against dd's direct read.
            added = med[f"{form}-zero-full"] - med[f"{form}-zero"]
            ok &= verdict(f"({form}-zero-full - {form}-zero) / dd-read", added / med["dd-read"],
                          FULL_VERIFY_LIMIT)
        if args.baseline and "native" in forms:
            ok &= verdict("native-zero / baseline-zero", med["native-zero"] / med["baseline-zero"],
                          SAMPLE_VERIFY_LIMIT, "the sample read-back's cost; ")
        elif "native" in forms:
            print("  the sample read-back's cost: not measured (no --baseline)")
        print("peak memory (resident, KiB; the large wipe may use at most "
              f"{MEMORY_SLACK_KIB} KiB more than the 16 MiB one):")
        for form in forms:
            for mode in ("zero", "random", "full"):
                small_kib, large_kib = peak[form, mode, "small"], peak[form, mode, "large"]
                if small_kib is None or large_kib is None:
                    print(f"  {form}-{mode}: not measured ({GNU_TIME} is missing)")
                    continue
                diff = large_kib - small_kib
                good = diff <= MEMORY_SLACK_KIB
                ok &= good
                print(f"  {form}-{mode:<7} 16 MiB: {small_kib}; {mib:.0f} MiB: {large_kib}; "
                      f"difference {diff} {'ok' if good else 'MISSED'}")
        return 0 if ok else 1
    finally:
        if "wine" in forms:
            subprocess.run([PREFIX_TOOL, "stop"], env=env)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
