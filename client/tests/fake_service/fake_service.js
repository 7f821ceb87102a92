'use strict';
// A stand-in for the assistant service, for tests: it speaks the service's
// protocol on loopback, answers from per-path queues of scripted replies (or a
// plain default per endpoint), logs every request and can misbehave on cue.
//
// Control paths (POST, never logged or counted):
//   /__fake/reset                       empty the queues and the log, clear failures,
//                                       drop the connections of replies still delayed
//   /__fake/script {path, replies:[..]} queue replies for a path ("/v1/agent")
//   /__fake/log                         {"requests":[{method,path,headers,body,raw}]}
//   /__fake/fail {drop_request:N}       drop the connection after reading request N (1-based)
//   /__fake/listen {port}               also listen on that port (ok false when it can't)
//   /__fake/unlisten {port}
//   /__fake/release                     send the rest of every held download
//   /__fake/audio/play {wav}            play a WAV (base64) into the sink whose
//                                       monitor is the default microphone; answers
//                                       when it has played
//   /__fake/audio/record {action}       "start" records the speaker sink's monitor;
//                                       "stop" {quiet_ms, limit_ms} waits until a
//                                       sound was heard and quiet_ms of silence
//                                       followed it (at most limit_ms), then
//                                       answers {wav} (16 kHz mono, base64);
//                                       "wait_sound" {limit_ms} answers once a
//                                       sound has been recorded ({heard});
//                                       "mark" answers how many samples have
//                                       been recorded so far ({at})
//   Both answer {ok:false, error:"no_sound_server"} without PulseAudio.
//
// A scripted reply is an object:
//   {json: value, status?}              that value as the JSON body (status 200 by default)
//   {body: "text", status?}             the text as it is (a non-object or broken body)
//   {drop: true}                        read the request, then close without a reply
//   {truncate: true, body, length}      announce length bytes, send body, close
//   {delay_ms: N, ...}                  wait before answering
//   {size: N}                           a download of N bytes (byte i is i % 251)
//   {file: "name"}                      a download of that file from the folder
//                                       TAMSEL_UPDATE_FIXTURES names
//     ... no_length: true               sent chunked, without Content-Length
//     ... hold_after: N                 send N bytes, the rest on /__fake/release
//
// Used as a module by the page tests (createFakeService) and, through
// with_fake_service.js, around the Windows test program.
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const http = require('http');
const pathModule = require('path');
const { wavOf } = require('./wav.js');

const DEFAULTS = {
  '/v1/session/start': () => ({ json: { token: 'fake-session-token' } }),
  '/v1/agent': () => ({ json: { say: 'done.', done: true, plan: [] } }),
  '/v1/assist': () => ({ json: { speech: 'okay.' } }),
  '/v1/connector': () => ({ json: { detail: 'done' } }),
  '/v1/reminders': (body) => ({ json: { reminders: Array.isArray(body && body.reminders) ? body.reminders : [] } }),
  '/v1/diag': () => ({ json: { ok: true } }),
  '/v1/tts': () => ({ json: { audio_pcm_b64: '' } }),
  '/v1/stt': () => ({ json: { transcript: '' } }),
  '/v1/acks': () => ({ json: { clips: [] } }),
  '/v1/summarize': () => ({ json: { title: 'Conversation', fixed: [] } }),
};

