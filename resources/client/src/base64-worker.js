// Encodes export chunks to base64 off the page's main thread, which then only
// posts the texts: the engine's encoder is the slowest step of an export.
self.onmessage = ({ data: { id, bytes } }) => {
  if (typeof bytes.toBase64 === 'function') {
    self.postMessage({ id, text: bytes.toBase64() });
    return;
  }
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  self.postMessage({ id, text: btoa(binary) });
};
