'use strict';
// 16 kHz mono 16-bit WAV images: what the fake service records and what the
// tests play into the microphone.

function wavOf(pcm) {
  const h = Buffer.alloc(44);
  h.write('RIFF', 0);
  h.writeUInt32LE(pcm.length + 36, 4);
  h.write('WAVEfmt ', 8);
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20);
  h.writeUInt16LE(1, 22);
  h.writeUInt32LE(16000, 24);
  h.writeUInt32LE(32000, 28);
  h.writeUInt16LE(2, 32);
  h.writeUInt16LE(16, 34);
  h.write('data', 36);
  h.writeUInt32LE(pcm.length, 40);
  return Buffer.concat([h, pcm]);
}

// Speech to the detector: 0.4 s quiet, 1 s of a 440 Hz tone, 1.2 s quiet;
// base64, as the fake's /__fake/audio/play takes it.
function utteranceWav() {
  const rate = 16000;
  const samples = [];
  const push = (seconds, amplitude) => {
    for (let i = 0; i < seconds * rate; i++) samples.push(Math.round(amplitude * 32767 * Math.sin(2 * Math.PI * 440 * i / rate)));
  };
  push(0.4, 0);
  push(1.0, 0.5);
  push(1.2, 0);
  const data = Buffer.alloc(samples.length * 2);
  samples.forEach((v, i) => data.writeInt16LE(v, i * 2));
  return wavOf(data).toString('base64');
}

module.exports = { wavOf, utteranceWav };
