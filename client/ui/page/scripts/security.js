// The security screen: nothing runs until the user scans; then the protection
// tiles with their fixes and the findings worth removing.

const SCAN_LIMIT_MS = 30000;
const SCAN_SHOWN_AT_LEAST_MS = 3500;

const TILE_INFO = {
  realtime: { label: 'Real-time protection', fix: () => tq.call('secEnableRealtime') },
  pua: { label: 'Unwanted app blocking', fix: () => tq.call('secEnablePua') },
  cfa: { label: 'Ransomware protection', fix: () => tq.call('secEnableCfa') },
  firewall: { label: 'Firewall', fix: () => tq.call('secEnableFirewall') },
  signatures: { label: 'Virus definitions', fix: () => tq.call('secUpdateSignatures') },
  updates: { label: 'Windows Update', fix: null },
};
const HARDENED_BY_ALL = ['realtime', 'pua', 'cfa', 'firewall'];

const sec = {
  built: false,
  scanning: false,
  // The native scan still running, kept past the page's time limit so that
  // "Scan again" waits for it instead of starting a second one.
  pending: null,
  tiles: null,
  findings: [],
};

function scReveal() {
  if (sec.built) return;
  sec.built = true;
  const body = screenBody('sec');
  const head = el('div', 'card sec-head');
  const text = el('div', 'sec-head-text');
  text.append(el('p', 'care-title', 'Check your protection'), el('p', 'care-sub', 'Tamsel looks at Windows Security, your firewall and risky files.'));
  text.children[0].id = 'sec-title';
  text.children[1].id = 'sec-sub';
  const ring = withId('sec-ring', ringNode(0, '–'));
  const scan = withId('sec-scan', mkButton('Scan now', () => scanSecurity(), 'btn btn-primary'));
  head.append(ring, text, scan);
  const tiles = withId('sec-tiles', el('div', 'sec-tiles'));
  const harden = withId('sec-harden', mkButton('Turn on all', () => secHardenAll(), 'btn'));
  harden.hidden = true;
  const findingsCard = el('div', 'card');
  const findingsHead = withId('sec-findings-title', el('p', 'care-title', 'Findings'));
  const findingsSub = withId('sec-findings-sub', el('p', 'care-sub', 'Run a scan to look for threats.'));
  const list = withId('sec-findings', el('ul', 'care-list'));
  findingsCard.append(findingsHead, findingsSub, list);
  body.append(head, tiles, harden, findingsCard);
  if (!IN_APP) showSecurityStatus(SAMPLE_CARE.security);
}

// Resolves with the parsed reply, or null when the page's limit passed first.
function scanWithLimit() {
  if (!sec.pending) {
    sec.pending = tq.call('securityScan').finally(() => {
      sec.pending = null;
    });
  }
  let timer = 0;
  const limit = new Promise((resolve) => {
    timer = setTimeout(() => resolve(undefined), SCAN_LIMIT_MS);
  });
  return Promise.race([sec.pending, limit]).then((text) => {
    clearTimeout(timer);
    if (text === undefined || text === null || text === '') return null;
    try {
      const parsed = JSON.parse(text);
      return parsed && typeof parsed === 'object' ? parsed : { error: 'bad_reply', code: 'bad reply' };
    } catch (_) {
      return { error: 'bad_reply', code: 'bad reply' };
    }
  });
}

async function scanSecurity() {
  if (sec.scanning) return;
  sec.scanning = true;
  const button = $('sec-scan');
  button.disabled = true;
  button.textContent = 'Scanning…';
  $('sec-title').textContent = 'Scanning…';
  $('sec-sub').textContent = 'Checking Windows Security, your firewall and risky files.';
  const started = Date.now();
  try {
    const reply = IN_APP ? await scanWithLimit() : SAMPLE_CARE.security;
    if (reply && !reply.error) {
      const left = SCAN_SHOWN_AT_LEAST_MS - (Date.now() - started);
      if (left > 0) await pageWait(left);
      showSecurityStatus(reply);
    } else {
      $('sec-title').textContent = 'Scan didn’t finish';
      $('sec-sub').textContent = scanFailureText(reply);
    }
  } finally {
    sec.scanning = false;
    button.disabled = false;
    button.textContent = 'Scan again';
  }
}

