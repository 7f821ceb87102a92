// The diagnostics screen: what Windows recorded, a stability score, the
// repairs worth running, and a console for the one that runs.

const DIAG_POLL_MS = 700;
const DIAG_RAN_KEY = 'tamsel_diag_ran';

const diag = { built: false, fixes: [], running: false, stopped: false };

function diagRanTimes() {
  try {
    const parsed = JSON.parse(storageGet(DIAG_RAN_KEY) || '{}');
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : {};
  } catch (_) {
    return {};
  }
}

function recordDiagRan(id) {
  const ran = diagRanTimes();
  ran[id] = nowSeconds();
  storageSet(DIAG_RAN_KEY, JSON.stringify(ran));
}

function buildDiagScreen() {
  const body = screenBody('diag');
  const head = el('div', 'card sec-head');
  const ring = withId('diag-ring', ringNode(0, '–'));
  const text = el('div', 'sec-head-text');
  const title = withId('diag-title', el('p', 'care-title', 'Stability'));
  const sub = withId('diag-sub', el('p', 'care-sub', ''));
  text.append(title, sub);
  const collector = withId('diag-collector', mkButton('Turn on reliability tracking', () => enableCollector(), 'btn'));
  collector.hidden = true;
  head.append(ring, text, collector);

  const recCard = el('div', 'card');
  const recTitle = el('p', 'care-title', 'Recommended repairs');
  const rec = withId('diag-rec', el('p', 'care-sub', ''));
  const runRec = withId('diag-run-rec', mkButton('Run recommended', () => runDiagSequence(diag.recommended || []), 'btn btn-primary'));
  recCard.append(recTitle, rec, runRec);

  const consoleCard = withId('diag-console-card', el('div', 'card'));
  consoleCard.hidden = true;
  const status = withId('diag-status', el('p', 'care-title', ''));
  const out = withId('diag-console', el('pre', 'diag-console'));
  const stop = withId('diag-stop', mkButton('Stop', () => stopDiag(), 'btn'));
  consoleCard.append(status, out, stop);

  const fixes = withId('diag-fixes', el('ul', 'care-list'));
  const events = withId('diag-events', el('ul', 'care-list'));
  body.append(head, recCard, consoleCard, el('h2', 'care-heading', 'Repairs'), fixes, el('h2', 'care-heading', 'What Windows recorded'), events);
}

async function diagReveal() {
  if (!diag.built) {
    diag.built = true;
    buildDiagScreen();
  }
  const fixes = IN_APP ? await tq.json('diagFixes') : null;
  diag.fixes = Array.isArray(fixes) && fixes.length ? fixes.filter((f) => f && typeof f.id === 'string') : DIAG_FALLBACK;
  const report = IN_APP ? await tq.json('diagReport') : SAMPLE_CARE.diagReport;
  paintDiag(report && typeof report === 'object' ? report : {});
}

