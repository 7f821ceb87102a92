// The cleanup screen: seven kinds of junk, sized one after another (each
// size walks whole folders), cleaned on request.

const CLEANUP_CATEGORIES = [
  { id: 'temp', title: 'Temporary Files', text: 'Files that apps and Windows left behind' },
  { id: 'brow', title: 'Browser Cache', text: 'Saved copies of web pages in Chrome and Edge' },
  { id: 'thumb', title: 'Thumbnail Cache', text: 'Picture previews Windows rebuilds when needed' },
  { id: 'bin', title: 'Recycle Bin', text: 'Files you already deleted' },
  { id: 'down', title: 'Old Downloads', text: 'Files in your Downloads folder older than 90 days' },
  { id: 'wu', title: 'Windows Update Cache', text: 'Update downloads that are already installed' },
  { id: 'shad', title: 'Shader Cache', text: 'Graphics caches that games rebuild as needed' },
];
const CLEANUP_CHECK_EVERY_MS = 3600000;
const clSizes = {};
// What the size reply told beyond the bytes: a count, and the files of old
// downloads, shown before they go.
const clDetails = {};
const clTicked = new Set();
let clSizing = false;
let clLastSized = 0;
let clTimer = 0;

async function clEnsureReal() {
  paintCleanup();
  if (!clTimer) clTimer = setInterval(() => runQuietly(clHourly), CLEANUP_CHECK_EVERY_MS);
  if (!clLastSized && !clSizing) await clSizeAll();
}

async function clHourly() {
  if (currentScreen === 'clean' && cleanupRefreshDue(clLastSized, Date.now(), clSizing)) await clSizeAll();
}

async function clSizeAll() {
  if (clSizing) return;
  clSizing = true;
  $('clean-progress').hidden = false;
  $('clean-rescan').disabled = true;
  try {
    for (const id of Object.keys(clSizes)) delete clSizes[id];
    paintCleanup();
    let n = 0;
    for (const cat of CLEANUP_CATEGORIES) {
      $('clean-status').textContent = 'Sizing ' + cat.title + '…';
      $('clean-bar').style.width = (n / CLEANUP_CATEGORIES.length) * 100 + '%';
      const reply = IN_APP ? await tq.json('cleanupSize', cat.id) : { bytes: SAMPLE.cleanupBytes[cat.id] };
      const bytes = reply ? Number(reply.bytes) : NaN;
      clSizes[cat.id] = Number.isFinite(bytes) && bytes >= 0 ? bytes : null;
      clDetails[cat.id] = reply && typeof reply === 'object' ? reply : {};
      n++;
      paintCleanup();
      await nextTurn();
    }
    clLastSized = Date.now();
    $('clean-status').textContent = '';
  } finally {
    clSizing = false;
    $('clean-progress').hidden = true;
    $('clean-rescan').disabled = false;
  }
}

function cleanupRow(cat) {
  const li = el('li', 'cat-row');
  const box = el('input', 'check');
  box.type = 'checkbox';
  box.checked = clTicked.has(cat.id);
  box.dataset.cat = cat.id;
  box.setAttribute('aria-label', cat.title);
  box.addEventListener('change', () => {
    if (box.checked) clTicked.add(cat.id);
    else clTicked.delete(cat.id);
    paintCleanupTotal();
  });
  const text = el('span', 'cat-text');
  text.append(el('span', 'cat-title', cat.title), el('span', 'cat-sub', cat.text));
  const known = Object.prototype.hasOwnProperty.call(clSizes, cat.id);
  const size = !known ? (clSizing ? 'Sizing…' : '–') : clSizes[cat.id] === null ? 'unknown' : megabytesText(clSizes[cat.id]);
  li.append(box, text, el('span', 'cat-size', size));
  return li;
}

function paintCleanupTotal() {
  const bytes = [...clTicked].reduce((sum, id) => sum + (clSizes[id] || 0), 0);
  $('clean-total').textContent = clTicked.size ? 'Selected: ' + megabytesText(bytes) : 'Tick what you want to clear.';
}

function paintCleanup() {
  $('clean-cats').replaceChildren(...CLEANUP_CATEGORIES.map(cleanupRow));
  paintCleanupTotal();
}

// What the confirmation lists: the user's own files by name and folder, the
// Recycle Bin by count and size, the caches as one line.
function clConfirmLines(ids) {
  const lines = [];
  const caches = ids.filter((id) => id !== 'bin' && id !== 'down');
  if (caches.length) {
    const titles = caches.map((id) => CLEANUP_CATEGORIES.find((c) => c.id === id).title);
    lines.push(titles.join(', ') + ': ' + megabytesText(caches.reduce((s, id) => s + (clSizes[id] || 0), 0)));
  }
  if (ids.includes('bin')) {
    const n = Number(clDetails.bin && clDetails.bin.count);
    lines.push('Recycle Bin: ' + (Number.isFinite(n) && n > 0 ? n + (n === 1 ? ' item, ' : ' items, ') : '') +
      megabytesText(clSizes.bin) + ', deleted for good');
  }
  if (ids.includes('down')) {
    const files = Array.isArray(clDetails.down && clDetails.down.files) ? clDetails.down.files.filter((f) => f && typeof f.path === 'string') : [];
    lines.push('Old Downloads: ' + files.length + (files.length === 1 ? ' file, ' : ' files, ') + megabytesText(clSizes.down) + ', to the Recycle Bin:');
    for (const f of files) lines.push(fileNameOf(f.path) + ' - in ' + parentFolder(f.path) + ' (' + humanBytes(f.bytes) + ')');
  }
  return lines;
}

async function clRun() {
  const ids = CLEANUP_CATEGORIES.map((c) => c.id).filter((id) => clTicked.has(id) && clSizes[id] > 0);
  if (ids.length === 0) {
    toast('Pick at least one thing to clean.');
    return;
  }
  const total = ids.reduce((s, id) => s + (clSizes[id] || 0), 0);
  const why = ids.includes('down')
    ? 'Your old downloads go to the Recycle Bin, so you can still restore them.'
    : ids.includes('bin') ? 'Emptying the Recycle Bin deletes its files for good.' : 'Apps and Windows rebuild these as needed.';
  if (!(await tqConfirm('Clean ' + megabytesText(total) + '?', why, 'Clean', clConfirmLines(ids)))) return;
  $('clean-run').disabled = true;
  $('clean-status').textContent = 'Cleaning…';
  try {
    const reply = IN_APP ? await tq.json('cleanupRun', ids.join(','))
      : { freedBytes: ids.filter((id) => id !== 'down').reduce((s, id) => s + clSizes[id], 0), movedBytes: ids.includes('down') ? clSizes.down : 0 };
    const freed = reply ? Number(reply.freedBytes) : NaN;
    if (!Number.isFinite(freed)) {
      toast('Cleanup didn’t finish. Try again.');
      return;
    }
    for (const id of ids) {
      clSizes[id] = 0;
      clTicked.delete(id);
    }
    paintCleanup();
    toast(cleanedText(freed, reply.movedBytes));
  } finally {
    $('clean-run').disabled = false;
    $('clean-status').textContent = '';
  }
}

document.addEventListener('DOMContentLoaded', () => {
  $('clean-run').addEventListener('click', () => runQuietly(clRun));
  $('clean-rescan').addEventListener('click', () => runQuietly(clSizeAll));
});
