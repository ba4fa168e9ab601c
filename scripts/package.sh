#!/usr/bin/env bash
# Installs what this machine lacks, builds Tunavo with Debian's build flags and makes the Debian
# package build/package/tunavo_<version>_<arch>.deb. Then checks it: lintian (any error fails, and
# so does any hardening or unneeded-section tag), hardening-check on the packaged program, and
# desktop-file-validate on its desktop entry.
# Install it with `sudo apt install ./build/package/tunavo_*.deb`.
#
# Usage: scripts/package.sh [--arch amd64|arm64]
# The package is for this machine's architecture unless --arch names another: then the program is
# cross-built with Debian's cross compiler against a sysroot of Debian's own packages for that
# architecture (scripts/sysroot.sh, cmake/debian-cross.cmake), and runs under qemu-user for a
# first check. On a machine of that architecture the same command builds natively.
#
# The Maintainer field: DEBFULLNAME and DEBEMAIL, when DEBEMAIL is set, as Debian's own tools take
# them ("Name <address>"); otherwise the placeholder in packaging/CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/package.sh [--arch amd64|arm64]" >&2; exit 2; }
build_arch=$(dpkg-architecture -qDEB_BUILD_ARCH)
arch=$build_arch
while [ $# -gt 0 ]; do
  case $1 in
    --arch) [ $# -ge 2 ] || usage; arch=$2; shift 2 ;;
    --arch=*) arch=${1#--arch=}; shift ;;
    *) usage ;;
  esac
done
case $arch in
  amd64|arm64) ;;
  *) echo "scripts/package.sh: --arch takes amd64 or arm64, not \"$arch\"" >&2; exit 2 ;;
esac

source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"

# A tree of its own: run.sh's build/release keeps its flags.
tree=build/deb
cross=()
run=()
if [ "$arch" != "$build_arch" ]; then
  ensure_packages "${CROSS_PACKAGES[@]}" "crossbuild-essential-$arch"
  sysroot=$(scripts/sysroot.sh "$arch")
  tree=build/deb-$arch
  cross=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/debian-cross.cmake" -DTUNAVO_TARGET_ARCH="$arch"
         -DTUNAVO_SYSROOT="$sysroot")
  # dpkg-architecture and dpkg-buildflags below answer for the target, built with its compiler.
  CC="$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)-gcc"
  eval "$(CC=$CC dpkg-architecture -a "$arch" -s)"
  run=("qemu-$DEB_HOST_GNU_CPU" -L "$sysroot"
       -E "QT_PLUGIN_PATH=$sysroot/usr/lib/$DEB_HOST_MULTIARCH/qt6/plugins")
fi

# Debian's flags: its optimisation and the whole of its hardening (stack protector, fortified
# functions, PIE, full RELRO with BIND_NOW), as a package whose rules ask for hardening=+all.
export DEB_BUILD_MAINT_OPTIONS=${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
# dpkg before 1.22 (Debian 12) leaves out stack clash protection and control-flow protection,
# which later versions add with hardening=+all and hardening-check asks for: added here when
# missing.
add_flag() { case " $cxxflags " in *" $1 "*) ;; *) cxxflags+=" $1" ;; esac; }
add_flag -fstack-clash-protection
case "$(dpkg-architecture -qDEB_HOST_ARCH)" in
  amd64) add_flag -fcf-protection ;;
  arm64) add_flag -mbranch-protection=standard ;;
esac
maintainer=()
if [ -n "${DEBEMAIL:-}" ]; then
  maintainer=(-DTUNAVO_PACKAGE_MAINTAINER="${DEBFULLNAME:+$DEBFULLNAME }<$DEBEMAIL>")
fi

cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTUNAVO_BUILD_TESTS=OFF -DTUNAVO_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  "${cross[@]}" "${maintainer[@]}" >/dev/null
cmake --build "$tree"
# The package of the other architecture, built before, stays.
rm -rf build/package/_CPack_Packages build/package/tunavo_*_"$arch".deb
cpack --config "$tree/CPackConfig.cmake" -G DEB -B "$PWD/build/package"
rm -rf build/package/_CPack_Packages
deb=$(ls build/package/tunavo_*_"$arch".deb)

fail=0
echo "== lintian -I --pedantic $deb =="
lintian -I --pedantic --fail-on error "$deb" | tee "build/package/lintian_$arch.txt" || fail=1
if grep -E 'hardening-|binary-has-unneeded-section' "build/package/lintian_$arch.txt"; then
  echo "lintian: the program is not built or stripped as Debian builds and strips"
  fail=1
fi

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb --extract "$deb" "$unpacked"
# Control-flow protection is marked in a binary only when every object linked into it carries the
# mark; Debian 12's C start files (Scrt1.o, crti.o, crtn.o) do not, so no program built there has
# it, though the program's own code is built with it. Then hardening-check is told not to ask.
hardening=()
case $arch in
  amd64)
    scrt1=$(g++ -print-file-name=Scrt1.o)
    [ ${#cross[@]} -eq 0 ] || scrt1="$sysroot/usr/lib/$DEB_HOST_MULTIARCH/Scrt1.o"
    if ! readelf -n "$scrt1" | grep -q 'x86 feature: IBT'; then
      echo "The C start files carry no control-flow protection mark: hardening-check --nocfprotection"
      hardening=(--nocfprotection)
    fi
    ;;
  arm64)
    # hardening-check knows x86's mark only. arm64's, branch protection (BTI and PAC), is looked
    # for in the program's own objects, each of which carries it when built with it; Debian 12's
    # C start files do not, so the program itself is not marked either.
    echo "hardening-check looks for x86's control-flow mark only: --nocfprotection;" \
         "the program's objects are checked for arm64's branch protection mark (BTI, PAC)"
    hardening=(--nocfprotection)
    objects=$(find "$tree" -name '*.cpp.o' -path '*tunavo*')
    [ -n "$objects" ] || { echo "no objects of the program in $tree"; fail=1; }
    for object in $objects; do
      if ! readelf -n "$object" | grep -q 'AArch64 feature: BTI, PAC'; then
        echo "built without branch protection: ${object#"$tree/"}"
        fail=1
      fi
    done
    ;;
esac
echo "== hardening-check ${hardening[*]} usr/bin/tunavo =="
hardening-check "${hardening[@]}" "$unpacked/usr/bin/tunavo" || fail=1
echo "== desktop-file-validate usr/share/applications/tunavo.desktop =="
desktop-file-validate "$unpacked/usr/share/applications/tunavo.desktop" || fail=1
if [ ${#run[@]} -gt 0 ]; then
  echo "== ${run[0]}: usr/bin/tunavo --version =="
  "${run[@]}" "$unpacked/usr/bin/tunavo" --version || fail=1
fi

[ $fail -eq 0 ] || { echo "Package $deb has faults (above)"; exit 1; }
echo "Package: $deb"
