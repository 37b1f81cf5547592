"""The program's folders include only from the layers below them.

Lowest first; the one include upward is the window hook-up, where the pipeline manager
hands its pipeline to the video element.
"""
import os
import re
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
LAYERS = ["platform", "core", "network", "diagnostics", "pipelines", "ui", "single_instance", "app", "tools"]
ALLOWED_UPWARD = {("pipelines/windowhandover.cpp", "ui/videoelement.h")}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def project_includes():
    for layer in LAYERS:
        for root, _, files in os.walk(os.path.join(SOURCE, layer)):
            for name in files:
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(root, name)
                relative = os.path.relpath(path, SOURCE)
                with open(path, encoding="utf-8") as source:
                    for included in INCLUDE.findall(source.read()):
                        if "/" in included:
                            yield relative, included


class LayerTest(unittest.TestCase):
    def test_includes_point_down(self):
        wrong = []
        for including, included in project_includes():
            top, target = including.split("/")[0], included.split("/")[0]
            if target not in LAYERS or top == target:
                continue
            upward = LAYERS.index(target) > LAYERS.index(top) and (including, included) not in ALLOWED_UPWARD
            # The hook-up goes up from pipelines/ to ui/: the way back would close a cycle.
            if upward or (top == "ui" and target == "pipelines"):
                wrong.append("%s includes %s" % (including, included))
        self.assertEqual(wrong, [], "includes pointing up a layer")


if __name__ == "__main__":
    unittest.main(verbosity=2)
