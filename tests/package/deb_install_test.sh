#!/usr/bin/env bash
# The Debian package installed the way an admin installs it: into a clean
# Debian root (debootstrap --variant=minbase, from the mirror this machine
# uses; Debian 11 by default, or the suite named), with apt-get install
# ./qzn_*.deb; check_qzn run there by the path
# the engines use, against the simulated controller on loopback; the package
# purged again, and nothing of it left behind. The minbase root is made once
# per build directory and kept there as a tarball; each run unpacks it into
# a directory of its own, mounts /proc there (the programs find their
# library through /proc/self/exe) and removes it all at the end.
#   tests/package/deb_install_test.sh BUILD_DIR DEB [SUITE]    bullseye, bookworm
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build directory}" && pwd)
deb=$(realpath "${2:?the .deb}")
suite=${3:-bullseye}
case "$suite" in bullseye) release="Debian 11";; bookworm) release="Debian 12";; *) release=$suite;; esac
[ "$(id -u)" = 0 ] || { echo "needs root (debootstrap, chroot)"; exit 1; }
"$root_dir/scripts/install-packages.sh" debootstrap >/dev/null

cache=$build/$suite-minbase.tar
if [ ! -s "$cache" ]; then
  mirror=$(sed -n 's/^URIs: *\(http[^ ]*debian\)$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
  fresh=$(mktemp -d)
  debootstrap --variant=minbase "$suite" "$fresh/root" "${mirror:-http://deb.debian.org/debian}" \
    > "$fresh/debootstrap.log" 2>&1 || { tail -20 "$fresh/debootstrap.log"; rm -rf "$fresh"; exit 1; }
  tar -C "$fresh/root" -cf "$cache.part" . && mv "$cache.part" "$cache"
  rm -rf "$fresh"
fi

. "$root_dir/tests/support/peers.sh"
chroot_dir=$work/root
at_end() {
  if mountpoint -q "$chroot_dir/proc"; then umount "$chroot_dir/proc"; fi
}
mkdir "$chroot_dir"
tar -C "$chroot_dir" -xf "$cache"
mount -t proc proc "$chroot_dir/proc"
failures=0
fail() { echo "FAIL $*"; failures=$(( failures + 1 )); }
in_root() { chroot "$chroot_dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C "$@"; }

# What the root holds before (package manager state and logs aside).
files() {
  (cd "$chroot_dir" && find . -xdev -path ./proc -prune -o -path ./var/lib/dpkg -prune \
    -o -path ./var/lib/apt -prune -o -path ./var/cache -prune -o -path ./var/log -prune \
    -o -path ./tmp -prune -o -print | sort)
}
# The maintainer scripts call deb-systemd-helper (init-system-helpers,
# essential from Debian 12 on): part of the root before the package comes.
in_root apt-get install -y -q --no-install-recommends init-system-helpers > "$work/helpers.log" 2>&1 ||
  { fail "apt-get install init-system-helpers"; tail -20 "$work/helpers.log"; }
files > "$work/before"

cp "$deb" "$chroot_dir/tmp/"
name=$(basename "$deb")
in_root apt-get install -y -q --no-install-recommends "/tmp/$name" > "$work/install.log" 2>&1 ||
  { fail "apt-get install ./$name"; tail -20 "$work/install.log"; }
grep -q "Setting up qzn " "$work/install.log" && echo "ok   installed: $(in_root dpkg-query -W qzn)"
for f in /usr/lib/nagios/plugins/check_qzn /usr/lib/qzn/qzn-json /usr/bin/qzn-checkmk \
  /usr/share/icinga2/include/plugins-contrib.d/qzn.conf /usr/share/doc/qzn/copyright \
  /usr/share/doc/qzn/qzn-json.schema.json /usr/share/doc/qzn/zabbix/qzn-s7-template.yaml \
  /usr/share/man/man1/qzn-nagios.1.gz \
  /usr/share/man/man1/check_qzn.1.gz /usr/share/doc/qzn/examples/exporter/qzn-rules.yml \
  /usr/bin/qzn-exporter /lib/systemd/system/qzn-exporter.service /etc/qzn/qzn-exporter.yml \
  /usr/bin/qzn-plcsim /usr/share/man/man1/qzn-plcsim.1.gz /usr/share/doc/qzn/examples/Demo.Prf; do
  [ -e "$chroot_dir$f" ] || fail "$f not installed"
done

port=$(( 20000 + ($$ + 7) % 20000 ))
# The package's own simulated controller (the demo's) is the peer.
start_peer "$work/sim.log" chroot "$chroot_dir" /usr/bin/qzn-plcsim "127.0.0.1:$port"
printf 'IP-Addr....: 127.0.0.1:%s\r\nSPS-Rack...: 0\r\nSPS-Slot...: 2\r\nDescription: Packaged\r\n' \
  "$port" > "$chroot_dir/tmp/P.Prf"
status=0
out=$(in_root /usr/lib/nagios/plugins/check_qzn /tmp/P.Prf LED-States '#1') || status=$?
case "$status:$out" in
  "0:S7 OK - (SPS) Packaged: LED-States | "*"'RUN'=1"*) echo "ok   check_qzn in $release: $(head -1 <<<"$out")";;
  *) fail "check_qzn in $release: status $status: $out";;
