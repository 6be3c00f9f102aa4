#!/usr/bin/env bash
# Builds the chapter-extraction fuzzer (clang, libFuzzer + AddressSanitizer +
# UndefinedBehaviorSanitizer; only the sources it needs) and runs it.
# Usage: scripts/fuzz.sh [SECONDS]   (default 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out=${KESTROVA_FUZZ_BUILD_DIR:-$root/build-fuzz}
# A fresh working corpus and a fixed seed by default, so a run is repeatable:
# the same seeds and mutations, whatever ran before on this machine.
seed=${KESTROVA_FUZZ_SEED:-1}
corpus=${KESTROVA_FUZZ_CORPUS:-$(mktemp -d -t kestrova-fuzz-corpus.XXXXXX)}
mkdir -p "$out" "$corpus"

sources=(
  "$root/fuzz/extraction_fuzzer.cpp"
  "$root"/src/core/html/*.cpp
  "$root/src/core/platform/errors.cpp"
  "$root/src/core/platform/json.cpp"
  "$root/src/core/platform/log.cpp"
  "$root/src/core/reader/chapter_extraction.cpp"
)
# (-fsanitize=function makes clang 14 fail on coroutine code under libFuzzer.)
flags=(-std=c++20 -O1 -g -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -fno-sanitize=function
       -fno-omit-frame-pointer -I"$root/src/core" $(pkg-config --cflags Qt6Core gumbo)
       -isystem /usr/include/qcoro6 -isystem /usr/include/qcoro6/qcoro -isystem /usr/include/qcoro6/QCoro -DKESTROVA_VERSION='"fuzz"')
libs=($(pkg-config --libs Qt6Core gumbo) -lQCoro6Core)

# Rebuild only what changed (one object per source).
objects=()
for src in "${sources[@]}"; do
  obj="$out/$(basename "${src%.cpp}").o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find "$root/src/core" -name '*.h' -newer "$obj" -print -quit)" ]; then
    clang++ "${flags[@]}" -c "$src" -o "$obj"
  fi
  objects+=("$obj")
done
clang++ "${flags[@]}" "${objects[@]}" "${libs[@]}" -o "$out/extraction_fuzzer"

echo "Fuzzing chapter extraction for ${seconds}s"
export QT_QPA_PLATFORM=offscreen
"$out/extraction_fuzzer" "$corpus" "$root/fuzz/corpus" \
  -max_total_time="$seconds" -seed="$seed" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" -print_final_stats=1 2>"$out/fuzz.log" || {
  status=$?
  tail -n 60 "$out/fuzz.log" >&2
  echo "fuzzing found a problem (artifacts in $out/)" >&2
  exit "$status"
}
grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' "$out/fuzz.log" || true
echo "fuzzing: no crash, hang or leak in ${seconds}s"
