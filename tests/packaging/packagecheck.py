"""Helpers of the packaging tests: installing into a scratch prefix, reading desktop entries,
playing a broadcast with an installed binary, and finding which Debian packages the program
needs at run time.

Paths come from CTest: TAMSO_BUILD_DIR, TAMSO_SOURCE_DIR, CMAKE_COMMAND, CPACK_COMMAND.
"""

import glob
import os
import re
import subprocess

import tamsotest
from tamsotest import shows_bars, wait_until

ICON_SIZES = (16, 32, 48, 64, 128, 256)


def build_dir():
    return os.environ["TAMSO_BUILD_DIR"]


def source_dir():
    return os.environ["TAMSO_SOURCE_DIR"]


def cmake_install(prefix):
    """`cmake --install` of the build into `prefix`; returns the installed binary."""
    subprocess.run([os.environ.get("CMAKE_COMMAND", "cmake"), "--install", build_dir(),
                    "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(prefix, "bin", "tamso")


def read_desktop_entry(path):
    """The keys of the [Desktop Entry] group."""
    entry = {}
    group = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                entry[key] = value
    return entry


def installed_run(case, exe, name="installed", **kwargs):
    """A rig run of an installed binary in place (its own path gives it its own
    single-instance key, so no copy is needed)."""
    run = case.tamso(name=name, copy_binary=False, **kwargs)
    run.exe = exe
    return run


def wait_for_smpte(x, timeout=60):
    """The screen shows the colour bars of the broadcaster's smpte pattern."""
    return wait_until(lambda: shows_bars(x.screenshot()), timeout, interval=1.0)


def check_plays(case, exe, group, port):
    """The installed binary `exe` plays a passthrough broadcast: the colour bars appear on
    the test's X screen. Runs inside the test's private network."""
    case.broadcast(group, port, "--kind", "passthrough", "--pattern", "smpte",
                   "--width", "640", "--height", "360")
    run = installed_run(case, exe, ini="appLog\n")
    run.start("tamso://play?globalUrl=rtp://%s:%d" % (group, port))
    case.assertTrue(run.wait_for_log('Tamso app path  "%s"' % exe), run.log())
    case.assertTrue(wait_for_smpte(case.x), "no colour bars on the screen\n" + run.log())
    case.assertEqual(run.stop(), 0)


# What the program loads at run time, and the Debian packages that hold it.

def _dpkg_owner(path):
    candidates = [path, os.path.realpath(path)]
    for p in list(candidates):
        # usr-merged systems: /lib/... is /usr/lib/... in dpkg's database.
        if p.startswith("/lib/") or p.startswith("/bin/"):
            candidates.append("/usr" + p)
    for p in candidates:
        out = subprocess.run(["dpkg-query", "-S", p], capture_output=True, text=True)
        if out.returncode == 0:
            return out.stdout.split(":", 1)[0].strip()
    return None


def library_packages(binary):
    """Package of every shared library the binary loads: {package: [library, ...]}."""
    out = subprocess.run(["ldd", binary], capture_output=True, text=True, check=True).stdout
    needs = {}
    for line in out.splitlines():
        m = re.search(r"=>\s+(/\S+)", line)
        if m:
            needs.setdefault(_dpkg_owner(m.group(1)), []).append(m.group(1))
    return needs


def _string_literals(text):
    text = re.sub(r"//[^\n]*", "", text)
    return re.findall(r'"((?:[^"\\\n]|\\.)*)"', text)


def _qml_dirs():
    return glob.glob("/usr/lib/*/qt5/qml")


def _qml_module_dir(module, major):
    """Directory of a QML module, searched as the QML engine does (version on the last part
    first, then further up, then without version)."""
    parts = module.split(".")
    candidates = []
    for i in range(len(parts) - 1, -1, -1):
        with_version = parts[:i] + [parts[i] + "." + major] + parts[i + 1:]
        candidates.append("/".join(with_version))
    candidates.append("/".join(parts))
    for root in _qml_dirs():
        for c in candidates:
            if os.path.exists(os.path.join(root, c, "qmldir")):
                return os.path.join(root, c)
    return None


def qml_import_packages(src):
    """Package of every QML module the scenes import: {package: [module, ...]}.
    Modules the program registers itself are left out; an import found nowhere maps to
    None."""
    own = set()
    for path in glob.glob(os.path.join(src, "**", "*.cpp"), recursive=True):
        if "/tests/" in path or "/build" in path:
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            own.update(re.findall(r'qmlRegister\w*<[^>]*>\s*\(\s*"([^"]+)"', f.read()))
    needs = {}
    for path in glob.glob(os.path.join(src, "ui", "qml", "**", "*.qml"), recursive=True):
        with open(path, encoding="utf-8") as f:
            for m in re.finditer(r"^\s*import\s+([A-Za-z][\w.]*)\s+(\d+)\.\d+", f.read(), re.M):
                module, major = m.group(1), m.group(2)
                if module in own:
                    continue
                directory = _qml_module_dir(module, major)
                if directory:
                    owner = _dpkg_owner(os.path.join(directory, "qmldir"))
                else:
                    owner = _gstreamer_plugin_registering(module)
                items = needs.setdefault(owner, [])
                if module not in items:
                    items.append(module)
    return needs


def _gstreamer_plugin_registering(module):
    """A GStreamer plug-in that registers the QML module when it loads (the Qt Quick
    video sink does so for its video item)."""
    needle = module.encode()
    for root in glob.glob("/usr/lib/*/gstreamer-1.0"):
        for path in sorted(glob.glob(os.path.join(root, "*.so"))):
            with open(path, "rb") as f:
                if needle in f.read():
                    return _dpkg_owner(path)
    return None


def _gstreamer_core_package():
    out = subprocess.run(["ldd", subprocess.run(["sh", "-c", "command -v gst-inspect-1.0"],
                                                capture_output=True, text=True).stdout.strip()],
                         capture_output=True, text=True).stdout
    m = re.search(r"libgstreamer-1\.0\.so\S*\s+=>\s+(/\S+)", out)
    return _dpkg_owner(m.group(1)) if m else None


def _element_factories():
    out = subprocess.run(["gst-inspect-1.0"], capture_output=True, text=True).stdout
    factories = set()
    for line in out.splitlines():
        m = re.match(r"^[\w-]+:\s+([\w-]+):", line)
        if m:
            factories.add(m.group(1))
    return factories


def gstreamer_packages(src):
    """Package of the plug-in of every GStreamer element the sources name:
    {package: [element, ...]}. Elements are the words of string literals in the program's
    own sources that are element factories of this machine."""
    factories = _element_factories()
    words = set()
    for folder in ("app", "pipelines", "platform", "ui", "diagnostics"):
        for path in glob.glob(os.path.join(src, folder, "**", "*.cpp"), recursive=True):
            if path.endswith("_win.cpp"):
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for literal in _string_literals(f.read()):
                    words.update(re.findall(r"[a-z][a-z0-9_-]*[a-z0-9]", literal))
    needs = {}
    for element in sorted(words & factories):
        out = subprocess.run(["gst-inspect-1.0", element], capture_output=True, text=True).stdout
        m = re.search(r"^\s+Filename\s+(/\S+)", out, re.M)
        # Elements without a plug-in file (bin, pipeline) are part of the core library.
        owner = _dpkg_owner(m.group(1)) if m else _gstreamer_core_package()
        needs.setdefault(owner, []).append(element)
    return needs


def parse_depends(field):
    """Names in a Depends field, every alternative included."""
    names = set()
    for clause in field.split(","):
        for alternative in clause.split("|"):
            name = alternative.strip().split(" ")[0].split(":")[0]
            if name:
                names.add(name)
    return names


def dependency_closure(names):
    """The packages reachable from `names` through Depends and Pre-Depends."""
    out = subprocess.run(
        ["apt-cache", "depends", "--recurse", "--no-recommends", "--no-suggests",
         "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances"] + sorted(names),
        capture_output=True, text=True).stdout
    closure = set(names)
    for line in out.splitlines():
        line = line.strip()
        m = re.match(r"^\|?(?:Pre)?Depends:\s+<?([^\s>]+)>?", line)
        if m:
            closure.add(m.group(1).split(":")[0])
        elif line and not line.startswith(("|", "Depends", "PreDepends")) and " " not in line:
            closure.add(line.split(":")[0])
    return closure


def runtime_needs(binary, src):
    """Everything the program loads, by package: {package: [what, ...]}."""
    needs = {}
    for part in (library_packages(binary), qml_import_packages(src), gstreamer_packages(src)):
        for package, items in part.items():
            needs.setdefault(package, []).extend(items)
    return needs


def uncovered(needs, depends_field):
    """The needs that the Depends field does not bring in: {package: [what, ...]}."""
    closure = dependency_closure(parse_depends(depends_field))
    return {p: items for p, items in needs.items() if p is None or p not in closure}
