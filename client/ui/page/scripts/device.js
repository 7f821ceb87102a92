// The device screen: the hardware inventory with its checks, and the
// processor and memory benchmark on demand.

const hw = { built: false, benchRunning: false };

async function hwReveal() {
  if (!hw.built) {
    hw.built = true;
    const body = screenBody('hw');
    const bench = el('div', 'card hw-bench');
    const ring = withId('hw-ring', ringNode(0, '–'));
    const text = el('div', 'hw-bench-text');
    const verdict = withId('hw-verdict', el('p', 'care-title', 'How fast is this PC?'));
    const bars = withId('hw-bars', el('div', 'hw-bars'));
    const run = withId('hw-bench-run', mkButton('Run benchmark', () => runBenchmark(), 'btn btn-primary'));
    text.append(verdict, bars, run);
    bench.append(ring, text);
    const checks = withId('hw-checks', el('ul', 'care-list'));
    const inventory = withId('hw-inventory', el('div', 'hw-inventory'));
    body.append(bench, checks, inventory);
  }
  const report = IN_APP ? await tq.json('pcReport') : SAMPLE_CARE.pcReport;
  const vitals = IN_APP ? await tq.json('getVitals') : SAMPLE_CARE.vitals;
  paintInventory(report && typeof report === 'object' ? report : null, vitals);
}

// The firmware's date in the reader's own form; text that is no date as it came.
function firmwareDateText(raw) {
  return localDay(firmwareDay(raw)) || (typeof raw === 'string' ? raw.trim() : '');
}

function inventoryCard(title, rows) {
  const card = el('div', 'card hw-card');
  card.append(el('h2', 'card-title', title));
  const dl = el('dl', 'hw-rows');
  for (const [label, value] of rows) {
    if (value === '' || value === null || value === undefined) continue;
    dl.append(el('dt', '', label), el('dd', '', value));
  }
  card.append(dl.children.length ? dl : el('p', 'care-sub', 'Not reported by this PC.'));
  return card;
}

function paintInventory(report, vitals) {
  const checks = $('hw-checks');
  const inventory = $('hw-inventory');
  if (!report) {
    checks.replaceChildren(el('li', 'care-row', 'Could not read this PC’s hardware.'));
    return;
  }
  const list = (Array.isArray(report.checks) ? report.checks : []).filter((c) => c && typeof c.label === 'string');
  const thermals = thermalsCheck(vitals);
  if (thermals) list.push(thermals);
  checks.replaceChildren(
    ...list.map((c) => {
      // A check Windows gave no reading for is neither good nor a warning.
      const row = el('li', 'care-row state-' + (c.known === false ? 'unknown' : c.ok ? 'good' : 'warn'));
      const text = el('div', 'care-row-text');
      text.append(el('span', 'care-row-title', c.label), el('span', 'care-row-sub', c.detail));
      row.append(el('span', 'care-dot'), text);
      return row;
    }),
  );
  const cpu = report.cpu || {};
  const ram = report.ram || {};
  const os = report.os || {};
  const cards = [
    inventoryCard('Processor', [
      ['Model', cpu.name],
      ['Cores', cpu.cores ? cpu.cores + ' cores, ' + cpu.threads + ' threads' : ''],
      ['Clock', cpu.clockMHz ? cpu.clockMHz + ' MHz' : ''],
    ]),
    inventoryCard('Memory', [
      ['Installed', ram.totalGB ? ram.totalGB + ' GB ' + (ram.type || '') : ''],
      ['Slots', ram.slotsTotal ? (Array.isArray(ram.sticks) ? ram.sticks.length : 0) + ' of ' + ram.slotsTotal + ' used' : ''],
      ['Speed', ram.ratedMHz ? (ram.configMHz || ram.ratedMHz) + ' of ' + ram.ratedMHz + ' MHz' : ''],
    ]),
    inventoryCard('Graphics', (Array.isArray(report.gpus) ? report.gpus : []).map((g) => [g.name, g.vramMB ? Math.round(g.vramMB / 1024) + ' GB' : ''])),
    inventoryCard('Drives', (Array.isArray(report.disks) ? report.disks : []).map((d) => [d.model, d.sizeGB + ' GB ' + (d.bus || '') + (d.healthy === false ? ' · ' + d.status : '')])),
    inventoryCard('System', [
      ['Windows', os.name ? os.name + (os.build ? ' (build ' + os.build + ')' : '') : ''],
      ['Board', report.board ? [report.board.mfr, report.board.model].filter(Boolean).join(' ') : ''],
      ['Firmware', report.bios ? report.bios.version || '' : ''],
      ['Firmware date', report.bios ? firmwareDateText(report.bios.date) : ''],
    ]),
  ];
  inventory.replaceChildren(...cards);
}

async function runBenchmark() {
  if (hw.benchRunning) return;
  hw.benchRunning = true;
  const button = $('hw-bench-run');
  button.disabled = true;
  button.textContent = 'Measuring…';
  try {
    const b = IN_APP ? await tq.json('benchmark') : SAMPLE_CARE.benchmark;
    if (!b || typeof b !== 'object') {
      toast('The benchmark did not finish. Try again.');
      return;
    }
    const ring = $('hw-ring');
    const value = benchRing(b);
    ring.style.setProperty('--pct', String(value));
    ring.querySelector('.care-ring-value').textContent = String(value);
    // The ring is a rating out of 100; the score is the benchmark's own
    // points: both named, so neither reads as the other.
    ring.title = 'Rating ' + value + ' of 100';
    $('hw-verdict').textContent = benchVerdict(b.rating) + ' Rating ' + value + ' of 100 (benchmark score ' + benchScore(b) + ').';
    const bars = benchBars(b);
    const rows = [
      ['Single core', 'single', Math.round(Number(b.single) || 0)],
      ['All cores', 'multi', Math.round(Number(b.multi) || 0)],
      ['Memory', 'memGBs', (Number(b.memGBs) || 0).toFixed(1) + ' GB/s'],
    ];
    $('hw-bars').replaceChildren(
      ...rows.map(([label, key, shown]) => {
        const row = el('div', 'hw-bar');
        row.dataset.bar = key;
        const meter = el('div', 'progress');
        const fill = el('div', 'progress-bar');
        fill.style.width = bars[key] + '%';
        meter.append(fill);
        row.append(el('span', 'hw-bar-label', label), meter, el('span', 'hw-bar-value', shown));
        return row;
      }),
    );
  } finally {
    hw.benchRunning = false;
    button.disabled = false;
    button.textContent = 'Run again';
  }
}
