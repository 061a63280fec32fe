// pdf.js, its worker and its stylesheet: browser-only, loaded before start-up.
import '../viewer/page-assets.js';
import { startUp } from './startup.js';

startUp().catch((err) => console.error('start-up failed:', err));
