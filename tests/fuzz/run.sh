#!/usr/bin/env bash
# Runs one fuzzer for a bounded time on a scratch copy of its seeds; any finding fails.
#   run.sh FUZZER SEED_DIR SECONDS
set -euo pipefail
fuzzer=$1 seeds=$2 seconds=${3:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/artifacts"
[ -d "$seeds" ] && cp -r "$seeds"/. "$work/corpus/"
cd "$work"
set +e
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" 2>&1 | tail -n 40
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
    echo "fuzzer $(basename "$fuzzer") failed (exit $status); inputs:" >&2
    for f in "$work"/artifacts/*; do [ -e "$f" ] && { echo "$f" >&2; base64 -w0 "$f" >&2; echo >&2; }; done
    exit 1
fi
