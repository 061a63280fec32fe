// Computes a SHA-256 digest away from the page's thread: the web view works
// out a digest on the thread that asks for it, and a long document would
// hold the window for as long. The bytes come handed over, not cloned.

self.onmessage = async (event) => {
  const { id, bytes } = event.data ?? {};
  try {
    const digest = await crypto.subtle.digest('SHA-256', bytes);
    self.postMessage({ id, digest }, [digest]);
  } catch (err) {
    self.postMessage({ id, error: String(err?.message ?? err) });
  }
};
