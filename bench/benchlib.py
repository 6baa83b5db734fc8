"""What the benchmark scripts share: setup, scratch trees, timing, summaries, CSV and plots.

Benchmarks are not tests: they assert nothing about speed. Each compares two things side by side
in one run, alternating them over several rounds, and prints medians, the spread and the ratio
against its goal. Results go to bench/results/.
"""

import glob
import math
import os
import random
import signal
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# KESTRIN_BENCH_BUILD: a build folder made already (kestrin and the helpers in it); setup is skipped.
BUILD = os.environ.get("KESTRIN_BENCH_BUILD") or os.path.join(REPO, "build")
# KESTRIN_BENCH_BINARY runs another build of kestrin, an older one say, in its place.
KESTRIN = os.environ.get("KESTRIN_BENCH_BINARY") or os.path.join(BUILD, "kestrin")
RESULTS = os.path.join(REPO, "bench", "results")


# The foregrounds harm.py and signals.py run under: fio, one 4 KiB operation at a time.
FOREGROUNDS = {
    "sync writes": ["--rw=randwrite", "--sync=1"],
    "database": ["--rw=randrw", "--direct=1", "--fsync=1"],
    "direct reads": ["--rw=randread", "--direct=1"],
    # Each write extends the file, so that every fdatasync also commits the size through the journal.
    "appends": ["--rw=write", "--fdatasync=1", "--file_append=1", "--size=8G"],
    "light": ["--rw=randwrite", "--sync=1", "--rate_iops=200"],
}


def read_psi(resource, missing=None):
    """The total stall microseconds ("some", "full") of /proc/pressure/<resource>; `missing` for
    each where the kernel does not give them."""
    some = full = missing
    try:
        with open("/proc/pressure/" + resource) as text:
            for line in text:
                total = int(line.split("total=")[1])
                if line.startswith("some"):
                    some = total
                else:
                    full = total
    except OSError:
        pass
    return some, full


