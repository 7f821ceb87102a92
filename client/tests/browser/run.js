// ctest's entry for the browser tests of the real program: runs them with
// Node's test runner, or says why they cannot run and exits 77 (skipped).
'use strict';
const path = require('node:path');
const fs = require('node:fs');
const { spawn, spawnSync } = require('node:child_process');
const { createRequire } = require('node:module');

const root = path.resolve(__dirname, '..', '..', '..');
try {
  createRequire(path.join(root, 'client', 'ui', 'package.json')).resolve('playwright-core');
} catch (err) {
  console.log('Skipped: playwright-core is not installed in client/ui (scripts/setup.sh installs it with the page harness)');
  process.exit(77);
}
const { createFakeService } = require('../fake_service/fake_service.js');

// The program under test is the windows-test build (CMakePresets.json): the
// shipping program with the assistant service's address on loopback, where
// the fake service below listens, so nothing it sends leaves the machine.
function testBuild() {
  const presets = JSON.parse(fs.readFileSync(path.join(root, 'CMakePresets.json'), 'utf8'));
  const preset = presets.configurePresets.find((p) => p.name === 'windows-test');
  const base = preset.cacheVariables.TAMSEL_API_BASE;
  const folder = preset.binaryDir.replace('${sourceDir}', root);
  // The tray's Quit, posted from outside, is a fixture of the windows build.
  const windows = presets.configurePresets.find((p) => p.name === 'windows');
  const quitHelper = path.join(windows.binaryDir.replace('${sourceDir}', root), 'client', 'tamsel_quit_from_tray.exe');
  return { exe: path.join(folder, 'client', 'tamsel.exe'), port: Number(new URL(base).port), quitHelper };
}

// The program's port is fixed by its build, so two runs of these tests on
// one machine (two checkouts, or a benchmark of the interface) would both
// want it: each run holds a lock named after the port for its whole length,
// waiting its turn, as the interface benchmarks do.
function underPortLock(port) {
  if (process.env.TAMSEL_PORT_LOCK_HELD === String(port)) return false;
  if (spawnSync('flock', ['--version']).error) {
    console.log('flock is missing: this run does not wait for other runs that use the same port');
    return false;
  }
  const locked = spawn('flock', [`/tmp/tamsel-port${port}.lock`, process.execPath, ...process.argv.slice(1)], {
    stdio: 'inherit',
    env: { ...process.env, TAMSEL_PORT_LOCK_HELD: String(port) },
  });
  locked.on('exit', (code) => process.exit(code === null ? 1 : code));
  return true;
}

async function main() {
  const build = testBuild();
  if (underPortLock(build.port)) return;
  const exe = process.env.TAMSEL_EXE || build.exe;
  if (!fs.existsSync(exe)) {
    console.log(`Skipped: ${exe} is missing (scripts/test.sh builds the windows-test preset)`);
    process.exit(77);
  }
  const service = createFakeService();
  const controlPort = await service.listen(0);
  const control = `http://127.0.0.1:${controlPort}`;
  // The program's fixed port is one more port of the same fake.
  const listened = await fetch(`${control}/__fake/listen`, {
    method: 'POST',
    body: JSON.stringify({ port: build.port }),
  }).then((r) => r.json());
  const env = {
    ...process.env,
    TAMSEL_EXE: exe,
    TAMSEL_QUIT_FROM_TRAY: process.env.TAMSEL_QUIT_FROM_TRAY || build.quitHelper,
    TAMSEL_FAKE_SERVICE: control,
    TAMSEL_FAKE_SERVICE_PROGRAM_PORT: listened.ok ? String(build.port) : '',
  };
  if (!listened.ok) console.log(`the fake service could not listen on ${build.port} (${listened.error}): the service checks fail`);
  const files = process.argv.slice(2).map((f) => path.resolve(__dirname, f));
  const run = spawn(process.execPath, ['--test', '--test-concurrency=1', ...files], { stdio: 'inherit', env });
  run.on('exit', (code) => {
    service.close();
    process.exit(code === null ? 1 : code);
  });
}

main();
