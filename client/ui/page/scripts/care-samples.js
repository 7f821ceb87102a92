// What the security, device, diagnostics and automation screens show in a
// preview, outside the program.

const SAMPLE_CARE = {
  security: {
    defender: { realtime: true, antivirus: true, sigAgeDays: 2, tamper: true, pua: 0, cfa: 0 },
    firewall: { Domain: true, Private: true, Public: true },
    updates: { lastPatchDays: null, rebootPending: true },
    detections: [{ threat: 'PUA:Win32/Toolbar.Sample', severity: '1', files: ['file:_C:\\Users\\Sam\\Downloads\\free-toolbar-setup.exe'] }],
    files: [{ name: 'invoice.pdf.exe', path: 'C:\\Users\\Sam\\Desktop\\invoice.pdf.exe', signed: false, fromWeb: true, doubleExt: true, sizeKB: 812 }],
    startup: [],
  },
  pcReport: {
    cpu: { name: 'Sample 8-Core Processor', vendor: 'Sample', cores: 8, threads: 16, clockMHz: 3800, l2KB: 4096, l3KB: 32768 },
    gpus: [{ name: 'Sample Graphics 4060', vramMB: 8192, driver: '31.0.15.5222' }],
    ram: { slotsTotal: 4, sticks: [{ sizeGB: 16, speedMHz: 3200, configMHz: 2666, type: 'DDR4', mfr: 'Sample', part: 'S16G', slot: 'DIMM1' }, { sizeGB: 16, speedMHz: 3200, configMHz: 2666, type: 'DDR4', mfr: 'Sample', part: 'S16G', slot: 'DIMM2' }], totalGB: 32, type: 'DDR4', ratedMHz: 3200, configMHz: 2666 },
    board: { mfr: 'Sample Boards', model: 'B550 Sample' },
    bios: { version: 'F12', date: '2024-03-11' },
    disks: [{ model: 'Sample NVMe 1TB', sizeGB: 954, bus: 'NVMe', status: 'OK', healthy: true }],
    os: { name: 'Windows 11 Home', build: 22631, activated: true },
    checks: [
      { label: 'Disk health (SMART)', ok: true, detail: 'All drives report OK' },
      { label: 'RAM at rated speed', ok: false, detail: 'Running at 2666 of 3200 MHz - enable XMP/EXPO in BIOS' },
      { label: 'Windows genuine', ok: true, detail: 'Activated' },
    ],
  },
  vitals: { cpu: { loadPct: 18, tempC: 52 }, mem: { usedPct: 46, usedMB: 7500, totalMB: 16300 } },
  benchmark: { single: 520, multi: 6100, memGBs: 21.4, rating: 'great' },
  diagReport: {
    score: 7.2,
    history: [],
    events: [
      { product: 'Sample Editor', source: 'Application Error', eventId: 1000, time: 0, category: 'app_crash', severity: 'warning', message: 'Sample Editor stopped working.' },
      { product: 'Windows', source: 'WindowsUpdateClient', eventId: 20, time: 0, category: 'update', severity: 'warning', message: 'An update failed to install.' },
    ],
  },
  automation: {
    alerts: true,
    cleanup_cats: 'temp,brow,thumb,wu,shad',
    deepclean_cats: 'temp,brow,thumb,shad,wu',
    drives_low_pct: 10,
    email_reports: false,
    jobs: {
      cleanup: { enabled: true, every_days: 7, last_run: 0 },
      scan: { enabled: true, every_days: 1, last_run: 0 },
      health: { enabled: false, every_days: 7, last_run: 0 },
      deepclean: { enabled: false, every_days: 30, last_run: 0 },
      startup: { enabled: true, every_days: 1, last_run: 0 },
      drives: { enabled: false, every_days: 1, last_run: 0 },
    },
    last_health_score: 0,
    restore_point: true,
    scan_email: false,
  },
};

// Sample events happened recently, whatever the day the preview is opened.
for (const [i, e] of SAMPLE_CARE.diagReport.events.entries()) e.time = Math.floor(Date.now() / 1000) - (i + 1) * 86400;
