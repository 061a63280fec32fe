// A module loaded the first time it is needed rather than with the page. One
// load at a time: calls during a load share it, the loaded module is kept,
// and a failed load is forgotten so that the next call tries again. The
// caller reports a failure.
export function loadOnFirstUse(importer) {
  let loading = null;
  let loaded = null;
  function load() {
    loading ??= Promise.resolve().then(importer).then((m) => {
      loaded = m;
      return m;
    }, (err) => {
      loading = null;
      throw err;
    });
    return loading;
  }
  // The module when it is in, else null; never starts a load.
  load.loaded = () => loaded;
  return load;
}
