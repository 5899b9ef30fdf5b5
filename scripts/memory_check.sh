#!/usr/bin/env bash
# Checks memory safety: builds the C++ test suites and every libFuzzer target
# (pdf_reader/fuzz/ and lorvex_validation/fuzz/) with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer (undefined behaviour is fatal), runs the
# suites through ctest, then runs each fuzz target for a short while from
# seeds cut out of PDF files: examples/sample.pdf, pdf_reader/tests/data/ and,
# when it exists, the conformance corpus beside the clone (../shared/corpus).
# Any finding (a sanitizer report, a crash, a leak, a timeout, running out of
# memory) fails the script, which names the input that shows it.
#
# Settings (environment):
#   LORVEX_FUZZ_SECONDS  time per fuzz target (default 30)
#   LORVEX_FUZZ_TARGETS  the fuzz targets to run (default: all), e.g. "fuzz_cff fuzz_cmap"
#   LORVEX_FUZZ_JOBS     fuzz targets run at once (default: the processor count)
#   LORVEX_SEED_CORPUS   a folder of PDF files to cut seeds from (default ../shared/corpus)
#
# Everything lands in build/memory: the build, the seeds (fuzz-seeds/TARGET/)
# and per target the corpus it grew, its log and any reproducer (fuzz/TARGET/).
set -euo pipefail
cd "$(dirname "$0")/.."

phase_start=$SECONDS
phase() {
  echo "memory_check: $1 took $((SECONDS - phase_start)) s" >&2
  phase_start=$SECONDS
}

LORVEX_SETUP_FUZZ=1 LORVEX_SETUP_SYSTEM_ONLY=1 bash scripts/setup.sh
if [ -x .venv/bin/python ]; then
  export PATH="$PWD/.venv/bin:$PATH"
fi
if ! command -v cmake >/dev/null || ! command -v ninja >/dev/null; then
  [ -x .venv/bin/python ] || python3 -m venv .venv
  .venv/bin/python -m pip install -q cmake ninja
  export PATH="$PWD/.venv/bin:$PATH"
fi

build=build/memory
jobs=$(nproc 2>/dev/null || echo 2)
seconds=${LORVEX_FUZZ_SECONDS:-30}
fuzz_jobs=${LORVEX_FUZZ_JOBS:-$jobs}
corpus=${LORVEX_SEED_CORPUS:-../shared/corpus}
phase "the setup"

# -O1 keeps the build and the runs quick while the reports keep their lines.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" \
  -DLORVEX_SANITIZE=ON -DLORVEX_BUILD_FUZZ=ON -DLORVEX_BUILD_TESTS=ON -DLORVEX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
phase "the sanitizer build"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$jobs"
phase "the sanitized test suites"

seeds=$build/fuzz-seeds
rm -rf "$seeds"
sources=(examples/sample.pdf pdf_reader/tests/data/*.pdf)
if [ -d "$corpus" ]; then
  sources+=("$corpus")
else
  echo "memory_check: no $corpus; seeds from the files of the repository only" >&2
fi
"$build/lorvex_validation/extract_fuzz_seeds" "$seeds" "${sources[@]}"
phase "the seed extraction"

# Runs one target; its outcome is the file `status` in its folder.
fuzz_one() {
  local source=$1 name dir work seed_dirs=()
  name=$(basename "$source" .cpp)
  dir=$(dirname "$(dirname "$source")")
  work=$build/fuzz/$name
  rm -rf "$work"
  mkdir -p "$work/corpus"
  local args=(-max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=2048
              -print_final_stats=1 -artifact_prefix="$work/")
  [ -f "${source%.cpp}.dict" ] && args+=(-dict="${source%.cpp}.dict")
  [ -d "$seeds/$name" ] && seed_dirs=("$seeds/$name")
  if "$build/$dir/$name" "${args[@]}" "$work/corpus" "${seed_dirs[@]}" >"$work/log" 2>&1; then
    echo ok >"$work/status"
  else
    echo failed >"$work/status"
  fi
  local count runs
  count=0
  [ ${#seed_dirs[@]} = 0 ] || count=$(find "${seed_dirs[@]}" -type f | wc -l)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
  echo "memory_check: $name: $count seeds, ${runs:-?} runs, $(cat "$work/status")" >&2
}

targets=()
for source in pdf_reader/fuzz/*.cpp lorvex_validation/fuzz/*.cpp; do
  name=$(basename "$source" .cpp)
  if [ -n "${LORVEX_FUZZ_TARGETS:-}" ] && [[ " $LORVEX_FUZZ_TARGETS " != *" $name "* ]]; then
    continue
  fi
  targets+=("$source")
done
running=0
for source in "${targets[@]}"; do
  fuzz_one "$source" &
  running=$((running + 1))
  if [ "$running" -ge "$fuzz_jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
phase "the fuzz runs"

failed=0
for source in "${targets[@]}"; do
  name=$(basename "$source" .cpp)
  work=$build/fuzz/$name
  [ "$(cat "$work/status" 2>/dev/null)" = ok ] && continue
  failed=1
  echo "memory_check: $name found a fault; its log ends:" >&2
  tail -n 80 "$work/log" >&2
  for input in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -e "$input" ] || continue
    echo "memory_check: reproduce with: $build/$(dirname "$(dirname "$source")")/$name $input" >&2
  done
done
if [ "$failed" != 0 ]; then
  exit 1
fi
echo "memory_check: no finding" >&2
