// The disk analyzer: the drives, and one folder at a time with the sizes of
// its child folders filled in one after another.

const DISK_ROW_HEIGHT = 44;
let diskDrives = null;
let diskPath = '';
// Where the user was, so that coming back shows the same folder.
let diskLastFolder = '';
// Bumped whenever the folder shown changes: sizes asked for an older folder
// are dropped and no more are asked, so a size never lands on the wrong row.
let diskGeneration = 0;
let diskView = null;
let diskLargest = 0;
// Folder sizes already walked, by path, for the life of the page.
const diskSizes = new Map();

function drivePathOf(path) {
  const m = /^([A-Za-z]:)/.exec(String(path || ''));
  return m ? m[1].toUpperCase() : 'C:';
}

function driveCard(drive) {
  const card = el('button', 'drive-card');
  card.type = 'button';
  const total = Number(drive.totalGB) || 0;
  const free = Math.min(Number(drive.freeGB) || 0, total);
  const used = total > 0 ? Math.round(((total - free) / total) * 100) : 0;
  const label = typeof drive.label === 'string' && drive.label !== '' ? drive.label : 'Local Disk';
  const head = el('span', 'drive-head');
  head.append(el('span', 'drive-letter', String(drive.path)), el('span', 'drive-label', label));
  const meter = el('span', 'meter');
  const bar = el('span', 'meter-bar');
  bar.style.width = used + '%';
  bar.dataset.band = used < 85 ? 'good' : used < 95 ? 'warn' : 'bad';
  meter.append(bar);
  card.append(head, meter, el('span', 'drive-free', total > 0 ? free + ' GB free of ' + total + ' GB' : 'Size unknown'));
  card.addEventListener('click', () => openDiskFolder(String(drive.path) + '\\'));
  return card;
}

function fillDriveChoices(select, drives, keepFirst) {
  const keep = keepFirst ? [select.options[0]] : [];
  const options = drives.map((d) => {
    const o = el('option', '', String(d.path) + (d.label ? ' ' + d.label : ''));
    o.value = String(d.path);
    return o;
  });
  select.replaceChildren(...keep, ...options);
}

async function loadDrives() {
  if (diskDrives) return diskDrives;
  const list = IN_APP ? await tq.json('listDrives') : SAMPLE.drives;
  const drives = Array.isArray(list) ? list.filter((d) => d && typeof d === 'object' && /^[A-Za-z]:/.test(String(d.path))) : [];
  if (!Array.isArray(list)) return drives;
  diskDrives = drives;
  $('disk-drives').replaceChildren(...drives.map(driveCard));
  fillDriveChoices($('disk-search-drive'), drives, true);
  return drives;
}

function diskRow(item) {
  const row = el('div', 'folder-row' + (item.dir ? ' is-dir' : '') + (item.reparse ? ' is-link' : ''));
  const kind = item.reparse ? 'link' : item.dir ? 'folder' : 'file';
  row.append(el('span', 'kind-icon kind-' + kind));
  const name = el('span', 'row-name', item.name);
  name.title = item.path;
  row.append(name);
  // The deletion guard would refuse it: the row says why, beside its name, so
  // the columns that follow stay where they are on every other row.
  if (item.protected) {
    const lock = el('span', 'row-protected', 'Protected');
    lock.title = 'A protected location - Tamsel never deletes it.';
    row.append(lock);
  }
  const sizeKnown = !item.dir || item.sized;
  const bar = el('span', 'size-bar');
  const fill = el('span', 'size-fill');
  fill.style.width = sizeKnown && diskLargest > 0 ? Math.max(1, (item.bytes / diskLargest) * 100) + '%' : '0';
  bar.append(fill);
  row.append(bar, el('span', 'row-size', item.reparse ? 'link' : sizeKnown ? humanBytes(item.bytes) : '…'));
  row.append(iconButton('Show in File Explorer', ICON_REVEAL, () => tq.call('revealPath', item.path)));
  // No delete control where the guard would refuse: an empty slot of its width.
  row.append(item.protected ? el('span', 'row-action-gap') : iconButton('Delete', ICON_DELETE, () => runQuietly(deleteDiskItem, item)));
  if (item.dir && !item.reparse) row.addEventListener('click', () => openDiskFolder(item.path));
  return row;
}

