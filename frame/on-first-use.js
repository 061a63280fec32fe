// A module fetched the first time the user needs it rather than with the
// page. Every caller shares one import; a failed import is forgotten, so the
// next use tries again (the caller reports the failure).

export function onFirstUse(importModule) {
  let loading = null;
  let loaded = null;
  return {
    load() {
      loading ??= Promise.resolve().then(() => importModule()).then((m) => {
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
