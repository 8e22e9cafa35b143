# Installs the Debian packages the build needs that are not there yet.
# Sourced by the build and test scripts.

targa_install_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo="sudo"
    else
      echo "error: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
      return 1
    fi
  fi
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# libisal-dev: ISA-L's deflate and inflate for PNG image data (64-bit x86 Linux).
TARGA_BUILD_PACKAGES=(cmake make g++ libpng-dev libcli11-dev libgtest-dev googletest pkg-config
  libisal-dev)
# The peers that decode what the module writes (tests/interop.py): Pillow,
# ImageMagick, oiiotool, ffmpeg and GIMP.
TARGA_TEST_PACKAGES=(g++-multilib clang libclang-rt-14-dev python3 python3-pil imagemagick
  openimageio-tools ffmpeg gimp libstb-dev libavcodec-dev libswscale-dev valgrind)

# The command's benchmarks (scripts/bench_cli.sh): the benchmark build's
# libraries, the peers, and photographs to measure on.
TARGA_BENCH_PACKAGES=(libstb-dev libavcodec-dev libswscale-dev imagemagick parallel
  mate-backgrounds time ffmpeg libvips-tools python3-pil libspng-dev)

targa_jobs() { nproc 2>/dev/null || echo 2; }

# targa_build NAME [cmake options...]: configure and build into build/NAME.
targa_build() {
  local name=$1
  shift
  cmake -S . -B "build/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"build/$name.configure.log" 2>&1 ||
    { cat "build/$name.configure.log"; return 1; }
  cmake --build "build/$name" -j "$(targa_jobs)"
}

# The Windows build: the mingw-w64 cross compiler, Wine (32-bit, from the i386
# architecture) with an X server for the real dialogs, zlib for Windows, and
# the tools that fetch and unpack Debian's libpng source.
TARGA_WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix mingw-w64-tools libz-mingw-w64-dev wine
  wine32:i386 xvfb dpkg-dev python3 python3-pil)

# Wine's 32-bit half comes from the i386 architecture.
targa_enable_i386() {
  dpkg --print-foreign-architectures | grep -qx i386 && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Adding the i386 architecture for Wine's 32-bit half"
  $sudo dpkg --add-architecture i386
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
}

# Debian's libpng source (the same release as the Linux libpng-dev), unpacked
# into build/deps/libpng for the Windows build of the targa command. Fetched
# with a private source list, so the system's apt configuration is untouched.
targa_libpng_source() {
  local dir=build/deps
  if [ -f "$dir/libpng/png.h" ]; then
    echo "$PWD/$dir/libpng"
    return 0
  fi
  rm -rf "$dir/apt" "$dir/libpng"
  mkdir -p "$dir/apt/lists/partial" "$dir/apt/cache/archives/partial"
  echo "deb-src http://deb.debian.org/debian bookworm main" >"$dir/apt/sources.list"
  local apt=(-o "Dir::Etc::SourceList=$PWD/$dir/apt/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
    -o "Dir::State::Lists=$PWD/$dir/apt/lists" -o "Dir::Cache=$PWD/$dir/apt/cache")
  # As root, apt would hand the download to its own user, who cannot write here.
  [ "$(id -u)" -eq 0 ] && apt+=(-o "APT::Sandbox::User=root")
  apt-get "${apt[@]}" update -qq >&2
  (cd "$dir/apt" && apt-get "${apt[@]}" source --download-only -qq libpng1.6 >&2)
  # apt has checked each file against the archive's signed index; the upload
  # signature on the .dsc would need the uploader's key, which is not here.
  dpkg-source --no-check -x "$dir"/apt/libpng1.6_*.dsc "$dir/libpng" >&2
  echo "$PWD/$dir/libpng"
}
