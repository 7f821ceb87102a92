// What the maintenance screens show when the page runs outside the program
// (a preview): made-up data in the shapes the program answers with.

const SAMPLE = {
  disk: { freeGB: 182, totalGB: 476 },
  vitals(tick) {
    const wave = (base, span) => Math.round(base + span * Math.sin(tick / 3));
    return {
      cpu: { loadPct: wave(18, 9), tempC: wave(58, 4) },
      mem: { usedPct: wave(54, 3), usedMB: 8850, totalMB: 16384 },
      gpu: { name: 'Sample Graphics', tempC: null, coreMHz: null, powerW: null, loadPct: 4, sensors: false, vramShared: false, vramUsedMB: 620, vramTotalMB: 8192 },
      fanRpm: null,
      battery: null,
    };
  },
  drives: [
    { freeGB: 182, label: 'Windows', path: 'C:', totalGB: 476 },
    { freeGB: 611, label: 'Games', path: 'D:', totalGB: 932 },
  ],
  folder(path) {
    const root = path.replace(/[\\/]+$/, '');
    const GB = 1073741824;
    const dirs = [
      ['Users', 86 * GB], ['Windows', 31 * GB], ['Program Files', 24 * GB], ['Program Files (x86)', 9 * GB],
      ['ProgramData', 4.2 * GB], ['Games', 120 * GB], ['Recovery', 0.6 * GB],
    ];
    const files = [['pagefile.sys', 12 * GB], ['hiberfil.sys', 6.4 * GB], ['swapfile.sys', 0.25 * GB]];
    const items = dirs
      .map(([name, bytes]) => ({ name, dir: true, reparse: false, bytes: 0, path: root + '\\' + name, sampleSize: bytes }))
      .concat(files.map(([name, bytes]) => ({ name, dir: false, reparse: false, bytes, path: root + '\\' + name })));
    return { path, items };
  },
  search(query) {
    const names = ['Quarterly report 2025.xlsx', 'report-final.docx', 'Reports', 'travel report.pdf', 'report.txt', 'Photo report.pptx'];
    const items = names.map((name, i) => ({
      name,
      dir: name === 'Reports',
      drive: 'C:',
      path: 'C:\\Users\\Sample\\Documents\\' + name,
      bytes: name === 'Reports' ? 0 : (i + 1) * 183211,
      modified: 1767225600 - i * 86400 * 9,
    }));
    const words = String(query).toLowerCase().split(/[ \t]+/).filter(Boolean);
    const hits = items.filter((it) => words.every((w) => it.name.toLowerCase().includes(w)));
    return { ok: true, capped: false, items: hits, ms: 3, query, shown: hits.length, total: hits.length };
  },
  deep(drive) {
    const GB = 1e9;
    const cat = (id, label, bytes, files, explain) => ({ id, label, cls: 'safe', bytes, files, explain });
    const categories = [
      cat('temp', 'Temporary files', 3.1 * GB, 14210, '3.1 GB of temporary files apps and installers left behind. Safe to clear.'),
      cat('wu', 'Windows Update leftovers', 1.8 * GB, 220, '1.8 GB of already-installed Windows Update downloads. Safe to remove.'),
      cat('wer', 'Error reports & crash dumps', 0.41 * GB, 36, '410 MB of crash reports and error dumps. Useful only to developers - safe to clear.'),
      cat('thumb', 'Thumbnail & icon cache', 0.18 * GB, 12, '180 MB of thumbnail and icon cache. Windows rebuilds it automatically.'),
      cat('shad', 'DirectX / GPU shader cache', 0.9 * GB, 3100, '900 MB of GPU shader cache. Games and apps rebuild it as needed.'),
      cat('brow', 'Browser caches', 1.2 * GB, 9800, "1.2 GB of browser cache. Clearing it won't sign you out or lose passwords."),
      cat('apps', 'App caches (Discord, Spotify, Teams…)', 0.7 * GB, 2400, '700 MB of app caches (Discord, Spotify, Teams and similar). Safe to clear.'),
      cat('bin', 'Recycle Bin', 2.3 * GB, 0, '2.3 GB sitting in the Recycle Bin. Emptying it frees the space for good.'),
      { id: 'sys', label: 'Windows & system files', cls: 'protected', bytes: 0, files: 0, explain: 'Core Windows files. Tamsel never touches these.' },
      { id: 'docs', label: 'Your documents, photos & videos', cls: 'protected', bytes: 0, files: 0, explain: 'Your personal files are always protected.' },
    ];
    const large = [
      { path: 'C:\\Users\\Sample\\Videos\\Holiday 2024.mp4', bytes: 4.6 * GB, ext: 'mp4', modified: '2024-08-14' },
      { path: 'C:\\Users\\Sample\\Downloads\\ubuntu-24.04-desktop-amd64.iso', bytes: 5.9 * GB, ext: 'iso', modified: '2025-04-30' },
      { path: 'C:\\Users\\Sample\\Documents\\Backups\\phone-backup.zip', bytes: 2.2 * GB, ext: 'zip', modified: '2025-01-03' },
    ];
    const old = [
      { path: 'C:\\Users\\Sample\\Downloads\\setup_old_driver.exe', bytes: 310e6, ext: 'exe', modified: '2023-11-02', days: 771 },
      { path: 'C:\\Users\\Sample\\Desktop\\presentation-draft.pptx', bytes: 96e6, ext: 'pptx', modified: '2024-02-19', days: 662 },
    ];
    const total = 476 * 1073741824;
    const free = 182 * 1073741824;
    return {
      categories, drive, large, old, freeBytes: free, totalBytes: total, usedBytes: total - free, usedPct: 62, healthScore: 87,
      safeBytes: categories.reduce((a, c) => a + c.bytes, 0), safeFiles: 29778, reviewBytes: large.concat(old).reduce((a, f) => a + f.bytes, 0),
    };
  },
  cleanupBytes: { temp: 3254779904, brow: 1288490188, thumb: 188743680, bin: 2469606195, down: 912261120, wu: 1932735283, shad: 943718400 },
  startup: [
    { id: 'run|hkcu|Spotify', name: 'Spotify', path: 'C:\\Users\\Sample\\AppData\\Roaming\\Spotify\\Spotify.exe', type: 'HKCU Run', on: true, impact: 'high' },
    { id: 'run|hkcu|Discord', name: 'Discord', path: 'C:\\Users\\Sample\\AppData\\Local\\Discord\\Update.exe', type: 'HKCU Run', on: true, impact: 'med' },
    { id: 'run|hklm|SecurityHealth', name: 'SecurityHealth', path: 'C:\\Windows\\System32\\SecurityHealthSystray.exe', type: 'HKLM Run', on: true, impact: 'low' },
    { id: 'run|hkcu|MicrosoftEdgeAutoLaunch_0123456789ABCDEF0123456789ABCDEF', name: 'Microsoft Edge', path: 'C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe', type: 'HKCU Run', on: false, impact: 'med' },
    { id: 'folder|user|Notes.lnk', name: 'Notes', path: 'C:\\Users\\Sample\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Notes.lnk', type: 'Startup folder', on: true, impact: 'low' },
  ],
  programs: [
    ['Sample Game Launcher', 'Sample Games Inc.', '8.2.1', 2411724, 'user'],
    ['Photo Studio 2025', 'Pixel Works', '25.1', 1853210, 'machine'],
    ['Office Suite', 'Example Corp', '16.0.1', 3120044, 'machine'],
    ['Video Player', 'Open Media', '3.0.21', 187004, 'machine'],
    ['Chat Desktop', 'Chatter Ltd', '1.0.9', 402331, 'user'],
    ['Old Toolbar', 'Adware Co', '2.3', 5120, 'machine'],
    ['Zip Tool', 'Compressors', '24.08', 5590, 'machine'],
  ].map(([name, publisher, version, sizeKb, scope], i) => ({
    name, publisher, version, sizeKb, scope,
    installLocation: 'C:\\Program Files\\' + name,
    uninstall: '"C:\\Program Files\\' + name + '\\uninstall.exe"',
    quietCmd: '',
    icon: '',
    regKey: (scope === 'user' ? 'u|' : 'm64|') + name,
    broken: i === 5,
  })),
};
