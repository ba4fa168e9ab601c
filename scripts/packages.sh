# Debian/Ubuntu packages the project needs, and a helper that installs the ones a machine lacks.
# Sourced by run.sh and test.sh.

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libftdi1-dev libjpeg-dev
                libtomlplusplus-dev)
RUN_PACKAGES=(fonts-wine fonts-liberation)
TEST_PACKAGES=(libgtest-dev sigrok-cli libusb-1.0-0-dev)

ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
}
