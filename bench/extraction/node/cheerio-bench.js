// Times cheerio on the pages bench_extraction wrote, running the selectors and
// attribute rules of the chapter extraction. Usage: node cheerio-bench.js DIR [ITERATIONS]
'use strict';
const fs = require('fs');
const path = require('path');
const cheerio = require('cheerio');

const dir = process.argv[2];
const iterations = Number(process.argv[3] || 200);
const primaryHost = 'primary.bench';

function readerArea($) {
  const pages = [];
  const area = $('#readerarea').first();
  const imgs = area.find('img').toArray().slice(0, 1000);
  for (const img of imgs) {
    const src = $(img).attr('src');
    if (!src) continue;
    if (src.toLowerCase().endsWith('.svg') || src.includes('readerarea') || src.includes('blank.gif') ||
        src.includes('/assets/img/')) continue;
    pages.push(src);
  }
  return pages;
}

function generic($, url) {
  const selectors = ['.chapter-img', `img[src*="${primaryHost}/uploads"]`, 'img[src*="/uploads/"]',
    'img[src*="chapters"]', 'img[src*="manga"]'];
  let kept = null;
  for (const sel of selectors) {
    const found = $(sel);
    if (found.length > 0) { kept = found; break; }
  }
  const pages = [];
  if (!kept) return pages;
  for (const img of kept.toArray()) {
    const src = $(img).attr('src');
    if (!src) continue;
    pages.push(new URL(src, url).href);
  }
  return pages;
}

function preload($) {
  const script = $('script#chapter_preloaded_images').first();
  const pages = [];
  if (script.length) {
    const m = /var chapter_preloaded_images = (\[.*?\])/s.exec(script.text());
    if (m) for (const v of JSON.parse(m[1])) if (String(v)) pages.push(String(v));
  }
  return pages;
}

const strategies = {
  'reader-area-1000.html': readerArea,
  'generic-300.html': generic,
  'preload-500.html': preload,
};

const urls = {};
for (const line of fs.readFileSync(path.join(dir, 'urls.txt'), 'utf8').split('\n')) {
  const [file, url] = line.split(' ');
  if (file) urls[file] = url;
}

const modes = [
  ['cheerio', (html) => cheerio.load(html)],
  ['cheerio-htmlparser2', (html) => cheerio.load(html, { xml: { xmlMode: false, decodeEntities: true } })],
];

// Several rounds; the fastest round counts (other processes may share the CPU).
// Both wall time and process CPU time are reported, per parse + extract.
const rounds = 5;
for (const [file, run] of Object.entries(strategies)) {
  const html = fs.readFileSync(path.join(dir, file), 'utf8');
  for (const [mode, load] of modes) {
    let count = 0;
    for (let i = 0; i < 20; ++i) count = run(load(html), urls[file]).length; // warm-up
    let wall = Infinity;
    let cpu = Infinity;
    for (let r = 0; r < rounds; ++r) {
      const c0 = process.cpuUsage();
      const t0 = process.hrtime.bigint();
      for (let i = 0; i < iterations; ++i) count = run(load(html), urls[file]).length;
      const t1 = process.hrtime.bigint();
      const c1 = process.cpuUsage(c0);
      wall = Math.min(wall, Number(t1 - t0) / 1e6 / iterations);
      cpu = Math.min(cpu, (c1.user + c1.system) / 1e3 / iterations);
    }
    console.log(JSON.stringify({ file, mode, wall, cpu, pages: count }));
  }
}
