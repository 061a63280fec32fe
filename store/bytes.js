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

// Turns page bytes into the plain array of integers the host reads.
export function toByteArray(bytes) {
  return Array.from(toBytes(bytes));
}
