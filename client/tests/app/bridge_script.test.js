// The injected bridge script against a fake chrome.webview, under node --test.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const scriptText = fs.readFileSync(path.join(__dirname, '../../src/app/bridge.js'), 'utf8');

// A window with a fake web view that records posts and lets the test deliver
// messages as the host would.
function loadPage({ withWebview = true } = {}) {
  const window = new EventTarget();
  const posted = [];
  let listener = null;
  if (withWebview) {
    window.chrome = {
      webview: {
        postMessage(message) { posted.push(JSON.parse(JSON.stringify(message))); },
        addEventListener(type, fn) { if (type === 'message') listener = fn; },
      },
    };
  }
  const context = vm.createContext({ window, CustomEvent });
  vm.runInContext(scriptText, context);
  return {
    window,
    posted,
    deliver(data) { listener({ data }); },
  };
}

const settled = (promise) => Promise.race([
  Promise.resolve(promise).then((v) => ({ value: v })),
  new Promise((r) => setImmediate(() => r('pending'))),
]);

test('without a web view the page gets no call function', () => {
  const page = loadPage({ withWebview: false });
  assert.equal(page.window.tamselCall, undefined);
});

test('calls are numbered from 1 and every argument is sent as a string', () => {
  const page = loadPage();
  page.window.tamselCall('settingSet', 'voice', 7, null, undefined, true, { a: 1 });
  page.window.tamselCall(42);
  page.window.tamselCall('noArgs');
  assert.deepEqual(page.posted, [
    { __tq: 1, name: 'settingSet', args: ['voice', '7', '', '', 'true', '[object Object]'] },
    { __tq: 2, name: '42', args: [] },
    { __tq: 3, name: 'noArgs', args: [] },
  ]);
});

test('a reply settles only its own call, once', async () => {
  const page = loadPage();
  const first = page.window.tamselCall('a');
  const second = page.window.tamselCall('b');
  const third = page.window.tamselCall('c');
  page.deliver({ __tq: 2.0, result: '{"x":1}' });
  page.deliver({ __tq: 99, result: 'nobody' });
  page.deliver({ __tq: null, result: 'no number' });
  page.deliver({ result: 'missing number' });
  page.deliver(null);
  page.deliver('');
  assert.deepEqual(await settled(second), { value: '{"x":1}' });
  assert.equal(await settled(first), 'pending');
  page.deliver({ __tq: 1 });
  assert.deepEqual(await settled(first), { value: null });
  page.deliver({ __tq: 3, result: '' });
  page.deliver({ __tq: 3, result: 'again' });
  assert.deepEqual(await settled(third), { value: '' });
});

test('a truthy __tqev becomes a tqnative event carrying the whole message', () => {
  const page = loadPage();
  const seen = [];
  page.window.addEventListener('tqnative', (ev) => seen.push(ev.detail));
  page.deliver({ __tqev: 'go', screen: 'security' });
  page.deliver({ __tqev: 'refresh' });
  assert.deepEqual(seen, [{ __tqev: 'go', screen: 'security' }, { __tqev: 'refresh' }]);
  // A failure while dispatching is swallowed; the channel keeps working.
  const dispatch = page.window.dispatchEvent.bind(page.window);
  page.window.dispatchEvent = () => { throw new Error('dispatch fails'); };
  assert.doesNotThrow(() => page.deliver({ __tqev: 'refresh' }));
  page.window.dispatchEvent = dispatch;
  page.deliver({ __tqev: 'go', screen: 'home' });
  assert.equal(seen.length, 3);
});

test('a falsy __tqev is read as a reply', async () => {
  const page = loadPage();
  const call = page.window.tamselCall('x');
  const seen = [];
  page.window.addEventListener('tqnative', (ev) => seen.push(ev.detail));
  page.deliver({ __tqev: 0, __tq: 1, result: 'r' });
  assert.deepEqual(await settled(call), { value: 'r' });
  assert.deepEqual(seen, []);
});
