#!/usr/bin/env bash
# Sets up lorvex on a Debian or Ubuntu machine: installs the system packages
# the build needs (only those missing), creates .venv and installs lorvex
# into it. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ pkg-config zlib1g-dev nettle-dev libpugixml-dev libfreetype-dev nlohmann-json3-dev
          libgtest-dev python3-venv python3-dev)
if [ "${LORVEX_SETUP_FUZZ:-0}" = 1 ]; then
  packages+=(clang libclang-rt-14-dev)
fi
if [ "${LORVEX_SETUP_BROWSER:-0}" = 1 ]; then
  # A headless browser for the test of the command line's HTML page.
  packages+=(chromium)
fi

has_python_part() {
  # python3-venv and python3-dev only matter when the interpreter lacks venv or its headers.
  case "$1" in
    python3-venv) python3 -c 'import venv, ensurepip' 2>/dev/null ;;
    python3-dev) python3 -c 'import os, sys, sysconfig; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' ;;
    *) return 1 ;;
  esac
}
missing=()
for p in "${packages[@]}"; do
  has_python_part "$p" && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing system packages: ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ "${LORVEX_SETUP_SYSTEM_ONLY:-0}" = 1 ]; then
  exit 0
fi

if [ ! -x .venv/bin/python ]; then
  python3 -m venv .venv
fi
.venv/bin/python -m pip install -q --upgrade pip
target="."
[ -z "${LORVEX_PIP_EXTRAS:-}" ] || target=".[$LORVEX_PIP_EXTRAS]"
.venv/bin/python -m pip install -q "$target"
echo "setup: lorvex installed in .venv (run .venv/bin/lorvex --help)" >&2
