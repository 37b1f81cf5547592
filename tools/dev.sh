#!/usr/bin/env bash
# Set-up, build and run for a fresh Debian 12 machine.
#   tools/dev.sh demo   plays the built-in demo broadcast in the viewer
#   tools/dev.sh test   runs the whole test suite
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

build_packages=(
    build-essential cmake pkg-config git python3
    qtbase5-dev qtdeclarative5-dev qtwebengine5-dev qtmultimedia5-dev qtquickcontrols2-5-dev
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libsystemd-dev
)
runtime_packages=(
    qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-controls2
    qml-module-qtquick-layouts qml-module-qtwebengine qml-module-qtmultimedia libqt5multimedia5-plugins
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
    gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-qt5 gstreamer1.0-gl
    gstreamer1.0-x gstreamer1.0-alsa gstreamer1.0-pulseaudio
    fonts-lato fonts-roboto
)
test_packages=(
    xvfb xauth x11-utils xdotool openssl desktop-file-utils xdg-utils pulseaudio pulseaudio-utils imagemagick libgl1-mesa-dri iproute2 util-linux gstreamer1.0-tools
    ffmpeg
    clang libclang-rt-14-dev
    lintian appstream gdb locales
    chromium
    systemd rsyslog rsyslog-relp rsyslog-gnutls
)

install_missing() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

jobs=$(nproc)

build() {
    local dir=$1; shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

case "${1:-}" in
demo)
    install_missing "${build_packages[@]}" "${runtime_packages[@]}"
    build build
    group=239.255.42.1
    port=5004
    # TTL 0: the demo broadcast never leaves this computer.
    build/tools/tamso-broadcaster --group "$group" --port "$port" --ttl 0 --pattern smpte &
    sender=$!
    trap 'kill $sender 2>/dev/null || true' EXIT
    build/tamso "tamso://play?globalUrl=rtp://$group:$port&skin=zoom"
    ;;
test)
    install_missing "${build_packages[@]}" "${runtime_packages[@]}" "${test_packages[@]}"
    build build -DTAMSO_WERROR=ON
    parallel=$(( jobs > 8 ? 8 : jobs ))
    ctest --test-dir build --output-on-failure -j "$parallel"
    # The restart and failover stress test again, under AddressSanitizer.
    build build-asan -DTAMSO_ASAN=ON -DTAMSO_WERROR=ON
    ctest --test-dir build-asan --output-on-failure -L stress
    # The parsers of outside input, fuzzed for a bounded time each.
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSO_FUZZ=ON >/dev/null
    cmake --build build-fuzz -j "$jobs" --target fuzzers
    ctest --test-dir build-fuzz --output-on-failure -L fuzz -j "$parallel"
    ;;
*)
    echo "usage: tools/dev.sh demo|test" >&2
    exit 2
    ;;
esac