function createFakeService() {
  const state = { queues: new Map(), log: [], dropRequest: 0, extra: new Map(), held: [] };

  function release() {
    const held = state.held;
    state.held = [];
    for (const finish of held) finish();
  }

  // Replies waiting out their delay_ms. A reset drops their connections: a
  // reply held for one test never outlives it, so the client's request ends.
  const delayed = new Set();

  function reset() {
    state.queues.clear();
    state.log = [];
    state.dropRequest = 0;
    release();
    for (const held of delayed) {
      clearTimeout(held.timer);
      held.req.socket.destroy();
    }
    delayed.clear();
  }

  // The bytes of a download reply; null when its file is not there.
  function downloadBody(reply) {
    if (reply.file === undefined) {
      const body = Buffer.alloc(Number(reply.size) || 0);
      for (let i = 0; i < body.length; i++) body[i] = i % 251;
      return body;
    }
    const folder = process.env.TAMSEL_UPDATE_FIXTURES;
    const name = String(reply.file);
    if (!folder || name !== pathModule.basename(name)) return null;
    try {
      return fs.readFileSync(pathModule.join(folder, name));
    } catch (e) {
      return null;
    }
  }

  function sendDownload(reply, res) {
    const body = downloadBody(reply);
    if (!body) {
      send(res, 404, JSON.stringify({ error: 'no_fixture' }));
      return;
    }
    const headers = { 'Content-Type': 'application/octet-stream' };
    if (!reply.no_length) headers['Content-Length'] = body.length;
    res.writeHead(reply.status || 200, headers);
    if (reply.hold_after === undefined) {
      res.end(body);
      return;
    }
    const cut = Math.min(Number(reply.hold_after), body.length);
    res.write(body.subarray(0, cut));
    state.held.push(() => res.end(body.subarray(cut)));
  }

  function send(res, status, bodyText) {
    res.writeHead(status, {
      'Content-Type': 'application/json',
      'Content-Length': Buffer.byteLength(bodyText),
      'Access-Control-Allow-Origin': '*',
    });
    res.end(bodyText);
  }

  // PulseAudio of the test run (scripts/test.sh): the sink the program plays
  // into and the one whose monitor it records.
  const SPEAKER = 'tamsel_spk';
  const MICROPHONE = 'tamsel_mic';
  const recording = { child: null, chunks: [] };

  function soundServer() {
    if (!process.env.PULSE_SERVER) return false;
    return childProcess.spawnSync('pactl', ['info'], { stdio: 'ignore', timeout: 5000 }).status === 0;
  }

  // Samples from the first loud one to the end, and how long the end has
  // been quiet, in samples.
  function quietTail(pcm) {
    let lastLoud = -1;
    for (let i = 0; i + 1 < pcm.length; i += 2) if (Math.abs(pcm.readInt16LE(i)) > 300) lastLoud = i / 2;
    return lastLoud < 0 ? -1 : pcm.length / 2 - 1 - lastLoud;
  }

  function audio(path, body, res, ok) {
    const fail = (error) => send(res, 200, JSON.stringify({ ok: false, error }));
    if (!soundServer()) return fail('no_sound_server');
    if (path === '/__fake/audio/play') {
      const wav = Buffer.from(String((body && body.wav) || ''), 'base64');
      const file = pathModule.join(os.tmpdir(), `fake-play-${process.pid}-${Date.now()}.wav`);
      fs.writeFileSync(file, wav);
      const child = childProcess.spawn('paplay', [`--device=${MICROPHONE}`, file], { stdio: 'ignore' });
      child.on('exit', (code) => {
        fs.rmSync(file, { force: true });
        if (code === 0) ok(); else fail('play_failed');
      });
      child.on('error', () => fail('play_failed'));
      return undefined;
    }
    const action = body && body.action;
    if (action === 'start') {
      if (recording.child) recording.child.kill();
      recording.chunks = [];
      const child = childProcess.spawn('parecord', ['--raw', `--device=${SPEAKER}.monitor`, '--format=s16le',
        '--rate=16000', '--channels=1', '--latency-msec=10'], { stdio: ['ignore', 'pipe', 'ignore'] });
      recording.child = child;
      // Answered once the stream delivers: a sound played after the answer
      // is in the recording.
      let answered = false;
      const answer = (value) => {
        if (!answered) send(res, 200, JSON.stringify(value));
        answered = true;
      };
      child.stdout.on('data', (d) => {
        recording.chunks.push(d);
        answer({ ok: true });
      });
      child.on('error', () => answer({ ok: false, error: 'record_failed' }));
      setTimeout(() => answer({ ok: false, error: 'record_silent' }), 5000);
      return undefined;
    }
    if (action === 'wait_sound') {
      const limit = Date.now() + (Number(body.limit_ms) || 10000);
      const check = () => {
        const pcm = Buffer.concat(recording.chunks);
        const heard = quietTail(pcm.subarray(0, pcm.length - (pcm.length % 2))) >= 0;
        if (!heard && Date.now() < limit) return setTimeout(check, 5);
        return ok({ ok: true, heard });
      };
      return check();
    }
    if (action === 'mark') {
      const bytes = recording.chunks.reduce((n, c) => n + c.length, 0);
      return ok({ ok: true, at: Math.floor(bytes / 2) });
    }
    if (action === 'stop') {
      const quiet = 16 * (Number(body.quiet_ms) || 200);
      const limit = Date.now() + (Number(body.limit_ms) || 10000);
      const finish = () => {
        const pcm = Buffer.concat(recording.chunks);
        const even = pcm.subarray(0, pcm.length - (pcm.length % 2));
        if (Date.now() < limit && quietTail(even) < quiet) return setTimeout(finish, 20);
        if (recording.child) recording.child.kill();
        recording.child = null;
        return ok({ ok: true, wav: wavOf(even).toString('base64') });
      };
      return finish();
    }
    return fail('bad_action');
  }

  function control(path, body, res) {
    const ok = (value) => send(res, 200, JSON.stringify(value === undefined ? { ok: true } : value));
    switch (path) {
      case '/__fake/reset':
        reset();
        return ok();
      case '/__fake/script': {
        if (!body || typeof body.path !== 'string' || !Array.isArray(body.replies)) {
          return send(res, 400, JSON.stringify({ ok: false, error: 'bad_script' }));
        }
        const q = state.queues.get(body.path) || [];
        q.push(...body.replies);
        state.queues.set(body.path, q);
        return ok();
      }
      case '/__fake/log':
        return ok({ requests: state.log });
      case '/__fake/release':
        release();
        return ok();
      case '/__fake/fail':
        state.dropRequest = Number((body && body.drop_request) || 0);
        return ok();
      case '/__fake/listen': {
        const port = Number(body && body.port);
        if (state.extra.has(port)) return ok();
        const extra = http.createServer(handle);
        extra.once('error', (e) => send(res, 200, JSON.stringify({ ok: false, error: e.code || 'error' })));
        extra.listen(port, '127.0.0.1', () => {
          state.extra.set(port, extra);
          ok();
        });
        return undefined;
      }
      case '/__fake/unlisten': {
        const port = Number(body && body.port);
        const extra = state.extra.get(port);
        state.extra.delete(port);
        if (extra) {
          extra.close();
          extra.closeAllConnections && extra.closeAllConnections();
        }
        return ok();
      }
      case '/__fake/audio/play':
      case '/__fake/audio/record':
        return audio(path, body, res, ok);
      default:
        return send(res, 404, JSON.stringify({ ok: false, error: 'unknown_control' }));
    }
  }

  function answer(reply, req, res) {
    if (reply.drop) {
      req.socket.destroy();
      return;
    }
    if (reply.size !== undefined || reply.file !== undefined) {
      sendDownload(reply, res);
      return;
    }
    const status = reply.status || 200;
    if (reply.truncate) {
      const text = String(reply.body || '');
      res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': reply.length });
      res.write(text, () => setTimeout(() => req.socket.destroy(), 20));
      return;
    }
    const text = 'json' in reply ? JSON.stringify(reply.json) : String(reply.body === undefined ? '' : reply.body);
    send(res, status, text);
  }

  function handle(req, res) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const raw = Buffer.concat(chunks).toString('utf8');
      let body = null;
      try {
        body = raw.length ? JSON.parse(raw) : null;
      } catch (e) {
        body = null;
      }
      const path = (req.url || '').split('?')[0];
      if (req.method === 'OPTIONS') {
        res.writeHead(204, {
          'Access-Control-Allow-Origin': '*',
          'Access-Control-Allow-Headers': 'Content-Type, Authorization',
          'Access-Control-Allow-Methods': 'POST, GET, OPTIONS',
        });
        return res.end();
      }
      if (path.startsWith('/__fake/')) return control(path, body, res);

      // When the whole request had arrived, in wall-clock milliseconds, for
      // benchmarks that time a request from the client's side.
      const received_ms = performance.timeOrigin + performance.now();
      state.log.push({ method: req.method, path, headers: req.headers, body, raw, received_ms });
      if (state.dropRequest && state.log.length === state.dropRequest) {
        req.socket.destroy();
        return undefined;
      }
      const q = state.queues.get(path);
      let reply = q && q.length ? q.shift() : null;
      if (!reply) {
        const make = DEFAULTS[path];
        reply = make ? make(body) : { status: 404, json: { error: 'not_found' } };
      }
      if (reply.delay_ms) {
        const held = { req };
        held.timer = setTimeout(() => {
          delayed.delete(held);
          answer(reply, req, res);
        }, reply.delay_ms);
        delayed.add(held);
      } else {
        answer(reply, req, res);
      }
      return undefined;
    });
  }

  const server = http.createServer(handle);
  return {
    server,
    state,
    reset,
    listen(port = 0) {
      return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', () => resolve(server.address().port));
      });
    },
    close() {
      for (const extra of state.extra.values()) {
        extra.close();
        extra.closeAllConnections && extra.closeAllConnections();
      }
      state.extra.clear();
      server.close();
      server.closeAllConnections && server.closeAllConnections();
    },
  };
}

module.exports = { createFakeService };

if (require.main === module) {
  const portArg = process.argv.indexOf('--port');
  const port = portArg > 0 ? Number(process.argv[portArg + 1]) : 0;
  const service = createFakeService();
  service.listen(port).then((p) => {
    process.stdout.write(JSON.stringify({ port: p, url: `http://127.0.0.1:${p}` }) + '\n');
  });
  const stop = () => {
    service.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
