#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree and checks what it holds: the
# program, the udev rule where udev reads it, the desktop entry with its action for the simulated
# board, the icon, the manual page, the README with the manual's parts in doc/ (compressed, as
# Debian keeps documents) and the example station file, the library
# dependencies worked out from the binary, the fonts as recommended packages and the tools the
# manual page names as suggested ones. The packaged program then starts on the simulated board
# with the packaged example station file.
#
# Built for another architecture (TUNAVO_SYSROOT names the sysroot), the packaged program runs under
# EMULATOR, and the package's dependencies are resolved as a machine of that architecture with
# nothing installed would resolve them, on the sysroot's package lists; built for this machine's,
# on this machine's lists. The scripts that build packages refuse an architecture they do not
# build for, and name a sysroot package that apt cannot find.
# Usage: package_test.sh BUILD_DIR [CPACK [EMULATOR...]]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
cpack=${2:-cpack}
run=("${@:3}")
out="$build/package-test"
rm -rf "$out"
(cd "$build" && "$cpack" -G DEB -B "$out" >"$out.log" 2>&1) || { cat "$out.log"; exit 1; }
deb=$(ls "$out"/tunavo_*_*.deb)
echo "built $(basename "$deb")"

fail=0
contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
for path in ./usr/bin/tunavo \
            ./usr/lib/udev/rules.d/60-tunavo-ftdi.rules \
            ./usr/lib/systemd/system/tunavo.service \
            ./usr/share/applications/tunavo.desktop \
            ./usr/share/icons/hicolor/128x128/apps/tunavo.png \
            ./usr/share/man/man1/tunavo.1.gz \
            ./usr/share/doc/tunavo/copyright \
            ./usr/share/doc/tunavo/changelog.gz \
            ./usr/share/doc/tunavo/README.md.gz \
            ./usr/share/doc/tunavo/examples/stations.toml \
            ./usr/share/doc/tunavo/examples/recordings/rhein.txt \
            $(for part in "$source_dir"/doc/*.md; do
                echo "./usr/share/doc/tunavo/$(basename "$part").gz"
              done); do
  if ! grep -qx -- "$path" <<<"$contents"; then
    echo "missing from the package: $path"
    fail=1
  fi
done

depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
depends_names=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ +//; s/ .*//')
for library in libc6 libstdc++6 libqt6widgets6 libqt6core6 libftdi1-2 libjpeg62-turbo; do
  if ! grep -qxF -- "$library" <<<"$depends_names"; then
    echo "Depends does not name $library"
    fail=1
  fi
done
recommends=$(dpkg-deb --field "$deb" Recommends)
for font in fonts-wine fonts-liberation; do
  if ! grep -q "$font" <<<"$recommends"; then
    echo "Recommends does not name $font"
    fail=1
  fi
done
suggests=$(dpkg-deb --field "$deb" Suggests)
for tool in libhamlib-utils sigrok-cli; do
  if ! grep -q "$tool" <<<"$suggests"; then
    echo "Suggests does not name $tool"
    fail=1
  fi
done
if [ "$(dpkg-deb --field "$deb" Package)" != tunavo ]; then
  echo "the package is not called tunavo"
  fail=1
fi
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qx './postinst' || { echo "no postinst"; fail=1; }

# The architecture the program is built for, and the package lists of a machine of it.
if [ -n "${TUNAVO_SYSROOT:-}" ]; then
  arch=$(cat "$TUNAVO_SYSROOT/var/lib/dpkg/arch")
  state="$TUNAVO_SYSROOT/var/lib/apt"
else
  arch=$(dpkg --print-architecture)
  state=/var/lib/apt
fi
if [ "$(dpkg-deb --field "$deb" Architecture)" != "$arch" ]; then
  echo "the package's architecture is $(dpkg-deb --field "$deb" Architecture), not $arch"
  fail=1
fi
# apt as a machine of that architecture with nothing installed: every dependency can be had.
if ls "$state"/lists/*_Packages* >/dev/null 2>&1; then
  empty=$(mktemp)
  resolved=$(apt-get -o "APT::Architecture=$arch" -o "APT::Architectures::=$arch" \
               -o "Dir::State=$state" -o "Dir::State::status=$empty" \
               -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=" -o "Debug::NoLocking=1" \
               --simulate --yes --no-install-recommends install "$deb" 2>&1 </dev/null) &&
    grep -q "^Inst tunavo " <<<"$resolved" && installs=1 || installs=0
  rm -f "$empty"
  if [ $installs -eq 1 ]; then
    echo "apt as an $arch machine installs it with $(grep -c '^Inst ' <<<"$resolved") packages"
  else
    echo "apt on an $arch machine cannot install the package:"
    echo "$resolved"
    fail=1
  fi
else
  echo "no package lists for $arch in $state: the dependencies are not resolved"
  [ -z "${TUNAVO_SYSROOT:-}" ] || fail=1
fi

# An architecture the scripts do not build for is refused (status 2) before anything is done.
status=0
refused=$("$source_dir/scripts/package.sh" --arch sparc64 2>&1) || status=$?
if [ $status -ne 2 ] || ! grep -qF 'takes amd64 or arm64, not "sparc64"' <<<"$refused"; then
  echo "scripts/package.sh --arch sparc64 was not refused with status 2 (status $status): $refused"
  fail=1
fi
# A sysroot package that apt cannot find is named.
if [ -n "${TUNAVO_SYSROOT:-}" ]; then
  status=0
  refused=$("$source_dir/scripts/sysroot.sh" --check "$arch" libc6-dev tunavo-no-such-package 2>&1) ||
    status=$?
  if [ $status -eq 0 ] || ! grep -q ': tunavo-no-such-package$' <<<"$refused"; then
    echo "a missing sysroot package was not named (status $status): $refused"
    fail=1
  fi
fi

unpacked="$out/unpacked"
dpkg-deb --extract "$deb" "$unpacked"
desktop="$unpacked/usr/share/applications/tunavo.desktop"
if ! grep -qx 'Exec=tunavo --simulate' "$desktop"; then
  echo "the desktop entry has no action that starts on the simulated board"
  fail=1
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || { echo "desktop-file-validate finds faults"; fail=1; }
fi

# The service: systemd reads it without a fault, as installed beside the packaged program, and it
# starts that program without a window.
unit="$unpacked/usr/lib/systemd/system/tunavo.service"
if command -v systemd-analyze >/dev/null; then
  # A copy that names the program where it is unpacked; the manual page is not looked up.
  sed -E "s|^ExecStart=/usr/bin/tunavo|ExecStart=$unpacked/usr/bin/tunavo|" "$unit" \
    >"$out/tunavo.service"
  verified=$(SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no "$out/tunavo.service" 2>&1) || {
    echo "systemd-analyze verify finds faults in the service:"
    echo "$verified"
    fail=1
  }
fi
if ! grep -qE '^ExecStart=/usr/bin/tunavo( |$)' "$unit" ||
   ! grep -qx 'Environment=QT_QPA_PLATFORM=offscreen' "$unit"; then
  echo "the service does not start the packaged program without a window"
  fail=1
fi

# The example as installed, with its group list beside it: the program photographs its tabs on
# the simulated board and ends by itself. Its version first.
if ! version=$("${run[@]}" "$unpacked/usr/bin/tunavo" --version 2>&1) || [ -z "$version" ]; then
  echo "the packaged program does not tell its version: $version"
  fail=1
fi
shots="$out/shots"
if ! QT_QPA_PLATFORM=offscreen "${run[@]}" "$unpacked/usr/bin/tunavo" --simulate \
       --stations "$unpacked/usr/share/doc/tunavo/examples/stations.toml" \
       --screenshots "$shots" >"$out/run.log" 2>&1 || [ ! -s "$shots/tab-2.png" ]; then
  echo "the packaged program did not start on the packaged example station file:"
  cat "$out/run.log"
  fail=1
fi

rm -rf "$out" "$out.log"
exit $fail
