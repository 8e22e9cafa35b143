#!/usr/bin/env bash
# The main job: build the module, the utility library and the targa command,
# open a TGA picture that ships with the project into a PNG, and save that
# PNG again as a run-length encoded 16-bit TGA file.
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
"$targa" open -y docs/sample.tga --output-file build/out/sample.png
echo "Wrote build/out/sample.png"
"$targa" save -y build/out/sample.png --output-file build/out/sample-16-rle.tga --depth 16 --rle
