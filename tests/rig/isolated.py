"""Runs a command inside a network namespace of its own, whose loopback carries multicast,
with an X server of its own (software GL); exits with the command's code.

Usage: isolated.py [--sound] COMMAND [ARGS...]

With --sound the command also gets a scratch HOME and plays into a private sound server
whose output is recorded to the file named by TAMSO_TEST_SOUND_FILE.
"""

import os
import shutil
import subprocess
import sys
import tempfile

import tamsotest


def main(argv):
    sound_wanted = argv[:1] == ["--sound"]
    command = argv[1:] if sound_wanted else argv
    tamsotest.enter_private_network()
    x = tamsotest.Xvfb()
    env = dict(os.environ, DISPLAY=x.display, QT_QPA_PLATFORM="xcb", LIBGL_ALWAYS_SOFTWARE="1")
    workdir = sound = None
    try:
        if sound_wanted:
            workdir = tempfile.mkdtemp(prefix="tamso-isolated-")
            sound = tamsotest.SoundServer(workdir)
            env.update(HOME=workdir, TAMSO_TEST_SOUND_FILE=sound.recording, **sound.env)
        return subprocess.call(command, env=env)
    finally:
        if sound:
            sound.stop()
        x.close()
        if workdir:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
