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
// The sizing in flight: whoever asks for the sizes meanwhile (this screen
// shown again, the dashboard's checkup) waits for it instead of a second one.
let clSizingRun = null;

// Every showing reads the sizes again: another screen, a scheduled job or
// the assistant may have cleared junk (or made more) since the last visit.
async function clEnsureReal() {
  paintCleanup();
  if (!clTimer) clTimer = setInterval(() => runQuietly(clHourly), CLEANUP_CHECK_EVERY_MS);
  await clSizeAll();
}

async function clHourly() {
  if (currentScreen === 'clean' && cleanupRefreshDue(clLastSized, Date.now(), clSizing)) await clSizeAll();
}

function clSizeAll() {
  if (!clSizingRun) clSizingRun = clSizeEvery().finally(() => { clSizingRun = null; });
  return clSizingRun;
}

async function clSizeEvery() {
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
      await clReadSize(cat.id);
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
    homeJunkChanged();
  }
}

// One category sized now: its bytes (null when they could not be read) and
// what the reply told beside them.
async function clReadSize(id) {
  const reply = IN_APP ? await tq.json('cleanupSize', id) : { bytes: SAMPLE.cleanupBytes[id] };
  const bytes = reply ? Number(reply.bytes) : NaN;
  clSizes[id] = Number.isFinite(bytes) && bytes >= 0 ? bytes : null;
  clDetails[id] = reply && typeof reply === 'object' ? reply : {};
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

// The Recycle Bin's line of a confirmation, from a fresh "cleanupSize"
// reply: its count and size, then what it holds by name, since emptying it
// deletes for good what the user sent there to be able to restore it.
function binConfirmLines(reply, bytes) {
  const detail = reply && typeof reply === 'object' ? reply : {};
  const n = Number(detail.count);
  const items = Array.isArray(detail.items) ? detail.items.filter((i) => i && typeof i.name === 'string') : [];
  const lines = ['Recycle Bin: ' + (Number.isFinite(n) && n > 0 ? n + (n === 1 ? ' item, ' : ' items, ') : '') +
    megabytesText(bytes) + ', deleted for good' + (items.length ? ':' : '')];
  for (const item of items) lines.push(item.name + (Number(item.bytes) > 0 ? ' (' + humanBytes(item.bytes) + ')' : ''));
  if (items.length && Number.isFinite(n) && n > items.length) lines.push('and ' + (n - items.length) + ' more');
  return lines;
}

// What a clean request names: the bin and old downloads with the token of
// the list the user was shown, so the clean takes that list or nothing.
function withListToken(id, reply) {
  const token = reply && typeof reply === 'object' ? reply.token : null;
  return (id === 'bin' || id === 'down') && typeof token === 'string' && /^[0-9a-z-]+$/i.test(token) ? id + ':' + token : id;
}

// The old downloads a size reply listed by path.
function oldDownloadFiles(detail) {
  return Array.isArray(detail && detail.files) ? detail.files.filter((f) => f && typeof f.path === 'string') : [];
}

// Why the user's own files may go: one file is spoken of as one.
function oldDownloadsWhy(detail) {
  return oldDownloadFiles(detail).length === 1
    ? 'Your old download goes to the Recycle Bin, so you can still restore it.'
    : 'Your old downloads go to the Recycle Bin, so you can still restore them.';
}

// What the confirmation lists: the user's own files by name and folder, the
// Recycle Bin by what it holds, the caches as one line.
function clConfirmLines(ids) {
  const lines = [];
  const caches = ids.filter((id) => id !== 'bin' && id !== 'down');
  if (caches.length) {
    const titles = caches.map((id) => CLEANUP_CATEGORIES.find((c) => c.id === id).title);
    lines.push(titles.join(', ') + ': ' + megabytesText(caches.reduce((s, id) => s + (clSizes[id] || 0), 0)));
  }
  if (ids.includes('bin')) lines.push(...binConfirmLines(clDetails.bin, clSizes.bin));
  if (ids.includes('down')) {
    const files = oldDownloadFiles(clDetails.down);
    lines.push('Old Downloads: ' + files.length + (files.length === 1 ? ' file, ' : ' files, ') + megabytesText(clSizes.down) + ', to the Recycle Bin:');
    for (const f of files) lines.push(fileNameOf(f.path) + ' - in ' + parentFolder(f.path) + ' (' + humanBytes(f.bytes) + ')');
  }
  return lines;
}

// The ticked categories sized again, one after another: a confirmation
// lists what the clean takes now, never what an earlier visit saw.
async function clSizeFresh(ids) {
  $('clean-status').textContent = 'Checking what will go…';
  for (const id of ids) await clReadSize(id);
  paintCleanup();
}

async function clRun() {
  let wanted = CLEANUP_CATEGORIES.map((c) => c.id).filter((id) => clTicked.has(id));
  if (wanted.length === 0) {
    toast('Pick at least one thing to clean.');
    return;
  }
  $('clean-run').disabled = true;
  let freed = 0;
  let moved = 0;
  let cleaned = false;
  let changedNote = '';
  try {
    // A category whose list changed between the confirmation and the clean
    // is left as it is and shown again, as it is now.
    while (wanted.length) {
      await clSizeFresh(wanted);
      const ids = wanted.filter((id) => clSizes[id] > 0);
      if (ids.length === 0) break;
      const total = ids.reduce((s, id) => s + (clSizes[id] || 0), 0);
      const why = changedNote || (ids.includes('down') ? oldDownloadsWhy(clDetails.down)
        : ids.includes('bin') ? 'Emptying the Recycle Bin deletes its files for good.' : 'Apps and Windows rebuild these as needed.');
      $('clean-status').textContent = '';
      if (!(await tqConfirm('Clean ' + megabytesText(total) + '?', why, 'Clean', clConfirmLines(ids)))) break;
      $('clean-status').textContent = 'Cleaning…';
      const request = ids.map((id) => withListToken(id, clDetails[id])).join(',');
      const reply = IN_APP ? await tq.json('cleanupRun', request)
        : { freedBytes: ids.filter((id) => id !== 'down').reduce((s, id) => s + clSizes[id], 0), movedBytes: ids.includes('down') ? clSizes.down : 0 };
      const freedNow = reply ? Number(reply.freedBytes) : NaN;
      if (!Number.isFinite(freedNow)) {
        toast('Cleanup didn’t finish. Try again.');
        return;
      }
      freed += freedNow;
      moved += Number(reply.movedBytes) || 0;
      cleaned = true;
      const changed = Array.isArray(reply.changed) ? ids.filter((id) => reply.changed.includes(id)) : [];
      // What a clean left (files in use are skipped) is read again, never
      // assumed to be nothing.
      for (const id of ids) {
        if (changed.includes(id)) continue;
        clTicked.delete(id);
        if (IN_APP) await clReadSize(id);
        else clSizes[id] = 0;
      }
      paintCleanup();
      homeJunkChanged();
      wanted = changed;
      changedNote = 'This changed since you looked, so nothing of it went yet. This is what it holds now.';
    }
    if (cleaned) toast(cleanedText(freed, moved));
    else if (!wanted.some((id) => clSizes[id] > 0)) toast('Nothing to clean there any more.');
  } finally {
    $('clean-run').disabled = false;
    $('clean-status').textContent = '';
  }
}

document.addEventListener('DOMContentLoaded', () => {
  $('clean-run').addEventListener('click', () => runQuietly(clRun));
  $('clean-rescan').addEventListener('click', () => runQuietly(clSizeAll));
});
