"""A systemd journal of the test's own: the script runs again in a mount namespace of its
own, where tmpfs hides the system's journal sockets and files, and a journald of the test
runs there without systemd. Records of the viewer are compared with its journal entries in
the form the journal gives them."""

import json
import os
import subprocess
import sys

from tamsotest import end_process, wait_until

MOUNT_MARK = "TAMSO_TEST_IN_MOUNTNS"
FEC_MESSAGE_ID = "8f6c5cecbdbd4f0ba32c25a293b60673"
MESSAGE_IDS = {"session_start": "b3b1ff3e6b2a4e33a9309c90de22f24c", "join": "86e7897e4d5b4c87ba70833d8d3b1f62",
               "reception": "13d5986944c64770af5f2f6d75c3f632", "source_switch": "34371a433b0543e69e4c0a6f6a4667cb",
               "failover": "72e6cbff88784289a66043657c43be1e", "session_end": "7c64f3ebe19b4ec986cd547610809429",
               "fec_reception": FEC_MESSAGE_ID}


def enter_private_mounts():
    """Re-runs the script in a mount namespace of its own, so that its journald's sockets
    and files hide the system's."""
    if os.environ.get(MOUNT_MARK) == "1":
        return
    env = dict(os.environ, **{MOUNT_MARK: "1"})
    cmd = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        cmd.append("--map-root-user")
    os.execvpe("unshare", cmd + [sys.executable] + sys.argv, env)


def start_journald(test):
    """Starts a journald for `test`, stopped when the test ends."""
    assert os.environ.get(MOUNT_MARK) == "1", "the journal only inside the test's own mounts"
    for folder in ("/run/systemd", "/run/log", "/var/log/journal"):
        if os.path.isdir(folder):
            subprocess.run(["mount", "-t", "tmpfs", "tmpfs", folder], check=True)
    os.makedirs("/run/systemd/journal")
    proc = subprocess.Popen(["/lib/systemd/systemd-journald"], stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    test.addCleanup(end_process, proc)
    test.assertTrue(wait_until(lambda: os.path.exists("/run/systemd/journal/socket"), 30), "no journald")
    return proc


def journal_entries(*matches):
    """The journal's entries that match (FIELD=value each), as journalctl -o json gives them."""
    out = subprocess.run(["journalctl", "-o", "json", "--no-pager"] + list(matches), check=True,
                         capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines() if line.strip()]


def journal_form(value):
    """A record's value as its journal field carries it."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if value is None:
        return "null"
    if isinstance(value, (list, dict)):
        return json.dumps(value, separators=(",", ":"))
    return str(value)


def journal_fields(record):
    """The TAMSO_ fields of a record's journal entry; the older FEC record has no record type
    of its own in the file."""
    return {"TAMSO_" + key.upper(): journal_form(value) for key, value in record.items()}
