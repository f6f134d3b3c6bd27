import { check } from '../platform/updater.js';
import { relaunch } from '../platform/process.js';

// `upToDate`: the last check answered that nothing newer is offered. `checkError` and `installError`: failures
// the user is told of in the About tab; a scheduled check never sets `checkError`.
export const updateState = $state({
  available: false,
  version: '',
  downloading: false,
  progress: 0,
  upToDate: false,
  checkError: '',
  installError: '',
});

let pending = null;

// native failure texts can be long (addresses, several endpoints): the line shows their start
const FAILURE_CHARS = 300;

/** Received share of the total in whole percent, halves upwards; 0 while the total is unknown. */
export function progressPercent(received, total) {
  return total > 0 ? Math.min(100, Math.round((received * 100) / total)) : 0;
}

function failureText(failure) {
  const text = String(failure?.message ?? failure ?? '').trim() || 'unknown error';
  return text.length > FAILURE_CHARS ? `${text.slice(0, FAILURE_CHARS)}…` : text;
}

/** Asks the updater for a newer version; `report` says a failure is shown to the user (a check they asked for). */
export async function checkForUpdate({ report = false } = {}) {
  try {
    const update = await check();
    updateState.checkError = '';
    if (!update) {
      updateState.upToDate = !updateState.available;
      return;
    }
    pending = update;
    updateState.available = true;
    updateState.version = update.version;
    updateState.upToDate = false;
  } catch (error) {
    console.warn('[Tavrin] Update check failed:', error);
    updateState.upToDate = false;
    if (report) updateState.checkError = 'Could not check for updates';
  }
}

export async function installUpdate() {
  const update = pending;
  if (!update) return;
  updateState.downloading = true;
  updateState.progress = 0;
  updateState.installError = '';
  let received = 0;
  let total = 0;
  let installed = false;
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
    installed = true;
    await relaunch();
  } catch (error) {
    console.error('[Tavrin] Update install failed:', error);
    updateState.downloading = false;
    updateState.installError = installed
      ? `The update is installed but Tavrin could not restart: ${failureText(error)}`
      : `The update could not be installed: ${failureText(error)}`;
  }
}
