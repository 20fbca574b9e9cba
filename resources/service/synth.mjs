// The tone renderer: synthesises a composition with the voices of a tone
// model. Every sample is a pure function of its frame index, so a render that
// was stopped can continue at any frame and yield the same bytes.
const TWO_PI = Math.PI * 2;

export class ToneRenderer {
  constructor(model, composition) {
    checkModel(model);
    checkComposition(composition, model);
    this.model = model;
    this.composition = composition;
    this.sampleRate = composition.sample_rate;
    const secondsPerBeat = 60 / composition.tempo;
    let end = 0;
    this.notes = composition.notes.map(([beat, beats, midi, voiceName, velocity]) => {
      const voice = model.voices[voiceName];
      const start = beat * secondsPerBeat;
      const length = beats * secondsPerBeat;
      const stop = start + length + voice.release;
      end = Math.max(end, stop);
      return { start, length, stop, frequency: 440 * 2 ** ((midi - 69) / 12), voice, velocity };
    });
    this.frames = Math.ceil((end + (composition.tail_seconds || 0)) * this.sampleRate);
  }

  get durationSeconds() {
    return this.frames / this.sampleRate;
  }

  // 16-bit little-endian mono samples for frames [first, first + count).
  render(first, count) {
    const mix = new Float64Array(count);
    const rate = this.sampleRate;
    for (const note of this.notes) {
      const from = Math.max(first, Math.ceil(note.start * rate));
      const to = Math.min(first + count, Math.ceil(note.stop * rate));
      for (let frame = from; frame < to; frame += 1) {
        const t = frame / rate;
        if (t < note.start || t >= note.stop) continue;
        mix[frame - first] += voiceSample(note, t - note.start);
      }
    }
    const out = Buffer.alloc(count * 2);
    for (let i = 0; i < count; i += 1) out.writeInt16LE(Math.round(Math.tanh(mix[i]) * 32767), i * 2);
    return out;
  }
}

function voiceSample(note, age) {
  const { voice } = note;
  const level = envelope(voice, age, note.length);
  if (level <= 0) return 0;
  let phase = TWO_PI * note.frequency * age;
  if (voice.vibrato) {
    const { rate, depth } = voice.vibrato;
    phase += ((note.frequency * depth) / rate) * (1 - Math.cos(TWO_PI * rate * age));
  }
  // Higher harmonics by the recurrence sin(nx) = 2 cos(x) sin((n-1)x) - sin((n-2)x),
  // which needs one sine and one cosine per note and sample.
  const { harmonics } = voice;
  const s1 = Math.sin(phase);
  const twoCos = 2 * Math.cos(phase);
  let previous = 0;
  let current = s1;
  let sample = harmonics[0] * s1;
  for (let h = 1; h < harmonics.length; h += 1) {
    const next = twoCos * current - previous;
    previous = current;
    current = next;
    sample += harmonics[h] * current;
  }
  return sample * level * voice.gain * note.velocity;
}

function heldLevel(voice, age) {
  if (age < voice.attack) return age / voice.attack;
  const decayed = age - voice.attack;
  if (decayed < voice.decay) return 1 - (1 - voice.sustain) * (decayed / voice.decay);
  return voice.sustain;
}

function envelope(voice, age, length) {
  if (age < length) return heldLevel(voice, age);
  const released = age - length;
  if (released >= voice.release) return 0;
  return heldLevel(voice, length) * (1 - released / voice.release);
}

function finite(value, min, max) {
  return typeof value === 'number' && Number.isFinite(value) && value >= min && value <= max;
}

export function checkModel(model) {
  if (!model || model.schema !== 'music.tone-model/v1' || typeof model.voices !== 'object' || !model.voices) throw new Error('tone model is malformed');
  for (const [name, voice] of Object.entries(model.voices)) {
    const ok = Array.isArray(voice.harmonics) && voice.harmonics.length >= 1 && voice.harmonics.length <= 16
      && voice.harmonics.every((h) => finite(h, 0, 1))
      && finite(voice.attack, 0.001, 5) && finite(voice.decay, 0.001, 5) && finite(voice.sustain, 0, 1)
      && finite(voice.release, 0.001, 5) && finite(voice.gain, 0, 1)
      && (voice.vibrato === undefined || (finite(voice.vibrato.rate, 0.1, 20) && finite(voice.vibrato.depth, 0, 0.05)));
    if (!ok) throw new Error(`tone model voice ${name} is malformed`);
  }
}

export function checkComposition(composition, model) {
  const ok = composition && composition.schema === 'music.composition/v1' && finite(composition.tempo, 20, 300)
    && [22050, 44100, 48000].includes(composition.sample_rate) && Array.isArray(composition.notes)
    && composition.notes.length > 0 && composition.notes.length <= 4096;
  if (!ok) throw new Error('composition is malformed');
  for (const note of composition.notes) {
    const [beat, beats, midi, voice, velocity] = Array.isArray(note) ? note : [];
    if (!(finite(beat, 0, 1024) && finite(beats, 0.01, 64) && finite(midi, 0, 127) && typeof voice === 'string'
      && Object.hasOwn(model.voices, voice) && finite(velocity, 0, 1))) {
      throw new Error('composition holds a malformed note');
    }
  }
}

// The lyric lines that fall inside the work: a line timed at or after its
// end would never be shown while it plays.
function timedLines(composition, durationSeconds) {
  return (composition.lyrics ?? []).filter(([seconds]) => durationSeconds === undefined || seconds < durationSeconds);
}

function stamp(seconds) {
  const minutes = Math.floor(seconds / 60);
  const rest = seconds - minutes * 60;
  return `${String(minutes).padStart(2, '0')}:${rest.toFixed(2).padStart(5, '0')}`;
}

// Synchronised lyrics in LRC form: one "[mm:ss.xx]" line per lyric line,
// timed against the work's audio, which starts at its first sample.
export function lyricsLrc(composition, locale = 'zh-CN', { durationSeconds } = {}) {
  const title = composition.title?.[locale] ?? composition.title?.['zh-CN'] ?? composition.id;
  const lines = [`[ti:${title}]`, `[ar:${composition.artist ?? 'Lirano Music'}]`];
  if (durationSeconds !== undefined) lines.push(`[length:${stamp(durationSeconds)}]`);
  for (const [seconds, text] of timedLines(composition, durationSeconds)) lines.push(`[${stamp(seconds)}]${text}`);
  return lines.join('\n') + '\n';
}

// The same lines without times, for a media file's lyrics tag.
export function lyricsText(composition, { durationSeconds } = {}) {
  return timedLines(composition, durationSeconds).map(([, text]) => text).join('\n');
}
