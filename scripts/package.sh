#!/usr/bin/env bash
# Builds the packages a user installs, into dist/:
#   qzn-<version>-win64.zip          qzn.exe, qzn-statistic.exe, qzn-context.exe,
#                                    qzn-nagios.exe, qzn-checkmk.exe, qzn-json.exe,
#                                    snap7.dll
#   qzn-<version>-linux-x86_64.tar.gz  the same for Linux, with libsnap7.so.1, and
#                                    qzn-exporter with its sample configurations
# each with a sample profile, an install text and the licences, and
#   qzn_<version>_amd64.deb          the Linux programs as a Debian package
#                                    (scripts/package-deb.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# What the build and the packages need: the native tool chain, mingw-w64
# for Windows, zip; dpkg's tools and lintian for the Debian package.
scripts/install-deps.sh
scripts/install-packages.sh g++-mingw-w64-x86-64-posix zip dpkg-dev lintian
# The formats' programs, from their table, and the simulated controller of
# the demo (Demo.Prf names it).
programs="$(scripts/formats.sh | tr '\n' ' ')qzn-plcsim"
# Linux only: the exporter.
linux_programs="$programs qzn-exporter"
version=$(sed -n 's/^project(qzn VERSION \([0-9]*\.[0-9]*\).*/\1/p' CMakeLists.txt)
dist=$root/dist
snap7_licences=build/_snap7/package/deps/snap7

. scripts/step.sh
# shellcheck disable=SC2086
step linux-configure cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
# shellcheck disable=SC2086
step linux-build cmake --build build -j2 --target $linux_programs
tarball=$root/build/_snap7/node-snap7-1.0.9.tgz
step windows-configure cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQZN_BUILD_TESTS=OFF -DQZN_SNAP7_TARBALL="$tarball"
# shellcheck disable=SC2086
step windows-build cmake --build build-win64 -j2 --target $programs
# The Linux archive is linked against glibc 2.31 (Debian 11), so it starts
# where Linux monitors run, not only on this machine's glibc.
step sysroot scripts/glibc-sysroot.sh build-glibc231
step glibc231-configure cmake -S . -B build-glibc231/build \
  -DCMAKE_TOOLCHAIN_FILE=cmake/linux-glibc-2.31.cmake \
  -DQZN_SYSROOT="$root/build-glibc231/sysroot" -DCMAKE_BUILD_TYPE=Release -DQZN_BUILD_TESTS=OFF \
  -DQZN_SNAP7_TARBALL="$tarball"
# shellcheck disable=SC2086
step glibc231-build cmake --build build-glibc231/build -j2 --target $linux_programs

stage() {  # directory, install text, files...
  local dir=$1 install=$2
  shift 2
  rm -rf "$dir" && mkdir -p "$dir/lookups"
  cp "$@" "$dir/"
  cp examples/*.Prf "$dir/"
  cp doc/qzn-json.schema.json "$dir/"
  mkdir -p "$dir/icinga2" "$dir/zabbix"
  cp packaging/icinga2/qzn.conf "$dir/icinga2/"
  cp packaging/zabbix/qzn-s7-template.yaml "$dir/zabbix/"
  cp packaging/lookups/*.ovl "$dir/lookups/"
  cp "packaging/$install" "$dir/INSTALL.txt"
  cp LICENSE "$dir/LICENSE.txt"
  cp "$snap7_licences/lgpl-3.0.txt" "$dir/LICENSE-Snap7-LGPL-3.0.txt"
  cp "$snap7_licences/gpl.txt" "$dir/LICENSE-Snap7-GPL-3.0.txt"
  # What the LGPL asks for a modified library: the exact source (which
  # upstream, our patches) and how to rebuild and replace it.
  cp packaging/snap7/SNAP7-SOURCE.txt "$dir/"
  mkdir -p "$dir/patches"
  cp patches/snap7/*.patch "$dir/patches/"
}

# Texts of the Windows package with CR LF, as every Windows editor reads them.
crlf() {  # directory
  find "$1" -type f \( -name '*.txt' -o -name '*.Prf' -o -name '*.ovl' \) -print0 |
    while IFS= read -r -d '' f; do sed -i 's/\r$//; s/$/\r/' "$f"; done
}

rm -rf "$dist" && mkdir -p "$dist/stage"
win=qzn-$version-win64
# shellcheck disable=SC2086
stage "$dist/stage/$win" INSTALL-Windows.txt $(printf 'build-win64/%s.exe ' $programs) \
  build-win64/snap7.dll
x86_64-w64-mingw32-strip "$dist/stage/$win"/*.exe "$dist/stage/$win"/*.dll
crlf "$dist/stage/$win"
(cd "$dist/stage" && zip -qr "$dist/$win.zip" "$win")

lin=qzn-$version-linux-x86_64
# shellcheck disable=SC2086
stage "$dist/stage/$lin" INSTALL-Linux.txt $(printf 'build-glibc231/build/%s ' $linux_programs) \
  build-glibc231/build/libsnap7.so.1 build-glibc231/build/libqzn-https.so \
  build-glibc231/sysroot/usr/share/doc/libssl1.1/copyright
mv "$dist/stage/$lin/copyright" "$dist/stage/$lin/OPENSSL-LICENSE.txt"
mkdir -p "$dist/stage/$lin/exporter"
cp packaging/exporter/* "$dist/stage/$lin/exporter/"
(cd "$dist/stage/$lin" && strip $linux_programs libsnap7.so.1 libqzn-https.so)
tar -C "$dist/stage" -czf "$dist/$lin.tar.gz" "$lin"

rm -rf "$dist/stage"
scripts/package-deb.sh build-glibc231/build "$dist" build-glibc231
ls -l "$dist"
