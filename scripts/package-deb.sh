#!/usr/bin/env bash
# Builds dist/qzn_<version>_amd64.deb from the programs of the Debian 11
# sysroot build (scripts/package.sh makes them first), with dpkg's own tools:
# dpkg-shlibdeps computes the dependencies, dpkg-gencontrol writes the
# control file, dpkg-deb builds the package, lintian checks it.
#   scripts/package-deb.sh BUILD_DIR DIST_DIR
# Why not debhelper: the programs are built once, against glibc 2.31, by the
# same cross build as the Linux archive; dh would build them again with this
# machine's glibc, and the package would not install on Debian 11.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?build directory}" && pwd)
dist=$(cd "${2:?dist directory}" && pwd)
cd "$root"
version=$(sed -n 's/^project(qzn VERSION \([0-9]*\.[0-9]*\).*/\1/p' CMakeLists.txt)
changelog_version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
[ "$changelog_version" = "$version" ] ||
  { echo "packaging/debian/changelog is at $changelog_version, the project at $version"; exit 1; }
programs="qzn qzn-statistic qzn-context qzn-nagios qzn-checkmk qzn-json"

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
install -m 0644 "$build/libsnap7.so" "$pkg/usr/lib/qzn/libsnap7.so"
strip --remove-section=.comment --remove-section=.note "$pkg"/usr/lib/qzn/qzn*
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$pkg/usr/lib/qzn/libsnap7.so"
# Where every Nagios, Icinga, Naemon and Checkmk MRPE set-up looks.
ln -s ../../qzn/qzn-nagios "$pkg/usr/lib/nagios/plugins/check_qzn"
install -m 0644 packaging/icinga2/qzn.conf "$pkg/usr/share/icinga2/include/plugins-contrib.d/qzn.conf"

# Documentation: compressed where policy asks (changelog, man pages, texts
# over 4 kB).
install -m 0644 README.md "$doc/README.md"
install -m 0644 packaging/INSTALL-Linux.txt "$doc/INSTALL.txt"
install -m 0644 packaging/snap7/SNAP7-SOURCE.txt "$doc/SNAP7-SOURCE.txt"
install -m 0644 packaging/debian/copyright "$doc/copyright"
install -m 0644 doc/qzn-json.schema.json "$doc/qzn-json.schema.json"
install -m 0644 examples/*.Prf packaging/icinga2/qzn.conf "$doc/examples/"
install -m 0644 patches/snap7/*.patch "$doc/snap7-patches/"
gzip -9n -c packaging/debian/changelog > "$doc/changelog.gz"
gzip -9n "$doc/README.md" "$doc/INSTALL.txt"
# Man pages from each program's --help, whose one source is doc/usage.txt.
for p in $programs; do
  help2man --no-info --no-discard-stderr --section=1 --source="QZN $version" \
    --name="$(sed -n "s/^$p[[:space:]]*//p" packaging/debian/program-names)" \
    "$pkg/usr/lib/qzn/$p" | gzip -9n > "$pkg/usr/share/man/man1/$p.1.gz"
done
install -d "$pkg/usr/share/lintian/overrides"
grep -v '^#' packaging/debian/lintian-overrides > "$pkg/usr/share/lintian/overrides/qzn"
chmod -R u=rwX,go=rX "$pkg/usr"
(cd "$pkg" && find usr -type f -print0 | sort -z | xargs -0 md5sum > DEBIAN/md5sums)
chmod 0644 "$pkg/DEBIAN/md5sums"

mkdir -p "$work/debian"
cp packaging/debian/control packaging/debian/changelog "$work/debian/"
objects=()
for f in "$pkg"/usr/lib/qzn/*; do objects+=("-e$f"); done
(cd "$work" && dpkg-shlibdeps -l"$pkg/usr/lib/qzn" -Tdebian/substvars "${objects[@]}")
(cd "$work" && dpkg-gencontrol -v"$version" -cdebian/control -ldebian/changelog \
  -Tdebian/substvars -P"$pkg" -pqzn)
deb=$dist/qzn_${version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null
echo "$deb: Depends: $(dpkg-deb -f "$deb" Depends)"
# Lintian's verdict, every tag down to the pedantic ones; the package must
# have none but the overridden.
lintian --pedantic --display-info --fail-on warning,info,pedantic "$deb"
