// File search on the disk screen: indexes built once on first use, queries
// 70 ms after the last key, the newest query's answer wins.

const SEARCH_DELAY_MS = 70;
const SEARCH_LIMIT = '200';
const SEARCH_STALE_S = 600;
const SEARCH_ROW_HEIGHT = 48;
let searchTimer = 0;
// Bumped by every new query and by clearing: an answer for an older query
// is dropped when it arrives.
let searchGeneration = 0;
let searchIndexing = null;
let searchView = null;
let searchWords = '';

function showSearch(on) {
  $('disk-search-panel').hidden = !on;
  $('disk-browse').hidden = on;
}

function clearSearch() {
  clearTimeout(searchTimer);
  searchGeneration++;
  searchView.setItems([]);
  $('disk-search-status').textContent = '';
  showSearch(false);
}

function setSearchBusy(text) {
  $('disk-search-status').textContent = text;
  $('disk-search-progress').hidden = false;
}

function buildAllIndexes() {
  const run = (async () => {
    setSearchBusy('Indexing your drives - this happens once, and takes a moment…');
    const reply = IN_APP ? await tq.json('searchBuildAll') : { ok: true, files: 412587, ms: 2300, drives: [{ drive: 'C:', ok: true }, { drive: 'D:', ok: true }] };
    $('disk-search-progress').hidden = true;
    const ok = !!(reply && reply.ok === true);
    $('disk-search-index').textContent = ok ? indexDoneText(reply) : 'Could not index your drives. Try running Tamsel as administrator.';
    if (ok) $('disk-search-status').textContent = '';
    return ok;
  })();
  searchIndexing = run;
  return run;
}

async function rebuildIfStale() {
  if (!IN_APP || !searchIndexing) return;
  const status = await tq.json('searchStatusAll');
  if (status && status.indexed === true && Number(status.age_s) > SEARCH_STALE_S) {
    await searchIndexing;
    buildAllIndexes();
  }
}

function queryIndex(drive, query) {
  if (!IN_APP) return Promise.resolve(SAMPLE.search(query));
  return drive ? tq.json('searchQuery', drive, query, SEARCH_LIMIT) : tq.json('searchQueryAll', query, SEARCH_LIMIT);
}

async function runSearch(query) {
  const generation = ++searchGeneration;
  showSearch(true);
  await (searchIndexing || buildAllIndexes());
  if (generation !== searchGeneration) return;
  const drive = $('disk-search-drive').value;
  let reply = await queryIndex(drive, query);
  if (generation !== searchGeneration) return;
  if (drive && reply && reply.error === 'not_indexed') {
    setSearchBusy('Indexing ' + drive + '…');
    await tq.json('searchBuild', drive);
    $('disk-search-progress').hidden = true;
    if (generation !== searchGeneration) return;
    reply = await queryIndex(drive, query);
    if (generation !== searchGeneration) return;
  }
  $('disk-search-progress').hidden = true;
  showSearchReply(reply, query);
}

function showSearchReply(reply, query) {
  searchWords = query;
  const items = reply && reply.ok === true && Array.isArray(reply.items)
    ? reply.items.filter((i) => i && typeof i === 'object' && typeof i.name === 'string' && typeof i.path === 'string')
    : [];
  if (!reply || reply.ok !== true) {
    $('disk-search-status').textContent = reply && reply.error === 'not_indexed'
      ? 'Could not index your drives. Try running Tamsel as administrator.'
      : 'Search is not available right now.';
  } else if (items.length === 0) {
    $('disk-search-status').textContent = 'Nothing on this PC matches that.';
  } else {
    $('disk-search-status').textContent = searchSummary(reply);
  }
  searchView.setItems(items);
}

function folderOf(path) {
  const cut = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
  return cut > 0 ? path.slice(0, cut) : path;
}

function modifiedDay(unixSeconds) {
  const n = Number(unixSeconds);
  if (!Number.isFinite(n) || n <= 0) return '';
  return localDay(n);
}

function searchRow(item) {
  const row = el('div', 'result-row');
  row.append(el('span', 'kind-icon kind-' + (item.dir === true ? 'folder' : 'file')));
  const text = el('span', 'result-text');
  const name = el('span', 'row-name');
  for (const part of highlightParts(item.name, searchWords)) name.append(part.hit ? el('mark', '', part.text) : document.createTextNode(part.text));
  text.append(name, el('span', 'row-sub', folderOf(item.path)));
  row.append(text, el('span', 'row-size', item.dir === true ? '' : humanBytes(item.bytes)), el('span', 'row-date', modifiedDay(item.modified)));
  row.title = item.path;
  row.addEventListener('click', () => tq.call('revealPath', item.path));
  return row;
}

document.addEventListener('DOMContentLoaded', () => {
  searchView = makeVirtualList($('disk-search-results'), SEARCH_ROW_HEIGHT, searchRow, {
    open: (item) => tq.call('revealPath', item.path),
    alt: (item) => tq.call('revealPath', item.path),
  });
  $('disk-search-results').title = 'Arrow keys move, Enter shows the item in File Explorer';
  const input = $('disk-search');
  input.addEventListener('input', () => {
    clearTimeout(searchTimer);
    const query = input.value.trim();
    if (Array.from(query).length < 2) {
      clearSearch();
      return;
    }
    searchTimer = setTimeout(() => runQuietly(runSearch, query), SEARCH_DELAY_MS);
  });
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    input.value = '';
    clearSearch();
  });
  input.addEventListener('focus', () => runQuietly(rebuildIfStale));
  $('disk-search-drive').addEventListener('change', () => input.dispatchEvent(new Event('input')));
});
