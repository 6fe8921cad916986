// Joins the hyperfine rounds, the peak RSS and the instruction counts into
// one table with the ratios.   node summarize.js RESULTS_DIR
'use strict';
const fs = require('fs');
const path = require('path');
const dir = process.argv[2];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

const times = {};
for (const file of fs.readdirSync(dir).filter((f) => /^round-\d+\.json$/.test(f))) {
  for (const r of JSON.parse(fs.readFileSync(path.join(dir, file))).results) {
    (times[r.command] = times[r.command] || []).push(...r.times);
  }
}
const number = (file) => {
  const p = path.join(dir, file);
  return fs.existsSync(p) ? Number(fs.readFileSync(p, 'utf8').trim()) : NaN;
};
const rows = Object.keys(times).map((name) => {
  const t = times[name].map((s) => s * 1000);
  return {
    name,
    runs: t.length,
    median: median(t),
    p10: quantile(t, 0.1),
    p90: quantile(t, 0.9),
    rss: number(`${name}.rss`),
    instructions: number(`${name}.instructions`),
  };
});
const pad = (s, n) => String(s).padStart(n);
console.log(`${'command'.padEnd(14)} ${pad('runs', 5)} ${pad('median ms', 10)} ${pad('p10..p90 ms', 16)}` +
  ` ${pad('peak RSS KiB', 13)} ${pad('instructions', 14)}`);
for (const r of rows) {
  console.log(`${r.name.padEnd(14)} ${pad(r.runs, 5)} ${pad(r.median.toFixed(2), 10)} ` +
    `${pad(`${r.p10.toFixed(2)}..${r.p90.toFixed(2)}`, 16)} ${pad(r.rss, 13)} ${pad(r.instructions, 14)}`);
}
const get = (n) => rows.find((r) => r.name === n);
const qzn = get('qzn-led');
const floor = get('floor');
const node = get('node-peer');
if (qzn && floor && node) {
  const line = (what, value, target) =>
    console.log(`${what.padEnd(34)} ${value.toFixed(2).padStart(7)}   target ${target}`);
  console.log('');
  line('wall time qzn/floor', qzn.median / floor.median, '<= 0.5');
  line('wall time node-peer/qzn', node.median / qzn.median, '>= 15');
  line('peak RSS qzn/floor', qzn.rss / floor.rss, '<= 1.1');
  line('instructions qzn/floor', qzn.instructions / floor.instructions, '<= 1.2');
}
const health = get('qzn-health');
if (qzn && health) {
  console.log(`${'wall time qzn-health/qzn-led'.padEnd(34)} ${(health.median / qzn.median).toFixed(2).padStart(7)}   target < 1.5`);
  console.log(`${'instructions qzn-health/qzn-led'.padEnd(34)} ${(health.instructions / qzn.instructions).toFixed(2).padStart(7)}   target < 1.5`);
}
const patched = get('floor-patched');
if (qzn && patched) {
  const line = (what, value, target) =>
    console.log(`${what.padEnd(34)} ${value.toFixed(2).padStart(7)}   target ${target}`);
  line('wall time qzn/floor-patched', qzn.median / patched.median, '<= 1.05');
  line('instructions qzn/floor-patched', qzn.instructions / patched.instructions, '<= 1.05');
}
