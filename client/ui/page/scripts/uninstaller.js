// The uninstaller: installed programs, largest first; uninstall with a
// leftover check afterwards, or remove the entry of a program already gone.

const PROGRAM_ROW_HEIGHT = 56;
let unPrograms = null;
let unShown = [];
let unView = null;
let unLoading = null;
let unGeneration = 0;
let unWorking = false;

async function unReveal() {
  if (unPrograms === null) await unLoad();
}

function unLoad() {
  if (unLoading) return unLoading;
  unLoading = (async () => {
    const generation = ++unGeneration;
    const list = IN_APP ? await tq.json('uninstList') : SAMPLE.programs.map((p) => Object.assign({}, p));
    if (!Array.isArray(list)) {
      unView.setItems([]);
      $('un-empty').textContent = 'Could not read the list of programs.';
      $('un-empty').hidden = false;
      return;
    }
    unPrograms = sortPrograms(list.filter((p) => p && typeof p === 'object' && typeof p.name === 'string'));
    $('un-empty').textContent = 'No programs found.';
    paintPrograms();
    await unLoadIcons(generation);
  })().finally(() => (unLoading = null));
  return unLoading;
}

function paintPrograms() {
  const filter = $('un-filter').value.trim().toLowerCase();
  unShown = filter === '' ? unPrograms : unPrograms.filter((p) => (p.name + ' ' + (p.publisher || '')).toLowerCase().includes(filter));
  unView.setItems(unShown);
  $('un-empty').hidden = unShown.length > 0;
  $('un-count').textContent = unPrograms.length + (unPrograms.length === 1 ? ' program' : ' programs');
}

// The icon file of an entry: its icon, else the program its uninstaller is.
function iconPathOf(program) {
  const icon = typeof program.icon === 'string' ? program.icon.trim().replace(/^"(.*)"$/, '$1') : '';
  return icon;
}

async function unLoadIcons(generation) {
  if (!IN_APP) return;
  for (const program of unPrograms.slice()) {
    if (generation !== unGeneration) return;
    const path = iconPathOf(program);
    if (path === '') continue;
    const icon = await tq.call('appIcon', path);
    if (generation !== unGeneration || !isIconData(icon)) continue;
    program.iconData = icon;
    unView.refreshRow(unShown.indexOf(program));
  }
}

// The list sends "broken" as a digit; true is read the same.
function isBrokenEntry(program) {
  return program.broken === true || program.broken === 1 || program.broken === '1';
}

function programRow(program) {
  const broken = isBrokenEntry(program);
  const row = el('div', 'program-row' + (broken ? ' is-broken' : ''));
  row.append(appBadge(program.name, program.iconData));
  const text = el('span', 'app-text');
  const sub = [program.publisher, program.version].filter((t) => typeof t === 'string' && t !== '').join(' · ');
  const name = el('span', 'app-name', program.name);
  name.title = program.name;
  const subText = el('span', 'app-sub', sub);
  subText.title = sub;
  text.append(name, subText);
  row.append(text);
  if (broken) row.append(el('span', 'tag impact-med', 'Already removed'));
  row.append(el('span', 'tag', program.scope === 'user' ? 'Just you' : 'All users'));
  const kb = Number(program.sizeKb);
  row.append(el('span', 'row-size', Number.isFinite(kb) && kb > 0 ? humanBytes(kb * 1024) : ''));
  const action = el('button', 'btn btn-small', broken ? 'Remove entry' : 'Uninstall');
  action.type = 'button';
  action.addEventListener('click', () => runQuietly(broken ? unRemoveEntry : unUninstall, program));
  row.append(action);
  return row;
}

async function unRemoveEntry(program) {
  const ok = await tqConfirm('Remove ' + program.name + ' from the list?',
    'The program is already gone; only its entry in Windows is left.', 'Remove entry');
  if (!ok) return;
  const answer = await tq.call('uninstRemoveEntry', program.regKey);
  // What happened is told by a fresh read of the list, never by dropping
  // the row here: an entry that is still registered comes back.
  if (IN_APP) await unLoad();
  else if (answer === '1') {
    unPrograms = unPrograms.filter((p) => p !== program);
    paintPrograms();
  }
  const still = Array.isArray(unPrograms) && unPrograms.some((p) => p.regKey === program.regKey);
  if (answer !== '1' || still) {
    toast('Couldn’t remove that entry - admin rights may be needed.');
    return;
  }
  toast(program.name + ' leftover entry removed - it’s gone from here and Windows search.');
}

