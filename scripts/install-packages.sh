#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are not
# installed yet (with sudo when not root). The one place the scripts install
# from: scripts/install-packages.sh PACKAGE...
set -euo pipefail
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
echo "Installing: ${missing[*]}"
# A new machine's unattended-upgrades often holds dpkg's lock for minutes
# after boot: wait for it (up to 15 minutes) rather than fail at once.
lock_wait=(-o DPkg::Lock::Timeout=900)
$sudo_cmd apt-get "${lock_wait[@]}" update -q
DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get "${lock_wait[@]}" install -y -q \
  --no-install-recommends "${missing[@]}"
