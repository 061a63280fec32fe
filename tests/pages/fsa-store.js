// Test page: the browser store over a folder of the origin-private file
// system, handed to it as the picked folder, with the real IndexedDB.
import { FsaStore } from '../../store/fsa-store.js';

async function folder(name) {
  const opfs = await navigator.storage.getDirectory();
  return opfs.getDirectoryHandle(name, { create: true });
}

// A store whose picker answers the named private folder.
window.storeOver = async (name) => {
  const dir = await folder(name);
  const store = new FsaStore({ showDirectoryPicker: async () => dir });
  await store.pickRoot();
  return store;
};
window.freshStore = () => new FsaStore();
window.pageReady = true;
