// Computes a SHA-256 digest away from the page's thread: the web view works
// out a digest on the thread that asks for it, and a long document would
// hold the window for as long. The bytes come whole, or as pieces to be
// digested one after the other.
import { joinedBytes } from './bytes.js';

self.onmessage = async (event) => {
  const { id, bytes, pieces } = event.data ?? {};
  try {
    const digest = await crypto.subtle.digest('SHA-256', bytes ?? joinedBytes(pieces));
    self.postMessage({ id, digest }, [digest]);
  } catch (err) {
    self.postMessage({ id, error: String(err?.message ?? err) });
  }
};
