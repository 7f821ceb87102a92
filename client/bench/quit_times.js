// How long quitting the real program takes in each state of the assistant
// (the quit test's states, client/tests/browser/quit_states.js), under Wine:
// tamsel.exe of the windows-test build, quit by the tray's Quit and as the
// session ends, the two ways taking turns, `rounds` quits a state. For each
// quit: from the line the program logs as it hears the quit to the end of the
// process (by the wall clock), and to the log's last line; whether the log
// names anything left running. scripts/bench-quit.sh runs it once a build;
// it prints one tab-separated line a quit:
//   quit <TAB> label <TAB> state <TAB> way <TAB> gone ms <TAB> log ms <TAB> left (or -) <TAB> load
//
//   TAMSEL_EXE=<tamsel.exe> TAMSEL_QUIT_FROM_TRAY=<helper> node quit_times.js <label> [rounds, 10]
'use strict';
const fs = require('node:fs');
const { launchBrowser } = require('../tests/browser/tamsel_wine.js');
const { createFakeService } = require('../tests/fake_service/fake_service.js');

function loadAverage() {
  return fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
}

async function main() {
  const label = process.argv[2] || 'this build';
  const rounds = Math.max(1, Number(process.argv[3] || 10));
  const service = createFakeService();
  const controlPort = await service.listen(0);
  process.env.TAMSEL_FAKE_SERVICE = `http://127.0.0.1:${controlPort}`;
  const { kStates, kWays, fake, startSignedIn, endRound, endOfLog } = require('../tests/browser/quit_states.js');
  const listened = await fake('/__fake/listen', { port: Number(process.env.TAMSEL_PROGRAM_PORT || 47613) });
  if (!listened.ok) throw new Error(`the fake service could not listen on the program's port: ${listened.error}`);
  const browser = await launchBrowser();
  const session = {};
  try {
    for (const state of kStates) {
      for (let round = 1; round <= rounds; round++) {
        const way = round % 2 ? 'tray' : 'endsession';
        try {
          const { call } = await startSignedIn(state, browser, session, []);
          await state.reach(call, session);
          const end = await session.tamsel.quit(20000, way);
          const log = session.tamsel.ownLog();
          const told = endOfLog(log, way);
          const asked = log.split('\n').find((l) => l.includes(kWays[way]));
          const gone = asked ? Math.round(end.exitedAtMs - Date.parse(asked.split(' ')[0])) : NaN;
          console.log(['quit', label, state.name, way, gone, told.ms, told.left || (told.ended === null ? '(no end told)' : '-'),
            loadAverage()].join('\t'));
        } catch (err) {
          console.log(`# ${label}, ${state.name}, round ${round}: ${String(err.message).split('\n')[0]}`);
        }
        await endRound(session);
      }
    }
  } finally {
    await browser.close();
    service.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
