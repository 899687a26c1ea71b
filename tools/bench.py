#!/usr/bin/env python3
"""Wipe throughput and memory, side by side with dd and shred, on one machine in one run.

Runs each command several times on one file of one size, interleaved (the order
rotates every round), and reports medians:
  dd if=/dev/zero ... bs=1M conv=notrunc,fsync          the disk's limit for this job
  shred -n1 -x                                          the common tool for the same job
  wipewright wipe --mode zero / random --delete=false   under Wine, start-up included
  wipewright version                                    Wine's start-up alone
then the ratios against their targets and the peak memory of a wipe of a 16 MiB
file and of the large file. Exits 1 when a target is missed.

wipewright runs as a user runs it, `wine64 wipewright.exe ...`, in a prefix of
its own with one wineserver kept alive for the whole benchmark (as a desktop
session keeps one); the project's shell wrapper for tests is left out of the
timings. Before every timed command the file is read whole (so each starts with
it in the page cache, whatever ran before) and the page cache is synced (so no
command pays for another's dirty data).

  tools/bench.py [--size BYTES] [--runs N] [--dir FOLDER] [--exe PATH] [--prefix DIR]
"""
import argparse
import datetime
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PREFIX_TOOL = os.path.join(ROOT, "tools", "wine-prefix.sh")
WINE = "/usr/lib/wine/wine64"
SMALL = 16 << 20
MEMORY_SLACK_KIB = 2048

