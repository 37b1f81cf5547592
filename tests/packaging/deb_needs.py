"""Prints what the program loads at run time that the Depends field of the installed
package "tamso" does not bring in; exits 1 when there is anything.
Usage: deb_needs.py SOURCE_DIR [BINARY]"""

import subprocess
import sys

import packagecheck


def main():
    src = sys.argv[1]
    binary = sys.argv[2] if len(sys.argv) > 2 else "/usr/bin/tamso"
    depends = subprocess.run(["dpkg-query", "-W", "-f=${Depends}", "tamso"], capture_output=True,
                             text=True, check=True).stdout
    needs = packagecheck.runtime_needs(binary, src)
    for package in sorted(needs, key=str):
        print("needs %-32s for %s" % (package, ", ".join(needs[package])))
    missing = packagecheck.uncovered(needs, depends)
    for package, items in missing.items():
        print("NOT DECLARED: %s (for %s)" % (package, ", ".join(items)))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
