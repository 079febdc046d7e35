#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset) and runs each one for a while on a
# copy of its seed corpus. Usage: fuzz/run.sh [seconds-per-target]
#
# Prints the executions of each target; exits non-zero when a target finds a
# crash or a broken property, naming the input that shows it. The corpora in
# the repository are only read: new inputs go to a scratch folder.
# QX_FUZZ_CXX names the clang++ to use; by default the first one found that
# links libFuzzer.
set -euo pipefail

seconds=${1:-20}
if ! [[ $seconds =~ ^[0-9]+$ ]] || (( seconds == 0 )); then
  echo "usage: fuzz/run.sh [seconds-per-target]" >&2
  exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# A compiler that builds the project: C++20 and the libFuzzer runtime.
usable() {
  local cxx=$1 probe
  command -v "$cxx" >/dev/null 2>&1 || return 1
  probe=$(mktemp -d)
  printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }' \
    > "$probe/probe.cpp"
  if "$cxx" -std=c++20 -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1; then
    rm -rf "$probe"
    return 0
  fi
  rm -rf "$probe"
  return 1
}

cxx=""
for candidate in ${QX_FUZZ_CXX:-} clang++ clang++-19 clang++-18 clang++-17 clang++-16 clang++-15; do
  if usable "$candidate"; then
    cxx=$(command -v "$candidate")
    break
  fi
done
if [[ -z $cxx ]]; then
  echo "fuzz: no clang++ with libFuzzer found (Debian: apt-get install clang)" >&2
  exit 2
fi
echo "fuzz: compiler $cxx"

cmake --preset fuzz -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build --preset fuzz

# target and the longest input worth trying
targets=(
  "fuzz_save_reader 4096"
  "fuzz_text_to_number 320"
  "fuzz_key_decoder 512"
  "fuzz_read_line 1024"
  "fuzz_form_answer 2048"
  "fuzz_web_handler 2048"
  "fuzz_forwarded 1024"
  "fuzz_survey_file 4096"
)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qx-fuzz.XXXXXX")
failed=0
passed=0
for entry in "${targets[@]}"; do
  read -r target max_len <<<"$entry"
  work="$scratch/$target"
  mkdir -p "$work/corpus" "$work/crashes"
  cp fuzz/corpus/"$target"/* "$work/corpus/"
  dict=()
  [[ -f fuzz/$target.dict ]] && dict=("-dict=fuzz/$target.dict")

  status=0
  "build/fuzz/fuzz/$target" "$work/corpus" "${dict[@]}" \
    -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/crashes/" >"$work/log" 2>&1 || status=$?

  runs=$(awk '/stat::number_of_executed_units:/ {print $2}' "$work/log" | tail -n 1)
  if (( status == 0 )); then
    echo "fuzz: $target: ${runs:-?} executions in ${seconds} s, $(ls "$work/corpus" | wc -l) inputs in its corpus"
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "fuzz: $target FAILED (exit $status) after ${runs:-?} executions"
    grep -E 'property violated|ERROR: |SUMMARY: |deadly signal|uncaught|Test unit written' "$work/log" | head -n 20 || true
    for input in "$work"/crashes/*; do
      [[ -e $input ]] && echo "fuzz: crash input: $input"
    done
    echo "fuzz: full log: $work/log"
  fi
done

echo "fuzz: $passed passed, $failed failed"
if (( failed > 0 )); then
  echo "fuzz: scratch folder kept: $scratch"
  exit 1
fi
rm -rf "$scratch"
