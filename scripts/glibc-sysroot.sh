#!/usr/bin/env bash
# Builds a sysroot of Debian 11 (bullseye): glibc 2.31 and the C and C++
# runtime of its gcc 10, yaml-cpp (the exporter's configuration) and
# OpenSSL 1.1.1 (the Web API's TLS), both linked statically, downloaded from the same Debian mirror this machine
# uses, with apt in a directory of its own (no root needed). Binaries linked
# against it with cmake/linux-glibc-2.31.cmake need no glibc symbol newer
# than 2.31, so they start on Debian 11, Ubuntu 20.04 and 22.04, RHEL 9.
#   scripts/glibc-sysroot.sh DIR      the sysroot lands in DIR/sysroot
set -euo pipefail
dir=$(mkdir -p "${1:?directory}" && cd "$1" && pwd)
sysroot=$dir/sysroot
# The marker names what the sysroot holds: one made for fewer packages is
# made again.
marker=$sysroot/.complete-yaml-cpp-openssl
[ -e "$marker" ] && exit 0
mirror=$(sed -n 's/^URIs: *\(http[^ ]*debian\)$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
mirror=${mirror:-http://deb.debian.org/debian}
apt_dir=$dir/apt
rm -rf "$apt_dir" "$sysroot"
mkdir -p "$apt_dir"/etc/apt/{sources.list.d,preferences.d,apt.conf.d} \
  "$apt_dir"/var/lib/apt/lists/partial "$apt_dir"/var/cache/apt/archives/partial \
  "$apt_dir"/var/lib/dpkg "$dir/debs"
touch "$apt_dir/var/lib/dpkg/status"
printf 'Types: deb\nURIs: %s\nSuites: bullseye\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
  "$mirror" > "$apt_dir/etc/apt/sources.list.d/bullseye.sources"
apt=(apt-get -q -o "Dir=$apt_dir" -o "Dir::State::status=$apt_dir/var/lib/dpkg/status"
     -o Debug::NoLocking=1 -o APT::Architecture=amd64 -o APT::Sandbox::User="$(id -un)")
"${apt[@]}" update >/dev/null
(cd "$dir/debs" && "${apt[@]}" download libc6 libc6-dev linux-libc-dev libgcc-10-dev \
  libstdc++-10-dev libgcc-s1 libcrypt1 libcrypt-dev libyaml-cpp-dev libyaml-cpp0.6 \
  libssl-dev libssl1.1 >/dev/null)
mkdir -p "$sysroot"
for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$sysroot"; done
# Links that name absolute paths point into the sysroot, so the linker finds
# what they name there.
find "$sysroot" -type l | while read -r link; do
  target=$(readlink "$link")
  case "$target" in /*) ln -sfn "$sysroot$target" "$link" ;; esac
done
touch "$marker"
echo "glibc 2.31 sysroot in $sysroot"
