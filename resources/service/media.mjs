// The files a work is downloaded as, made from the work's own samples: an
// MP3 (LAME through the vendored lamejs) and an ISO media file (MP4, through
// the vendored Mediabunny) that carries the same MP3 frames with the title,
// the lyrics and a cover picture. Both say how many samples the encoder added
// in front and behind, so players start and end where the work does.
import { coverPng } from './cover.mjs';

export const MP3_KBPS = 128;
// What LAME puts in front of the first sample, and what every MP3 decoder
// adds to that; an edit list or a LAME Info frame lets players skip both.
export const ENCODER_DELAY = 576;
export const DECODER_DELAY = 529;
const SLICE_FRAMES = 64;
const LAME_VERSION = 'LAME3.98r';

const BITRATES = {
  1: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
  2: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
};
const SAMPLE_RATES = { 3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000] };

let encoderModule = null;
let muxerModule = null;
const lame = () => (encoderModule ??= import('./vendor/lamejs/lamejs.js'));
const mediabunny = () => (muxerModule ??= import('./vendor/mediabunny/mediabunny.min.mjs'));
const yieldToEvents = () => new Promise((resolve) => setImmediate(resolve));

// One MPEG audio Layer III frame header at `offset`, or null.
export function mp3FrameAt(bytes, offset) {
  if (offset + 4 > bytes.length) return null;
  const header = ((bytes[offset] << 24) | (bytes[offset + 1] << 16) | (bytes[offset + 2] << 8) | bytes[offset + 3]) >>> 0;
  if (header >>> 21 !== 0x7ff) return null;
  const version = (header >>> 19) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const layer = (header >>> 17) & 3; // 1: Layer III
  const bitrateIndex = (header >>> 12) & 15;
  const rateIndex = (header >>> 10) & 3;
  if (version === 1 || layer !== 1 || bitrateIndex === 0 || bitrateIndex === 15 || rateIndex === 3) return null;
  const mpeg1 = version === 3;
  const bitrate = BITRATES[mpeg1 ? 1 : 2][bitrateIndex] * 1000;
  const sampleRate = SAMPLE_RATES[version][rateIndex];
  const padding = (header >>> 9) & 1;
  const channels = ((header >>> 6) & 3) === 3 ? 1 : 2;
  const samples = mpeg1 ? 1152 : 576;
  const length = Math.floor(((mpeg1 ? 144 : 72) * bitrate) / sampleRate) + padding;
  const sideInfo = mpeg1 ? (channels === 1 ? 17 : 32) : (channels === 1 ? 9 : 17);
  return { header, offset, length, samples, sampleRate, channels, bitrate, padding, sideInfo };
}

// The frames of an MP3 stream, which must hold nothing else.
export function mp3Frames(bytes) {
  const frames = [];
  for (let offset = 0; offset < bytes.length;) {
    const frame = mp3FrameAt(bytes, offset);
    if (!frame || offset + frame.length > bytes.length) throw new Error(`no MP3 frame at byte ${offset}`);
    frames.push(frame);
    offset += frame.length;
  }
  return frames;
}

// CRC-16 (polynomial 0x8005, reflected) as LAME computes it for its tag.
function crc16(bytes, crc = 0) {
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit += 1) crc = crc & 1 ? (crc >>> 1) ^ 0xa001 : crc >>> 1;
  }
  return crc;
}

// The silent first frame that tells decoders the stream's length and how
// many samples to drop at either end (a Xing "Info" header with the LAME
// extension, as LAME itself writes for a constant bit rate).
export function lameInfoFrame(audio, frames, { samples, delay = ENCODER_DELAY }) {
  const first = frames[0];
  const frame = Buffer.alloc(first.length - first.padding);
  frame.writeUInt32BE((first.header & ~(1 << 9)) >>> 0, 0);
  const xing = 4 + first.sideInfo;
  if (frame.length < xing + 156) throw new Error('the frames are too small for a LAME tag');
  const total = audio.length + frame.length;
  const padding = frames.length * first.samples - delay - samples;
  if (padding < 0 || padding > 0xfff || delay > 0xfff) throw new Error('the encoder delay or padding does not fit the LAME tag');
  frame.write('Info', xing, 'ascii');
  frame.writeUInt32BE(0x0f, xing + 4); // frames, bytes, seek table and quality present
  frame.writeUInt32BE(frames.length, xing + 8);
  frame.writeUInt32BE(total, xing + 12);
  for (let i = 0; i < 100; i += 1) frame[xing + 16 + i] = Math.floor((i * 256) / 100);
  frame.writeUInt32BE(57, xing + 116); // LAME's quality indicator for its preset quality 3
  const lameTag = xing + 120;
  frame.write(LAME_VERSION, lameTag, 'ascii');
  frame[lameTag + 9] = 0x01; // tag revision 0, constant bit rate
  frame[lameTag + 20] = Math.min(255, first.bitrate / 1000);
  frame[lameTag + 21] = delay >> 4;
  frame[lameTag + 22] = ((delay & 0xf) << 4) | (padding >> 8);
  frame[lameTag + 23] = padding & 0xff;
  frame.writeUInt32BE(total, lameTag + 28);
  frame.writeUInt16BE(crc16(audio), lameTag + 32);
  frame.writeUInt16BE(crc16(frame.subarray(0, lameTag + 34)), lameTag + 34);
  return frame;
}

