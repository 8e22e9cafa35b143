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

TARGA_BUILD_PACKAGES=(cmake make g++ libpng-dev libcli11-dev libgtest-dev googletest pkg-config)
TARGA_TEST_PACKAGES=(g++-multilib clang libclang-rt-14-dev python3 python3-pil imagemagick
  libbenchmark-dev libstb-dev libavcodec-dev valgrind)

targa_jobs() { nproc 2>/dev/null || echo 2; }

# targa_build NAME [cmake options...]: configure and build into build/NAME.
targa_build() {
  local name=$1
  shift
  cmake -S . -B "build/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"build/$name.configure.log" 2>&1 ||
    { cat "build/$name.configure.log"; return 1; }
  cmake --build "build/$name" -j "$(targa_jobs)"
}
