// The process tree below a pid, read from /proc: the benchmarks measure an application with all its helpers.
import fs from 'node:fs/promises';

export async function processTree(root) {
  const children = new Map();
  for (const entry of await fs.readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await fs.readFile(`/proc/${entry}/stat`, 'utf8').catch(() => null);
    if (!stat) continue;
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(entry));
  }
  const tree = [];
  const visit = (pid) => {
    tree.push(pid);
    for (const child of children.get(pid) ?? []) visit(child);
  };
  visit(root);
  return tree;
}

// Memory of the whole tree from smaps_rollup, in MiB, with a part per process.
export async function treeMemory(root) {
  let rss = 0;
  let pss = 0;
  const parts = [];
  for (const pid of await processTree(root)) {
    const rollup = await fs.readFile(`/proc/${pid}/smaps_rollup`, 'utf8').catch(() => '');
    const kb = (key) => Number(rollup.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
    const name = (await fs.readFile(`/proc/${pid}/comm`, 'utf8').catch(() => '?')).trim();
    rss += kb('Rss');
    pss += kb('Pss');
    parts.push(`${name} ${(kb('Pss') / 1024).toFixed(0)} (anon ${(kb('Pss_Anon') / 1024).toFixed(0)})`);
  }
  return { rssMiB: rss / 1024, pssMiB: pss / 1024, parts: parts.join(', ') };
}
