// Small stand-ins shared by the assistant's unit tests.

export function memoryStorage(initial = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => void map.set(k, String(v)),
    removeItem: (k) => void map.delete(k),
  };
}

// A host whose key store is a Map; failing names the commands that fail.
export function fakeHost(stored = {}, failing = []) {
  const keys = new Map(Object.entries(stored));
  const calls = [];
  return {
    keys,
    calls,
    async invoke(command, args) {
      calls.push([command, args]);
      if (failing.includes(command)) throw `${command} refused`;
      if (command === 'get_provider_key') return keys.has(args.provider) ? keys.get(args.provider) : null;
      if (command === 'set_provider_key') {
        if (args.key === '') keys.delete(args.provider);
        else keys.set(args.provider, args.key);
        return null;
      }
      throw `command ${command} not found`;
    },
  };
}
