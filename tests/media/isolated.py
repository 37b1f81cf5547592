"""Runs a command inside a network namespace of its own, whose loopback carries
multicast, with an X server of its own (software GL); exits with the command's code."""

import os
import subprocess
import sys

import tamsotest

tamsotest.enter_private_network()
x = tamsotest.Xvfb()
try:
    env = dict(os.environ, DISPLAY=x.display, QT_QPA_PLATFORM="xcb", LIBGL_ALWAYS_SOFTWARE="1")
    code = subprocess.call(sys.argv[1:], env=env)
finally:
    x.close()
sys.exit(code)
