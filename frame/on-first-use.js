// A module fetched the first time the user needs it rather than with the
// page. Every caller shares one import; a failed import is forgotten, so the
// next use tries again (the caller reports the failure).

export function onFirstUse(importModule) {
  let loading = null;
  let loaded = null;
  return {
    load() {
      // The import starts at once; one that throws fails like one that rejects.
      loading ??= new Promise((resolve) => resolve(importModule())).then((m) => {
        loaded = m;
        return m;
      }, (err) => {
        loading = null;
        throw err;
      });
      return loading;
    },
    // The module once its import has finished, else null.
    loaded: () => loaded,
  };
}