// Changes the rows shown without dropping the keyboard out of the list: a
// replaced row would leave the focus on the page body. A row redrawn in place
// gets the focus back; a new listing gives it to the list, from where the
// arrows start again at its top.
function changeDiskRows(change, sameRows) {
  const list = $('disk-list');
  const active = document.activeElement;
  if (!list.contains(active)) {
    change();
    return;
  }
  const index = active !== list && active.dataset ? active.dataset.index : undefined;
  change();
  if (list.contains(document.activeElement)) return;
  const row = sameRows && index !== undefined ? list.querySelector('.vlist-row[data-index="' + index + '"]') : null;
  (row || list).focus({ preventScroll: true });
}

function updateLargest(items) {
  diskLargest = items.reduce((m, i) => (!i.dir || i.sized ? Math.max(m, i.bytes) : m), 0);
}

async function openDiskFolder(path) {
  const generation = ++diskGeneration;
  diskPath = path;
  diskLastFolder = path;
  $('disk-path').textContent = path;
  $('disk-up').disabled = parentFolder(path) === null;
  $('disk-sizing').textContent = 'Listing…';
  const reply = IN_APP ? await tq.json('diskList', path) : SAMPLE.folder(path);
  if (generation !== diskGeneration) return;
  const raw = reply && Array.isArray(reply.items) ? reply.items : [];
  const items = raw
    .filter((i) => i && typeof i === 'object' && typeof i.name === 'string' && typeof i.path === 'string')
    .map((i) => {
      const dir = i.dir === true;
      const cached = diskSizes.get(i.path);
      return { name: i.name, path: i.path, dir, reparse: i.reparse === true, protected: i.protected === true, bytes: dir ? cached || 0 : Number(i.bytes) || 0,
        sized: dir && cached !== undefined, sampleSize: i.sampleSize };
    });
  const sorted = sortFolderItems(items);
  updateLargest(sorted);
  changeDiskRows(() => diskView.setItems(sorted), false);
  $('disk-empty').hidden = sorted.length > 0;
  $('disk-sizing').textContent = reply ? '' : 'Could not open this folder.';
  await sizeChildFolders(sorted, generation);
}

async function sizeChildFolders(items, generation) {
  const pending = items.filter((i) => i.dir && !i.reparse && !i.sized);
  let done = 0;
  for (const item of pending) {
    await nextTurn();
    if (generation !== diskGeneration) return;
    $('disk-sizing').textContent = 'Sizing ' + (done + 1) + ' of ' + pending.length + '…';
    const reply = IN_APP ? await tq.json('dirSize', item.path) : { bytes: item.sampleSize || 0 };
    if (generation !== diskGeneration) return;
    done++;
    const bytes = reply && Number.isFinite(Number(reply.bytes)) ? Number(reply.bytes) : 0;
    item.bytes = bytes;
    item.sized = true;
    if (reply) diskSizes.set(item.path, bytes);
    if (bytes > diskLargest) {
      diskLargest = bytes;
      changeDiskRows(() => diskView.redraw(), true);
    } else {
      changeDiskRows(() => diskView.refreshRow(diskView.items().indexOf(item)), true);
    }
  }
  if (generation !== diskGeneration) return;
  $('disk-sizing').textContent = '';
  if (pending.length) {
    const sorted = sortFolderItems(diskView.items());
    const top = diskView.items().length ? $('disk-list').scrollTop : 0;
    changeDiskRows(() => diskView.setItems(sorted), false);
    $('disk-list').scrollTop = top;
  }
}