function paintDiag(report) {
  const ran = diagRanTimes();
  const now = nowSeconds();
  const score = dgHealth(report, ran, now);
  const ring = $('diag-ring');
  const events = Array.isArray(report.events) ? report.events.filter((e) => e && typeof e === 'object') : [];
  ring.style.setProperty('--pct', String(Math.max(0, score)));
  ring.dataset.band = score < 0 ? 'none' : score >= 85 ? 'good' : score >= 70 ? 'warn' : 'bad';
  ring.querySelector('.care-ring-value').textContent = score < 0 ? '–' : String(score);
  $('diag-title').textContent = score < 0 ? 'No reliability data yet' : score >= 85 ? 'Running smoothly' : score >= 70 ? 'A few hiccups' : 'Unstable lately';
  $('diag-sub').textContent =
    score < 0 ? 'Windows has not recorded any reliability data on this PC.' : events.length + (events.length === 1 ? ' problem' : ' problems') + ' recorded recently.';
  $('diag-collector').hidden = score >= 0;

  const analysis = dgAnalyze(report, diag.fixes, score, ran, now);
  diag.recommended = analysis.ids;
  const names = analysis.ids.map((id) => (diag.fixes.find((f) => f.id === id) || {}).name || id);
  let rec = names.length ? names.join(', ') : 'Nothing needs repairing right now.';
  if (analysis.alreadyRun) rec += ' (' + analysis.alreadyRun + ' already run this week)';
  $('diag-rec').textContent = rec;
  $('diag-run-rec').hidden = names.length === 0;

  $('diag-fixes').replaceChildren(
    ...diag.fixes.map((fix) => {
      const row = el('li', 'care-row');
      const text = el('div', 'care-row-text');
      const minutes = Number(fix.minutes) || 1;
      text.append(el('span', 'care-row-title', fix.name), el('span', 'care-row-sub', (fix.desc ? fix.desc + ' · ' : '') + 'about ' + minutes + ' min'));
      const button = mkButton('Run', () => runDiagSequence([fix.id]), 'btn btn-small');
      button.dataset.fix = fix.id;
      row.append(text, button);
      return row;
    }),
  );
  if (events.length === 0) {
    $('diag-events').replaceChildren(el('li', 'care-row care-row-sub', score < 0
      ? 'Nothing yet: Windows keeps this list once reliability tracking is on.'
      : 'No crashes or errors recorded recently.'));
    return;
  }
  $('diag-events').replaceChildren(
    ...events.slice(0, 30).map((e) => {
      const row = el('li', 'care-row state-' + (e.severity === 'critical' ? 'bad' : 'warn'));
      const text = el('div', 'care-row-text');
      const when = Number(e.time) > 0 ? relativeTime(Number(e.time), nowSeconds()) : '';
      text.append(el('span', 'care-row-title', (e.product || e.source || 'Windows') + (when ? ' · ' + when : '')), el('span', 'care-row-sub', e.message || ''));
      row.append(el('span', 'care-dot'), text);
      return row;
    }),
  );
}

async function enableCollector() {
  await tq.call('diagEnableCollector');
  toast('Reliability tracking on. Data appears over the next day.');
}

// Runs one repair to its end; resolves with its exit code, or -1 when it
// could not start.
async function runOneRepair(fix) {
  const status = $('diag-status');
  const out = $('diag-console');
  $('diag-console-card').hidden = false;
  $('diag-stop').hidden = false;
  status.textContent = 'Running ' + fix.name + '…';
  out.textContent = '';
  if ((await tq.call('diagRun', fix.id)) !== '0') {
    status.textContent = diagOutcomeText(-1);
    $('diag-stop').hidden = true;
    return -1;
  }
  let outcome = 0;
  let finished = null;
  for (;;) {
    await pageWait(DIAG_POLL_MS);
    const state = await tq.json('diagStatus');
    if (!state || typeof state !== 'object') {
      if (diag.stopped) {
        outcome = 1;
        break;
      }
      continue;
    }
    out.textContent = collapseConsole(state.output);
    out.scrollTop = out.scrollHeight;
    if (state.running !== true) {
      finished = state;
      outcome = Number.isFinite(Number(state.exitCode)) ? Number(state.exitCode) : 1;
      break;
    }
  }
  recordDiagRan(fix.id);
  status.textContent = diagOutcomeText(outcome, finished);
  // Nothing left to stop.
  $('diag-stop').hidden = true;
  return outcome;
}

async function runDiagSequence(ids) {
  if (diag.running || !IN_APP) return;
  diag.running = true;
  diag.stopped = false;
  try {
    for (const id of ids) {
      if (diag.stopped) break;
      const fix = diag.fixes.find((f) => f.id === id);
      if (!fix) continue;
      if (fix.disruptive || fix.needsReboot) {
        const body = fix.needsReboot ? 'This needs a restart to finish.' : 'This interrupts what the PC is doing for a moment.';
        if (!(await tqConfirm('Run ' + fix.name + '?', body, 'Run'))) break;
      }
      if ((await runOneRepair(fix)) === -1) break;
    }
  } finally {
    diag.running = false;
  }
  if (currentScreen === 'diag') await diagReveal();
}

async function stopDiag() {
  diag.stopped = true;
  await tq.call('diagCancel');
}
