#!/usr/bin/env bash
# The sysroot a cross build of Tunavo compiles, links and runs against: Debian 12's own packages
# for another architecture, with their dependency closure, unpacked into build/sysroot-<arch>
# from the archive apt already uses (mmdebstrap --variant=extract). Nothing is installed into
# this machine's own package set.
#
# Beside the files the sysroot keeps
# - a dpkg database of its own (var/lib/dpkg) that lists those packages as installed, with their
#   files, shlibs and symbols: the package's dependencies are worked out from it;
# - apt's package lists for that architecture (var/lib/apt/lists), with which the package test
#   resolves the built package's dependencies as a machine of that architecture would.
#
# Usage: scripts/sysroot.sh ARCH     makes the sysroot unless it is there with the same packages;
#                                    prints its path
#        scripts/sysroot.sh --check ARCH PACKAGE...
#                                    names each PACKAGE that apt cannot find for ARCH; status 1
#                                    if any
#        scripts/sysroot.sh --apt-options ARCH
#                                    prints the options that make apt-get act as an ARCH machine
#                                    with nothing installed, on the sysroot's package lists
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

# apt's own sources, as this machine uses them.
sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -s "$f" ] && printf '%s\n' "$f"
  done
  return 0
}

# Options for apt-get and apt-cache: ARCH as the only architecture, an empty dpkg status, the
# package lists and the cache in DIR, this machine's sources and keys.
apt_options() {
  local arch=$1 dir=$2
  printf '%s\n' -o "APT::Architecture=$arch" -o "APT::Architectures::=$arch" \
    -o "Dir::State=$dir/var/lib/apt" -o "Dir::State::status=$dir/var/lib/apt/empty-status" \
    -o "Dir::Cache=$dir/var/cache/apt" -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=" \
    -o "APT::Sandbox::User=root" \
    -o "Debug::NoLocking=1"
}

# Names every package of "$@" that apt cannot find for ARCH; status 1 when one is missing. Takes
# the package lists in DIR, fetching them first when DIR has none.
check_packages() {
  local arch=$1 dir=$2
  shift 2
  local opts
  mapfile -t opts < <(apt_options "$arch" "$dir")
  mkdir -p "$dir/var/lib/apt/lists/partial" "$dir/var/cache/apt/archives/partial"
  [ -e "$dir/var/lib/apt/empty-status" ] || : >"$dir/var/lib/apt/empty-status"
  if ! ls "$dir"/var/lib/apt/lists/*_Packages* >/dev/null 2>&1; then
    apt-get "${opts[@]}" update -qq >&2 ||
      { echo "apt could not fetch the package lists for $arch" >&2; return 1; }
  fi
  # A package that apt can have has a candidate version for ARCH; apt-cache says nothing of one
  # it does not know.
  local found missing=() pkg
  found=$(apt-cache "${opts[@]}" policy "$@" 2>/dev/null |
          awk '/^[^ ].*:$/ {name = substr($0, 1, length($0) - 1)}
               /^  Candidate: / && $2 != "(none)" {print name}')
  for pkg in "$@"; do
    grep -qxF -- "$pkg" <<<"$found" || missing+=("$pkg")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "The $arch sysroot needs packages that apt cannot find for $arch in this machine's" \
         "sources: ${missing[*]}" >&2
    return 1
  fi
}

# The dpkg database that lists the unpacked packages as installed: status, each package's file
# list, shlibs and symbols. Run by mmdebstrap on the sysroot once the packages are unpacked.
register_packages() {
  local root=$1
  local db="$root/var/lib/dpkg" control deb name key part
  mkdir -p "$db/info" "$db/updates"
  echo 1 >"$db/info/format"
  : >"$db/status"
  control=$(mktemp -d)
  for deb in "$root"/var/cache/apt/archives/*.deb; do
    rm -rf "$control/DEBIAN"
    dpkg-deb --control "$deb" "$control/DEBIAN"
    name=$(sed -n 's/^Package: //p' "$control/DEBIAN/control")
    key=$name
    if grep -qx 'Multi-Arch: same' "$control/DEBIAN/control"; then
      key="$name:$(sed -n 's/^Architecture: //p' "$control/DEBIAN/control")"
    fi
    [ "$name" != libc6 ] || sed -n 's/^Architecture: //p' "$control/DEBIAN/control" >"$db/arch"
    { awk '{print} /^Package:/ {print "Status: install ok installed"}' "$control/DEBIAN/control"
      echo; } >>"$db/status"
    dpkg-deb --fsys-tarfile "$deb" | tar -t |
      sed -E 's|^\./|/|; s|/$||; s|^$|/.|' >"$db/info/$key.list"
    for part in shlibs symbols; do
      if [ -f "$control/DEBIAN/$part" ]; then cp "$control/DEBIAN/$part" "$db/info/$key.$part"; fi
    done
  done
  rm -rf "$control"
}

make_sysroot() {
  local arch=$1
  local dir="$PWD/build/sysroot-$arch"
  local stamp="$dir/.tunavo-packages"
  local wanted
  wanted=$(printf '%s\n' "${SYSROOT_PACKAGES[@]}")
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
    echo "$dir"
    return 0
  fi
  ensure_packages "${CROSS_PACKAGES[@]}" >&2
  # The check runs on lists of its own, so that a missing package is named before anything is
  # fetched or built.
  local lists="$PWD/build/sysroot-$arch.lists"
  rm -rf "$lists"
  check_packages "$arch" "$lists" "${SYSROOT_PACKAGES[@]}" || return 1
  rm -rf "$lists"
  echo "Making the $arch sysroot in build/sysroot-$arch" >&2
  rm -rf "$dir"
  local mirrors=()
  mapfile -t mirrors < <(sources)
  local include
  include=$(IFS=,; echo "${SYSROOT_PACKAGES[*]}")
  # Debian 12 merges /bin, /sbin and /lib into /usr; the links are made as its installer makes
  # them.
  mmdebstrap --variant=extract --architectures="$arch" --include="$include" \
    --skip=cleanup/apt/lists --skip=cleanup/apt/cache --quiet \
    --setup-hook='for d in bin sbin lib; do mkdir -p "$1/usr/$d"; ln -s "usr/$d" "$1/$d"; done' \
    --extract-hook="\"$PWD/scripts/sysroot.sh\" --register \"\$1\"" \
    bookworm "$dir" "${mirrors[@]}" >&2
  rm -f "$dir"/var/cache/apt/archives/*.deb
  mkdir -p "$dir/var/lib/apt"
  : >"$dir/var/lib/apt/empty-status"
  echo "$wanted" >"$stamp"
  echo "$dir"
}

case "${1:-}" in
  --check)
    [ $# -ge 3 ] || { echo "usage: $0 --check ARCH PACKAGE..." >&2; exit 2; }
    arch=$2
    shift 2
    # The sysroot's package lists where it has them; lists of their own otherwise.
    dir=${TUNAVO_SYSROOT:-$PWD/build/sysroot-$arch}
    if ! ls "$dir"/var/lib/apt/lists/*_Packages* >/dev/null 2>&1; then
      dir=$(mktemp -d)
      trap 'rm -rf "$dir"' EXIT
    fi
    check_packages "$arch" "$dir" "$@"
    ;;
  --register)
    register_packages "$2"
    ;;
  --apt-options)
    apt_options "$2" "$PWD/build/sysroot-$2"
    ;;
  -*|'')
    echo "usage: $0 ARCH | --check ARCH PACKAGE... | --apt-options ARCH" >&2
    exit 2
    ;;
  *)
    make_sysroot "$1"
    ;;
esac