function showSecurityStatus(status) {
  sec.tiles = protectionTiles(status);
  sec.findings = [];
  for (const d of distinctDetections(status.detections, SELF_EXE, isOwnExecutable)) {
    sec.findings.push({ kind: 'threat', name: d.threat, detail: d.files.map(detectionFilePath).join(', ') || 'Found by Windows Security', why: 'Windows Security detected it as a threat.', certainty: 'high' });
  }
  for (const f of Array.isArray(status.files) ? status.files : []) {
    if (!f || typeof f.path !== 'string') continue;
    const name = typeof f.name === 'string' && f.name ? f.name : f.path;
    const why = findingReason('file', f);
    sec.findings.push({ kind: 'file', name, path: f.path, sizeKB: f.sizeKB, detail: f.path, why: why.words, certainty: why.certainty });
  }
  for (const s of Array.isArray(status.startup) ? status.startup : []) {
    if (!s || typeof s.name !== 'string') continue;
    const why = findingReason('startup', s);
    sec.findings.push({ kind: 'startup', name: s.name, scope: typeof s.scope === 'string' && s.scope ? s.scope : 'hkcu', detail: typeof s.cmd === 'string' ? s.cmd : '', why: why.words, certainty: why.certainty });
  }
  const unavailable = status.defender && status.defender.unavailable === true;
  paintTiles(unavailable);
  paintFindings();
}

const TILE_WORDS = { on: 'On', warn: 'Needs a look', off: 'Off', unknown: 'Unknown' };

function paintTiles(unavailable) {
  const score = protectionScore(sec.tiles);
  const ring = $('sec-ring');
  ring.style.setProperty('--pct', String(score === null ? 0 : score));
  ring.dataset.band = score === null ? 'none' : score >= 80 ? 'good' : score >= 50 ? 'warn' : 'bad';
  ring.querySelector('.care-ring-value').textContent = score === null ? '–' : String(score);
  const unknown = PROTECTION_TILES.filter((n) => sec.tiles[n] === 'unknown').length;
  $('sec-title').textContent = score === null ? 'Protection could not be read' : 'Protection score ' + score;
  $('sec-ring').title = score === null ? 'Too few protections could be read for a score' : 'Protection score ' + score + ' of 100';
  $('sec-sub').textContent = unavailable
    ? 'Windows Security is unavailable on this PC, so its protections show as Unknown.'
    : unknown > 0 ? 'Based on the protections that could be read; Unknown ones are left out.' : 'Based on six protections Windows offers.';
  const tiles = $('sec-tiles');
  tiles.replaceChildren();
  for (const name of PROTECTION_TILES) {
    const state = sec.tiles[name];
    const info = TILE_INFO[name];
    const tile = el('div', 'sec-tile state-' + state);
    tile.dataset.tile = name;
    tile.append(el('span', 'sec-tile-label', info.label), el('span', 'sec-tile-state', TILE_WORDS[state] || 'Unknown'));
    if (state === 'unknown' && info.fix) {
      tile.append(el('span', 'sec-tile-note', 'Tamsel could not read this from Windows Security.'));
    } else if (state !== 'on') {
      if (info.fix) tile.append(mkButton('Turn on', () => secFix(name), 'btn btn-small'));
      else {
        tile.append(el('span', 'sec-tile-note', state === 'unknown' ? 'Tamsel could not read when Windows last installed updates.' : 'Manage this one in Windows Security.'));
        tile.append(mkButton('Open Windows Update', () => tq.call('openWinUpdate'), 'btn btn-small'));
      }
    }
    tiles.append(tile);
  }
  $('sec-harden').hidden = !HARDENED_BY_ALL.some((n) => sec.tiles[n] === 'off' || sec.tiles[n] === 'warn');
}

// A fix is shown as done only when Windows, read again, says so.
async function secFix(name) {
  const info = TILE_INFO[name];
  const answer = await info.fix();
  if (answer !== '1') {
    toast('Could not turn on ' + info.label + ' - admin needed or declined.');
    return;
  }
  const reply = IN_APP ? await scanWithLimit() : null;
  if (reply && !reply.error) showSecurityStatus(reply);
  else if (!IN_APP) {
    sec.tiles[name] = 'on';
    paintTiles(false);
  }
  const state = sec.tiles[name];
  toast(state === 'on' ? info.label + ' is on.'
    : reply && !reply.error ? 'Windows still reports ' + info.label + ' as ' + (TILE_WORDS[state] || 'Unknown').toLowerCase() + '. It may be managed by another security app or by your organisation.'
    : 'Asked Windows to turn on ' + info.label + ', but its status could not be read again. Scan again to check.');
}

async function secHardenAll() {
  await tq.call('secHardenAll');
  await scanSecurity();
  toast('Protections turned on.');
}

// How sure a finding is, in words: a rule that rarely fits an honest
// program says so more firmly than one that often does.
const CERTAINTY_WORDS = { high: 'Very likely unwanted', medium: 'Suspicious', low: 'Worth a check' };

