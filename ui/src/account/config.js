import { bridge } from '../platform/core.js';

// The account service's base URL, from the configuration compiled into the application (no trailing slash).
export function accountBaseUrl() {
  return bridge().config.accountUrl;
}
