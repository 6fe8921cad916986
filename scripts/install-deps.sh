#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
here=$(dirname "$0")
# nagios4-core: the engine the plugin flavour is tested under.
# nlohmann-json3-dev: the JSON document's library (header-only).
packages=(libgtest-dev nagios4-core nlohmann-json3-dev)
for c in cmake make g++ patch; do command -v "$c" >/dev/null 2>&1 || packages+=("$c"); done
# Any npm will do; machines of this kind bring their own.
command -v npm >/dev/null 2>&1 || packages+=(npm)
"$here/install-packages.sh" "${packages[@]}"