function leftoverRow(item) {
  const li = el('li', 'leftover-row');
  const label = el('label', 'leftover-label');
  const box = el('input', 'check');
  box.type = 'checkbox';
  // "ticked":0 marks a folder or key found only through the publisher's name.
  box.checked = item.ticked !== 0 && item.ticked !== false;
  const kind = leftoverKind(item);
  label.append(box, el('span', 'leftover-path', item.path), el('span', 'tag', kind));
  if (item.type !== 'reg') label.append(el('span', 'row-size', humanBytes((Number(item.sizeKb) || 0) * 1024)));
  li.append(label);
  li.leftover = item;
  li.box = box;
  return li;
}

// The leftover dialog: shows progress while the uninstaller runs, then the
// leftovers to choose from; resolves with "keep" or "delete".
function leftoverDialog(title) {
  const dialog = $('leftover-dialog');
  $('leftover-title').textContent = title;
  $('leftover-list').replaceChildren();
  $('leftover-actions').hidden = true;
  dialog.returnValue = '';
  if (!dialog.open) dialog.showModal();
  return {
    say(text) {
      $('leftover-text').textContent = text;
    },
    choose(items) {
      $('leftover-list').replaceChildren(...items.map(leftoverRow));
      $('leftover-actions').hidden = false;
      // The safe choice first: nothing is deleted by a key pressed too soon.
      $('leftover-keep').focus();
      return new Promise((resolve) => {
        dialog.addEventListener('close', () => resolve(dialog.returnValue === 'delete' ? 'delete' : 'keep'), { once: true });
      });
    },
    close() {
      if (dialog.open) dialog.close();
    },
  };
}

// Polls "uninstStatus" every 500 ms, one call at a time, until the
// uninstaller no longer runs; its last answer (null when unreadable).
// The program is still listed after its uninstaller ended: what its exit
// code means (the program's words for it) and the step that fits.
function unfinishedUninstallText(name, ended) {
  const words = ended && typeof ended.words === 'string' ? ended.words : '';
  const advice = ended && typeof ended.advice === 'string' ? ended.advice : '';
  if (ended && ended.ok === true && words) return words + ' ' + name + ' is still listed until then.' + (advice ? ' ' + advice : '');
  if (words) return name + ' is still listed. ' + words + (advice ? ' ' + advice : '');
  return name + '’s uninstaller ended, but ' + name + ' is still installed. Run it again, or restart the PC and try once more.';
}

