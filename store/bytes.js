// Bytes cross the command boundary as JSON arrays of integers, one per byte.

// Turns a host answer (Uint8Array, ArrayBuffer or array of numbers) into a
// Uint8Array.
export function toBytes(value) {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (Array.isArray(value)) return Uint8Array.from(value);
  throw new TypeError('expected bytes');
}

// Turns page bytes into the plain array of integers the host reads. A plain
// loop: Array.from over a large typed array is several times slower in the
// web view.
export function toByteArray(bytes) {
  const b = toBytes(bytes);
  const out = new Array(b.length);
  for (let i = 0; i < b.length; i++) out[i] = b[i];
  return out;
}
