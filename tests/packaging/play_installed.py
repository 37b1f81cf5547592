"""Plays a broadcast with an installed binary (TAMSO_PLAY_BIN, /usr/bin/tamso by default)
and checks the picture on the screen; packaging/check-deb.sh runs it after installing the
package. Needs TAMSO_BROADCASTER and PYTHONPATH as the CTest tests have them."""

import os

import packagecheck
import tamsotest
from tamsotest import TamsoTestCase


class PlayInstalledTest(TamsoTestCase):
    needs_display = True

    def test_installed_program_plays(self):
        packagecheck.check_plays(self, os.environ.get("TAMSO_PLAY_BIN", "/usr/bin/tamso"),
                                 "239.255.62.1", 5008)


if __name__ == "__main__":
    os.environ.setdefault("TAMSO_BIN", os.environ.get("TAMSO_PLAY_BIN", "/usr/bin/tamso"))
    tamsotest.main(private_network=True)
