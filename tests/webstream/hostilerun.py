"""What the hostile web stream tests watch of a run from outside: its memory and
descriptors, whether its window thread still answers, how long SIGTERM takes."""

import os
import subprocess
import threading
import time
import urllib.parse


def launch_url(group, failover, extra=""):
    return ("tamso://play?globalUrl=rtp://%s:5004&failoverUrl=%s%s"
            % (group, urllib.parse.quote(failover, safe=""), extra))


def rss_mb(run):
    try:
        with open("/proc/%d/status" % run.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) // 1024
    except OSError:
        pass
    return 0


def descriptors(run):
    try:
        return len(os.listdir("/proc/%d/fd" % run.proc.pid))
    except OSError:
        return 0


def answer_seconds(run, timeout=30):
    """Starts the viewer a second time without a link: the running one must take the hand-over
    on its window thread and answer it (the second start gives it two seconds). Returns the
    seconds the second start took, None when it failed."""
    started = time.monotonic()
    try:
        code = subprocess.run([run.exe], env=run.env, cwd=run.home, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        return None
    return time.monotonic() - started if code == 0 else None


class Watch:
    """Samples a run in the background until stopped: the largest memory, every hand-over
    that got no answer, the slowest answer."""

    def __init__(self, run):
        self.run = run
        self.peak_mb = 0
        self.unanswered = 0
        self.slowest = 0.0
        self.probes = 0
        self._stop = threading.Event()
        self._threads = [threading.Thread(target=self._memory, daemon=True),
                         threading.Thread(target=self._answers, daemon=True)]
        for thread in self._threads:
            thread.start()

    def _memory(self):
        while not self._stop.is_set() and self.run.alive():
            self.peak_mb = max(self.peak_mb, rss_mb(self.run))
            self._stop.wait(0.2)

    def _answers(self):
        while not self._stop.is_set() and self.run.alive():
            seconds = answer_seconds(self.run)
            if not self.run.alive():
                break
            self.probes += 1
            if seconds is None:
                self.unanswered += 1
            else:
                self.slowest = max(self.slowest, seconds)
            self._stop.wait(0.5)

    def stop(self):
        self._stop.set()
        for thread in self._threads:
            thread.join(60)
        return self

    def __str__(self):
        return ("peak %d MB, %d of %d hand-overs unanswered, slowest answer %.2f s"
                % (self.peak_mb, self.unanswered, self.probes, self.slowest))


def terminate_seconds(run, timeout=30):
    """Sends SIGTERM and waits; returns the exit code and the seconds it took."""
    started = time.monotonic()
    run.proc.terminate()
    try:
        code = run.proc.wait(timeout)
    except subprocess.TimeoutExpired:
        code = None
    seconds = time.monotonic() - started
    run.kill()
    return code, seconds