esac
status=0
out=$(in_root qzn-json /tmp/P.Prf Health '#1') || status=$?
case "$status:$out" in
  '0:{"version":'*'"state":"OK"'*) echo "ok   qzn-json in $release";;
  *) fail "qzn-json in $release: status $status: $out";;
esac
# The Web API's HTTPS (libqzn-https.so with its own OpenSSL) in $release:
# the packaged plugin reads the test CPU over TLS, its certificate checked.
certs=$work/certs
python3 "$root_dir/tests/support/webapi_cpu.py" --make-certs "$certs"
python3 "$root_dir/tests/support/webapi_cpu.py" --cert "$certs/server.crt" --key "$certs/server.key" \
  > "$work/cpu.log" 2>&1 </dev/null &
pids+=($!)
wait_for_line "$work/cpu.log" "ready port" || fail "the test CPU did not start"
cpu_port=$(sed -n 's/^ready port //p' "$work/cpu.log")
cp "$certs/ca.crt" "$chroot_dir/tmp/cpu-ca.crt"
printf 'Secret-1\n' > "$chroot_dir/tmp/cpu.pw"
chmod 600 "$chroot_dir/tmp/cpu.pw"
printf 'IP-Addr....: 127.0.0.1:%s\r\nSPS-Access.: WebAPI\r\nSPS-User...: monitor\r\nSPS-PwFile.: cpu.pw\r\nSPS-CA.....: cpu-ca.crt\r\nDescription: Web\r\n' \
  "$cpu_port" > "$chroot_dir/tmp/W.Prf"
status=0
out=$(in_root /usr/lib/nagios/plugins/check_qzn /tmp/W.Prf CPU-State '#1') || status=$?
case "$status:$out" in
  "0:S7 OK - "*"'CPU State'=8"*) echo "ok   check_qzn over the Web API in $release";;
  *) fail "check_qzn over the Web API in $release: status $status: $out";;
esac
# The exporter's secret as the package's unit hands it over: a user of its
# own (DynamicUser=yes; nobody here) that cannot read the root-only file,
# the password passed by LoadCredential= into $CREDENTIALS_DIRECTORY and
# named credential:NAME in the module, as INSTALL says.
credentials=/run/credentials/qzn-exporter.service
mkdir -p "$chroot_dir$credentials"
cp "$chroot_dir/tmp/cpu.pw" "$chroot_dir$credentials/cpu.pw"
chown -R 65534:65534 "$chroot_dir$credentials"
chmod 0400 "$chroot_dir$credentials/cpu.pw"
web_module() {  # password_file
  printf 'modules:\n  web:\n    access: webapi\n    user: monitor\n    password_file: %s\n    ca_file: /tmp/cpu-ca.crt\n    lists: [cpu]\n' "$1"
}
for source in credential:cpu.pw /tmp/cpu.pw; do
  web_module "$source" > "$chroot_dir/tmp/web-exporter.yml"
  chroot --userspec=65534:65534 "$chroot_dir" env CREDENTIALS_DIRECTORY="$credentials" \
    /usr/bin/qzn-exporter --web.listen-address=127.0.0.1:0 \
    --config.file=/tmp/web-exporter.yml 2> "$work/web-exporter.log" &
  exporter_pid=$!
  pids+=($exporter_pid)
  if [ "$source" = /tmp/cpu.pw ]; then
    # The root-only file: the service user cannot read it, and says why.
    wait "$exporter_pid" 2>/dev/null && fail "the exporter started on a password it cannot read"
    grep -q "Permission denied" "$work/web-exporter.log" &&
      echo "ok   the service user cannot read a root-only password file, and says so" ||
      fail "a root-only password file: $(cat "$work/web-exporter.log")"
    continue
  fi
  wait_for_line "$work/web-exporter.log" msg=listening || true
  address=$(sed -n 's/.*msg=listening address=\([0-9.:]*\).*/\1/p' "$work/web-exporter.log")
  answer=$(curl -s "http://$address/probe?target=127.0.0.1:$cpu_port&module=web" || true)
  kill "$exporter_pid" 2>/dev/null; wait "$exporter_pid" 2>/dev/null || true
  case "$answer" in
    *"probe_success 1"*) echo "ok   the exporter as its own user reads its password through \$CREDENTIALS_DIRECTORY in $release";;
    *) fail "the credential path in $release: $answer $(cat "$work/web-exporter.log")";;
  esac
