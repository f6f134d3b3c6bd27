// The boot script: recover mirrored state, then mount the application and hold the window's close for the flush.
import { getCurrentWindow } from '../platform/window.js';
import { flushPersistedStores, recoverPersistedStores } from './persist.js';

export async function UiBoot() {
  await recoverPersistedStores();
  // Loaded only now, so that every store reads the recovered browser values when it initialises.
  const [{ mount }, { default: App }] = await Promise.all([import('svelte'), import('../App.svelte')]);
  mount(App, { target: document.getElementById('app') });
  await getCurrentWindow().onCloseRequested(flushPersistedStores);
}
