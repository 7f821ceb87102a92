// A bare client of the interface host for tests that must speak its protocol
// with headers and pacing no browser would use: plain HTTP requests with any
// headers, and a WebSocket that sends bridge calls and can stop reading.
'use strict';
const crypto = require('node:crypto');
const http = require('node:http');
const net = require('node:net');

// GET (or another method) with exactly the given headers; resolves with
// { status, headers, body }.
function request(port, target, headers = {}, method = 'GET') {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: target, method, headers, setHost: false, agent: false },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString() }));
      });
    req.on('error', reject);
    req.end();
  });
}

// The cookie header value the start URL hands out.
async function cookieFrom(startUrl) {
  const url = new URL(startUrl);
  const reply = await request(Number(url.port), url.pathname + url.search, { Host: url.host });
  const set = reply.headers['set-cookie'];
  if (reply.status !== 303 || !set) throw new Error('the start URL set no cookie: ' + reply.status);
  return set[0].split(';')[0];
}

function frame(opcode, payload) {
  const mask = crypto.randomBytes(4);
  const n = payload.length;
  const head = n < 126 ? Buffer.from([0x80 | opcode, 0x80 | n])
    : n < 65536 ? Buffer.from([0x80 | opcode, 0x80 | 126, n >> 8, n & 255])
      : Buffer.concat([Buffer.from([0x80 | opcode, 0x80 | 127]), (() => {
        const b = Buffer.alloc(8);
        b.writeBigUInt64BE(BigInt(n));
        return b;
      })()]);
  const body = Buffer.alloc(n);
  for (let i = 0; i < n; i++) body[i] = payload[i] ^ mask[i & 3];
  return Buffer.concat([head, mask, body]);
}

// Opens the host's socket. Resolves with a client whose `status` is the
// upgrade's HTTP status (101 when admitted; the socket is then usable).
function openSocket(port, headers) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    const key = crypto.randomBytes(16).toString('base64');
    const lines = ['GET /__tamsel/ws HTTP/1.1', 'Upgrade: websocket', 'Connection: Upgrade',
      'Sec-WebSocket-Key: ' + key, 'Sec-WebSocket-Version: 13'];
    for (const [name, value] of Object.entries(headers)) lines.push(name + ': ' + value);
    let buffer = Buffer.alloc(0);
    let upgraded = false;
    let nextId = 1;
    const waiting = new Map();
    const client = {
      status: 0,
      closed: false,
      onClose: [],
      call(name, ...args) {
        const id = nextId++;
        const text = JSON.stringify({ __tq: id, name, args: args.map(String) });
        return new Promise((res) => {
          waiting.set(id, res);
          socket.write(frame(1, Buffer.from(text)));
        });
      },
      // Sends without waiting for the reply.
      post(message) { socket.write(frame(1, Buffer.from(JSON.stringify(message)))); },
      stopReading() { socket.pause(); },
      resumeReading() { socket.resume(); },
      closedPromise() {
        return new Promise((res) => (client.closed ? res() : client.onClose.push(res)));
      },
      end() { socket.destroy(); },
    };
    function closed() {
      if (client.closed) return;
      client.closed = true;
      client.onClose.forEach((fn) => fn());
      for (const res of waiting.values()) res(null);
      waiting.clear();
    }
    function readFrames() {
      while (buffer.length >= 2) {
        const opcode = buffer[0] & 15;
        let n = buffer[1] & 127;
        let at = 2;
        if (n === 126) {
          if (buffer.length < 4) return;
          n = buffer.readUInt16BE(2);
          at = 4;
        } else if (n === 127) {
          if (buffer.length < 10) return;
          n = Number(buffer.readBigUInt64BE(2));
          at = 10;
        }
        if (buffer.length < at + n) return;
        const payload = buffer.subarray(at, at + n);
        buffer = buffer.subarray(at + n);
        if (opcode === 9) socket.write(frame(10, payload));
        else if (opcode === 8) socket.end();
        else if (opcode === 1) {
          let data;
          try {
            data = JSON.parse(payload.toString());
          } catch (err) {
            continue;
          }
          const res = data && waiting.get(data.__tq);
          if (res) {
            waiting.delete(data.__tq);
            res(data.result);
          }
        }
      }
    }
    socket.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      if (!upgraded) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) return;
        client.status = Number(buffer.subarray(0, end).toString().split(' ')[1]);
        buffer = buffer.subarray(end + 4);
        upgraded = true;
        resolve(client);
        if (client.status !== 101) {
          socket.destroy();
          return;
        }
      }
      readFrames();
    });
    socket.on('close', closed);
    socket.on('error', (err) => {
      if (!upgraded) reject(err);
      closed();
    });
    socket.write(lines.join('\r\n') + '\r\n\r\n');
  });
}

module.exports = { request, cookieFrom, openSocket };
