"""Prints the test methods of a unittest script, one "Class.method" a line, read from its
source without running it: the build registers each one as a test of its own.

Usage: testcases.py SCRIPT
"""

import ast
import sys


def cases(path):
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            for item in node.body:
                if isinstance(item, ast.FunctionDef) and item.name.startswith("test"):
                    yield "%s.%s" % (node.name, item.name)


if __name__ == "__main__":
    for case in cases(sys.argv[1]):
        print(case)
