// The deep scan of one drive: what can be cleaned safely, the drive's health,
// and the large and old files the user may want to delete.

const DEEP_ROW_HEIGHT = 48;
const DEEP_CREEP_MAX = 92;
let deepDrive = 'C:';
let deepResult = null;
let deepScanning = false;
let deepTab = 'large';
let deepView = null;
const deepTicked = new Set();
const deepChosenFiles = new Set();

function deepChooseDrive(drive) {
  if (drive === deepDrive) return;
  deepDrive = drive;
  deepResult = null;
}

function fileNameOf(path) {
  const cut = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
  return path.slice(cut + 1);
}

async function deepReveal() {
  const drives = await loadDrives();
  const select = $('deep-drive');
  if (drives.length) fillDriveChoices(select, drives, false);
  if (![...select.options].some((o) => o.value === deepDrive)) {
    const o = el('option', '', deepDrive);
    o.value = deepDrive;
    select.append(o);
  }
  select.value = deepDrive;
  if (!deepResult && !deepScanning) await deepRunScan();
}

// The scan is one long command with no progress of its own; the bar creeps
// towards 92 % so the user sees it is working, and fills when it answers.
function startCreep() {
  let pct = 0;
  const bar = $('deep-bar');
  bar.style.width = '0%';
  const timer = setInterval(() => {
    pct += (DEEP_CREEP_MAX - pct) * 0.04;
    bar.style.width = Math.min(DEEP_CREEP_MAX, pct).toFixed(1) + '%';
  }, 250);
  return () => {
    clearInterval(timer);
    bar.style.width = '100%';
  };
}

async function deepRunScan() {
  if (deepScanning) return;
  deepScanning = true;
  const drive = deepDrive;
  $('deep-progress').hidden = false;
  $('deep-progress-text').textContent = 'Scanning ' + drive + ' - this can take a minute…';
  $('deep-rescan').disabled = true;
  $('deep-clean').disabled = true;
  const stop = startCreep();
  try {
    const reply = IN_APP ? await tq.json('deepScan', drive) : SAMPLE.deep(drive);
    if (drive !== deepDrive) return;
    if (reply && Array.isArray(reply.categories)) {
      deepResult = reply;
      deepTicked.clear();
      deepChosenFiles.clear();
      // Emptying the Recycle Bin deletes for good what was sent there to be
      // restorable: it is the user's own tick, never a default.
      for (const c of reply.categories) if (c && c.cls === 'safe' && Number(c.bytes) > 0 && c.id !== 'bin') deepTicked.add(String(c.id));
      paintDeep();
    } else {
      toast('The scan didn’t finish. Try again.');
    }
  } finally {
    stop();
    deepScanning = false;
    $('deep-progress').hidden = true;
    $('deep-rescan').disabled = false;
    $('deep-clean').disabled = false;
  }
  // The user picked another drive while this one was being scanned.
  if (drive !== deepDrive) await deepRunScan();
}

function deepCategoryRow(cat) {
  const li = el('li', 'cat-row' + (cat.cls === 'protected' ? ' is-protected' : ''));
  const id = String(cat.id);
  if (cat.cls === 'safe') {
    const box = el('input', 'check');
    box.type = 'checkbox';
    box.checked = deepTicked.has(id);
    box.dataset.cat = id;
    box.setAttribute('aria-label', String(cat.label || id));
    box.addEventListener('change', () => {
      if (box.checked) deepTicked.add(id);
      else deepTicked.delete(id);
    });
    li.append(box);
  } else {
    li.append(el('span', 'lock-icon'));
  }
  const text = el('span', 'cat-text');
  text.append(el('span', 'cat-title', cat.label), el('span', 'cat-sub', cat.explain));
  li.append(text, el('span', 'cat-size', cat.cls === 'safe' ? humanBytes(cat.bytes) : 'Protected'));
  return li;
}