class Foreground:
    """fio's small operations, one at a time, each one's completion time and latency logged."""

    running = []

    def __init__(self, work, tag, options, command_prefix=()):
        """`command_prefix` runs fio under another command (a scheduling class, say)."""
        self.prefix = os.path.join(work, "fg-" + tag)
        self.process = subprocess.Popen(
            list(command_prefix) + ["fio", "--name=fg", "--filename=" + os.path.join(work, "fg.bin"), "--bs=4k", "--size=64M",
             "--ioengine=psync", "--time_based", "--runtime=3600", "--write_lat_log=" + self.prefix,
             "--log_unix_epoch=1", "--output=/dev/null"] + options,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        Foreground.running.append(self)

    def stop(self):
        self.process.send_signal(signal.SIGINT)  # fio ends the job and writes its logs
        self.process.wait()
        Foreground.running.remove(self)

    @staticmethod
    def stop_all():
        """Stops every foreground still running: a benchmark that fails midway leaves none."""
        for foreground in list(Foreground.running):
            foreground.stop()

    def p99_ms(self, start, end):
        """p99 completion latency of the operations that completed between `start` and `end`."""
        return self.p99_windows([(start, end)])[0]

    def samples(self):
        """Every operation's completion time (epoch seconds) and latency (ms), in order; the logs
        are read once and removed."""
        found = []
        for path in glob.glob(self.prefix + "_clat*.log"):
            with open(path) as log:
                for line in log:
                    fields = line.split(",")
                    found.append((int(fields[0]) / 1000.0, int(fields[1]) / 1e6))
        for path in glob.glob(self.prefix + "_*.log"):
            os.remove(path)
        found.sort()
        return found

    def p99_windows(self, windows):
        """p99 and count of the operations in each (start, end) window; reads the log once."""
        latencies = [[] for _ in windows]
        for at, latency in self.samples():
            for index, (start, end) in enumerate(windows):
                if start <= at <= end:
                    latencies[index].append(latency)
        results = []
        for values in latencies:
            values.sort()
            if not values:
                sys.exit("no foreground operations logged")
            results.append((p99(values), len(values)))
        return results


def p99(values):
    """The 99th percentile of a non-empty list of values."""
    values = sorted(values)
    return values[min(len(values) - 1, int(0.99 * len(values)))]


def arguments(*defaults):
    """The command line's numbers, each falling back to its default."""
    given = sys.argv[1:]
    return [type(default)(given[i]) if i < len(given) else default for i, default in enumerate(defaults)]


def prepare():
    """Installs the tools and builds the binaries the benchmarks run."""
    if not os.environ.get("KESTRIN_BENCH_BUILD"):
        subprocess.run(["bash", os.path.join(REPO, "bench", "setup.sh")], check=True)
    os.makedirs(RESULTS, exist_ok=True)


def scratch_base():
    """The folder on the disk under test: $KESTRIN_BENCH_DIR, else /var/tmp."""
    return os.environ.get("KESTRIN_BENCH_DIR", "/var/tmp")


def scratch(tag):
    """A fresh folder on the disk under test."""
    return tempfile.mkdtemp(prefix="kestrin-bench-%s-" % tag, dir=scratch_base())


def make_tree(root, files, folders, name_length=0, size_of=None):
    """`files` files spread over `folders` folders below `root`: empty, or with `size_of(i)` bytes
    for the i-th (at most 4 MiB). With name_length, each file's full path is padded to about that
    many characters."""
    block = b"k" * (4 << 20) if size_of else b""
    os.makedirs(root)
    for f in range(folders):
        os.mkdir(os.path.join(root, "d%04d" % f))
    for i in range(files):
        folder = os.path.join(root, "d%04d" % (i % folders))
        name = "file-%07d" % i
        if name_length:
            name += "x" * max(0, name_length - len(folder) - 1 - len(name) - 6)
        fd = os.open(os.path.join(folder, name + ".cache"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        if size_of:
            os.write(fd, block[:size_of(i)])
        os.close(fd)


def make_sized_tree(root, files, folders, seed):
    """`files` files of log-normal sizes (median 64 KiB, 4 KiB to 4 MiB) in `folders` folders."""
    sizes = random.Random(seed)
    make_tree(root, files, folders,
              size_of=lambda i: int(min(4 << 20, max(4 << 10, sizes.lognormvariate(11.09, 1.0)))))  # e^11.09 = 64 KiB


def twin_trees(work, round_, files, folders):
    """Two identical trees for one round, written out to the disk: one for kestrin, one for rm."""
    for_kestrin = os.path.join(work, "k%d" % round_)
    for_rm = os.path.join(work, "r%d" % round_)
    make_tree(for_kestrin, files, folders)
    make_tree(for_rm, files, folders)
    os.sync()
    return for_kestrin, for_rm


def remove_tree(path):
    if os.path.lexists(path):
        shutil.rmtree(path, ignore_errors=True)


def relocated_path(folder):
    """Where kestrin moves `folder`: the mount point of its filesystem, under its own name."""
    mount = os.path.dirname(os.path.abspath(folder))
    while not os.path.ismount(mount):
        mount = os.path.dirname(mount)
    return os.path.join(mount, os.path.basename(folder))


def run_kestrin(folder, console_path, cwd, options=()):
    """Runs kestrin with `options` on `folder`, its console going to `console_path`; returns the
    seconds."""
    with open(console_path, "wb") as console:
        start = time.perf_counter()
        subprocess.run([KESTRIN, *options, folder], stderr=console, stdout=subprocess.DEVNULL, cwd=cwd, check=True)
        return time.perf_counter() - start


def wait_or_kill(process, limit):
    """Waits at most `limit` seconds (None: to its end) for `process`, then kills it."""
    try:
        process.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def run_for(command, cwd, limit, console=None):
    """Runs `command` in `cwd`, its output dropped (its standard error into the file `console`,
    where given), for at most `limit` seconds (None: to its end; then it is killed). Returns when
    it started and the seconds it ran (time.time())."""
    start = time.time()
    errors = open(console, "wb") if console else subprocess.DEVNULL
    try:
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=errors, cwd=cwd)
    finally:
        if console:
            errors.close()
    wait_or_kill(process, limit)
    return start, time.time() - start


def run_for_stamped(command, cwd, limit, console):
    """As run_for, its standard error into the file `console` with each line after the seconds
    since its start. Returns when it started, the seconds it ran and the times of its
    "[Deleted]" lines."""
    start = time.time()
    deleted = []
    with open(console, "wb") as out:
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=cwd)

        def pump():
            for line in process.stderr:
                at = time.time() - start
                out.write(b"%.3f " % at + line)
                if line.startswith(b"[Deleted]"):
                    deleted.append(at)

        pumper = threading.Thread(target=pump)
        pumper.start()
        wait_or_kill(process, limit)
        pumper.join()
    return start, time.time() - start, deleted


def readings(console_path):
    """The "Disk usage:" readings of one kestrin run, in order."""
    values = []
    with open(console_path, "rb") as console:
        for line in console:
            if line.startswith(b"Disk usage: "):
                values.append(float(line.split()[2]))
    return values


def timed(command, **kwargs):
    start = time.perf_counter()
    subprocess.run(command, check=True, **kwargs)
    return time.perf_counter() - start


def spread(values):
    """Median, minimum and maximum."""
    return statistics.median(values), min(values), max(values)


def write_csv(name, header, rows):
    path = os.path.join(RESULTS, name)
    with open(path, "w") as out:
        out.write(",".join(header) + "\n")
        for row in rows:
            out.write(",".join(str(value) for value in row) + "\n")
    return path


def gnuplot(script):
    subprocess.run(["gnuplot"], input=script.encode(), check=True)


def print_table(title, header, rows):
    widths = [max(len(str(cell)) for cell in column) for column in zip(header, *rows)]
    print("\n" + title)
    for row in [header] + rows:
        print("  ".join(str(cell).ljust(width) for cell, width in zip(row, widths)))
    sys.stdout.flush()


def pauses_floor(files):
    """The pauses the pacing table asks for at an idle disk: one 20 ms pause per batch of 100."""
    return math.ceil(files / 100) * 0.020
