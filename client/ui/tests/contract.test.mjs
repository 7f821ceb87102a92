// What the page's sources may do, checked on the sources themselves: every
// native command they call exists in the program's command table, and no
// outside text can reach the page as markup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { UI_DIR, REPO_DIR, assembledPages } from './harness/page.mjs';

const PAGE_DIR = path.join(UI_DIR, 'page');

function pageScripts() {
  const out = [];
  for (const sub of ['scripts', 'logic']) {
    const dir = path.join(PAGE_DIR, sub);
    for (const f of readdirSync(dir)) if (f.endsWith('.js')) out.push(path.join(dir, f));
  }
  return out;
}

// Every tq.call / tq.json names its command with a string literal, so the
// list below is complete.
function calledCommands() {
  const names = new Set();
  const unnamed = [];
  for (const file of pageScripts()) {
    const text = readFileSync(file, 'utf8');
    for (const m of text.matchAll(/\btq\.(?:call|json)\(\s*([^,)]*)/g)) {
      const literal = /^(['"])([A-Za-z0-9_]+)\1$/.exec(m[1].trim());
      // tq.json forwards its caller's name to tq.call.
      const forwarding = path.basename(file) === 'core.js' && m[1].trim() === 'name';
      if (literal) names.add(literal[2]);
      else if (!forwarding) unnamed.push(path.relative(UI_DIR, file) + ': tq.' + m[0].slice(3));
    }
  }
  return { names: [...names].sort(), unnamed };
}

test('the page names every native command it calls literally', () => {
  const { names, unnamed } = calledCommands();
  assert.deepEqual(unnamed, []);
  assert.ok(names.includes('getSettings') && names.includes('updateDownload'), names.join(','));
});

test('every command the page calls is in the native command table', (t) => {
  const tool = path.join(process.env.TAMSEL_NATIVE_BUILD || path.join(REPO_DIR, 'build/native'), 'client/tamsel_command_names');
  if (!existsSync(tool)) {
    t.skip('no ' + tool + ' (build the native preset first); the command names were not checked');
    return;
  }
  const table = new Set(execFileSync(tool, { encoding: 'utf8' }).split(/\r?\n/).filter(Boolean));
  assert.ok(table.size > 0, 'the native table printed no names');
  const missing = calledCommands().names.filter((n) => !table.has(n));
  assert.deepEqual(missing, [], 'commands the page calls that the program does not know');
});

test('page scripts never turn text into markup', () => {
  const forbidden = /\.innerHTML\b|\.outerHTML\b|insertAdjacentHTML|document\.write|\beval\(|new Function\(|setAttribute\(\s*['"]on/;
  for (const file of pageScripts()) {
    const lines = readFileSync(file, 'utf8').split('\n');
    lines.forEach((line, i) => assert.ok(!forbidden.test(line), path.relative(UI_DIR, file) + ':' + (i + 1) + ': ' + line.trim()));
  }
});

test('the assembled page allows only its own inline script and style', () => {
  const dir = assembledPages();
  for (const name of ['index.html', 'onboarding.html']) {
    const html = readFileSync(path.join(dir, name), 'utf8');
    const csp = /<meta http-equiv="Content-Security-Policy" content="([^"]+)">/.exec(html);
    assert.ok(csp, name + ' has no policy');
    const policy = csp[1];
    assert.match(policy, /default-src 'none'/);
    assert.doesNotMatch(policy, /unsafe-inline|unsafe-eval|(^|\s)\*(\s|;|$)/);
    assert.match(policy, /connect-src 'self' https: http:\/\/127\.0\.0\.1:\* http:\/\/localhost:\*/);
    // The policy comes before anything it governs.
    assert.ok(html.indexOf('Content-Security-Policy') < html.search(/<(script|style)>/), name);
    // No handler attributes or javascript: links in the markup.
    assert.doesNotMatch(html.replace(/<script>[\s\S]*?<\/script>|<style>[\s\S]*?<\/style>/g, ''), /\son[a-z]+=|javascript:/i);
  }
});
