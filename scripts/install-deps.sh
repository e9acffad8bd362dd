#!/usr/bin/env bash
# Installs the Debian packages a build needs and the machine lacks.
#   bash scripts/install-deps.sh demo   what the demo needs (a Linux build)
#   bash scripts/install-deps.sh all    what every test suite needs
# As root it runs apt-get; otherwise through sudo when that works without a
# password prompt; else it prints the command to run and fails.
set -euo pipefail

case "${1:-all}" in
  demo) packages=(cmake ninja-build g++ make) ;;
  all)  packages=(cmake ninja-build g++ make pkg-config libgtest-dev googletest libbenchmark-dev
                  g++-mingw-w64-x86-64 wine wine64 clang libclang-rt-14-dev groff-base clang-format
                  dpkg-dev file lintian unzip systemd) ;;
  *) echo "usage: $0 [demo|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  run=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  run=(sudo)
else
  echo "missing packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${run[@]}" apt-get update
"${run[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
