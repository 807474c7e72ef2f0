#!/bin/bash
# Builds quorvin, installs it under /usr (programs, images, polkit action) and
# starts the tray.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DQUORVIN_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" cmake --install build/release >/dev/null
exec /usr/bin/quorvin "$@"
