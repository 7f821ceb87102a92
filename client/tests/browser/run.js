// ctest's entry for the browser tests of the real program: runs them with
// Node's test runner, or says why they cannot run and exits 77 (skipped).
'use strict';
const path = require('node:path');
const fs = require('node:fs');
const { spawn } = require('node:child_process');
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

async function main() {
  const build = testBuild();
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
