// A picture of the whole X screen the tests run on, as a PNG file: the screen
// in xwd's format is turned into PNG here (Node's zlib does the deflate).
'use strict';
const fs = require('node:fs');
const zlib = require('node:zlib');
const { spawnSync } = require('node:child_process');

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function lowestBit(mask) {
  let shift = 0;
  while (mask && !(mask & 1)) {
    mask >>>= 1;
    shift++;
  }
  return shift;
}

// An xwd file of a 24- or 32-bit TrueColor screen as PNG bytes.
function xwdToPng(xwd) {
  const field = (i) => xwd.readUInt32BE(i * 4);
  const headerSize = field(0);
  const [format, width, height, byteOrder, bitsPerPixel, bytesPerLine] =
    [field(2), field(4), field(5), field(7), field(11), field(12)];
  const masks = [field(14), field(15), field(16)];
  const colours = field(19);
  if (format !== 2 || (bitsPerPixel !== 32 && bitsPerPixel !== 24)) {
    throw new Error('unexpected xwd layout: format ' + format + ', ' + bitsPerPixel + ' bits');
  }
  // A 24-bit pixel is packed in three bytes, in the file's byte order.
  const bytes = bitsPerPixel / 8;
  const pixelAt = (at) => {
    if (bytes === 4) return byteOrder === 0 ? xwd.readUInt32LE(at) : xwd.readUInt32BE(at);
    return byteOrder === 0 ? xwd.readUIntLE(at, 3) : xwd.readUIntBE(at, 3);
  };
  const pixels = headerSize + colours * 12;
  const shifts = masks.map(lowestBit);
  const rows = Buffer.alloc(height * (1 + width * 3));
  for (let y = 0; y < height; y++) {
    const out = y * (1 + width * 3);
    rows[out] = 0;  // no filter
    for (let x = 0; x < width; x++) {
      const value = pixelAt(pixels + y * bytesPerLine + x * bytes);
      for (let c = 0; c < 3; c++) rows[out + 1 + x * 3 + c] = ((value & masks[c]) >>> shifts[c]) & 0xff;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;  // bits per channel
  ihdr[9] = 2;  // RGB
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

// The screen of $DISPLAY as an xwd file. An Xvfb started with -fbdir keeps
// its screen in such a file (scripts/test.sh names it in TAMSEL_SCREEN_FILE):
// reading it asks the server nothing. xwd itself asks for every window on the
// screen in turn and fails when one closes meanwhile, which the program's
// windows and Chromium's do at any moment.
function screenXwd() {
  const kept = process.env.TAMSEL_SCREEN_FILE;
  if (kept) return fs.readFileSync(kept);
  const run = spawnSync('xwd', ['-root', '-silent'], { maxBuffer: 64 << 20 });
  if (run.error) throw new Error('xwd: ' + run.error.message);
  if (run.status !== 0) throw new Error('xwd failed: ' + run.stderr.toString());
  return run.stdout;
}

// Writes the screen of $DISPLAY to file; throws when it cannot be taken.
function saveScreen(file) {
  fs.writeFileSync(file, xwdToPng(screenXwd()));
}

module.exports = { saveScreen, xwdToPng };
