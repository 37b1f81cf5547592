#!/usr/bin/env bash
# The bench: Tamso side by side with its own pipeline under gst-launch, VLC and mpv.
#   sudo bash bench/run.sh [bench.py options]     (bench.py --help lists them)
# Installs what it needs from Debian's packages, builds the project in build-bench/, and runs
# bench/bench.py, which works inside a private network namespace under its own Xvfb and writes
# build-bench/bench-results/results.{txt,md,csv,png}. Never run by CI: it takes about 40 minutes.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

if [ "$(id -u)" -ne 0 ]; then
    exec sudo bash "$0" "$@"
fi

# The project's own build and runtime packages come from its set-up script's lists.
mapfile -t project_packages < <(bash -c 'source <(sed -n "/^build_packages=(/,/^)/p;/^runtime_packages=(/,/^)/p;/^test_packages=(/,/^)/p" tools/dev.sh); printf "%s\n" "${build_packages[@]}" "${runtime_packages[@]}" "${test_packages[@]}"')
bench_packages=(
    vlc vlc-plugin-base vlc-plugin-video-output mpv python3-matplotlib xdotool
    pulseaudio pulseaudio-utils linux-perf
    gstreamer1.0-tools gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
    xvfb libx11-6 iproute2 util-linux passwd gcc pkg-config libgstreamer1.0-dev
)
missing=()
for pkg in "${project_packages[@]}" "${bench_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-bench -j "$(nproc)" --target tamso tamso-broadcaster

# Debian's python3, where python3-matplotlib lives, whatever python3 comes first in PATH.
exec /usr/bin/python3 bench/bench.py --build build-bench --out build-bench/bench-results "$@"
