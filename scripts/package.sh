#!/usr/bin/env bash
# Installs what this machine lacks, builds Tunavo with Debian's build flags and makes the Debian
# package build/package/tunavo_<version>_<arch>.deb. Then checks it: lintian (any error fails, and
# so does any hardening or unneeded-section tag), hardening-check on the packaged program, and
# desktop-file-validate on its desktop entry.
# Install it with `sudo apt install ./build/package/tunavo_*.deb`.
#
# The Maintainer field: DEBFULLNAME and DEBEMAIL, when DEBEMAIL is set, as Debian's own tools take
# them ("Name <address>"); otherwise the placeholder in packaging/CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"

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

# A tree of its own: run.sh's build/release keeps its flags.
cmake -S . -B build/deb -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTUNAVO_BUILD_TESTS=OFF -DTUNAVO_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  "${maintainer[@]}" >/dev/null
cmake --build build/deb
rm -rf build/package
(cd build/deb && cpack -G DEB -B "$PWD/../package")
rm -rf build/package/_CPack_Packages
deb=$(ls build/package/tunavo_*.deb)

fail=0
echo "== lintian -I --pedantic $deb =="
lintian -I --pedantic --fail-on error "$deb" | tee build/package/lintian.txt || fail=1
if grep -E 'hardening-|binary-has-unneeded-section' build/package/lintian.txt; then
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
if [ "$(dpkg-architecture -qDEB_HOST_ARCH)" = amd64 ] &&
   ! readelf -n "$(g++ -print-file-name=Scrt1.o)" | grep -q 'x86 feature: IBT'; then
  echo "The C start files carry no control-flow protection mark: hardening-check --nocfprotection"
  hardening=(--nocfprotection)
fi
echo "== hardening-check ${hardening[*]} usr/bin/tunavo =="
hardening-check "${hardening[@]}" "$unpacked/usr/bin/tunavo" || fail=1
echo "== desktop-file-validate usr/share/applications/tunavo.desktop =="
desktop-file-validate "$unpacked/usr/share/applications/tunavo.desktop" || fail=1

[ $fail -eq 0 ] || { echo "Package $deb has faults (above)"; exit 1; }
echo "Package: $deb"
