"""CPU time and peak memory of a process and all its descendants, read from /proc.

CPU is split in two: the threads of Mesa's software rasteriser (names starting with
"llvmpipe"), which a GPU makes free, and everything else.
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "rig"))

from tamsotest import process_tree  # noqa: E402

CLK_TCK = os.sysconf("SC_CLK_TCK")
RASTERISER_PREFIX = "llvmpipe"


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return None


def _stat_fields(text):
    # The name is in parentheses and may hold blanks or parentheses itself.
    head, _, rest = text.rpartition(")")
    comm = head.partition("(")[2]
    return comm, rest.split()


def _cpu_ticks(fields):
    # Fields after the name start with the state (field 3), so utime (14) and stime (15)
    # are at 11 and 12 here.
    return int(fields[11]) + int(fields[12])


class CpuSample:
    """Per process: total ticks (exited threads included) and the rasteriser threads' ticks."""

    def __init__(self, root_pid):
        self.processes = {}
        self.threads = {}
        self.names = {}
        for pid in process_tree(root_pid):
            text = _read(f"/proc/{pid}/stat")
            if text is None:
                continue
            _, fields = _stat_fields(text)
            total = _cpu_ticks(fields)
            raster = 0
            try:
                tids = os.listdir(f"/proc/{pid}/task")
            except FileNotFoundError:
                continue
            for tid in tids:
                t = _read(f"/proc/{pid}/task/{tid}/stat")
                if t is None:
                    continue
                comm, tf = _stat_fields(t)
                ticks = _cpu_ticks(tf)
                self.threads[(pid, tid)] = (comm, ticks)
                if comm.startswith(RASTERISER_PREFIX):
                    raster += ticks
            self.processes[pid] = (total, raster)
            exe = _read(f"/proc/{pid}/comm")
            self.names[pid] = (exe or "?").strip()


def cpu_percent(before, after, seconds):
    """(total, outside the rasteriser) in percent of one core between two samples.
    A process born in between counts from zero; one that died in between is lost (the bench
    samples trees whose processes live as long as the contender)."""
    total = raster = 0
    for pid, (t1, r1) in after.processes.items():
        t0, r0 = before.processes.get(pid, (0, 0))
        total += t1 - t0
        raster += r1 - r0
    scale = 100.0 / CLK_TCK / seconds
    return total * scale, (total - raster) * scale


def _group(name):
    # "llvmpipe-7", "gstglcontext" and "qt_thread_3" style names: numbered threads as one.
    return re.sub(r"[-_:]?\d+$", "-N", name)


def thread_breakdown(before, after, seconds):
    """Percent of one core by process name and thread-name group, largest first."""
    groups = {}
    for key, (comm, t1) in after.threads.items():
        t0 = before.threads.get(key, (comm, 0))[1]
        label = f"{after.names.get(key[0], '?')}/{_group(comm)}"
        groups[label] = groups.get(label, 0) + (t1 - t0)
    scale = 100.0 / CLK_TCK / seconds
    return sorted(((label, ticks * scale) for label, ticks in groups.items() if ticks > 0),
                  key=lambda item: -item[1])


def memory_breakdown(peaks_by_pid):
    """MiB of VmHWM by process name."""
    result = {}
    for pid, kib in peaks_by_pid.items():
        name = (_read(f"/proc/{pid}/comm") or "?").strip()
        result[name] = result.get(name, 0) + kib / 1024.0
    return sorted(result.items(), key=lambda item: -item[1])


def rasteriser_threads(root_pid):
    count = 0
    for pid in process_tree(root_pid):
        try:
            for tid in os.listdir(f"/proc/{pid}/task"):
                t = _read(f"/proc/{pid}/task/{tid}/comm")
                if t and t.startswith(RASTERISER_PREFIX):
                    count += 1
        except FileNotFoundError:
            pass
    return count


def vm_hwm_kib(pid):
    text = _read(f"/proc/{pid}/status")
    if text is None:
        return None
    for line in text.splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return None


class PeakMemory:
    """Sum over the tree of each process's VmHWM, keeping each process's highest value
    across calls of update() so a helper that has exited still counts."""

    def __init__(self, root_pid):
        self.root_pid = root_pid
        self.peaks = {}

    def update(self):
        for pid in process_tree(self.root_pid):
            value = vm_hwm_kib(pid)
            if value is not None and value > self.peaks.get(pid, 0):
                self.peaks[pid] = value

    def mib(self):
        return sum(self.peaks.values()) / 1024.0

    def processes(self):
        return len(self.peaks)
