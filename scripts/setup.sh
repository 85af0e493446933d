#!/usr/bin/env bash
# Installs what building, testing and packaging need on a fresh Debian or Ubuntu machine.
set -euo pipefail
source "$(dirname "$0")/packages.sh"
install_packages cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libmpfr-dev python3 \
  dpkg-dev locales strace
