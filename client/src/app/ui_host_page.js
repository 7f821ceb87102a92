// Runs first in every page the interface host serves, before the bridge
// script. In an ordinary browser window there is no embedded web view, so this
// gives the page the same window.chrome.webview it would have there:
// postMessage sends JSON over the host's socket, and "message" listeners get
// events whose data is the parsed JSON the program sent.
//
// It also keeps the page where it belongs: a link to another origin, or one
// that would open a new window, goes to the program (which opens http and
// https addresses in the default browser and drops anything else) instead of
// taking this window away from the interface.
(function () {
  'use strict';
  if (window.chrome && window.chrome.webview) return;

  var listeners = [];
  var waiting = [];
  var socket = null;
  var ready = false;

  function deliver(data) {
    var event = new MessageEvent('message', { data: data });
    listeners.slice().forEach(function (fn) {
      try {
        fn.call(webview, event);
      } catch (err) {
        setTimeout(function () { throw err; });
      }
    });
  }

  function control(message) {
    if (message.__tqhost === 'close') window.close();
    else if (message.__tqhost === 'focus') window.focus();
  }

  function sendText(text) {
    if (ready) socket.send(text);
    else waiting.push(text);
  }

  function connect() {
    var scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    socket = new WebSocket(scheme + location.host + '/__tamsel/ws');
    socket.onopen = function () {
      ready = true;
      var queued = waiting;
      waiting = [];
      queued.forEach(function (text) { socket.send(text); });
    };
    socket.onmessage = function (ev) {
      if (typeof ev.data !== 'string') return;
      var data;
      try {
        data = JSON.parse(ev.data);
      } catch (err) {
        return;
      }
      if (data && typeof data === 'object' && typeof data.__tqhost === 'string') control(data);
      else deliver(data);
    };
    // No reconnection: the host closes a page's socket only when another page
    // took its place or the program is quitting.
    socket.onclose = function () { ready = false; };
  }

  var webview = {
    postMessage: function (message) {
      sendText(JSON.stringify(message === undefined ? null : message));
    },
    addEventListener: function (type, fn) {
      if (type === 'message' && typeof fn === 'function' && listeners.indexOf(fn) < 0) listeners.push(fn);
    },
    removeEventListener: function (type, fn) {
      var i = listeners.indexOf(fn);
      if (type === 'message' && i >= 0) listeners.splice(i, 1);
    }
  };

  function toProgram(href) {
    sendText(JSON.stringify({ __tqhost: 'open', url: href }));
  }

  function resolve(href) {
    try {
      return new URL(String(href), location.href);
    } catch (err) {
      return null;
    }
  }

  function opensNewWindow(anchor, ev) {
    var target = (anchor.getAttribute('target') || '').toLowerCase();
    return (target !== '' && target !== '_self' && target !== '_top' && target !== '_parent') ||
      ev.button === 1 || ev.ctrlKey || ev.shiftKey || ev.metaKey;
  }

  function onLink(ev) {
    var node = ev.target;
    var anchor = node && node.closest ? node.closest('a[href], area[href]') : null;
    if (!anchor) return;
    var url = resolve(anchor.getAttribute('href'));
    if (!url) return;
    var outside = url.origin !== location.origin;
    if (!outside && !opensNewWindow(anchor, ev)) return;
    ev.preventDefault();
    toProgram(url.href);
  }

  document.addEventListener('click', onLink, true);
  document.addEventListener('auxclick', onLink, true);
  document.addEventListener('submit', function (ev) {
    var form = ev.target;
    var url = resolve(form && form.getAttribute ? form.getAttribute('action') || location.href : location.href);
    if (url && url.origin !== location.origin) ev.preventDefault();
  }, true);
  window.open = function (href) {
    var url = resolve(href === undefined ? 'about:blank' : href);
    if (url) toProgram(url.href);
    return null;
  };

  window.chrome = window.chrome || {};
  window.chrome.webview = webview;
  connect();
})();
