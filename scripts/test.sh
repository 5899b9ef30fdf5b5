#!/usr/bin/env bash
# Sets up lorvex (see setup.sh; with chromium, which the tests of the HTML
# report and of the service's page need) and runs every test: the C++ suites
# through ctest, then ruff and mypy --strict over the Python package, the
# tests and the tools they cover, then the Python suite through pytest, then
# the memory check (memory_check.sh: the
# C++ suites and short fuzz runs under AddressSanitizer and
# UndefinedBehaviorSanitizer; LORVEX_MEMORY_CHECK=0 leaves it out).
set -euo pipefail
cd "$(dirname "$0")/.."

LORVEX_PIP_EXTRAS=dev LORVEX_SETUP_BROWSER=1 bash scripts/setup.sh
export PATH="$PWD/.venv/bin:$PATH"
.venv/bin/python -m pip install -q cmake ninja

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/tests -G Ninja -DLORVEX_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/tests -j "$jobs"
ctest --test-dir build/tests --output-on-failure -j "$jobs"
.venv/bin/ruff check python/lorvex tests tools/load_service.py
.venv/bin/mypy --strict
LORVEX_REQUIRE_BROWSER=1 .venv/bin/python -m pytest -q tests
if [ "${LORVEX_MEMORY_CHECK:-1}" != 0 ]; then
  bash scripts/memory_check.sh
fi
