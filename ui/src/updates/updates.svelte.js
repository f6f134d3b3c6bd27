import { check } from '../platform/updater.js';
import { relaunch } from '../platform/process.js';

export const updateState = $state({ available: false, version: '', downloading: false, progress: 0 });

let pending = null;

/** Received share of the total in whole percent, halves upwards; 0 while the total is unknown. */
export function progressPercent(received, total) {
  return total > 0 ? Math.min(100, Math.round((received * 100) / total)) : 0;
}

export async function checkForUpdate() {
  try {
    const update = await check();
    if (!update) return;
    pending = update;
    updateState.available = true;
    updateState.version = update.version;
  } catch (error) {
    console.warn('[Tavrin] Update check failed:', error);
  }
}

export async function installUpdate() {
  const update = pending;
  if (!update) return;
  updateState.downloading = true;
  updateState.progress = 0;
  let received = 0;
  let total = 0;
  try {
    await update.downloadAndInstall((message) => {
      if (message.event === 'Started') {
        total = message.data?.contentLength ?? 0;
      } else if (message.event === 'Progress') {
        received += message.data.chunkLength;
        updateState.progress = progressPercent(received, total);
      } else if (message.event === 'Finished') {
        updateState.progress = 100;
      }
    });
    await relaunch();
  } catch (error) {
    console.error('[Tavrin] Update install failed:', error);
    updateState.downloading = false;
  }
}
