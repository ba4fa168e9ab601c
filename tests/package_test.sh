#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree and checks what it holds: the
# program, the udev rule where udev reads it, the desktop entry with its action for the simulated
# board, the icon, the manual page, the README and the example station file, the library
# dependencies worked out from the binary, the fonts as recommended packages and the tools the
# manual page names as suggested ones. The packaged program then starts on the simulated board
# with the packaged example station file.
# Usage: package_test.sh BUILD_DIR [CPACK]
set -euo pipefail
build=$(cd "$1" && pwd)
cpack=${2:-cpack}
out="$build/package-test"
rm -rf "$out"
(cd "$build" && "$cpack" -G DEB -B "$out" >"$out.log" 2>&1) || { cat "$out.log"; exit 1; }
deb=$(ls "$out"/tunavo_*_*.deb)
echo "built $(basename "$deb")"

fail=0
contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
for path in ./usr/bin/tunavo \
            ./usr/lib/udev/rules.d/60-tunavo-ftdi.rules \
            ./usr/share/applications/tunavo.desktop \
            ./usr/share/icons/hicolor/128x128/apps/tunavo.png \
            ./usr/share/man/man1/tunavo.1.gz \
            ./usr/share/doc/tunavo/copyright \
            ./usr/share/doc/tunavo/changelog.gz \
            ./usr/share/doc/tunavo/README.md.gz \
            ./usr/share/doc/tunavo/examples/stations.toml \
            ./usr/share/doc/tunavo/examples/recordings/rhein.txt; do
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

# The example as installed, with its group list beside it: the program photographs its tabs on
# the simulated board and ends by itself.
shots="$out/shots"
if ! QT_QPA_PLATFORM=offscreen "$unpacked/usr/bin/tunavo" --simulate \
       --stations "$unpacked/usr/share/doc/tunavo/examples/stations.toml" \
       --screenshots "$shots" >"$out/run.log" 2>&1 || [ ! -s "$shots/tab-2.png" ]; then
  echo "the packaged program did not start on the packaged example station file:"
  cat "$out/run.log"
  fail=1
fi

rm -rf "$out" "$out.log"
exit $fail
