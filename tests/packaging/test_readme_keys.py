"""The guide and the code name the same launch URL keys, tamso.ini keys and environment
variables: every key in the README's tables is one the code knows, and every one the code
reads is in a table.

Code side: the keys compared in app/tamsoapp.cpp (and the window's display settings listed
there), the keys compared in app/inifileloader.cpp, and the variables named by the
environment calls of the program's sources. README side: the backticked names in the first
column of the tables under the headings below; "*" after a name marks a prefix."""

import os
import re
import unittest

SRC = os.environ.get("TAMSO_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
PRODUCT_DIRS = ("app", "diagnostics", "pipelines", "platform", "single_instance", "ui")

URL_TABLE = "Launch URL keys"
INI_TABLE = "tamso.ini keys"
ENV_READ_TABLE = "Environment variables read by Tamso"
ENV_SET_TABLE = "Environment variables set by Tamso"

READ_CALL = re.compile(r"\b(?:qEnvironmentVariable(?:IsSet|IsEmpty|IntValue)?|qgetenv|getenv"
                       r"|g_getenv)\s*\(\s*")
SET_CALL = re.compile(r"\b(?:qputenv|setenv|g_setenv)\s*\(\s*")
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
ENV_NAME = re.compile(r"^[A-Z][A-Z0-9_]*[A-Z0-9]$")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def without_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def product_sources():
    for folder in PRODUCT_DIRS:
        for root, _, files in os.walk(os.path.join(SRC, folder)):
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    yield os.path.join(root, name)


def compared_keys(text):
    """Exact keys (key == "x") and prefixes (key.startsWith("x")) of a key parser; a negated
    test (the comment marker, !key.startsWith("#")) names no key."""
    exact = set(re.findall(r'\bkey\s*==\s*QLatin1String\("([^"]+)"\)', text))
    prefixes = set(re.findall(r'(?<!!)\bkey\.startsWith\(QLatin1String\("([^"]+)"\)\)', text))
    prefixes |= set(re.findall(r"(?<!!)\bkey\.startsWith\(QLatin1Char\('(.)'\)\)", text))
    return exact, prefixes


def code_url_keys():
    text = without_comments(read(os.path.join(SRC, "app", "tamsoapp.cpp")))
    exact, prefixes = compared_keys(text)
    # The display settings the window takes from the query are the ones the bridge resets.
    reset = re.search(r"m_qmlResetKeys\s*\(\s*\{(.*?)\}\s*\)", text, re.S)
    assert reset, "m_qmlResetKeys initialiser not found in app/tamsoapp.cpp"
    exact |= set(re.findall(r'QStringLiteral\("([^"]+)"\)', reset.group(1)))
    return exact, prefixes


def code_ini_keys():
    return compared_keys(without_comments(read(os.path.join(SRC, "app", "inifileloader.cpp"))))


def code_environment():
    """(read, set): variables named by the environment calls. A call whose name is not a
    literal takes the upper-case names listed in its file (a table of names it loops over)."""
    reads, sets = set(), set()
    for path in product_sources():
        text = without_comments(read(path))
        direct = set()
        open_read = open_set = False
        for pattern, found in ((READ_CALL, reads), (SET_CALL, sets)):
            for m in pattern.finditer(text):
                literal = re.match(r'"([^"]+)"', text[m.end():])
                if literal:
                    found.add(literal.group(1))
                    direct.add(literal.group(1))
                elif pattern is READ_CALL:
                    open_read = True
                else:
                    open_set = True
        if open_read or open_set:
            listed = {s for s in LITERAL.findall(text) if ENV_NAME.match(s)} - direct
            if open_read:
                reads |= listed
            if open_set:
                sets |= listed
    return reads, sets


def readme_table(heading):
    """Backticked names of the first column of the table under `heading`: (exact, prefixes)."""
    text = read(os.path.join(SRC, "README.md"))
    m = re.search(r"^#+\s+%s\s*$(.*?)(?=^#)" % re.escape(heading), text + "\n#", re.M | re.S)
    assert m, "README has no section %r" % heading
    exact, prefixes = set(), set()
    for line in m.group(1).splitlines():
        if not line.startswith("|") or re.match(r"^\|[-\s|]+\|$", line):
            continue
        first = line.split("|")[1]
        for name in re.findall(r"`([^`]+)`", first):
            (prefixes if name.endswith("*") else exact).add(name.rstrip("*"))
    return exact, prefixes


class ReadmeKeysTest(unittest.TestCase):
    def compare(self, what, code, readme):
        self.assertEqual(sorted(code - readme), [], "%s read by the code but not in the README" % what)
        self.assertEqual(sorted(readme - code), [], "%s in the README but unknown to the code" % what)

    def test_launch_url_keys(self):
        code, readme = code_url_keys(), readme_table(URL_TABLE)
        self.assertIn("globalUrl", code[0])
        self.compare("launch URL keys", code[0], readme[0])
        self.compare("launch URL key prefixes", code[1], readme[1])

    def test_ini_keys(self):
        code, readme = code_ini_keys(), readme_table(INI_TABLE)
        self.assertIn("appLog", code[0])
        self.compare("tamso.ini keys", code[0], readme[0])
        self.compare("tamso.ini key prefixes", code[1], readme[1])

    def test_environment_variables(self):
        reads, sets = code_environment()
        self.assertIn("TAMSO_CONFIG_INI", reads)
        self.compare("environment variables (read)", reads, readme_table(ENV_READ_TABLE)[0])
        self.compare("environment variables (set)", sets, readme_table(ENV_SET_TABLE)[0])

    def test_tamso_names_elsewhere_in_the_readme_exist(self):
        # Outside the tables too, a TAMSO_ name in backticks is one of the program's own.
        text = read(os.path.join(SRC, "README.md"))
        reads, sets = code_environment()
        known = reads | sets
        named = set(re.findall(r"`\$?(TAMSO_[A-Z0-9_]*[A-Z0-9])", text))
        self.assertEqual(sorted(named - known), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
