#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer + AddressSanitizer) and runs
# them from the seeds in fuzz/seeds for about N seconds (first argument,
# default 60): as many at once as the machine has cores, each for its share of
# N seconds on every core (at least 10 seconds), so that the fuzzing time
# grows with the cores and the wall time stays about N. A crash or sanitizer
# report fails the script.
set -euo pipefail

budget="${1:-60}"
cores=$(nproc)
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZEMA_FUZZ_BUILD_DIR:-$root/build-fuzz}"

fuzzer_links() {
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer,address - -o /dev/null >/dev/null 2>&1
}
if ! command -v clang++ >/dev/null 2>&1 || ! fuzzer_links; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y clang libclang-rt-14-dev
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZEMA_FUZZ=ON -DZEMA_BUILD_TESTS=OFF -DZEMA_BUILD_SIM=OFF >/dev/null
cmake --build "$build" --target fuzz_atr fuzz_bertlv fuzz_secure_response fuzz_der_length fuzz_certificate \
  fuzz_host_credentials fuzz_keydir_records fuzz_minidriver fuzz_container_files -j"$(nproc)"

# (target, seeds, longest input)
targets=(
  "fuzz_atr atr 48"
  "fuzz_bertlv bertlv 2048"
  "fuzz_secure_response secure-response 1100"
  "fuzz_der_length der-length 16"
  "fuzz_certificate certificate 4096"
  "fuzz_host_credentials host-credentials 2048"
  "fuzz_keydir_records keydir-records 512"
  "fuzz_minidriver minidriver 8192"
  "fuzz_container_files container-files 8192"
)
seconds=$(( budget * cores / ${#targets[@]} ))
[ "$seconds" -ge 10 ] || seconds=10

run() {
  local target="$1" seeds="$2" maxlen="$3"
  local corpus="$build/fuzz/corpus/$target"
  mkdir -p "$corpus"
  echo "== $target for ${seconds}s"
  "$build/fuzz/$target" -max_total_time="$seconds" -max_len="$maxlen" -print_final_stats=1 \
    -artifact_prefix="$build/fuzz/$target-" "$corpus" "$root/fuzz/seeds/$seeds" >"$build/fuzz/$target.log" 2>&1
}

status=0
pids=()
for entry in "${targets[@]}"; do
  # shellcheck disable=SC2086
  run $entry &
  pids+=($!)
  if [ "${#pids[@]}" -ge "$cores" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for log in "$build"/fuzz/*.log; do
  echo "== $(basename "$log" .log)"; tail -n 12 "$log"
done
[ "$status" -eq 0 ] || { echo "fuzzing found a fault"; exit 1; }
echo "fuzzing clean"
