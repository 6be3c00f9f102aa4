#!/usr/bin/env bash
# Times parse + extract of the generated chapter pages with Kestrova's engine
# (bench_extraction, Google Benchmark) and with cheerio on the same files, in
# the same run, and prints the per-page times and the ratio.
# Usage: bench/extraction/compare-cheerio.sh [CHEERIO_ITERATIONS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${KESTROVA_BUILD_DIR:-$root/build}
iterations=${1:-100}

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" -j2 --target bench_extraction >/dev/null

# cheerio, pinned by package-lock.json, in the benchmark's own folder.
if [ ! -d "$here/node/node_modules/cheerio" ]; then
  (cd "$here/node" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi

work=$(mktemp -d -t kestrova-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
pages="$work/pages"

KESTROVA_BENCH_PAGES_DIR="$pages" "$build/bench/extraction/bench_extraction" \
  --benchmark_filter='parseAndExtract' --benchmark_min_time=0.5 --benchmark_repetitions=5 \
  --benchmark_format=json --benchmark_out="$work/native.json" --benchmark_out_format=json >/dev/null
node "$here/node/cheerio-bench.js" "$pages" "$iterations" >"$work/cheerio.jsonl"

node - "$work/native.json" "$work/cheerio.jsonl" <<'JS'
// Per page: the fastest repetition of each side, process CPU time and wall time
// per parse + extract, and the ratio cheerio / Kestrova (above 1: Kestrova faster).
const fs = require('fs');
const native = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const cheerio = fs.readFileSync(process.argv[3], 'utf8').trim().split('\n').map(JSON.parse);
const names = { 'reader-area-1000.html': 'reader_area_1000', 'generic-300.html': 'generic_300',
                'preload-500.html': 'preload_500' };
const toMs = { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 };
const pad = (s, n) => String(s).padEnd(n);
const f = (x) => x.toFixed(3);
for (const measure of ['cpu', 'wall']) {
  console.log(`\n${measure === 'cpu' ? 'Process CPU time' : 'Wall time'} per parse + extract, ms (fastest of 5 runs)`);
  console.log(pad('page', 24) + pad('kestrova', 11) + pad('cheerio', 10) + pad('ratio', 9) +
              pad('cheerio+htmlparser2', 21) + 'ratio');
  let worst = Infinity;
  for (const [file, name] of Object.entries(names)) {
    const runs = native.benchmarks.filter((x) => x.name === `parseAndExtract/${name}` && x.run_type === 'iteration');
    const ours = Math.min(...runs.map((b) => (measure === 'cpu' ? b.cpu_time : b.real_time) * toMs[b.time_unit]));
    const c = cheerio.find((x) => x.file === file && x.mode === 'cheerio')[measure];
    const h = cheerio.find((x) => x.file === file && x.mode === 'cheerio-htmlparser2')[measure];
    worst = Math.min(worst, c / ours);
    console.log(pad(file, 24) + pad(f(ours), 11) + pad(f(c), 10) + pad((c / ours).toFixed(2) + 'x', 9) +
                pad(f(h), 21) + (h / ours).toFixed(2) + 'x');
  }
  console.log(`slowest ratio against cheerio (${measure}): ${worst.toFixed(2)}x (goal: 2x)`);
}
JS
