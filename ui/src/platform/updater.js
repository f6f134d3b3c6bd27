import { invoke } from './core.js';
import { listen } from './event.js';

let nextChannel = 1;

// An update the native updater offers; `rid` names it on the native side.
export class Update {
  constructor(handle) {
    this.rid = handle.rid;
    this.version = handle.version;
    this.currentVersion = handle.currentVersion;
    this.date = handle.date;
    this.body = handle.body;
  }

  // Downloads, verifies and installs the update; onEvent receives Started, Progress and Finished in order.
  async downloadAndInstall(onEvent = () => {}) {
    const channel = nextChannel++;
    const stop = await listen(`tavrin://channel-${channel}`, (event) => onEvent(event.payload));
    try {
      await invoke('plugin:updater|download_and_install', { rid: this.rid, onEvent: channel });
    } finally {
      await stop();
    }
  }
}

// Resolves with an Update when a newer version is offered, else with null.
export async function check() {
  const handle = await invoke('plugin:updater|check');
  return handle ? new Update(handle) : null;
}