function paintDeep() {
  const r = deepResult;
  $('deep-result').hidden = false;
  const score = Number.isFinite(Number(r.healthScore)) ? Math.round(Number(r.healthScore)) : null;
  paintHealth('deep-ring', 'deep-score', score, score === null ? 'none' : score >= 90 ? 'good' : score >= 70 ? 'warn' : 'bad');
  $('deep-drive-line').textContent = String(r.drive) + ' · ' + humanBytes(r.usedBytes) + ' used of ' + humanBytes(r.totalBytes);
  const used = Math.max(0, Math.min(100, Number(r.usedPct) || 0));
  $('deep-used-bar').style.width = used + '%';
  $('deep-used-bar').dataset.band = used < 85 ? 'good' : used < 95 ? 'warn' : 'bad';
  $('deep-used-text').textContent = used + '% full · ' + humanBytes(r.freeBytes) + ' free';
  $('deep-safe').textContent = humanBytes(r.safeBytes);
  $('deep-review').textContent = humanBytes(r.reviewBytes) + ' in large and old files';
  $('deep-cats').replaceChildren(...r.categories.filter((c) => c && typeof c === 'object').map(deepCategoryRow));
  paintDeepFiles();
}

function deepFiles() {
  const list = deepResult && Array.isArray(deepResult[deepTab]) ? deepResult[deepTab] : [];
  return list.filter((f) => f && typeof f.path === 'string');
}

function paintDeepFiles() {
  for (const tab of document.querySelectorAll('[data-deep-tab]')) tab.classList.toggle('active', tab.dataset.deepTab === deepTab);
  const files = deepFiles();
  deepView.setItems(files);
  $('deep-files-empty').hidden = files.length > 0;
}

function deepFileRow(file) {
  const row = el('label', 'file-row');
  const box = el('input', 'check');
  box.type = 'checkbox';
  box.checked = deepChosenFiles.has(file.path);
  box.addEventListener('change', () => {
    if (box.checked) deepChosenFiles.add(file.path);
    else deepChosenFiles.delete(file.path);
  });
  const text = el('span', 'result-text');
  text.append(el('span', 'row-name', fileNameOf(file.path)), el('span', 'row-sub', file.path));
  text.title = file.path;
  const when = Number.isFinite(Number(file.days)) ? Number(file.days) + ' days untouched' : localDay(file.modified) || String(file.modified || '');
  row.append(box, text, el('span', 'row-size', humanBytes(file.bytes)), el('span', 'row-date', when));
  return row;
}

async function deepCleanChosen() {
  if (!deepResult) return;
  const chosen = deepResult.categories.filter((c) => c && c.cls === 'safe' && deepTicked.has(String(c.id)));
  if (chosen.length === 0) {
    toast('Pick at least one thing to clean.');
    return;
  }
  // The bin's own contents, read now: what it holds may have changed since
  // the scan (a file this screen just sent there), and it goes for good.
  const bin = chosen.find((c) => c.id === 'bin');
  const binNow = bin && IN_APP ? await tq.json('cleanupSize', 'bin') : null;
  const binBytes = binNow && Number.isFinite(Number(binNow.bytes)) ? Number(binNow.bytes) : bin ? Number(bin.bytes) || 0 : 0;
  const ids = chosen.map((c) => String(c.id));
  const request = chosen.map((c) => (c.id === 'bin' ? withListToken('bin', binNow) : String(c.id)));
  const bytesOf = (c) => (c.id === 'bin' ? binBytes : Number(c.bytes) || 0);
  const expected = chosen.reduce((sum, c) => sum + bytesOf(c), 0);
  const lines = chosen.flatMap((c) => {
    if (c.id === 'bin') {
      const n = Number(binNow && binNow.count);
      const items = binNow && Array.isArray(binNow.items) ? binNow.items.filter((i) => i && typeof i.name === 'string') : [];
      const count = Number.isFinite(n) && n > 0 ? n + (n === 1 ? ' item, ' : ' items, ') : '';
      return [c.label + ': ' + count + humanBytes(binBytes) + ', deleted for good' + (items.length ? ':' : '')]
        .concat(items.map((i) => i.name + (Number(i.bytes) > 0 ? ' (' + humanBytes(i.bytes) + ')' : '')));
    }
    const files = Number(c.files);
    const count = Number.isFinite(files) && files > 0 ? files + (files === 1 ? ' item, ' : ' items, ') : '';
    return [c.label + ': ' + count + humanBytes(c.bytes)];
  });
  const ok = await tqConfirm('Clean ' + humanBytes(expected) + '?',
    bin ? 'Emptying the Recycle Bin deletes its files for good.' : 'Apps and Windows rebuild these as needed.', 'Clean', lines);
  if (!ok) return;
  $('deep-clean').disabled = true;
  const reply = IN_APP ? await tq.json('deepClean', request.join(',')) : { freedBytes: expected };
  $('deep-clean').disabled = false;
  if (!reply || !Number.isFinite(Number(reply.freedBytes))) {
    toast('Cleaning didn’t finish. Try again.');
    return;
  }
  if (Array.isArray(reply.changed) && reply.changed.includes('bin')) {
    await deepRunScan();
    toast('The Recycle Bin changed since you looked, so it was left as it is. Clean again to see what it holds now.');
    return;
  }
  // Whether files were skipped is told by a fresh look, never by the scan
  // the clean started from.
  let left = null;
  if (IN_APP) {
    await deepRunScan();
    if (deepResult && Array.isArray(deepResult.categories)) {
      left = deepResult.categories
        .filter((c) => c && ids.includes(String(c.id)))
        .reduce((sum, c) => sum + (Number(c.bytes) || 0), 0);
    }
  }
  toast(deepCleanToast(reply.freedBytes, expected, left));
}

