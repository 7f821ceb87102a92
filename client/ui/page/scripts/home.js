// The dashboard: live vitals while it is shown, the health score and the
// checkup rows when the user asks for them.

const VITALS_EVERY_MS = 1000;
let homeTimer = 0;
// One "getVitals" at a time: the worker runs commands one after another, so
// polls queued behind a slow reading would starve every other command.
let homeVitalsBusy = false;
let homeTick = 0;
let homeCheckupBusy = false;
// Once a checkup ran, showing the dashboard again reads its rows again: what
// the user did on another screen since may have changed them.
let homeCheckedOnce = false;

// One "getVitals" in flight for the whole page: a screen that asks while
// another screen's reading is still out shares that reading.
let vitalsInFlight = null;
function readVitalsShared() {
  if (!vitalsInFlight) vitalsInFlight = tq.json('getVitals').finally(() => { vitalsInFlight = null; });
  return vitalsInFlight;
}

async function homeReveal() {
  if (!homeTimer) {
    homeTimer = setInterval(homeVitalsTick, VITALS_EVERY_MS);
    await homeVitalsTick();
  }
  if (homeCheckedOnce) await runCheckup();
}

function homeStopVitals() {
  clearInterval(homeTimer);
  homeTimer = 0;
}

async function homeVitalsTick() {
  if (currentScreen !== 'home') {
    homeStopVitals();
    return;
  }
  if (homeVitalsBusy) return;
  homeVitalsBusy = true;
  try {
    homeTick++;
    const vitals = IN_APP ? await readVitalsShared() : SAMPLE.vitals(homeTick);
    const disk = IN_APP ? await tq.json('getDiskFree') : SAMPLE.disk;
    paintVitals(vitals, disk);
  } finally {
    homeVitalsBusy = false;
  }
}

function paintMeter(id, value, band) {
  const bar = $(id + '-bar');
  bar.style.setProperty('--fill', String((value === null ? 0 : Math.max(0, Math.min(100, value))) / 100));
  bar.dataset.band = band || 'none';
}

function paintVitals(vitals, disk) {
  const v = vitalsOf(vitals);
  $('vital-temp').hidden = v.temp === null;
  $('vital-temp-value').textContent = v.temp === null ? '–' : v.temp + '°C';
  paintMeter('vital-temp', v.temp, vitalBand('temp', v.temp));
  $('vital-load-value').textContent = v.load === null ? '–' : v.load + '%';
  paintMeter('vital-load', v.load, vitalBand('load', v.load));
  $('vital-mem-value').textContent = v.mem === null ? '–' : v.mem + '%';
  paintMeter('vital-mem', v.mem, vitalBand('mem', v.mem));
  const d = diskFigures(disk);
  $('vital-disk-value').textContent = d ? Math.round(d.freeGB) + ' GB' : 'unknown';
  paintMeter('vital-disk', d ? d.usedPct : null, d ? (d.usedPct < 85 ? 'good' : d.usedPct < 95 ? 'warn' : 'bad') : null);
}

function paintHealth(ringId, valueId, score, band) {
  $(valueId).textContent = score === null ? '–' : String(score);
  const ring = $(ringId);
  ring.dataset.band = band;
  ring.style.setProperty('--pct', String(score === null ? 0 : score));
}

function checkupRow(row) {
  const li = el('li', 'checkup-row state-' + row.state);
  li.dataset.row = row.id;
  li.append(el('span', 'checkup-dot'), el('span', 'checkup-title', row.title), el('span', 'checkup-text', row.text));
  if (row.go) {
    const open = el('button', 'btn btn-small', 'Open');
    open.type = 'button';
    open.addEventListener('click', () => go(row.go));
    li.append(open);
  }
  return li;
}

async function runCheckup() {
  if (homeCheckupBusy) return;
  homeCheckupBusy = true;
  const button = $('home-checkup');
  button.disabled = true;
  button.textContent = 'Checking…';
  try {
    const disk = IN_APP ? await tq.json('getDiskFree') : SAMPLE.disk;
    const vitals = IN_APP ? await tq.json('getVitals') : SAMPLE.vitals(homeTick);
    const startup = IN_APP ? await tq.json('startupList') : SAMPLE.startup;
    const health = healthFrom(disk, vitals);
    paintHealth('home-ring', 'home-score', health.score, health.score >= 90 ? 'good' : health.score >= 70 ? 'warn' : 'bad');
    $('home-word').textContent = health.word;
    $('home-hint').textContent = health.hint;
    // The junk is sized afresh at every checkup, never taken from an earlier
    // visit to the cleanup screen: what was cleared since would still count.
    // Its row follows when the sizing ends (it walks whole folders).
    runQuietly(clSizeAll);
    const rows = checkupRows(disk, vitals, Array.isArray(startup) ? startup : null, junkNow());
    $('home-summary').textContent = checkupSummary(health, rows);
    $('home-checkup-rows').replaceChildren(...rows.map(checkupRow));
    homeCheckedOnce = true;
  } finally {
    homeCheckupBusy = false;
    button.disabled = false;
    button.textContent = 'Run checkup';
  }
}

// The junk the last sizing of every kind found, with what cleans read since;
// "sizing" while a sizing runs, null before one ended or when a kind could
// not be sized.
function junkNow() {
  if (clSizing) return 'sizing';
  if (!clLastSized) return null;
  const sizes = CLEANUP_CATEGORIES.map((c) => clSizes[c.id]);
  return sizes.every((b) => typeof b === 'number') ? sizes.reduce((a, b) => a + b, 0) : null;
}

// The cleanup sizes changed (a sizing ended, a clean read what it left): the
// junk row of a checkup shown follows.
function homeJunkChanged() {
  const text = document.querySelector('#home-checkup-rows .checkup-row[data-row="junk"] .checkup-text');
  if (text) text.textContent = junkRowText(junkNow());
}

document.addEventListener('DOMContentLoaded', () => {
  $('home-checkup').addEventListener('click', () => runQuietly(runCheckup));
});
