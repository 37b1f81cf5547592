#!/usr/bin/env bash
# Builds the Debian package, installs it on THIS machine with apt-get, and checks it:
#   - dpkg -L lists the program, the desktop entry and the icons;
#   - the installed desktop entry passes desktop-file-validate, and the desktop database
#     names it as the handler of tamso:// links for a user without settings of their own;
#   - the package's Depends bring in every library, QML module and GStreamer plug-in
#     the program loads;
#   - the installed /usr/bin/tamso plays a broadcast (inside a private network namespace,
#     on an Xvfb screen of its own; the picture is checked by its colours).
# The package is removed again at the end (apt-get remove -y tamso) unless --keep is given.
#
#   bash packaging/check-deb.sh [--keep] [BUILD_DIR]      (BUILD_DIR defaults to build)
#
# Needs root or sudo, the packages of tools/dev.sh, desktop-file-utils and xdg-utils.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

keep=0
if [ "${1:-}" = "--keep" ]; then
    keep=1
    shift
fi
build=$(realpath -m -- "${1:-build}")
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)

step() { printf '\n== %s\n' "$*"; }

step "build in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

step "cpack -G DEB"
version=$(sed -n 's/^project(Tamso VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb="$build/tamso_${version}_$(dpkg --print-architecture).deb"
rm -f "$deb"
(cd "$build" && cpack -G DEB >/dev/null)
test -f "$deb"
dpkg-deb -f "$deb" Package Version Depends

step "apt-get install ./$(basename "$deb")  (in $build)"
if dpkg-query -W -f='${Status}' tamso 2>/dev/null | grep -q "install ok installed"; then
    echo "tamso is installed already; it is replaced by this package and removed afterwards"
fi
if [ "$keep" -eq 0 ]; then
    trap 'step "apt-get remove -y tamso"; "${sudo[@]}" apt-get remove -y -qq tamso' EXIT
fi
(cd "$build" && "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$(basename "$deb")")

step "dpkg -L tamso"
listing=$(dpkg -L tamso)
echo "$listing"
for file in /usr/bin/tamso /usr/share/applications/tamso.desktop \
    /usr/share/icons/hicolor/scalable/apps/tamso.svg \
    /usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/tamso.png; do
    if ! grep -qx "$file" <<<"$listing"; then
        echo "FAILED: dpkg -L does not list $file" >&2
        exit 1
    fi
done

step "desktop-file-validate"
desktop-file-validate /usr/share/applications/tamso.desktop
grep -x 'MimeType=x-scheme-handler/tamso;' /usr/share/applications/tamso.desktop
grep -x 'Exec=tamso %u' /usr/share/applications/tamso.desktop

step "system-wide handler of tamso:// links"
# A user without settings of their own, as on a fresh desktop account.
scratch=$(mktemp -d)
handler=$(env -i PATH="$PATH" HOME="$scratch" XDG_DATA_DIRS=/usr/share xdg-mime query default x-scheme-handler/tamso)
rm -rf "$scratch"
echo "x-scheme-handler/tamso -> $handler"
if [ "$handler" != "tamso.desktop" ]; then
    echo "FAILED: the desktop database does not name tamso.desktop for tamso:// links" >&2
    exit 1
fi

export PYTHONPATH="$here/tests/rig:$here/tests/packaging" PYTHONDONTWRITEBYTECODE=1

step "declared dependencies cover what the program loads"
python3 tests/packaging/deb_needs.py "$here" /usr/bin/tamso

step "the installed program plays a broadcast"
TAMSO_PLAY_BIN=/usr/bin/tamso \
TAMSO_BROADCASTER="$build/tools/tamso-broadcaster" \
TAMSO_TEST_CACHE="$build/test-cache" \
    python3 tests/packaging/play_installed.py

step "all checks passed"
