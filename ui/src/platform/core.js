// The page's end of the command bridge. The native shell installs the bridge object at document start.

export function bridge() {
  const installed = globalThis.__TAVRIN__;
  if (!installed) throw new Error('[Tavrin] the native bridge is not available');
  return installed;
}

// Calls a native command; resolves with its JSON result or rejects with its error text.
// A Uint8Array or ArrayBuffer argument is sent as a raw-bytes body instead of an argument object.
export function invoke(cmd, args = {}) {
  return bridge().invoke(cmd, args);
}
