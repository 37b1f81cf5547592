"""Runs a command in a mount namespace of its own in which the site-wide configuration
folder is an empty scratch folder: the program is tested at its real path, while the
machine's own folder is neither read nor changed. Exits with the command's code.

Usage: private_sysconfdir.py FOLDER COMMAND [ARGS...]

The command finds FOLDER in TAMSO_TEST_PRIVATE_SYSCONFDIR and should check that FOLDER is
a mount point before it writes there.
"""

import os
import shutil
import subprocess
import sys
import tempfile

MARK = "TAMSO_TEST_PRIVATE_SYSCONFDIR"


def mount_namespace():
    return os.readlink("/proc/self/ns/mnt")


def enter_mount_namespace(argv):
    unshare = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        unshare.append("--map-root-user")
    # The inner run is told the namespace it came from: it mounts nothing while still in it.
    inner = [sys.executable, os.path.abspath(__file__), "--inside", mount_namespace()] + argv
    os.execvp("unshare", unshare + inner)


def cover(folder, scratch):
    """Makes `folder` the scratch folder, first laying a writable layer over the nearest
    existing parent when the folder does not exist (all in this namespace only)."""
    if not os.path.isdir(folder):
        parent = os.path.dirname(folder)
        while not os.path.isdir(parent):
            parent = os.path.dirname(parent)
        upper, work = os.path.join(scratch, "upper"), os.path.join(scratch, "work")
        os.makedirs(upper)
        os.makedirs(work)
        subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                        "lowerdir=%s,upperdir=%s,workdir=%s" % (parent, upper, work), parent], check=True)
        os.makedirs(folder)
    inner = os.path.join(scratch, "folder")
    os.makedirs(inner)
    subprocess.run(["mount", "--bind", inner, folder], check=True)


def main(argv):
    if argv[:1] != ["--inside"]:
        enter_mount_namespace(argv)
    outer, folder, command = argv[1], os.path.abspath(argv[2]), argv[3:]
    if mount_namespace() == outer:
        sys.exit("not in a mount namespace of its own: nothing mounted")
    os.environ[MARK] = folder
    scratch = tempfile.mkdtemp(prefix="tamso-sysconf-")
    try:
        cover(folder, scratch)
        return subprocess.call(command)
    finally:
        # The mounts end with the namespace; what they held is only in the scratch folder.
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
