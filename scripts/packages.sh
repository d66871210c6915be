# Installing the Debian packages a script needs, only those missing, quietly.
# Sourced by scripts/test, scripts/demo and scripts/bench:
#
#   . scripts/packages.sh
#   install_packages cmake g++ ffmpeg ...
#   install_packages "${native_build_packages[@]}"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
    echo "needs root (or sudo) to install: $*" >&2
    return 1
  fi
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

install_packages() {
  local missing=() package
  local -A seen=()
  for package in "$@"; do
    [ -n "${seen[$package]:-}" ] && continue # several variants want the same one
    seen[$package]=1
    installed "$package" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  printf '\n== installing %s\n' "${missing[*]}"
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
    ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386 || return 1
  fi
  as_root apt-get update -qq || return 1
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" \
    >/tmp/playplugin-apt.log 2>&1 || { tail -20 /tmp/playplugin-apt.log; return 1; }
}

# What the native build of the tree and its tests need.
# shellcheck disable=SC2034 # used by the scripts that source this file
native_build_packages=(cmake make g++ binutils pkg-config googletest libbenchmark-dev libx11-dev
  libxext-dev libxcb1-dev libswscale-dev libavutil-dev libavformat-dev libavcodec-dev
  libswresample-dev libsdl2-dev libturbojpeg0-dev libpng-dev ffmpeg xvfb qtbase5-dev)
