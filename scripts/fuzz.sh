#!/usr/bin/env bash
# Fuzzing campaign of the platform-free readers: scripts/fuzz.sh <seconds> [target...]
#
# Builds the libFuzzer programs natively with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (in build/fuzz, or $ONEFILE_FUZZ_BUILD_DIR) and
# runs each target (default: all three) for <seconds>. The growing corpus
# stays in the build folder, seeded from fuzz/corpus/<target>/; an input that
# finds a fault is written to fuzz/corpus/<target>/ itself, where the
# ordinary test run replays it from then on. ONEFILE_FUZZ_JOBS=2 runs two
# targets at a time. One summary line per target: executions, coverage,
# corpus size and faults found; the full output is in build/fuzz/logs/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ONEFILE_FUZZ_BUILD_DIR:-$root/build/fuzz}"
jobs="${ONEFILE_FUZZ_JOBS:-1}"

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 <seconds> [bundle_reader|command_line|path_template]..." >&2
  exit 2
fi
seconds=$1
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(bundle_reader command_line path_template)

# Inputs larger than the defaults: a command line must be able to pass the
# launcher's 32768 characters, a template the 4096 of the unpack folder.
max_len_of() {
  case "$1" in
    bundle_reader) echo 16384 ;;
    command_line) echo 40000 ;;
    path_template) echo 12000 ;;
    *) echo "unknown target $1" >&2; exit 2 ;;
  esac
}
for target in "${targets[@]}"; do max_len_of "$target" >/dev/null; done

cmake -S "$root/host" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DONEFILE_FUZZ=ON >/dev/null
cmake --build "$build" -j 2 --target "${targets[@]/%/_fuzz}" >/dev/null

mkdir -p "$build/logs"

run_target() {
  local target=$1
  local kept="$root/fuzz/corpus/$target"
  local work="$build/corpus/$target"
  local log="$build/logs/$target.log"
  mkdir -p "$work" "$kept"
  local before
  before=$(find "$kept" -maxdepth 1 -type f ! -name 'seed-*' | wc -l)
  # -fork is not used: a fault stops the run, so it is seen at once.
  set +e
  "$build/fuzz/${target}_fuzz" "$work" "$kept" \
    -max_total_time="$seconds" -max_len="$(max_len_of "$target")" -timeout=20 -rss_limit_mb=3072 \
    -artifact_prefix="$kept/" -print_final_stats=1 >"$log" 2>&1
  local status=$?
  set -e
  local after
  after=$(find "$kept" -maxdepth 1 -type f ! -name 'seed-*' | wc -l)
  local runs cov ft corpus
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  corpus=$(find "$work" -type f | wc -l)
  printf '%-14s %ss  executions %s  coverage %s edges (%s features)  corpus %s  faults %s  exit %s\n' \
    "$target" "$seconds" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$corpus" "$((after - before))" "$status"
  [ "$status" -eq 0 ]
}

failed=0
if [ "$jobs" -le 1 ]; then
  for target in "${targets[@]}"; do run_target "$target" || failed=1; done
else
  pids=()
  for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
    run_target "$target" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
fi
exit "$failed"
