import { startUp } from './startup.js';

startUp().catch((err) => console.error('start-up failed:', err));