TARGETS = (
    ("wipewright-zero / dd", 1.10),
    ("wipewright-random / wipewright-zero", 1.10),
    ("wipewright-random / shred", 1.10),
)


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
    """Runs a command; returns (seconds, peak resident KiB, stdout)."""
    os.sync()
    # Output goes to files, not pipes: nothing can stall on a full pipe while
    # this process waits for the child.
    with tempfile.TemporaryFile() as out_f, tempfile.TemporaryFile() as err_f:
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, stdout=out_f, stderr=err_f, env=env)
        # wait4 gives this child's own resource use. wine64 execs its preloader
        # and runs the program in that same process, so this is the program's peak.
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        out_f.seek(0)
        err_f.seek(0)
        out = out_f.read().decode(errors="replace")
        err = err_f.read().decode(errors="replace")
    code = proc.returncode
    if code != 0:
        sys.exit(f"command failed ({code}): {' '.join(cmd)}\n{out}{err}")
    return elapsed, usage.ru_maxrss, out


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


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--size", type=int, default=1 << 30, help="file size in bytes (default 1 GiB)")
    ap.add_argument("--runs", type=int, default=5, help="runs per command (default 5)")
    ap.add_argument("--dir", default=os.path.join(ROOT, "build", "bench"),
                    help="folder for the test files (on the disk to measure)")
    ap.add_argument("--exe", default=os.path.join(ROOT, "build", "windows", "wipewright.exe"))
    ap.add_argument("--prefix", default=os.path.join(ROOT, "build", "bench", "wineprefix"),
                    help="Wine prefix of the benchmark's own (its wineserver is stopped at the end)")
    args = ap.parse_args()
    args.exe = os.path.abspath(args.exe)

    if args.size < 1 << 20 or args.size % (1 << 20):
        sys.exit("--size must be a whole number of MiB (dd writes 1 MiB blocks)")
    if args.runs < 1:
        sys.exit("--runs must be at least 1")
    if not os.path.exists(args.exe):
        sys.exit(f"{args.exe} is missing: build it first "
                 "(cmake --preset windows && cmake --build --preset windows)")
    for tool in ("dd", "shred", WINE):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing")

    os.makedirs(args.dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="bench-", dir=args.dir)
    env = dict(os.environ)
    env.update(WINEPREFIX=os.path.abspath(args.prefix), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d", LANG="C.UTF-8")
    env.pop("LC_ALL", None)
    subprocess.run([PREFIX_TOOL, "start"], env=env, check=True)
    load_before = os.getloadavg()
    try:
        big = os.path.join(work, "big.bin")
        small = os.path.join(work, "small.bin")
        make_file(big, args.size)
        make_file(small, SMALL)
        mib = args.size / 2**20
        runs_done = [0]

        def wipe(path, mode):
            # A report folder per run: task names are per second, and a
            # second run within it must not meet the first one's report.
            runs_done[0] += 1
            reports = os.path.join(work, f"reports-{runs_done[0]}")
            return [WINE, args.exe, "wipe", "--yes", "--delete=false", "--mode", mode,
                    "--report-dir", reports, path]

        commands = {
            "dd": lambda: ["dd", "if=/dev/zero", f"of={big}", "bs=1M",
                           f"count={args.size >> 20}", "conv=notrunc,fsync", "status=none"],
            "shred": lambda: ["shred", "-n1", "-x", big],
            "wipewright-zero": lambda: wipe(big, "zero"),
            "wipewright-random": lambda: wipe(big, "random"),
            "wipewright-version": lambda: [WINE, args.exe, "version"],
        }
        names = list(commands)
        # Warm up Wine and the page cache once, outside the measurements.
        run(commands["wipewright-version"](), env)
        run(commands["wipewright-zero"](), env)
        times = {name: [] for name in names}
        peak = {"wipewright-zero": 0, "wipewright-random": 0}
        for r in range(args.runs):
            # Interleaved, so a slow phase of the disk hits all commands alike,
            # and rotated, so none always follows the same neighbour.
            for name in names[r % len(names):] + names[:r % len(names)]:
                prime(big)
                secs, rss, out = run(commands[name](), env)
                if name.startswith("wipewright-") and name != "wipewright-version":
                    if "status: completed" not in out or f"bytes_written: {args.size}" not in out:
                        sys.exit(f"{name} did not complete:\n{out}")
                times[name].append(secs)
                if name in peak:
                    peak[name] = max(peak[name], rss)
        small_peak = 0
        for mode in ("random", "zero") * 2:
            prime(small)
            small_peak = max(small_peak, run(wipe(small, mode), env)[1])
        load_after = os.getloadavg()
        med = {name: statistics.median(v) for name, v in times.items()}
        startup = med["wipewright-version"]

        print(f"date: {datetime.date.today().isoformat()}")
        print(f"machine: {machine(args.dir)}")
        print(f"wine: {wine_version()}")
        print(f"load average (1 min) before {load_before[0]:.2f}, after {load_after[0]:.2f}")
        print(f"file: {args.size} bytes ({mib:.0f} MiB) in {args.dir}; "
              f"{args.runs} runs each; median (min-max)")
        for name in names:
            rate = "" if name == "wipewright-version" else f"  {mib / med[name]:6.0f} MiB/s"
            print(f"  {name:<20} {med[name]:7.3f} s ({min(times[name]):.3f}-{max(times[name]):.3f})"
                  f"{rate}")
        print("all runs (s): " + "; ".join(
            f"{name} " + " ".join(f"{t:.3f}" for t in times[name]) for name in names))
        ratios = {
            "wipewright-zero / dd": med["wipewright-zero"] / med["dd"],
            "wipewright-random / wipewright-zero": med["wipewright-random"] / med["wipewright-zero"],
            "wipewright-random / shred": med["wipewright-random"] / med["shred"],
        }
        net = {
            "wipewright-zero / dd": (med["wipewright-zero"] - startup) / med["dd"],
            "wipewright-random / wipewright-zero":
                (med["wipewright-random"] - startup) / (med["wipewright-zero"] - startup),
            "wipewright-random / shred": (med["wipewright-random"] - startup) / med["shred"],
        }
        ok = True
        print("ratios (of medians; the last column takes Wine's start-up, the median of "
              "`version`, off wipewright's times):")
        for name, limit in TARGETS:
            good = ratios[name] <= limit
            ok &= good
            print(f"  {name:<37} {ratios[name]:5.2f}  (target <= {limit:.2f}) "
                  f"{'ok    ' if good else 'MISSED'}  net of start-up {net[name]:5.2f}")
        large_peak = max(peak.values())
        diff = large_peak - small_peak
        good = diff <= MEMORY_SLACK_KIB
        ok &= good
        print("peak memory (resident, KiB):")
        print(f"  wipe of 16 MiB: {small_peak}; wipe of {mib:.0f} MiB: {large_peak}; "
              f"difference {diff} (target <= {MEMORY_SLACK_KIB}) {'ok' if good else 'MISSED'}")
        return 0 if ok else 1
    finally:
        subprocess.run([PREFIX_TOOL, "stop"], env=env)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
