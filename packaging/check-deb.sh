#!/usr/bin/env bash
# Builds the Debian package and its debug symbols package, checks them with lintian,
# installs both on THIS machine with apt-get, and checks them:
#   - lintian --pedantic reports no error and no warning;
#   - dpkg -L lists the program, the desktop entry, the icons, the manual page, the
#     AppStream metadata, the copyright file and the changelog;
#   - the installed desktop entry passes desktop-file-validate, and the desktop database
#     names it as the handler of tamso:// links for a user without settings of their own;
#   - man finds tamso(1) and shows it; appstreamcli validates the metadata;
#   - the debug symbols are found by the installed binary's build id, and gdb reads the
#     program's source lines from them;
#   - the package's Depends bring in every library, QML module, Qt plug-in and GStreamer
#     plug-in the program loads;
#   - the installed /usr/bin/tamso plays a broadcast (inside a private network namespace,
#     on an Xvfb screen of its own; the picture is checked by its colours) and an MP4 over
#     http with its own media player.
# The packages are removed again at the end (apt-get remove -y tamso tamso-dbgsym) unless
# --keep is given.
#
#   bash packaging/check-deb.sh [--keep] [BUILD_DIR]      (BUILD_DIR defaults to build)
#
# Needs root or sudo and the packages of tools/dev.sh (with its test packages); it installs
# the checkers it runs when they are missing.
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

# The checkers this script runs beyond the build and the tests' own packages.
checkers=(lintian appstream gdb man-db desktop-file-utils xdg-utils)
absent=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${checkers[@]}" 2>&1 | awk '$1 != "ii" { print $NF }')
if [ -n "$absent" ]; then
    step "apt-get install" $absent
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $absent
fi

step "build in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

step "cpack -G DEB"
version=$(sed -n 's/^project(Tamso VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
deb="$build/tamso_${version}_${arch}.deb"
ddeb="$build/tamso-dbgsym_${version}_${arch}.ddeb"
rm -f "$deb" "$ddeb"
(cd "$build" && cpack -G DEB >/dev/null)
test -f "$deb"
test -f "$ddeb"
dpkg-deb -f "$deb" Package Version Maintainer Homepage Depends Recommends
dpkg-deb -f "$ddeb" Package Depends Build-Ids

step "lintian --pedantic"
lintian --pedantic --display-info --fail-on error,warning "$deb" "$ddeb"
echo "no error, no warning"

step "apt-get install ./$(basename "$deb") ./$(basename "$ddeb")  (in $build)"
if dpkg-query -W -f='${Status}' tamso 2>/dev/null | grep -q "install ok installed"; then
    echo "tamso is installed already; it is replaced by this package and removed afterwards"
fi
if [ "$keep" -eq 0 ]; then
    trap 'step "apt-get remove -y tamso tamso-dbgsym"; "${sudo[@]}" apt-get remove -y -qq tamso tamso-dbgsym' EXIT
fi
(cd "$build" && "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    "./$(basename "$deb")" "./$(basename "$ddeb")")

step "dpkg -L tamso"
app_id=$(sed -n 's/^TAMSO_APPSTREAM_ID:[A-Z]*=//p' "$build/CMakeCache.txt")
listing=$(dpkg -L tamso)
echo "$listing"
for file in /usr/bin/tamso /usr/share/applications/tamso.desktop \
    /usr/share/icons/hicolor/scalable/apps/tamso.svg \
    /usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/tamso.png \
    /usr/share/man/man1/tamso.1.gz "/usr/share/metainfo/$app_id.metainfo.xml" \
    /usr/share/doc/tamso/copyright /usr/share/doc/tamso/changelog.gz; do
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

step "manual page"
page=$(man -w tamso)
echo "man -w tamso -> $page"
if [ "$page" != /usr/share/man/man1/tamso.1.gz ]; then
    echo "FAILED: man does not find the installed tamso(1)" >&2
    exit 1
fi
MANWIDTH=80 man --warnings -l "$page" >"$build/tamso.1.txt"
head -n 12 "$build/tamso.1.txt"
grep -qx "EXIT STATUS" "$build/tamso.1.txt"

step "AppStream metadata"
appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml"

step "debug symbols by build id"
build_id=$(readelf -n /usr/bin/tamso | sed -n 's/^ *Build ID: *//p')
symbols="/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
echo "/usr/bin/tamso build id $build_id -> $symbols ($(dpkg -S "$symbols" | cut -d: -f1))"
if [ "$(readelf -n "$symbols" 2>/dev/null | sed -n 's/^ *Build ID: *//p')" != "$build_id" ]; then
    echo "FAILED: the debug symbols do not belong to the installed binary" >&2
    exit 1
fi
line=$(gdb -nx -batch -ex 'info line main' /usr/bin/tamso 2>&1)
echo "gdb: $line"
if ! grep -q 'of "[^"]*app/main\.cpp"' <<<"$line"; then
    echo "FAILED: gdb finds no source line of main() in the installed symbols" >&2
    exit 1
fi

export PYTHONPATH="$here/tests/rig:$here/tests/packaging" PYTHONDONTWRITEBYTECODE=1

step "declared dependencies cover what the program loads"
python3 tests/packaging/deb_needs.py "$here" /usr/bin/tamso

step "the installed program plays a broadcast and a web stream"
TAMSO_PLAY_BIN=/usr/bin/tamso \
TAMSO_BROADCASTER="$build/tools/tamso-broadcaster" \
TAMSO_TEST_CACHE="$build/test-cache" \
    python3 tests/packaging/play_installed.py

step "all checks passed"
