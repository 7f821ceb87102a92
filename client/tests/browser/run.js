// ctest's entry for the browser tests of the real program: runs them with
// Node's test runner, or says why they cannot run and exits 77 (skipped).
'use strict';
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { createRequire } = require('node:module');

const root = path.resolve(__dirname, '..', '..', '..');
try {
  createRequire(path.join(root, 'client', 'ui', 'package.json')).resolve('playwright-core');
} catch (err) {
  console.log('Skipped: playwright-core is not installed in client/ui (scripts/setup.sh installs it with the page harness)');
  process.exit(77);
}
const files = process.argv.slice(2).map((f) => path.resolve(__dirname, f));
const run = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...files], { stdio: 'inherit' });
process.exit(run.status === null ? 1 : run.status);
