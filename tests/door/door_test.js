#!/usr/bin/env node
// Runs scripts/shown-door on the throw-away screen and panel beside this file: the check must fail,
// and find every line marked "// door: <kind>" as that kind, and no other line.
//   door_test.js BUILD_DIR
'use strict';
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

const here = __dirname;
const root = path.resolve(here, '../..');
const build = path.resolve(process.argv[2] || path.join(root, 'build'));
const fixtures = ['throwaway_screen.cpp', 'panels/stray_panel.cpp'].map((f) => path.join(here, f));
const run = spawnSync(path.join(root, 'scripts/shown-door'), ['--build', build, ...fixtures], { encoding: 'utf8' });
process.stdout.write(run.stdout);
process.stderr.write(run.stderr);

// A finding counts as the kind its line is marked with ("property" and "invoked" are texts).
const kindOf = (k) => (k === 'property' ? 'text' : k);
const found = new Set();
for (const m of run.stdout.matchAll(/^\s+(\S+):(\d+): (\w+): /gm)) found.add(`${m[1]}:${m[2]}:${kindOf(m[3])}`);
const expected = new Set();
for (const file of fixtures) {
  const rel = path.relative(root, file);
  fs.readFileSync(file, 'utf8').split('\n').forEach((line, i) => {
    const m = line.match(/\/\/ door: (\w+)/);
    if (m) expected.add(`${rel}:${i + 1}:${kindOf(m[1])}`);
  });
}
const missed = [...expected].filter((e) => !found.has(e));
const extra = [...found].filter((f) => !expected.has(f));
let failed = false;
if (run.status !== 1) {
  console.log(`FAIL: the check ended with ${run.status}, not 1 (findings)`);
  failed = true;
}
for (const m of missed) console.log(`FAIL: not found: ${m}`), (failed = true);
for (const e of extra) console.log(`FAIL: found on a line not marked: ${e}`), (failed = true);
if (!failed) console.log(`every one of the ${expected.size} ways was found`);
process.exit(failed ? 1 : 0);
