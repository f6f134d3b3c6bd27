import { invoke } from './core.js';

// Starts the application afresh; the current page goes away.
export function relaunch() {
  return invoke('plugin:process|restart');
}