done
rm -rf "$chroot_dir/run/credentials" "$chroot_dir/tmp/web-exporter.yml"
rm -f "$chroot_dir/tmp/cpu-ca.crt" "$chroot_dir/tmp/cpu.pw" "$chroot_dir/tmp/W.Prf"

# The exporter of the package, in $release, probing the simulator.
printf 'modules:\n  health:\n    lists: [health]\n' > "$chroot_dir/tmp/exporter.yml"
chroot "$chroot_dir" /usr/bin/qzn-exporter --web.listen-address=127.0.0.1:0 \
  --config.file=/tmp/exporter.yml 2> "$work/exporter.log" &
exporter_pid=$!
pids+=($exporter_pid)
wait_for_line "$work/exporter.log" msg=listening || true
address=$(sed -n 's/.*msg=listening address=\([0-9.:]*\).*/\1/p' "$work/exporter.log")
answer=$(curl -s "http://$address/probe?target=127.0.0.1:$port&module=health" || true)
kill "$exporter_pid" 2>/dev/null; wait "$exporter_pid" 2>/dev/null || true
case "$answer" in
  *"probe_success 1"*"s7_cpu_state 8"*) echo "ok   qzn-exporter in $release";;
  *) fail "qzn-exporter in $release: $answer $(cat "$work/exporter.log")";;
esac
# The same behind a web configuration: TLS (the package's own OpenSSL) and
# basic authentication (bcrypt by the root's libcrypt) in $release.
cp "$certs/server.crt" "$certs/server.key" "$chroot_dir/tmp/"
hash=$(python3 -W ignore -c 'import crypt; print(crypt.crypt("s3cret", crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=16)))')
printf 'tls_server_config:\n  cert_file: /tmp/server.crt\n  key_file: /tmp/server.key\nbasic_auth_users:\n  prometheus: %s\n' \
  "$hash" > "$chroot_dir/tmp/web-config.yml"
chroot "$chroot_dir" /usr/bin/qzn-exporter --web.listen-address=127.0.0.1:0 \
  --config.file=/tmp/exporter.yml --web.config.file=/tmp/web-config.yml 2> "$work/exporter.log" &
exporter_pid=$!
pids+=($exporter_pid)
wait_for_line "$work/exporter.log" msg=listening || true
port_of_exporter=$(sed -n 's/.*msg=listening address=[0-9.]*:\([0-9]*\).*/\1/p' "$work/exporter.log")
url="https://localhost:$port_of_exporter/probe?target=127.0.0.1:$port&module=health"
answer=$(curl -s --cacert "$certs/ca.crt" -u prometheus:s3cret "$url" || true)
refused=$(curl -s -o /dev/null -w '%{http_code}' --cacert "$certs/ca.crt" -u prometheus:wrong "$url" || true)
kill "$exporter_pid" 2>/dev/null; wait "$exporter_pid" 2>/dev/null || true
case "$refused:$answer" in
  "401:"*"probe_success 1"*) echo "ok   qzn-exporter over TLS with basic authentication in $release";;
  *) fail "qzn-exporter's web configuration in $release: $refused $answer $(cat "$work/exporter.log")";;
esac
# The unit passes the web configuration when /etc/qzn/web-config.yml is
# there, and only then (its shell line run as systemd would, $$ as $).
unit_line=$(sed -n '/^ExecStart=/,/qzn-exporter$/p' "$chroot_dir/lib/systemd/system/qzn-exporter.service" |
  sed -e 's/^ExecStart=//' -e 's/\\$//' | tr -d '\n' | sed -e 's/\$\$/$/g' -e 's|exec /usr/lib/qzn/qzn-exporter|echo|')
without=$(eval "chroot \"\$chroot_dir\" $unit_line")
cp "$chroot_dir/tmp/web-config.yml" "$chroot_dir/etc/qzn/web-config.yml"
with=$(eval "chroot \"\$chroot_dir\" $unit_line")
rm -f "$chroot_dir/etc/qzn/web-config.yml" "$chroot_dir/tmp/web-config.yml" "$chroot_dir/tmp/server."*
[ "$without" = "--config.file=/etc/qzn/qzn-exporter.yml" ] &&
  [ "$with" = "--config.file=/etc/qzn/qzn-exporter.yml --web.config.file=/etc/qzn/web-config.yml" ] &&
  echo "ok   the unit passes --web.config.file when the file is there" ||
  fail "the unit's command line: without the file '$without', with it '$with'"
