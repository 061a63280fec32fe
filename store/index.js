export { AnnotStore, ANNOT_STORE_METHODS, setStore, getStore, normalizeAnnotFile } from './store.js';
export { DesktopStore } from './desktop-store.js';
export { UnavailableStore, BROWSER_STORE_UNAVAILABLE } from './unavailable-store.js';
export { storeKindFromPath, docKindFromPath } from './kind.js';
export { saveFileAs, pickLocalFile, sha256Hex } from './files.js';
export { FsaStore } from './fsa-store.js';
export { buildPermalink, parsePermalink, base64UrlEncode, base64UrlDecode, PERMALINK_BASE } from './permalink.js';
