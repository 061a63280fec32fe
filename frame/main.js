import { isDesktop } from '../host/shell/shell.js';

document.body.dataset.runtime = isDesktop() ? 'desktop' : 'web';
