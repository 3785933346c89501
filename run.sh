#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the viewer,
# on FOLDER when one is given.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVALT_BENCH=OFF >/dev/null
cmake --build "$here/build-release" -j"$(nproc)" --target brevalt-orvisca
exec "$here/build-release/brevalt-orvisca" "$@"
