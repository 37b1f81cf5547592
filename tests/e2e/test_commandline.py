"""What the program says on its terminal."""

import subprocess

import tamsotest
from tamsotest import TamsoTestCase


class CommandLineTest(TamsoTestCase):
    def test_help_and_version_print_and_exit(self):
        run = self.tamso()
        cases = [("--help", "Usage: tamso 'tamso://play?globalUrl="),
                 ("--version", "tamso 4.8.0 (build ")]
        for argument, expected in cases:
            with self.subTest(argument):
                # No display at all: neither may open a window or reach the running viewer.
                env = {k: v for k, v in run.env.items() if k != "DISPLAY"}
                done = subprocess.run([run.exe, argument], env=env, capture_output=True, text=True,
                                      timeout=20)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(expected, done.stdout)
                self.assertEqual(done.stderr, "")


if __name__ == "__main__":
    tamsotest.main()
