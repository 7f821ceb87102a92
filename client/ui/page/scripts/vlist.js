// A list that keeps only the rows in view (plus a few on each side) in the
// document, so thousands of results or programs stay quick to show and to
// scroll. Rows have one fixed height; the box scrolls on its own.

// keys (optional): { open(item), alt(item), remove(item) } for Enter,
// Shift+Enter and Delete on the row the arrow keys moved to.
function makeVirtualList(box, rowHeight, renderRow, keys) {
  const OVERSCAN = 6;
  let cursor = -1;
  const spacer = document.createElement('div');
  spacer.className = 'vlist-spacer';
  box.replaceChildren(spacer);
  let items = [];
  let frame = 0;
  // Rows in the page by index; a row that stays in view is kept as it is.
  let drawn = new Map();

  function make(index) {
    const row = renderRow(items[index], index);
    row.classList.add('vlist-row');
    row.dataset.index = String(index);
    row.style.top = index * rowHeight + 'px';
    if (keys) {
      row.tabIndex = -1;
      row.setAttribute('role', 'option');
      row.setAttribute('aria-selected', index === cursor ? 'true' : 'false');
      row.addEventListener('focus', () => moveTo(index, false));
    }
    return row;
  }

  // The row the keys act on: scrolled into view and focused.
  function moveTo(index, focus) {
    if (items.length === 0) return;
    const next = Math.max(0, Math.min(items.length - 1, index));
    const old = drawn.get(cursor);
    if (old) old.setAttribute('aria-selected', 'false');
    cursor = next;
    const top = cursor * rowHeight;
    if (top < box.scrollTop) box.scrollTop = top;
    else if (top + rowHeight > box.scrollTop + box.clientHeight) box.scrollTop = top + rowHeight - box.clientHeight;
    if (frame) cancelAnimationFrame(frame);
    draw();
    const row = drawn.get(cursor);
    if (!row) return;
    row.setAttribute('aria-selected', 'true');
    if (focus && document.activeElement !== row) row.focus({ preventScroll: true });
  }

  if (keys) {
    box.tabIndex = 0;
    box.setAttribute('role', 'listbox');
    box.addEventListener('keydown', (event) => {
      const page = Math.max(1, Math.floor(box.clientHeight / rowHeight) - 1);
      const moves = { ArrowDown: cursor + 1, ArrowUp: cursor - 1, Home: 0, End: items.length - 1, PageDown: cursor + page, PageUp: cursor - page };
      if (Object.prototype.hasOwnProperty.call(moves, event.key)) {
        event.preventDefault();
        moveTo(cursor < 0 && event.key === 'ArrowDown' ? 0 : moves[event.key], true);
        return;
      }
      const item = items[cursor];
      if (!item) return;
      const act = event.key === 'Enter' ? (event.shiftKey ? keys.alt : keys.open) : event.key === 'Delete' ? keys.remove : null;
      if (act) {
        event.preventDefault();
        act(item);
      }
    });
  }

  function draw() {
    frame = 0;
    const height = box.clientHeight || rowHeight * 12;
    const first = Math.max(0, Math.floor(box.scrollTop / rowHeight) - OVERSCAN);
    const last = Math.min(items.length, Math.ceil((box.scrollTop + height) / rowHeight) + OVERSCAN);
    const next = new Map();
    // New rows go before or after the kept ones, so the page keeps them in order.
    const before = [];
    const after = [];
    let kept = false;
    for (let i = first; i < last; i++) {
      let row = drawn.get(i);
      if (row) {
        kept = true;
      } else {
        row = make(i);
        (kept ? after : before).push(row);
      }
      next.set(i, row);
    }
    for (const [i, row] of drawn) if (!next.has(i)) row.remove();
    if (!kept) spacer.append(...before);
    else {
      if (before.length) spacer.prepend(...before);
      if (after.length) spacer.append(...after);
    }
    drawn = next;
  }

  function schedule() {
    if (!frame) frame = requestAnimationFrame(draw);
  }

  function clear() {
    for (const row of drawn.values()) row.remove();
    drawn = new Map();
  }

  box.addEventListener('scroll', schedule, { passive: true });

  return {
    setItems(list) {
      items = Array.isArray(list) ? list : [];
      cursor = -1;
      spacer.style.height = items.length * rowHeight + 'px';
      box.scrollTop = 0;
      if (frame) cancelAnimationFrame(frame);
      clear();
      draw();
    },
    items() {
      return items;
    },
    // Redraws one row in place when it is on screen (a size or icon arrived).
    refreshRow(index) {
      const old = drawn.get(index);
      if (!old) return;
      const row = make(index);
      old.replaceWith(row);
      drawn.set(index, row);
    },
    redraw() {
      spacer.style.height = items.length * rowHeight + 'px';
      clear();
      draw();
    },
  };
}

// Small builders for rows: elements with text, never markup.
function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

// The node, with the id the screen finds it by again.
function withId(id, node) {
  node.id = id;
  return node;
}

function iconButton(title, pathData, onClick) {
  const button = el('button', 'btn btn-icon');
  button.type = 'button';
  button.title = title;
  button.setAttribute('aria-label', title);
  const svgNs = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(svgNs, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  for (const d of pathData) {
    const path = document.createElementNS(svgNs, 'path');
    path.setAttribute('d', d);
    svg.append(path);
  }
  button.append(svg);
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    onClick(event);
  });
  return button;
}

const ICON_REVEAL = ['M3 7h6l2 2h10v10H3z'];
const ICON_DELETE = ['M4 7h16', 'M9 7V4h6v3', 'M6 7l1 13h10l1-13'];

// An icon from "appIcon": only a PNG data address is ever shown.
function isIconData(text) {
  return typeof text === 'string' && /^data:image\/png;base64,[A-Za-z0-9+/=]+$/.test(text);
}

// Yields to the page between steps of a long run of native calls.
function nextTurn() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
