"""Runs a test program inside a private network namespace with loopback multicast, on an
X server of its own, playing its sound into a private sound server whose output is
recorded (TAMSO_TEST_SOUND_FILE)."""

import os
import shutil
import subprocess
import sys
import tempfile

import tamsotest

tamsotest.enter_private_network()
workdir = tempfile.mkdtemp(prefix="tamso-fec-")
x = tamsotest.Xvfb()
sound = tamsotest.SoundServer(workdir)
env = dict(os.environ, HOME=workdir, DISPLAY=x.display, QT_QPA_PLATFORM="xcb",
           LIBGL_ALWAYS_SOFTWARE="1", TAMSO_TEST_SOUND_FILE=sound.recording, **sound.env)
try:
    code = subprocess.call(sys.argv[1:], env=env)
finally:
    sound.stop()
    x.close()
    shutil.rmtree(workdir, ignore_errors=True)
sys.exit(code)
