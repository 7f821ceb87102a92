'use strict';
// Runs a command with a fake assistant service on loopback beside it:
//   node with_fake_service.js <program> [args...]
// The program finds the service in TAMSEL_FAKE_SERVICE (http://127.0.0.1:port);
// its exit code becomes ours, and the service ends with it.
const { spawn } = require('child_process');
const { createFakeService } = require('./fake_service');

async function main() {
  const [program, ...args] = process.argv.slice(2);
  if (!program) {
    process.stderr.write('usage: with_fake_service.js <program> [args...]\n');
    process.exit(2);
  }
  const service = createFakeService();
  const port = await service.listen(0);
  const env = { ...process.env, TAMSEL_FAKE_SERVICE: `http://127.0.0.1:${port}` };
  const child = spawn(program, args, { stdio: 'inherit', env });
  const forward = (signal) => child.kill(signal);
  process.on('SIGTERM', forward);
  process.on('SIGINT', forward);
  child.on('error', (e) => {
    process.stderr.write(`with_fake_service: cannot start ${program}: ${e.message}\n`);
    service.close();
    process.exit(127);
  });
  child.on('exit', (code, signal) => {
    service.close();
    process.exit(code === null ? 128 + (signal === 'SIGKILL' ? 9 : 15) : code);
  });
}

main();
