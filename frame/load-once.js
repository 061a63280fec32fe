// A module fetched the first time it is needed. `load()` starts the fetch once
// and hands every caller the same promise; a failed fetch is reported under
// `what` and forgotten, so the next use tries again. `loaded()` answers at
// once: the module when it has arrived, otherwise null.
export function loadOnce(what, fetchModule) {
  let module = null;
  let loading = null;
  function load() {
    loading ??= Promise.resolve()
      .then(fetchModule)
      .then((m) => {
        module = m;
        return m;
      })
      .catch((err) => {
        loading = null;
        console.error(`${what}: could not load:`, err);
        throw err;
      });
    return loading;
  }
  return { load, loaded: () => module };
}
