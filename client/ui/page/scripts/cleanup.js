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
    const files = Array.isArray(clDetails.down && clDetails.down.files) ? clDetails.down.files.filter((f) => f && typeof f.path === 'string') : [];
    lines.push('Old Downloads: ' + files.length + (files.length === 1 ? ' file, ' : ' files, ') + megabytesText(clSizes.down) + ', to the Recycle Bin:');
    for (const f of files) lines.push(fileNameOf(f.path) + ' - in ' + parentFolder(f.path) + ' (' + humanBytes(f.bytes) + ')');
  }
  return lines;
}

// The ticked categories sized again, one after another: a confirmation
// lists what the clean takes now, never what an earlier visit saw.
async function clSizeFresh(ids) {
  $('clean-status').textContent = 'Checking what will go…';
  for (const id of ids) {
    const reply = IN_APP ? await tq.json('cleanupSize', id) : { bytes: SAMPLE.cleanupBytes[id] };
    const bytes = reply ? Number(reply.bytes) : NaN;
    clSizes[id] = Number.isFinite(bytes) && bytes >= 0 ? bytes : null;
    clDetails[id] = reply && typeof reply === 'object' ? reply : {};
  }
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
      const why = changedNote || (ids.includes('down')
        ? 'Your old downloads go to the Recycle Bin, so you can still restore them.'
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
      for (const id of ids) {
        if (changed.includes(id)) continue;
        clSizes[id] = 0;
        clTicked.delete(id);
      }
      paintCleanup();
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
