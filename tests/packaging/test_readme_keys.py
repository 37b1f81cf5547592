"""The guide, the manual page and the code name the same launch URL keys, tamso.ini keys
and environment variables: every key in the README's tables and the man page's lists is one
the code knows, and every one the code reads is in them.

Code side: the keys compared or listed in app/launchurl.cpp and app/tamsoapp.cpp (and the
window's display settings listed there), the keys compared in app/inifileloader.cpp, and
the variables named by the environment calls of the program's sources. README side: the
backticked names in the first column of the tables under the headings below; man page
side: the ".B name" line after each ".TP" in the subsections below. "*" after a name marks
a prefix."""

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
MAN_PAGE = os.path.join(SRC, "packaging", "tamso.1.in")
MAN_URL = "Launch URL keys"
MAN_INI = "tamso.ini keys"
MAN_ENV_READ = "Variables read"
MAN_ENV_SET = "Variables set"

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


def listed_keys(text):
    """Keys in the tables of names a parser loops over (const char *const xKeys[] = {...})."""
    keys = set()
    for table in re.findall(r"\w+Keys\[\]\s*=\s*\{(.*?)\};", text, re.S):
        keys |= set(LITERAL.findall(table))
    return keys


def code_url_keys():
    exact, prefixes = set(), set()
    for name in ("launchurl.cpp", "tamsoapp.cpp"):
        text = without_comments(read(os.path.join(SRC, "app", name)))
        compared = compared_keys(text)
        exact |= compared[0] | listed_keys(text)
        prefixes |= compared[1]
    # The display settings the window takes from the query are the ones the bridge resets.
    text = without_comments(read(os.path.join(SRC, "app", "tamsoapp.cpp")))
    reset = re.search(r"m_qmlResetKeys\s*\(\s*\{(.*?)\}\s*\)", text, re.S)
    assert reset, "m_qmlResetKeys initialiser not found in app/tamsoapp.cpp"
    exact |= set(re.findall(r'QStringLiteral\("([^"]+)"\)', reset.group(1)))
    return exact, prefixes


def code_ini_keys():
    return compared_keys(without_comments(read(os.path.join(SRC, "app", "inifileloader.cpp"))))


def braced_names(text):
    """Upper-case literals inside brace lists, as the tables of names a loop goes over."""
    names = set()
    for braces in re.findall(r"\{([^{};]*)\}", text):
        names |= {s for s in LITERAL.findall(braces) if ENV_NAME.match(s)}
    return names


def code_environment():
    """(read, set): variables named by the environment calls. A call whose name is not a
    literal takes the upper-case names of the brace lists in its file (a table of names it
    loops over)."""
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
            listed = braced_names(text) - direct
            if open_read:
                reads |= listed
            if open_set:
                sets |= listed
    return reads, sets


def cache_variables():
    names = set()
    for path in [os.path.join(SRC, "CMakeLists.txt")] + [
            os.path.join(SRC, "cmake", name) for name in os.listdir(os.path.join(SRC, "cmake"))]:
        text = read(path)
        names |= set(re.findall(r"\bset\((TAMSO_\w+)\s[^)]*\bCACHE\b", text))
        names |= set(re.findall(r"\boption\((TAMSO_\w+)\b", text))
    return names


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


def man_entries(heading):
    """Names of the entries (".TP", then ".B name") of a man page subsection: (exact, prefixes)."""
    text = read(MAN_PAGE)
    m = re.search(r'^\.SS "?%s"?\s*$(.*?)(?=^\.S[HS] )' % re.escape(heading), text + "\n.SH END", re.M | re.S)
    assert m, "man page has no subsection %r" % heading
    exact, prefixes = set(), set()
    for name in re.findall(r"^\.TP\n\.B (\S+)", m.group(1), re.M):
        name = name.replace("\\-", "-")
        (prefixes if name.endswith("*") else exact).add(name.rstrip("*"))
    return exact, prefixes


class ReadmeKeysTest(unittest.TestCase):
    def compare(self, what, code, documented, where="README"):
        self.assertEqual(sorted(code - documented), [], "%s read by the code but not in the %s" % (what, where))
        self.assertEqual(sorted(documented - code), [], "%s in the %s but unknown to the code" % (what, where))

    def compare_all(self, what, code, readme, man):
        for where, names in (("README", readme), ("man page", man)):
            with self.subTest(where=where):
                self.compare(what, code[0], names[0], where)
                self.compare(what + " (prefixes)", code[1], names[1], where)

    def test_launch_url_keys(self):
        code = code_url_keys()
        self.assertIn("globalUrl", code[0])
        self.compare_all("launch URL keys", code, readme_table(URL_TABLE), man_entries(MAN_URL))

    def test_ini_keys(self):
        code = code_ini_keys()
        self.assertIn("appLog", code[0])
        self.compare_all("tamso.ini keys", code, readme_table(INI_TABLE), man_entries(MAN_INI))

    def test_environment_variables(self):
        reads, sets = code_environment()
        self.assertIn("TAMSO_CONFIG_INI", reads)
        self.compare_all("environment variables (read)", (reads, set()),
                         readme_table(ENV_READ_TABLE), man_entries(MAN_ENV_READ))
        self.compare_all("environment variables (set)", (sets, set()),
                         readme_table(ENV_SET_TABLE), man_entries(MAN_ENV_SET))

    def test_tamso_names_elsewhere_in_the_readme_exist(self):
        # Outside the tables too, a TAMSO_ name in backticks is one of the program's own
        # variables, or a setting of the build's CMake cache.
        text = read(os.path.join(SRC, "README.md"))
        reads, sets = code_environment()
        known = reads | sets | cache_variables()
        named = set(re.findall(r"`\$?(TAMSO_[A-Z0-9_]*[A-Z0-9])", text))
        self.assertEqual(sorted(named - known), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
