#!/usr/bin/env bash
# The main job: build the module, the utility library and the targa command,
# then open a TGA picture that ships with the project and write it as PNG.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
targa_install_packages "${TARGA_BUILD_PACKAGES[@]}"
mkdir -p build
targa_build release
targa=build/release/bin/targa
"$targa" module
mkdir -p build/out
"$targa" info docs/sample.tga
"$targa" open docs/sample.tga build/out/sample.png
echo "Wrote build/out/sample.png"
