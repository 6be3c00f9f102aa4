#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer + AddressSanitizer + UndefinedBehaviorSanitizer;
# only the sources they need) and runs each for SECONDS.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET[=SECONDS]...]   (default 60 s; every target)
# Targets: extraction (chapter pages), manga, reading_progress, user, history_cache,
# current_progress, date. TARGET=SECONDS gives one target its own time.
# With KESTROVA_REPORT_DIR set, writes fuzz.md there (per target: seconds, inputs run,
# corpus size, crashes/timeouts/leaks).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
all_targets=(extraction manga reading_progress user history_cache current_progress date)
requested=("$@")
[ ${#requested[@]} -gt 0 ] || requested=("${all_targets[@]}")
out=${KESTROVA_FUZZ_BUILD_DIR:-$root/build-fuzz}
# A fresh working corpus and a fixed seed by default, so a run is repeatable:
# the same seeds and mutations, whatever ran before on this machine.
seed=${KESTROVA_FUZZ_SEED:-1}
work=${KESTROVA_FUZZ_CORPUS:-$(mktemp -d -t kestrova-fuzz-corpus.XXXXXX)}
mkdir -p "$out/obj" "$work"

for wanted in "${requested[@]}"; do
  case " ${all_targets[*]} " in
    *" ${wanted%%=*} "*) ;;
    *) echo "unknown fuzz target: ${wanted%%=*} (known: ${all_targets[*]})" >&2; exit 2 ;;
  esac
done

library=(
  "$root"/src/core/html/*.cpp
  "$root/src/core/platform/build_config.cpp"
  "$root/src/core/platform/datetime.cpp"
  "$root/src/core/platform/errors.cpp"
  "$root/src/core/platform/http.cpp"
  "$root/src/core/platform/json.cpp"
  "$root/src/core/platform/log.cpp"
  "$root/src/core/platform/preferences.cpp"
  "$root/src/core/platform/worker.cpp"
  "$root/src/core/models/manga.cpp"
  "$root/src/core/models/reading_progress.cpp"
  "$root/src/core/models/user.cpp"
  "$root/src/core/services/reading_history.cpp"
  "$root/src/core/library/history_entries.cpp"
  "$root/src/core/reader/chapter_extraction.cpp"
)
# (-fsanitize=function makes clang 14 fail on coroutine code under libFuzzer.)
flags=(-std=c++20 -O1 -g -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -fno-sanitize=function
       -fno-omit-frame-pointer -I"$root/src/core" -I"$root/fuzz" $(pkg-config --cflags Qt6Core Qt6Concurrent gumbo)
       -isystem /usr/include/qcoro6 -isystem /usr/include/qcoro6/qcoro -isystem /usr/include/qcoro6/QCoro -DKESTROVA_VERSION='"fuzz"')
libs=($(pkg-config --libs Qt6Core Qt6Concurrent gumbo) -lQCoro6Core)
# The build settings' defaults, as CMake gives them to build_config.cpp.
settings=()
while IFS=$'\t' read -r name value; do
  settings+=("-D$name=\"$value\"")
done < <(sed -n 's/^set(\(KESTROVA_DEFAULT_[A-Z_]*\) "\([^"]*\)".*/\1\t\2/p' "$root/cmake/KestrovaBuildSettings.cmake")

# Rebuild only what changed (one object per source).
compile() { # source -> object path on stdout
  local src=$1 obj
  obj="$out/obj/$(basename "$(dirname "$src")")_$(basename "${src%.cpp}").o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] \
     || [ -n "$(find "$root/src/core" "$root/fuzz" -name '*.h' -newer "$obj" -print -quit)" ]; then
    local extra=()
    [ "$(basename "$src")" = build_config.cpp ] && extra=("${settings[@]}")
    clang++ "${flags[@]}" "${extra[@]}" -c "$src" -o "$obj" >&2 || return 1
  fi
  echo "$obj"
}
objects=()
for src in "${library[@]}"; do
  obj=$(compile "$src") || exit 1
  objects+=("$obj")
done

export QT_QPA_PLATFORM=offscreen
report=()
failed=0
for wanted in "${requested[@]}"; do
  target=${wanted%%=*}
  time=$seconds
  [ "$wanted" = "$target" ] || time=${wanted#*=}
  binary="$out/${target}_fuzzer"
  main=$(compile "$root/fuzz/${target}_fuzzer.cpp") || exit 1
  if [ ! -x "$binary" ] || [ -n "$(find "$main" "${objects[@]}" -newer "$binary" -print -quit)" ]; then
    clang++ "${flags[@]}" "$main" "${objects[@]}" "${libs[@]}" -o "$binary"
  fi
  seeds="$root/fuzz/corpus-$target"
  [ "$target" = extraction ] && seeds="$root/fuzz/corpus"
  corpus="$work/$target"
  mkdir -p "$corpus"
  log="$out/$target.log"
  echo "Fuzzing $target for ${time}s"
  status=0
  "$binary" "$corpus" "$seeds" \
    -max_total_time="$time" -seed="$seed" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/$target-" -print_final_stats=1 2>"$log" || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  size=$(find "$corpus" "$seeds" -type f | wc -l)
  crashes=0; timeouts=0; leaks=0
  if [ "$status" -ne 0 ]; then
    failed=1
    if grep -q 'ERROR: libFuzzer: timeout' "$log"; then timeouts=1
    elif grep -q 'ERROR: LeakSanitizer' "$log"; then leaks=1
    else crashes=1; fi
    tail -n 60 "$log" >&2
    echo "fuzzing $target found a problem (artifacts in $out/$target-*)" >&2
  else
    echo "fuzzing $target: no crash, hang or leak in ${time}s (${runs:-?} inputs)"
  fi
  report+=("| $target | $time | ${runs:-?} | $size | $crashes | $timeouts | $leaks |")
done

if [ -n "${KESTROVA_REPORT_DIR:-}" ]; then
  mkdir -p "$KESTROVA_REPORT_DIR"
  {
    echo "## Decoding fuzz"
    echo
    echo "libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer (seed $seed); each target"
    echo "starts from its seed corpus (fuzz/corpus-<target>/, fuzz/corpus/ for extraction) and checks"
    echo "its own property besides crashes (a decoded record encodes and decodes to the same record,"
    echo "an accepted date prints to a text that reads back as the same date)."
    echo
    echo "| Target | Seconds | Inputs executed | Corpus size | Crashes | Timeouts | Leaks |"
    echo "|---|---|---|---|---|---|---|"
    printf '%s\n' "${report[@]}"
  } >"$KESTROVA_REPORT_DIR/fuzz.md"
fi
exit "$failed"
