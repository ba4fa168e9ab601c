# Debian/Ubuntu packages the project needs, and a helper that installs the ones a machine lacks.
# Sourced by run.sh, test.sh, package.sh and sysroot.sh.

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libftdi1-dev libjpeg-dev
                libtomlplusplus-dev qt6-websockets-dev)
RUN_PACKAGES=(fonts-wine fonts-liberation libqt6websockets6)
# dpkg-dev and file: CPack works out the package's dependencies with dpkg-shlibdeps, which it
# runs on the files that `file` calls executables. man-db and groff-base render the manual page.
# desktop-file-utils checks the packaged desktop entry. qt6-base-private-dev: the tests hand close
# requests to the window through Qt's window system interface, as a window manager's arrive;
# xvfb, dbus-x11 and at-spi2-core run them once more on an X server with the accessibility bus.
# chromium, chromium-driver and python3-selenium: the page is tested in a real browser.
TEST_PACKAGES=(libgtest-dev sigrok-cli dpkg-dev file man-db groff-base libusb-1.0-0-dev
               desktop-file-utils qt6-base-private-dev xvfb dbus-x11 at-spi2-core chromium
               chromium-driver python3-selenium)
# The fuzz targets (scripts/fuzz.sh, scripts/test.sh --all): clang, and libclang-rt-14-dev, which
# holds libFuzzer and the sanitizers' runtimes for clang and which --no-install-recommends leaves out.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# dpkg-dev also gives Debian's build flags (dpkg-buildflags); lintian, devscripts (hardening-check)
# and desktop-file-utils check the package.
PACKAGE_PACKAGES=(dpkg-dev file lintian devscripts desktop-file-utils)
# Building for another architecture on this machine (scripts/package.sh --arch, scripts/test.sh):
# mmdebstrap makes the sysroot, qemu-user runs the built programs; Debian's cross compiler for
# the architecture comes on top (crossbuild-essential-<arch>).
CROSS_PACKAGES=(mmdebstrap qemu-user)
# What the sysroot holds (scripts/sysroot.sh), with everything these depend on: the C and C++
# libraries, Qt 6 with its GL and EGL pieces and WebSockets, libftdi1, libusb, libjpeg-turbo,
# toml++, GoogleTest, and the window's fonts for the tests.
SYSROOT_PACKAGES=(libc6-dev libstdc++-12-dev qt6-base-dev qt6-websockets-dev libgl-dev libegl-dev
                  libftdi1-dev libusb-1.0-0-dev libjpeg-dev libtomlplusplus-dev libgtest-dev
                  qt6-base-private-dev libxkbcommon-dev fonts-wine fonts-liberation)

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
