// A list that keeps only the rows in view (plus a few on each side) in the
// document, so thousands of results or programs stay quick to show and to
// scroll. Rows have one fixed height; the box scrolls on its own.

function makeVirtualList(box, rowHeight, renderRow) {
  const OVERSCAN = 6;
  const spacer = document.createElement('div');
  spacer.className = 'vlist-spacer';
  const layer = document.createElement('div');
  layer.className = 'vlist-rows';
  spacer.append(layer);
  box.replaceChildren(spacer);
  let items = [];
  let frame = 0;
  let drawn = { first: -1, last: -1 };

  function draw() {
    frame = 0;
    const height = box.clientHeight || rowHeight * 12;
    const first = Math.max(0, Math.floor(box.scrollTop / rowHeight) - OVERSCAN);
    const last = Math.min(items.length, Math.ceil((box.scrollTop + height) / rowHeight) + OVERSCAN);
    const rows = [];
    for (let i = first; i < last; i++) {
      const row = renderRow(items[i], i);
      row.classList.add('vlist-row');
      row.dataset.index = String(i);
      rows.push(row);
    }
    layer.style.transform = 'translateY(' + first * rowHeight + 'px)';
    layer.replaceChildren(...rows);
    drawn = { first, last };
  }

  function schedule() {
    if (!frame) frame = requestAnimationFrame(draw);
  }

  box.addEventListener('scroll', schedule, { passive: true });

  return {
    setItems(list) {
      items = Array.isArray(list) ? list : [];
      spacer.style.height = items.length * rowHeight + 'px';
      box.scrollTop = 0;
      if (frame) cancelAnimationFrame(frame);
      draw();
    },
    items() {
      return items;
    },
    // Redraws one row in place when it is on screen (a size or icon arrived).
    refreshRow(index) {
      if (index < drawn.first || index >= drawn.last) return;
      const old = layer.children[index - drawn.first];
      if (!old) return;
      const row = renderRow(items[index], index);
      row.classList.add('vlist-row');
      row.dataset.index = String(index);
      old.replaceWith(row);
    },
    redraw() {
      spacer.style.height = items.length * rowHeight + 'px';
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