rm -f "$chroot_dir/tmp/exporter.yml"
in_root man -w qzn-nagios >/dev/null 2>&1 || [ -e "$chroot_dir/usr/share/man/man1/qzn-nagios.1.gz" ] ||
  fail "no man page of qzn-nagios"
# The man pages keep the help's layout: the profile example a line per key
# (shown as written, between .nf and .fi), the documentation's installed
# path; check_qzn is the plugin's page; the exporter's names its endpoints.
man_layout=$(python3 - "$chroot_dir/usr/share/man/man1" 2>&1 <<'PY'
import gzip, sys
folder = sys.argv[1]
def page(name):
    return gzip.open(f"{folder}/{name}.1.gz", "rt").read().split("\n")
lines = page("check_qzn")
for want in ("  SPS\\-Rack...: 0", "  SPS\\-Slot...: 2"):
    if want not in lines:
        sys.exit(f"check_qzn(1): no line {want!r}")
    before = [l for l in lines[:lines.index(want)] if l in (".nf", ".fi")]
    if not before or before[-1] != ".nf":
        sys.exit(f"check_qzn(1): {want!r} is not shown as written")
if not any("/usr/share/doc/qzn/" in l for l in lines):
    sys.exit("check_qzn(1): the documentation's path is not named")
exporter = "\n".join(page("qzn-exporter"))
for want in ("/probe", "/metrics", "/\\-/reload", "\\-\\-config.file", "probe_success"):
    if want not in exporter:
        sys.exit(f"qzn-exporter(1) does not name {want}")
PY
) && echo "ok   man pages keep their layout" || fail "man pages: $man_layout"
rm -f "$chroot_dir/tmp/P.Prf" "$chroot_dir/tmp/$name"

# The exporter's unit: not enabled by the installation; enabled by the
# administrator (the link "systemctl enable" makes: no systemd runs here),
# stopped when the package is removed (deb-systemd-invoke, seen by a stand-in
# that writes down its calls, as systemd runs), masked while removed, and
# its link and mask gone with the purge.
wants=/etc/systemd/system/multi-user.target.wants/qzn-exporter.service
mask=/etc/systemd/system/qzn-exporter.service
[ ! -e "$chroot_dir$wants" ] || fail "the installation enabled qzn-exporter"
made=()  # directories the test makes in the administrator's place
for d in /etc/systemd /etc/systemd/system "$(dirname "$wants")" /run/systemd /run/systemd/system; do
  [ -d "$chroot_dir$d" ] || { mkdir "$chroot_dir$d"; made=("$d" "${made[@]}"); }
done
ln -s /lib/systemd/system/qzn-exporter.service "$chroot_dir$wants"
invoke=$chroot_dir/usr/bin/deb-systemd-invoke
mv "$invoke" "$work/deb-systemd-invoke"
printf '#!/bin/sh
echo "$*" >> /tmp/invoked
' > "$invoke"
chmod 0755 "$invoke"
in_root apt-get remove -y -q qzn > "$work/remove.log" 2>&1 || { fail "apt-get remove qzn"; tail -20 "$work/remove.log"; }
if grep -qx "stop qzn-exporter.service" "$chroot_dir/tmp/invoked" 2>/dev/null; then
  echo "ok   removal stops the exporter"
else
  fail "removal did not stop the exporter: $(cat "$chroot_dir/tmp/invoked" 2>/dev/null)"
fi
[ -L "$chroot_dir$wants" ] || fail "removal dropped the administrator's enablement"
[ "$(readlink "$chroot_dir$mask")" = /dev/null ] || fail "removal left the unit unmasked"
rm -f "$chroot_dir/tmp/invoked"
in_root apt-get purge -y -q qzn > "$work/purge.log" 2>&1 || { fail "apt-get purge qzn"; tail -20 "$work/purge.log"; }
mv "$work/deb-systemd-invoke" "$invoke"
# What the test made, deepest first, when the purge left it empty.
for d in "${made[@]}"; do rmdir "$chroot_dir$d" 2>/dev/null || true; done
if [ -e "$chroot_dir$wants" ] || [ -L "$chroot_dir$wants" ] || [ -L "$chroot_dir$mask" ]; then
  fail "the purge left the exporter's enablement link or mask"
else
  echo "ok   purge removes the enablement link and the mask"
fi
files > "$work/after"
if diff "$work/before" "$work/after" > "$work/left"; then
  echo "ok   purged: nothing left behind"
else
  fail "left behind after the purge:"; cat "$work/left"
fi
exit $failures
