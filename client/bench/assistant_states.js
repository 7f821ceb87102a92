// What the assistant costs in each of its states in the real program under
// Wine: tamsel.exe (the windows-test build, whose service is the fake on
// loopback) and its Wine server, each in % of one core over the same span,
// with the load average beside. The states: disarmed (the program and its
// open page alone, the share of every figure that is not the assistant's);
// armed and idle; conversation mode listening to a quiet room (glow, pill,
// HUD, buddy); waiting on the service (a /v1/agent reply held back, the HUD
// working and the buddy's spinner turning); the live session listening.
// Each state settles before it is measured. scripts/bench-assistant-states.sh runs it once a build and
// run, the builds in turns; it prints one tab-separated line a state:
//   state <TAB> label <TAB> state name <TAB> tamsel.exe % <TAB> wineserver % <TAB> load
//
//   TAMSEL_EXE=<tamsel.exe> node assistant_states.js <label> [seconds per state, 20]
'use strict';
const fs = require('node:fs');
const { spawnSync } = require('node:child_process');
const { startTamsel, launchBrowser, openInterface, waitFor, sleep } = require('../tests/browser/tamsel_wine.js');
const { createFakeService } = require('../tests/fake_service/fake_service.js');
const { utteranceWav } = require('../tests/fake_service/wav.js');

const label = process.argv[2] || 'this build';
const seconds = Number(process.argv[3] || 20);
const settleMs = 3000;
const ticksPerSecond = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100;

function loadAverage() {
  return fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
}

// The fields of /proc/<pid>/stat after the command's name (the state first).
function statFields(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
}

// A process's CPU time so far, in seconds (user and system, all its threads).
function cpuSeconds(pid) {
  const fields = statFields(pid);
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
}

function processes() {
  return fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number);
}

// The Windows process of the program: in the process group Wine's start led,
// the one whose command line names tamsel.exe.
function programPid(group) {
  for (const pid of processes()) {
    try {
      if (Number(statFields(pid)[2]) !== group) continue;
      if (fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').toLowerCase().includes('tamsel.exe')) return pid;
    } catch (err) {
      // gone meanwhile
    }
  }
  return null;
}

// The Wine server of this prefix: it works in a server folder Wine names
// after the prefix's device and inode (inside a temporary folder whose name
// differs from one Wine build to another).
function wineserverPid() {
  const st = fs.statSync(process.env.WINEPREFIX, { bigint: true });
  const folder = `/server-${st.dev.toString(16)}-${st.ino.toString(16)}`;
  for (const pid of processes()) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/cwd`).endsWith(folder) &&
          fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('wineserver')) return pid;
    } catch (err) {
      // not ours to read, or gone
    }
  }
  return null;
}

async function main() {
  const service = createFakeService();
  const controlPort = await service.listen(0);
  const control = `http://127.0.0.1:${controlPort}`;
  const fake = async (route, body) =>
    (await fetch(`${control}${route}`, { method: 'POST', body: JSON.stringify(body || {}) })).json();
  const listened = await fake('/__fake/listen', { port: Number(process.env.TAMSEL_PROGRAM_PORT || 47613) });
  if (!listened.ok) throw new Error(`the fake service could not listen on the program's port: ${listened.error}`);

  const tamsel = await startTamsel();
  const browser = await launchBrowser();
  const problems = [];
  try {
    const page = await openInterface(browser, tamsel, problems);
    const call = (name, ...args) => page.evaluate(([n, a]) => window.tamselCall(n, ...a), [name, args]);
    const program = await waitFor('the program\'s process', () => programPid(tamsel.pid), 10000);
    const server = await waitFor('the prefix\'s Wine server', () => wineserverPid(), 10000);

    async function measure(state) {
      await sleep(settleMs);
      const load = loadAverage();
      const p0 = cpuSeconds(program), s0 = cpuSeconds(server), t0 = process.hrtime.bigint();
      await sleep(seconds * 1000);
      const span = Number(process.hrtime.bigint() - t0) / 1e9;
      const p = (100 * (cpuSeconds(program) - p0)) / span, s = (100 * (cpuSeconds(server) - s0)) / span;
      console.log(['state', label, state, p.toFixed(2), s.toFixed(2), `${load} -> ${loadAverage()}`].join('\t'));
    }

    await call('settingSet', 'screen_mic_consent', '1');
    await call('settingSet', 'auth_token', 'bench-account');
    // What the program and its open page cost without the assistant: the
    // part of each figure below that is not the assistant's.
    await measure('disarmed (the program and its page)');
    if ((await call('aiArm')) !== '1') throw new Error('the assistant would not arm');
    await measure('armed, idle');

    await call('aiConvToggle');
    await waitFor('conversation mode', async () => (await call('aiConvOn')) === '1', 30000);
    await measure('conversation mode, listening (quiet room)');

    // The reply is held for longer than the figure takes; the reset at the
    // end drops it.
    await fake('/__fake/script', {
      path: '/v1/agent',
      replies: [{ delay_ms: (seconds + 60) * 1000, json: { say: 'done.', done: true, plan: [] } }],
    });
    const played = await fake('/__fake/audio/play', { wav: utteranceWav() });
    if (!played.ok) throw new Error(`the utterance did not play: ${JSON.stringify(played)}`);
    await waitFor('the request at /v1/agent', async () =>
      ((await fake('/__fake/log')).requests || []).some((r) => r.path === '/v1/agent'), 60000);
    await measure('waiting on the service');
    await fake('/__fake/reset');
    await call('aiConvToggle');
    await waitFor('conversation mode to end', async () => (await call('aiConvOn')) === '0', 60000);

    await call('aiToggle');
    await waitFor('the live session', async () => (await call('aiRunning')) === '1', 30000);
    await measure('live session, listening');
    await call('aiToggle');
    await waitFor('the live session to end', async () => (await call('aiRunning')) === '0', 60000);
    await call('aiDisarm');
  } finally {
    await browser.close();
    await tamsel.stop();
    service.close();
    const crashed = tamsel.crash();
    if (crashed) console.log(`tamsel.exe crashed:\n${crashed}`);
    if (problems.length) console.log(`the page said: ${problems.join('; ')}`);
  }
}

main().catch((err) => {
  console.error(`${label}: ${err.stack || err}`);
  process.exit(1);
});