async function deepDeleteChosen() {
  const all = deepResult ? [].concat(deepResult.large || [], deepResult.old || []) : [];
  const paths = [...deepChosenFiles].filter((p) => all.some((f) => f && f.path === p));
  if (paths.length === 0) {
    toast('Pick at least one file to delete.');
    return;
  }
  const permanent = $('deep-perm').checked;
  const files = paths.length === 1 ? fileNameOf(paths[0]) : paths.length + ' files';
  const sizeOf = (p) => {
    const f = all.find((x) => x && x.path === p);
    return f ? humanBytes(f.bytes) : '';
  };
  const ok = await tqConfirm(
    'Delete ' + files + '?',
    paths.length === 1
      ? (permanent ? 'It is deleted for good and cannot be restored.' : 'It goes to the Recycle Bin, so you can still restore it.')
      : (permanent ? 'They are deleted for good and cannot be restored.' : 'They go to the Recycle Bin, so you can still restore them.'),
    permanent ? 'Delete for good' : 'Delete',
    paths.map((p) => fileNameOf(p) + ' - in ' + parentFolder(p) + ' (' + sizeOf(p) + ')'),
  );
  if (!ok) return;
  const list = paths.join('\n');
  const reply = permanent ? await tq.json('deepDeletePerm', list) : await tq.json('deepDelete', list);
  const count = reply ? Number(reply.count) || 0 : 0;
  if (count === 0) {
    toast(paths.length === 1 ? 'Could not delete that file - it may be in use.' : 'Could not delete those files - they may be in use.');
    return;
  }
  const what = count + (count === 1 ? ' file' : ' files');
  toast(permanent ? 'Deleted ' + what + ' · ' + humanBytes(reply.freedBytes) + ' freed.'
    : 'Moved ' + what + ' (' + humanBytes(reply.freedBytes) + ') to the Recycle Bin.');
  const gone = new Set(paths);
  for (const key of ['large', 'old']) {
    if (Array.isArray(deepResult[key])) deepResult[key] = deepResult[key].filter((f) => !(f && gone.has(f.path)));
  }
  deepChosenFiles.clear();
  paintDeepFiles();
}

document.addEventListener('DOMContentLoaded', () => {
  deepView = makeVirtualList($('deep-files'), DEEP_ROW_HEIGHT, deepFileRow);
  $('deep-rescan').addEventListener('click', () => runQuietly(deepRunScan));
  $('deep-back').addEventListener('click', () => go('disk'));
  $('deep-drive').addEventListener('change', (event) => {
    deepChooseDrive(event.target.value);
    runQuietly(deepRunScan);
  });
  $('deep-clean').addEventListener('click', () => runQuietly(deepCleanChosen));
  $('deep-delete').addEventListener('click', () => runQuietly(deepDeleteChosen));
  for (const tab of document.querySelectorAll('[data-deep-tab]')) {
    tab.addEventListener('click', () => {
      deepTab = tab.dataset.deepTab;
      paintDeepFiles();
    });
  }
});
