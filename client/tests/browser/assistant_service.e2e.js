// The real program's assistant service is the tests' fake (the windows-test
// build names it): the page's start-up diagnostics report reaches it, and the
// page's device lists show the test run's PulseAudio devices. Runs first, on
// a fresh profile, so that its start-up is the one that sends the day's report.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openProgram, closeProgram, waitFor, sleep } = require('./tamsel_wine.js');

const session = {};
let page;
const problems = [];
const control = process.env.TAMSEL_FAKE_SERVICE;

async function fakeLog() {
  const reply = await fetch(`${control}/__fake/log`, { method: 'POST', body: '{}' });
  return (await reply.json()).requests || [];
}

async function soundServer() {
  const reply = await fetch(`${control}/__fake/audio/record`, { method: 'POST', body: JSON.stringify({ action: 'probe' }) });
  return (await reply.json()).error !== 'no_sound_server';
}

before(async () => {
  page = await openProgram(session, problems);
});

after(async () => {
  await closeProgram(session);
});

test('the start-up diagnostics report reaches the service the build names', async (t) => {
  assert.ok(process.env.TAMSEL_FAKE_SERVICE_PROGRAM_PORT, 'the fake service is not listening on the program\'s port');
  // Posted 4 s after start, once the page has read the hardware and the lists.
  const end = Date.now() + 120000;
  let diag = null;
  while (!diag && Date.now() < end) {
    diag = (await fakeLog()).find((r) => r.path === '/v1/diag');
    if (!diag) await sleep(250);
  }
  assert.ok(diag, 'no report reached the fake service');
  assert.equal(diag.method, 'POST');
  assert.ok(typeof diag.body.device_id === 'string' && diag.body.device_id.length > 0);
  assert.equal(diag.body.report.reason, 'startup');
});

test('the device lists show the sound server\'s devices', async (t) => {
  if (!(await soundServer())) {
    t.skip('no sound server: scripts/test.sh starts PulseAudio for the run');
    return;
  }
  const inputs = JSON.parse(await page.evaluate(() => window.tamselCall('audioInputs')));
  const outputs = JSON.parse(await page.evaluate(() => window.tamselCall('audioOutputs')));
  const inputNames = inputs.map((d) => d.name);
  const outputNames = outputs.map((d) => d.name);
  assert.ok(inputNames.some((n) => n.includes('tamsel_mic')), `inputs: ${JSON.stringify(inputs)}`);
  assert.ok(inputNames.some((n) => n.includes('tamsel_spk')), `inputs: ${JSON.stringify(inputs)}`);
  assert.equal(inputs.filter((d) => d.default === true).length, 1);
  assert.ok(outputNames.includes('tamsel_spk') && outputNames.includes('tamsel_mic'), `outputs: ${JSON.stringify(outputs)}`);
  outputs.forEach((d) => assert.match(d.id, /^\d+$/));
});