// 16-bit samples (interleaved when stereo) to MP3 frames. Encodes in slices
// and lets other events run between them: a work of a few seconds takes a
// few hundred milliseconds of CPU.
export async function encodeMp3(pcm, { sampleRate, channels = 1, kbps = MP3_KBPS }) {
  if (channels !== 1 && channels !== 2) throw new Error('only mono and stereo works can be encoded');
  const { Mp3Encoder } = await lame();
  const encoder = new Mp3Encoder(channels, sampleRate, kbps);
  const samples = pcm.length / channels;
  const slice = 1152 * SLICE_FRAMES;
  const parts = [];
  let left = pcm;
  let right = null;
  if (channels === 2) {
    left = new Int16Array(samples);
    right = new Int16Array(samples);
    for (let i = 0; i < samples; i += 1) {
      left[i] = pcm[2 * i];
      right[i] = pcm[2 * i + 1];
    }
  }
  for (let start = 0; start < samples; start += slice) {
    const end = Math.min(samples, start + slice);
    const encoded = right ? encoder.encodeBuffer(left.subarray(start, end), right.subarray(start, end)) : encoder.encodeBuffer(left.subarray(start, end));
    parts.push(Buffer.from(encoded.buffer, encoded.byteOffset, encoded.length));
    await yieldToEvents();
  }
  const tail = encoder.flush();
  parts.push(Buffer.from(tail.buffer, tail.byteOffset, tail.length));
  const audio = Buffer.concat(parts);
  const frames = mp3Frames(audio);
  if (frames.length === 0) throw new Error('the encoder produced no frames');
  const info = lameInfoFrame(audio, frames, { samples });
  return { file: Buffer.concat([info, audio]), audio, frames, samples, sampleRate, channels, delay: ENCODER_DELAY };
}

// The MP3 frames in an MP4 audio track (object type 0x6B). Timestamps start
// at minus the encoder's and decoder's delay, which the muxer writes as an
// edit list, so the presentation starts at the work's first sample. Every
// frame keeps its full length: a shortened last sample is dropped whole by
// some demuxers, which would cut the end instead of trimming the padding.
export async function muxMp4(mp3, { title, artist, lyrics, createdAt, cover = null }) {
  const { Output, Mp4OutputFormat, BufferTarget, EncodedAudioPacketSource, EncodedPacket } = await mediabunny();
  const output = new Output({ format: new Mp4OutputFormat({ fastStart: 'in-memory' }), target: new BufferTarget() });
  const source = new EncodedAudioPacketSource('mp3');
  output.addAudioTrack(source);
  const date = createdAt ? new Date(createdAt) : null;
  output.setMetadataTags({
    title,
    artist,
    lyrics,
    ...(date && !Number.isNaN(date.getTime()) ? { date, creationTime: date } : {}),
    ...(cover ? { images: [{ data: cover, mimeType: 'image/png', kind: 'coverFront' }] } : {}),
  });
  await output.start();
  const { audio, frames, sampleRate, channels } = mp3;
  const offset = ENCODER_DELAY + DECODER_DELAY;
  for (let index = 0; index < frames.length; index += 1) {
    const frame = frames[index];
    const data = new Uint8Array(audio.buffer, audio.byteOffset + frame.offset, frame.length);
    const packet = new EncodedPacket(data, 'key', (index * frame.samples - offset) / sampleRate, frame.samples / sampleRate);
    await source.add(packet, index === 0 ? { decoderConfig: { codec: 'mp3', numberOfChannels: channels, sampleRate } } : undefined);
  }
  await output.finalize();
  return Buffer.from(output.target.buffer);
}

// Both files for a work's 16-bit PCM samples.
export async function workMedia(pcm, { sampleRate, channels, title, artist, lyrics, createdAt }) {
  const mp3 = await encodeMp3(pcm, { sampleRate, channels });
  const cover = coverPng(pcm, { channels });
  const mp4 = await muxMp4(mp3, { title, artist, lyrics, createdAt, cover });
  return { mp3: mp3.file, mp4, samples: mp3.samples };
}