// Each path read again by the program now, for a confirmation that shows
// what a delete takes as it is at this moment: one row a path, in order,
// {path, exists, dir, bytes, files, stamp}; a row the reply lacks or garbles
// reads as not there. Null when the program could not be asked. Outside the
// program, sample(path) gives {dir, bytes}.
async function freshLooks(paths, sample) {
  if (!IN_APP) {
    return paths.map((path) => Object.assign({ path, exists: true, dir: false, bytes: 0, files: 0, stamp: '0'.repeat(16) }, sample(path)));
  }
  const reply = await tq.json('deleteLook', paths.join('\n'));
  if (!Array.isArray(reply)) return null;
  return paths.map((path, i) => {
    const r = reply[i];
    const ok = r && typeof r === 'object' && r.path === path && r.exists === true && typeof r.stamp === 'string' &&
      /^[0-9a-f]{16}$/.test(r.stamp) && Number.isFinite(Number(r.bytes));
    return ok ? { path, exists: true, dir: r.dir === true, bytes: Number(r.bytes), files: Number(r.files) || 0, stamp: r.stamp }
      : { path, exists: false };
  });
}

function countText(n, one, many) {
  return n + ' ' + (n === 1 ? one : many);
}

function dropDiskRow(item) {
  diskSizes.delete(item.path);
  const rest = diskView.items().filter((i) => i !== item);
  const top = $('disk-list').scrollTop;
  updateLargest(rest);
  changeDiskRows(() => diskView.setItems(rest), false);
  $('disk-list').scrollTop = top;
  $('disk-empty').hidden = rest.length > 0;
}

async function deleteDiskItem(item) {
  // The row's size may be from minutes ago: the confirmation shows the item
  // as it is now, and the program moves it only while it is still that.
  const looks = await freshLooks([item.path], () => ({ dir: item.dir, bytes: item.bytes }));
  if (!looks) {
    toast('Could not read ' + item.name + ' just now, so nothing was moved. Try again.');
    return;
  }
  const now = looks[0];
  if (!now.exists) {
    toast(item.name + ' is no longer there.');
    dropDiskRow(item);
    return;
  }
  item.bytes = now.bytes;
  if (item.dir) {
    item.sized = true;
    diskSizes.set(item.path, now.bytes);
  }
  updateLargest(diskView.items());
  changeDiskRows(() => diskView.redraw(), true);
  const what = now.dir ? 'folder, ' + countText(now.files, 'file', 'files') + ', ' + humanBytes(now.bytes) : humanBytes(now.bytes);
  const ok = await tqConfirm('Move to the Recycle Bin?', item.name + ' will be moved to the Recycle Bin. You can restore it from there.', 'Delete',
    [item.name + ' - ' + what]);
  if (!ok) return;
  const answer = await tq.call('recycleListed', item.path, now.stamp);
  if (answer === '5') {
    toast(item.name + ' changed after you confirmed, so it was left as it is. Delete it again to see it as it is now.');
    return;
  }
  if (answer !== '0') {
    toast('Could not move ' + item.name + ' to the Recycle Bin - it may be open in another app, or Windows protects it.');
    return;
  }
  toast('Moved ' + item.name + ' to the Recycle Bin.');
  dropDiskRow(item);
}

// Stops the sizing of the folder shown; the next reveal opens it again and
// sizes only what is not known yet.
function diskResetView() {
  diskGeneration++;
  diskPath = '';
}

async function diskReveal() {
  const drives = await loadDrives();
  if (diskPath === '') await openDiskFolder(diskLastFolder || (drives.length ? String(drives[0].path) : 'C:') + '\\');
}

document.addEventListener('DOMContentLoaded', () => {
  // Enter opens a folder (or shows a file), Shift+Enter shows it in File
  // Explorer, Delete moves it to the Recycle Bin when the guard allows.
  diskView = makeVirtualList($('disk-list'), DISK_ROW_HEIGHT, diskRow, {
    open: (item) => (item.dir && !item.reparse ? runQuietly(openDiskFolder, item.path) : tq.call('revealPath', item.path)),
    alt: (item) => tq.call('revealPath', item.path),
    remove: (item) => (item.protected ? toast(item.name + ' is in a protected location - Tamsel never deletes it.') : runQuietly(deleteDiskItem, item)),
  });
  $('disk-list').title = 'Arrow keys move, Enter opens, Shift+Enter shows in File Explorer, Delete moves to the Recycle Bin';
  $('disk-up').addEventListener('click', () => {
    const up = parentFolder(diskPath);
    if (up) openDiskFolder(up);
  });
  $('disk-deep').addEventListener('click', () => {
    deepChooseDrive(drivePathOf(diskPath));
    go('deep');
  });
});
