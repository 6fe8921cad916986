#!/usr/bin/env bash
# Builds dist/qzn_<version>_amd64.deb from the programs of the Debian 11
# sysroot build, with dpkg's own tools: dpkg-shlibdeps computes the
# dependencies, dpkg-gencontrol writes the control file, dpkg-deb builds the
# package, lintian checks it.
#   scripts/package-deb.sh             builds only what the package needs (the
#                                      Debian 11 sysroot and the Linux programs
#                                      against it; no Windows build), then the
#                                      package, into dist/
#   scripts/package-deb.sh BUILD_DIR DIST_DIR SYSROOT_DIR
#                                      the package of programs built already
#                                      (scripts/package.sh)
# SYSROOT_DIR: the directory of scripts/glibc-sysroot.sh, whose Debian 11
# packages tell dpkg-shlibdeps what the programs need there.
# Why not debhelper: the programs are built once, against glibc 2.31, by the
# same cross build as the Linux archive; dh would build them again with this
# machine's glibc, and the package would not install on Debian 11.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The formats' programs from their table, the exporter, and the simulated
# controller of the demo (Demo.Prf names it).
programs="$("$root/scripts/formats.sh" | tr '\n' ' ')qzn-exporter qzn-plcsim"
if [ $# -eq 0 ]; then
  cd "$root"
  echo "== what the build and the package need (Debian packages)"
  scripts/install-deps.sh
  scripts/install-packages.sh dpkg-dev lintian
  . scripts/step.sh
  echo "== the Debian 11 sysroot (build-glibc231/)"
  step sysroot scripts/glibc-sysroot.sh build-glibc231
  echo "== the Linux programs against glibc 2.31 (build-glibc231/build/)"
  step glibc231-configure cmake -S . -B build-glibc231/build \
    -DCMAKE_TOOLCHAIN_FILE=cmake/linux-glibc-2.31.cmake \
    -DQZN_SYSROOT="$root/build-glibc231/sysroot" -DCMAKE_BUILD_TYPE=Release -DQZN_BUILD_TESTS=OFF
  # shellcheck disable=SC2086
  step glibc231-build cmake --build build-glibc231/build -j2 --target $programs
  mkdir -p dist
  echo "== the package (dist/)"
  exec "$0" build-glibc231/build dist build-glibc231
fi
build=$(cd "${1:?build directory}" && pwd)
dist=$(cd "${2:?dist directory}" && pwd)
sysroot_dir=$(cd "${3:?the sysroot directory of scripts/glibc-sysroot.sh}" && pwd)
cd "$root"
version=$(sed -n 's/^project(qzn VERSION \([0-9]*\.[0-9]*\).*/\1/p' CMakeLists.txt)
changelog_version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
[ "$changelog_version" = "$version" ] ||
  { echo "packaging/debian/changelog is at $changelog_version, the project at $version"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pkg=$work/qzn
doc=$pkg/usr/share/doc/qzn
install -d "$pkg/DEBIAN" "$pkg/usr/lib/qzn" "$pkg/usr/bin" "$pkg/usr/lib/nagios/plugins" \
  "$pkg/usr/share/icinga2/include/plugins-contrib.d" "$pkg/usr/share/man/man1" \
  "$doc/examples" "$doc/snap7-patches"

for p in $programs; do
  install -m 0755 "$build/$p" "$pkg/usr/lib/qzn/$p"
  ln -s "../lib/qzn/$p" "$pkg/usr/bin/$p"
done
# The library is private to the programs (RUNPATH $ORIGIN), not for linking.
# So is the HTTPS library the programs load for a CPU's Web API.
install -m 0644 "$build/libsnap7.so.1" "$build/libqzn-https.so" "$pkg/usr/lib/qzn/"
strip --remove-section=.comment --remove-section=.note "$pkg"/usr/lib/qzn/qzn*
strip --strip-unneeded --remove-section=.comment --remove-section=.note \
  "$pkg/usr/lib/qzn/libsnap7.so.1" "$pkg/usr/lib/qzn/libqzn-https.so"
# Where every Nagios, Icinga, Naemon and Checkmk MRPE set-up looks.
ln -s ../../qzn/qzn-nagios "$pkg/usr/lib/nagios/plugins/check_qzn"
install -m 0644 packaging/icinga2/qzn.conf "$pkg/usr/share/icinga2/include/plugins-contrib.d/qzn.conf"
# The exporter: its unit (not enabled by the package: systemctl enable --now
# qzn-exporter once its configuration names the controllers) and its
# configuration, a conffile.
install -d "$pkg/lib/systemd/system" "$pkg/etc/qzn" "$doc/examples/exporter"
install -m 0644 packaging/exporter/qzn-exporter.service "$pkg/lib/systemd/system/"
install -m 0644 packaging/exporter/qzn-exporter.yml "$pkg/etc/qzn/"
echo /etc/qzn/qzn-exporter.yml > "$pkg/DEBIAN/conffiles"
# Its maintainer scripts: stopped on removal, its enablement links gone
# with a purge (deb-systemd-helper, deb-systemd-invoke).
install -m 0755 packaging/debian/postinst packaging/debian/prerm packaging/debian/postrm \
  "$pkg/DEBIAN/"
install -m 0644 packaging/exporter/prometheus.yml packaging/exporter/grafana-dashboard.json \
  packaging/exporter/qzn-rules.yml \
  "$doc/examples/exporter/"

# Documentation: compressed where policy asks (changelog, man pages, texts
# over 4 kB).
install -m 0644 README.md "$doc/README.md"
install -m 0644 packaging/INSTALL-Linux.txt "$doc/INSTALL.txt"
install -m 0644 packaging/snap7/SNAP7-SOURCE.txt "$doc/SNAP7-SOURCE.txt"
install -m 0644 packaging/debian/copyright "$doc/copyright"
# The licence of the OpenSSL inside libqzn-https.so, as its Debian 11
# package states it.
install -m 0644 "$sysroot_dir/sysroot/usr/share/doc/libssl1.1/copyright" "$doc/OPENSSL-LICENSE.txt"
install -m 0644 doc/qzn-json.schema.json "$doc/qzn-json.schema.json"
install -d "$doc/zabbix"
install -m 0644 packaging/zabbix/qzn-s7-template.yaml "$doc/zabbix/"
install -m 0644 examples/*.Prf packaging/icinga2/qzn.conf "$doc/examples/"
install -m 0644 patches/snap7/*.patch "$doc/snap7-patches/"
gzip -9n -c packaging/debian/changelog > "$doc/changelog.gz"
gzip -9n "$doc/README.md" "$doc/INSTALL.txt"
# Man pages from each program's --help, whose one source is doc/usage.txt,
# in its layout (scripts/manpage.py), dated by the changelog.
man_date=$(date -u -d "$(dpkg-parsechangelog -l packaging/debian/changelog -S Date)" '+%B %Y')
for p in $programs; do
  # The plugin answers --help with status 3, as plugins do.
  help=$("$pkg/usr/lib/qzn/$p" --help || true)
  [ -n "$help" ] || { echo "$p --help printed nothing"; exit 1; }
  printf '%s\n' "$help" |
    python3 scripts/manpage.py "$p" "$({ scripts/formats.sh --names; cat packaging/debian/program-names; } |
      sed -n "s/^$p[[:space:]][[:space:]]*//p")" "QZN $version" "$man_date" |
    gzip -9n > "$pkg/usr/share/man/man1/$p.1.gz"
done
# The plugin by the name the engines know it by: man check_qzn.
ln -s qzn-nagios.1.gz "$pkg/usr/share/man/man1/check_qzn.1.gz"
install -d "$pkg/usr/share/lintian/overrides"
grep -v '^#' packaging/debian/lintian-overrides > "$pkg/usr/share/lintian/overrides/qzn"
chmod -R u=rwX,go=rX "$pkg/usr" "$pkg/lib" "$pkg/etc"
(cd "$pkg" && find usr lib -type f -print0 | sort -z | xargs -0 md5sum > DEBIAN/md5sums)
chmod 0644 "$pkg/DEBIAN/md5sums" "$pkg/DEBIAN/conffiles"

mkdir -p "$work/debian"
cp packaging/debian/control packaging/debian/changelog "$work/debian/"
# dpkg-shlibdeps judges by the symbols files of the libraries' packages.
# This machine's (Debian 12) raise some symbols' versions past what the
# programs need (sysconf to 2.34): it gets a dpkg database of the Debian 11
# packages the programs were linked against instead.
admindir=$work/admindir
mkdir -p "$admindir/info" "$admindir/updates"
: > "$admindir/status"
echo 1 > "$admindir/info/format"  # files named package:arch.list
for deb in "$sysroot_dir"/debs/*.deb; do
  name=$(dpkg-deb -f "$deb" Package)
  # A package of one architecture is named with it, an "all" one without.
  [ "$(dpkg-deb -f "$deb" Multi-Arch)" = same ] && entry=$name:amd64 || entry=$name
  dpkg-deb -e "$deb" "$work/control-$name"
  for f in symbols shlibs; do
    if [ -f "$work/control-$name/$f" ]; then cp "$work/control-$name/$f" "$admindir/info/$entry.$f"; fi
  done
  dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | grep -v '^$' \
    > "$admindir/info/$entry.list"
  { dpkg-deb -f "$deb" Package Version Architecture Multi-Arch Source Maintainer Description
    echo "Status: install ok installed"; echo; } >> "$admindir/status"
done
objects=()
for f in "$pkg"/usr/lib/qzn/*; do objects+=("-e$f"); done
(cd "$work" && dpkg-shlibdeps --admindir="$admindir" -l"$pkg/usr/lib/qzn" -Tdebian/substvars \
  "${objects[@]}")
(cd "$work" && dpkg-gencontrol -v"$version" -cdebian/control -ldebian/changelog \
  -Tdebian/substvars -P"$pkg" -pqzn)
deb=$dist/qzn_${version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null
echo "$deb: Depends: $(dpkg-deb -f "$deb" Depends)"
# Lintian's verdict, every tag down to the pedantic ones; the package must
# have none but the overridden.
# It reads the package only; as root (CI) it would say so on every run.
allow_root=()
[ "$(id -u)" -ne 0 ] || allow_root=(--allow-root)
lintian "${allow_root[@]}" --pedantic --display-info --fail-on warning,info,pedantic "$deb"