async function waitForUninstaller() {
  for (;;) {
    const status = await tq.json('uninstStatus');
    if (!status || status.state !== 'running') return status;
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
}

// What the uninstaller left behind: offered, and deleted as chosen.
async function offerLeftovers(program, dialog) {
  const name = program.name;
  dialog.say('Checking leftovers…');
  const found = await tq.json('uninstLeftovers', name, program.publisher || '', program.installLocation || '');
  const items = Array.isArray(found) ? found.filter((i) => i && typeof i.path === 'string' && i.path !== '') : [];
  if (items.length === 0) {
    dialog.close();
    toast(name + ' removed. No leftovers found.');
    return;
  }
  dialog.say('These were left behind. Tick what to delete.');
  const choice = await dialog.choose(items);
  const rows = [...$('leftover-list').children];
  const chosen = rows.filter((li) => li.box.checked).map((li) => li.leftover);
  if (choice === 'keep') {
    toast(name + ' uninstalled. Leftovers kept.');
  } else if (chosen.length === 0) {
    toast(name + ' uninstalled.');
  } else {
    const confirmed = await leftoversAsConfirmed(chosen);
    if (!confirmed) {
      toast(name + ' uninstalled. Its leftovers could not be read again just now, so they were kept.');
      return;
    }
    const { going, gone, kept } = confirmed;
    const count = going.length ? parseInt(await tq.call('uninstPurge', purgeLines(going)), 10) : 0;
    const removed = Number.isFinite(count) ? count : 0;
    if (removed >= going.length && going.length && !gone.length && !kept.length) {
      toast(purgeDoneText(removed, name));
      return;
    }
    const said = [name + ' uninstalled. Removed ' + countText(removed, 'leftover item', 'leftover items') + '.'];
    if (removed < going.length) {
      said.push(countText(going.length - removed, 'item', 'items') + ' changed at the last moment or could not be removed, so ' +
        (going.length - removed === 1 ? 'it was' : 'they were') + ' kept.');
    }
    if (gone.length) said.push(countText(gone.length, 'folder was', 'folders were') + ' already gone.');
    if (kept.length) said.push(countText(kept.length, 'folder', 'folders') + ' that changed since ' + (kept.length === 1 ? 'was' : 'were') + ' kept, as you chose.');
    toast(said.join(' '));
  }
}

// The folders chosen, read again just before they go. One that changed since
// the list was shown is shown again as it is now, for the user to confirm
// once more; one that went is left out. Each goes with the stamp of the
// reading the user confirmed, so the program deletes it only while it is
// still that. Null when the program could not read them.
async function leftoversAsConfirmed(chosen) {
  const folders = chosen.filter((i) => i.type !== 'reg' && typeof i.stamp === 'string');
  if (!IN_APP || folders.length === 0) return { going: chosen, gone: [], kept: [] };
  const looks = await freshLooks(folders.map((i) => i.path), () => ({}));
  if (!looks) return null;
  const gone = [];
  const changed = [];
  folders.forEach((item, n) => {
    if (!looks[n].exists) gone.push(item);
    else if (looks[n].stamp !== item.stamp) changed.push({ item, now: looks[n] });
  });
  let kept = [];
  const restamped = new Map();
  if (changed.length) {
    const again = await tqConfirm('Delete ' + (changed.length === 1 ? 'this folder' : 'these folders') + ' as ' + (changed.length === 1 ? 'it is' : 'they are') + ' now?',
      'They changed after the list was shown. This is what they hold now.', 'Delete',
      changed.map(({ item, now }) => item.path + ' - ' + countText(now.files, 'file', 'files') + ', ' + humanBytes(now.bytes)));
    if (again) for (const { item, now } of changed) restamped.set(item, now.stamp);
    else kept = changed.map((c) => c.item);
  }
  const out = new Set(gone.concat(kept));
  const going = chosen.filter((i) => !out.has(i)).map((i) => (restamped.has(i) ? Object.assign({}, i, { stamp: restamped.get(i) }) : i));
  return { going, gone, kept };
}

// The entry of program in a fresh list, matched by its registry key (by name
// when it has none); null when it is gone.
function entryIn(list, program) {
  if (!Array.isArray(list)) return null;
  const key = typeof program.regKey === 'string' ? program.regKey : '';
  return list.find((p) => p && (key !== '' ? p.regKey === key : p.name === program.name)) || null;
}

async function unUninstall(program) {
  if (unWorking) return;
  const ok = await tqConfirm('Uninstall ' + program.name + '?',
    'Tamsel runs the program’s own uninstaller, then checks for files and settings it left behind.', 'Uninstall');
  if (!ok) return;
  unWorking = true;
  const name = program.name;
  const dialog = leftoverDialog(name);
  let fresh = null;
  try {
    dialog.say('Uninstalling ' + name + '…');
    const { command, quiet } = uninstallCall(program);
    // "0": started, and running until the poll says otherwise; "1": refused
    // or not started; "2": another uninstaller still runs.
    const started = await tq.call('uninstRun', command, String(quiet));
    const ended = started === '0' ? await waitForUninstaller() : null;
    if (started === '2') {
      dialog.close();
      toast('Another uninstaller is still running. Try again once it has finished.');
    } else if (started !== '0') {
      dialog.close();
      fresh = await tq.json('uninstList');
      const entry = entryIn(fresh, program);
      toast(entry && isBrokenEntry(entry)
        ? name + '’s uninstaller is missing, so it did not run. Use “Remove entry” to take it off the list.'
        : name + '’s uninstaller did not run. Nothing was removed - try again, or use the program’s own settings.');
    } else if (ended && ended.state === 'timeout') {
      dialog.close();
      toast(name + '’s uninstaller is still running. Check for leftovers once it has finished.');
    } else {
      // Removed only when Windows no longer lists it.
      dialog.say('Checking that ' + name + ' is gone…');
      fresh = await tq.json('uninstList');
      if (entryIn(fresh, program)) {
        dialog.close();
        toast(unfinishedUninstallText(name, ended));
      } else {
        await offerLeftovers(program, dialog);
      }
    }
  } finally {
    dialog.close();
    unWorking = false;
  }
  unGeneration++;
  unPrograms = null;
  await unLoad();
}

document.addEventListener('DOMContentLoaded', () => {
  unView = makeVirtualList($('un-list'), PROGRAM_ROW_HEIGHT, programRow);
  $('un-filter').addEventListener('input', () => unPrograms && paintPrograms());
  $('un-refresh').addEventListener('click', () => {
    unGeneration++;
    runQuietly(unLoad);
  });
  // While the uninstaller runs the dialog cannot be dismissed.
  $('leftover-dialog').addEventListener('cancel', (event) => {
    if ($('leftover-actions').hidden) event.preventDefault();
  });
});
