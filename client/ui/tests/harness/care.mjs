// What the page tests of the security, diagnostics, device, automation and
// performance screens share: the command table, a security status with the
// cases that matter, and opening the page on one screen with the clock held.
import { bridgeCalls, waitForCall } from './page.mjs';

export const START = new Date('2026-03-01T10:00:00Z');

export function table(extra) {
  return Object.assign(
    {
      selfPath: 'C:\\Program Files\\Tamsel\\Tamsel.exe',
      apiBase: '',
      getSettings: '{}',
      notifications: '{"items":[],"unread":0}',
      autoDue: '[]',
      autoConfig: '{}',
    },
    extra || {},
  );
}

export const STATUS = {
  defender: { realtime: true, antivirus: true, sigAgeDays: 1, tamper: true, pua: 0, cfa: 0 },
  firewall: { Domain: true, Private: true, Public: true },
  updates: { lastPatchDays: null, rebootPending: false },
  detections: [
    { threat: 'Trojan:Win32/Same', severity: '5', files: ['file:_C:\\Users\\a\\bad.exe'] },
    { threat: 'Trojan:Win32/Same', severity: '5', files: ['file:_C:\\Users\\a\\bad.exe'] },
    { threat: 'PUA:Win32/OnlyUs', severity: '1', files: ['file:_C:\\Program Files\\Tamsel\\Tamsel.exe'] },
    { threat: 'PUA:Win32/UsAndMore', severity: '1', files: ['file:_C:\\Program Files\\Tamsel\\Tamsel.exe', 'file:_C:\\tmp\\x.dll'] },
  ],
  files: [{ name: '<img src=x onerror="window.__pwned=1">.exe', path: 'C:\\Users\\a\\Desktop\\<b>x</b>.exe', signed: false, fromWeb: true, doubleExt: false, sizeKB: 3 }],
  startup: [{ name: 'Updater', cmd: 'C:\\u.exe', type: 'run', scope: '' }],
};

export const text = (page, sel) => page.locator(sel).textContent();
export const count = async (page, name) => (await bridgeCalls(page)).filter((c) => c.name === name).length;

export async function openOn(pages, screen, bridge, storage) {
  const opened = await pages.open({ bridge: table(bridge), clock: START, storage: Object.assign({ tq_onboarded: '1' }, storage) });
  await waitForCall(opened.page, 'getSettings');
  await opened.page.evaluate((s) => go(s), screen);
  return opened;
}

