// A folder made read-only for a test: with a read-only bind mount when the
// tests run as root (who may write anywhere), else by its permissions.
import assert from 'node:assert/strict';
import { chmodSync } from 'node:fs';
import { spawnSync } from 'node:child_process';

export function readOnlyFolder(path) {
  const asRoot = process.getuid?.() === 0;
  let mounted = false;
  const run = (...args) => spawnSync(args[0], args.slice(1), { encoding: 'utf8' }).status === 0;
  return {
    usable() {
      if (!asRoot) return true;
      mounted = run('mount', '--bind', path, path);
      return mounted;
    },
    readOnly() {
      if (asRoot) assert.ok(run('mount', '-o', 'remount,bind,ro', path, path), 'remount read-only');
      else chmodSync(path, 0o555);
    },
    writable() {
      if (asRoot) {
        if (mounted) run('mount', '-o', 'remount,bind,rw', path, path);
      } else {
        chmodSync(path, 0o755);
      }
    },
    release() {
      this.writable();
      if (mounted) run('umount', path);
      mounted = false;
    },
  };
}
