import { bridge } from './core.js';

// Calls handler({ event, id, payload }) for each event of that name; resolves with the function that stops it.
export async function listen(event, handler) {
  const native = bridge();
  const id = await native.listen(event, handler);
  return () => native.unlisten(event, id);
}
