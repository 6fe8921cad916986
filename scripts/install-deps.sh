#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
here=$(dirname "$0")
# nagios4-core: the engine the plugin flavour is tested under.
# icinga2-bin, icinga2-common: the engine the Icinga 2 command definition is
# tested under (the binary and its template library, no daemon set-up).
# nlohmann-json3-dev: the JSON document's library (header-only).
# python3-jsonschema: the validator the JSON documents are checked with.
# libboost-dev, libyaml-cpp-dev: the exporter's HTTP (Boost.Beast, headers)
# and configuration file; prometheus: the server that scrapes it in the
# tests, with promtool. zabbix-agent: the agent the documented user
# parameter is tested in; the test runs an agent of its own (on a machine
# that runs services, the package also starts its own agent, as prometheus
# does). libssl-dev: the Web API's TLS (linked statically); openssl and
# python3: the test CPU of the Web API and the CA the tests make for it;
# python3-yaml: the Zabbix template's check reads it. zabbix-server-pgsql,
# zabbix-frontend-php, php-cli, php-pgsql, postgresql: the Zabbix server and
# frontend the template is imported into (with a database of the test's
# own). victoria-metrics:
# vmagent and VictoriaMetrics of the test that shares controllers between
# machines.
packages=(libgtest-dev nagios4-core icinga2-bin icinga2-common nlohmann-json3-dev
          python3-jsonschema libboost-dev libyaml-cpp-dev prometheus zabbix-agent
          libssl-dev openssl python3 python3-yaml victoria-metrics iproute2
          zabbix-server-pgsql zabbix-frontend-php php-cli php-pgsql postgresql)
for c in cmake make g++ patch; do command -v "$c" >/dev/null 2>&1 || packages+=("$c"); done
# Any npm will do; machines of this kind bring their own.
command -v npm >/dev/null 2>&1 || packages+=(npm)
"$here/install-packages.sh" "${packages[@]}"
# With --all (the test script's dependencies stage): what the later stages
# install for themselves too (the packages, the Windows build under wine, the
# Debian roots, the fuzzers), so no stage waits for or fails at apt halfway.
if [ "${1:-}" = --all ]; then
  "$here/install-packages.sh" g++-mingw-w64-x86-64-posix wine wine64 zip unzip dpkg-dev \
    lintian debootstrap
  "$here/install-packages.sh" clang libclang-rt-14-dev ||
    "$here/install-packages.sh" clang libclang-rt-dev
fi
