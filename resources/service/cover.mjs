// A still cover picture for a work: its waveform in the workspace's violet
// over the launch screen's night gradient, as a PNG.
import zlib from 'node:zlib';

const SIZE = 320;
const MARGIN = 24;
const TOP = [0x40, 0x2e, 0x5c];
const BOTTOM = [0x0f, 0x0d, 0x17];
const WAVE = [0xcc, 0x8c, 0xff];
const AXIS = [0xff, 0xcf, 0x91];

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) crc = CRC_TABLE[(crc ^ byte) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// The loudest sample of each column's stretch of the work, from 0 to 1.
function columnPeaks(pcm, channels, columns) {
  const frames = Math.floor(pcm.length / channels);
  const peaks = new Float64Array(columns);
  for (let column = 0; column < columns; column += 1) {
    const from = Math.floor((column * frames) / columns) * channels;
    const to = Math.floor(((column + 1) * frames) / columns) * channels;
    let peak = 0;
    for (let i = from; i < to; i += 1) peak = Math.max(peak, Math.abs(pcm[i]));
    peaks[column] = peak / 32768;
  }
  return peaks;
}

export function coverPng(pcm, { channels = 1 } = {}) {
  const columns = SIZE - 2 * MARGIN;
  const peaks = columnPeaks(pcm, channels, columns);
  const middle = SIZE / 2;
  const reach = SIZE / 2 - MARGIN;
  const rows = Buffer.alloc(SIZE * (1 + SIZE * 3));
  for (let y = 0; y < SIZE; y += 1) {
    const row = y * (1 + SIZE * 3);
    rows[row] = 0; // no filter
    const mix = y / (SIZE - 1);
    const background = TOP.map((top, i) => Math.round(top + (BOTTOM[i] - top) * mix));
    for (let x = 0; x < SIZE; x += 1) {
      const column = x - MARGIN;
      let colour = background;
      if (column >= 0 && column < columns) {
        if (Math.abs(y - middle) <= Math.max(1, peaks[column] * reach)) colour = WAVE;
        if (y === middle) colour = AXIS;
      }
      rows.set(colour, row + 1 + x * 3);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(SIZE, 0);
  header.writeUInt32BE(SIZE, 4);
  header[8] = 8; // bits per channel
  header[9] = 2; // RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
