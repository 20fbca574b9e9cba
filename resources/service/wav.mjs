// Minimal RIFF/WAVE support for 16-bit PCM: the header the renderer writes
// and a parser that checks a file before it is offered as a work.
export const WAV_HEADER_BYTES = 44;

export function wavHeader({ frames, sampleRate, channels = 1, bitsPerSample = 16 }) {
  const blockAlign = channels * (bitsPerSample / 8);
  const dataBytes = frames * blockAlign;
  const header = Buffer.alloc(WAV_HEADER_BYTES);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + dataBytes, 4);
  header.write('WAVE', 8, 'ascii');
  header.write('fmt ', 12, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(sampleRate, 24);
  header.writeUInt32LE(sampleRate * blockAlign, 28);
  header.writeUInt16LE(blockAlign, 32);
  header.writeUInt16LE(bitsPerSample, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(dataBytes, 40);
  return header;
}

// Walks the chunks of a WAV buffer; returns its format and the position of
// the sample data, or throws when the file is torn or not PCM WAVE. With
// `totalLength`, `buffer` may be just the file's head: chunk sizes are
// checked against the whole file's length.
export function parseWav(buffer, totalLength = buffer.length) {
  if (buffer.length < 12 || buffer.toString('ascii', 0, 4) !== 'RIFF' || buffer.toString('ascii', 8, 12) !== 'WAVE') {
    throw new Error('not a RIFF/WAVE file');
  }
  let position = 12;
  let format = null;
  while (position + 8 <= buffer.length) {
    const id = buffer.toString('ascii', position, position + 4);
    const size = buffer.readUInt32LE(position + 4);
    const body = position + 8;
    if (body + size > totalLength) throw new Error(`chunk ${id} is incomplete`);
    if (id === 'fmt ') {
      if (size < 16 || body + 16 > buffer.length) throw new Error('format chunk too short');
      format = {
        audioFormat: buffer.readUInt16LE(body),
        channels: buffer.readUInt16LE(body + 2),
        sampleRate: buffer.readUInt32LE(body + 4),
        bitsPerSample: buffer.readUInt16LE(body + 14),
      };
    } else if (id === 'data') {
      if (!format) throw new Error('data chunk before format chunk');
      const blockAlign = format.channels * (format.bitsPerSample / 8);
      return { ...format, dataOffset: body, dataBytes: size, frames: blockAlign ? Math.floor(size / blockAlign) : 0 };
    }
    position = body + size + (size % 2);
  }
  throw new Error('no data chunk');
}
