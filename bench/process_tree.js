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

// CPU ticks (1/100 s) used so far by each process of the tree, children that ended included.
export async function treeTicks(root) {
  const ticks = new Map();
  for (const pid of await processTree(root)) {
    const stat = await fs.readFile(`/proc/${pid}/stat`, 'utf8').catch(() => null);
    if (!stat) continue;
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    ticks.set(pid, { name, ticks: Number(fields[11]) + Number(fields[12]) + Number(fields[13]) + Number(fields[14]) });
  }
  return ticks;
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

// The web process of the tree that draws the window: the one that has used the most CPU.
export async function drawingWebProcess(root) {
  const web = [...(await treeTicks(root))].filter(([, { name }]) => name.startsWith('WebKitWebProces'));
  return web.sort((a, b) => b[1].ticks - a[1].ticks)[0][0];
}
