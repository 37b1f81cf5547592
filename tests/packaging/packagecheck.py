"""Helpers of the packaging tests: installing into a scratch prefix, reading desktop entries,
playing a broadcast with an installed binary, and finding which Debian packages the program
needs at run time.

Paths come from CTest: TAMSO_BUILD_DIR, TAMSO_SOURCE_DIR, CMAKE_COMMAND, CPACK_COMMAND.
"""

import functools
import glob
import http.server
import os
import re
import subprocess
import threading

import tamsotest
from tamsotest import shows_bars, wait_until

ICON_SIZES = (16, 32, 48, 64, 128, 256)


def build_dir():
    return os.environ["TAMSO_BUILD_DIR"]


def source_dir():
    return os.environ["TAMSO_SOURCE_DIR"]


def project_version():
    with open(os.path.join(source_dir(), "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"^project\(Tamso VERSION ([0-9.]+)", f.read(), re.M).group(1)


def cache_value(name):
    """A variable of the build's CMake cache."""
    with open(os.path.join(build_dir(), "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^%s:[A-Z]+=(.*)$" % re.escape(name), line)
            if m:
                return m.group(1)
    raise KeyError(name)


def build_packages(folder):
    """`cpack -G DEB` of the build into `folder`; returns the package and its debug symbols
    package."""
    subprocess.run([os.environ.get("CPACK_COMMAND", "cpack"), "-G", "DEB",
                    "--config", os.path.join(build_dir(), "CPackConfig.cmake"),
                    "-B", folder], check=True, stdout=subprocess.DEVNULL)
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()
    stem = "_%s_%s" % (project_version(), arch)
    return (os.path.join(folder, "tamso" + stem + ".deb"),
            os.path.join(folder, "tamso-dbgsym" + stem + ".ddeb"))


def build_id(elf):
    out = subprocess.run(["readelf", "-n", elf], capture_output=True, text=True, check=True).stdout
    return re.search(r"Build ID: ([0-9a-f]+)", out).group(1)


def symbol_address(elf, name):
    """Address of a function in an ELF file's symbol table, as hexadecimal text."""
    out = subprocess.run(["nm", elf], capture_output=True, text=True, check=True).stdout
    return re.search(r"^([0-9a-f]+) T %s$" % re.escape(name), out, re.M).group(1)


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


def write_faststart_mp4(path, seconds=30):
    """An H.264 clip of the colour bars with its index in front, so a player can start it
    from a plain HTTP download (the test server answers no ranges)."""
    subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=%d" % (seconds * 30),
                    "pattern=smpte", "!", "video/x-raw,width=320,height=240,framerate=30/1", "!",
                    "x264enc", "speed-preset=ultrafast", "!", "mp4mux", "faststart=true", "!",
                    "filesink", "location=" + path], check=True, capture_output=True, timeout=300)


class FileServer(http.server.ThreadingHTTPServer):
    """Serves one folder on 127.0.0.1 until closed; `asked` lists the paths requested."""
    daemon_threads = True

    def __init__(self, folder):
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def do_GET(self):
                server.asked.append(self.path)
                super().do_GET()

            def log_message(self, *args):
                pass

        self.asked = []
        super().__init__(("127.0.0.1", 0), functools.partial(Handler, directory=folder))
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.server_address[1], path)

    def handle_error(self, request, client_address):
        # A player drops its connection once it has what it needs.
        pass

    def close(self):
        self.shutdown()
        self.server_close()


def check_plays_web_stream(case, exe):
    """The installed binary `exe` plays an MP4 over http through its web stream:
    the colour bars of the clip appear on the screen."""
    folder = os.path.join(case.workdir, "www")
    os.makedirs(folder)
    write_faststart_mp4(os.path.join(folder, "clip.mp4"))
    server = FileServer(folder)
    case.addCleanup(server.close)
    run = installed_run(case, exe, name="web", ini="appLog\n")
    run.start("tamso://play?globalUrl=" + server.url("/clip.mp4"))
    case.assertTrue(wait_for_smpte(case.x), "no colour bars of the clip on the screen\n" + run.log())
    case.assertIn("/clip.mp4", server.asked)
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
        # By the path inside the tree: the tree itself may lie in a folder named tests.
        if os.path.relpath(path, src).startswith(("tests/", "build")):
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
                    owner = _engine_builtin(module) or _gstreamer_plugin_registering(module)
                items = needs.setdefault(owner, [])
                if module not in items:
                    items.append(module)
    return needs


def _engine_builtin(module):
    """The package of the QML engine's library when the engine itself provides the module
    (QtQml has no folder of its own)."""
    for library in glob.glob("/usr/lib/*/libQt5Qml.so.5"):
        with open(library, "rb") as f:
            if b"\0" + module.encode() + b"\0" in f.read():
                return _dpkg_owner(library)
    return None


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


# The service that Qt Multimedia's MediaPlayer asks its back-end plug-ins for.
MEDIA_PLAYER_SERVICE = re.compile(rb"org\.qt-project\.qt\.mediaplayer(?![a-z])")


def qt_media_packages(src):
    """Package of the Qt Multimedia back-end that plays the scenes' media players:
    {package: [plug-in, ...]}; a player without any back-end on this machine maps to None."""
    players = []
    for path in glob.glob(os.path.join(src, "ui", "qml", "**", "*.qml"), recursive=True):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if re.search(r"^\s*import\s+QtMultimedia\b", text, re.M) and \
                re.search(r"\b(?:MediaPlayer|Video|Audio)\s*\{", text):
            players.append(os.path.basename(path))
    if not players:
        return {}
    needs = {}
    for root in glob.glob("/usr/lib/*/qt5/plugins/mediaservice"):
        for plugin in sorted(glob.glob(os.path.join(root, "*.so"))):
            with open(plugin, "rb") as f:
                if MEDIA_PLAYER_SERVICE.search(f.read()):
                    needs.setdefault(_dpkg_owner(plugin), []).append(
                        "%s (media player of %s)" % (os.path.basename(plugin), ", ".join(players)))
    return needs or {None: ["a Qt Multimedia back-end for " + ", ".join(players)]}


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
    for part in (library_packages(binary), qml_import_packages(src), qt_media_packages(src),
                 gstreamer_packages(src)):
        for package, items in part.items():
            needs.setdefault(package, []).extend(items)
    return needs


def uncovered(needs, depends_field):
    """The needs that the Depends field does not bring in: {package: [what, ...]}."""
    closure = dependency_closure(parse_depends(depends_field))
    return {p: items for p, items in needs.items() if p is None or p not in closure}
