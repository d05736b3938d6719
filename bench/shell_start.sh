#!/usr/bin/env bash
# Start-to-window time and memory of the desktop application (release build)
# on a private Xvfb display.
#   bench/shell_start.sh [runs]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/release"
exec "$root/tests/platform/shell/with_display.sh" single "$build/bench/shell_start_bench" "$build/vokarstand" "${1:-7}"