// Why a risky file or a startup entry is listed: the scan's reason in words.
function findingReason(kind, record) {
  const certainty = CERTAINTY_WORDS[record.certainty] ? record.certainty : kind === 'file' && record.doubleExt === true ? 'high' : 'low';
  const program = String(kind === 'file' ? record.name || '' : record.cmd || '');
  const fileName = program.replace(/^"([^"]*)".*$/, '$1').split(/[\\/]/).pop().replace(/\s.*$/, '');
  const reason = typeof record.reason === 'string' ? record.reason
    : kind === 'file' ? (record.doubleExt === true ? 'double_extension' : 'unsigned_download') : '';
  const words = {
    system_name: 'It uses the name of a Windows program (' + fileName + ') but starts from outside the Windows folder.',
    temp_folder: 'It starts with Windows from a temporary folder, where programs are not installed.',
    unsigned_appdata: 'It starts with Windows from your app data folder, and its maker did not sign it.',
    double_extension: 'A program disguised as a document: a second extension after the one you see.',
    unsigned_download: 'A program downloaded from the internet that its maker did not sign.',
  }[reason] || 'It starts with Windows from a folder where unwanted programs often hide.';
  return { words, certainty };
}

function paintFindings() {
  const list = $('sec-findings');
  list.replaceChildren();
  for (const finding of sec.findings) {
    const row = el('li', 'care-row finding-' + finding.kind);
    const text = el('div', 'care-row-text');
    const head = el('span', 'finding-head');
    head.append(el('span', 'care-row-title', finding.name), el('span', 'tag certainty-' + finding.certainty, CERTAINTY_WORDS[finding.certainty]));
    text.append(head, el('span', 'finding-why', finding.why), el('span', 'care-row-sub', finding.detail));
    row.append(text, mkButton(finding.kind === 'file' ? 'Delete' : 'Remove', () => removeFinding(finding), 'btn btn-small'));
    list.append(row);
  }
  const n = sec.findings.length;
  $('sec-findings-title').textContent = n === 0 ? 'All clear' : n + (n === 1 ? ' thing' : ' things') + ' worth your attention';
  $('sec-findings-sub').textContent = n === 0 ? 'Nothing risky left on this PC.' : 'Remove what you do not recognise.';
}

function dropFinding(finding) {
  sec.findings = sec.findings.filter((f) => f !== finding);
  paintFindings();
}

// The scan may be minutes old: the confirmation shows the file as it is now,
// and the program moves it only while it is still that file. True once it is
// in the Recycle Bin; every other outcome is said here.
async function recycleRiskyFile(finding) {
  const looks = await freshLooks([finding.path], () => ({ bytes: (Number(finding.sizeKB) || 0) * 1024 }));
  if (!looks) {
    toast('Could not read ' + finding.name + ' just now, so nothing was moved. Try again.');
    return false;
  }
  const now = looks[0];
  if (!now.exists || now.dir) {
    toast(now.exists ? finding.name + ' is now a folder, not the file the scan found, so nothing was moved. Scan again to check it.'
      : finding.name + ' is no longer there, so nothing was moved.');
    dropFinding(finding);
    return false;
  }
  const line = fileNameOf(finding.path) + ' - in ' + parentFolder(finding.path) + ', ' + humanBytes(now.bytes);
  if (!(await tqConfirm('Delete this file?', finding.name + ' goes to the Recycle Bin.', 'Delete', [line]))) return false;
  const answer = await tq.call('recycleListed', finding.path, now.stamp);
  if (answer === '5') {
    toast(finding.name + ' changed or went away after you confirmed, so nothing was moved. Delete it again to see it as it is now.');
    return false;
  }
  if (answer !== '0') {
    toast('Could not delete ' + finding.name + '.');
    return false;
  }
  return true;
}

async function removeFinding(finding) {
  let ok = false;
  if (finding.kind === 'threat') {
    if (!(await tqConfirm('Remove threats?', 'Windows Security removes the threats it found: ' + finding.name + '.', 'Remove'))) return;
    ok = (await tq.call('secRemoveThreats')) === '1';
  } else if (finding.kind === 'file') {
    if (!(await recycleRiskyFile(finding))) return;
    ok = true;
  } else {
    if (!(await tqConfirm('Remove from startup?', finding.name + ' will no longer start with Windows.', 'Remove'))) return;
    ok = (await tq.call('secRemoveStartup', finding.name, finding.scope)) === '1';
  }
  if (!ok) {
    toast('Could not remove ' + finding.name + ' - admin needed or declined.');
    return;
  }
  // Defender removes every active threat at once.
  sec.findings = sec.findings.filter((f) => f !== finding && !(finding.kind === 'threat' && f.kind === 'threat'));
  paintFindings();
  toast('Removed ' + finding.name + '.');
}
