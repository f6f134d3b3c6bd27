// Benchmark of the updater, run by hand: node bench/updater_bench.js [MiB]   (BUILD_DIR selects the build)
//   Download-and-verify of a signed package (100 MiB by default) from the loopback stand-in update server
//   through the updater's core (bench-updater), against the anchor: `curl` fetching the same file to disk plus
//   the verification by the same libsodium calls in a plain program (bench-minisign-verify). Target: at
//   least 0.8 x the anchor's throughput, with a peak resident size that does not grow with the package.
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { buildDir } from '../tests/e2e/harness.js';
import { makeSigningKey, makeTestPki, releaseComment, startUpdateServer } from '../tests/e2e/update_server.js';

const run = promisify(execFile);
const mib = Number(process.argv[2] ?? 100);
const smallMib = Math.max(1, Math.floor(mib / 10));
const runs = 5;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Random bytes behind a real ELF header: the updater installs only an executable of this platform.
async function makePackage(file, bytes) {
  const handle = await fs.open(file, 'w');
  const header = (await fs.readFile(path.join(buildDir, 'bench-updater'))).subarray(0, 64);
  await handle.write(header);
  for (let written = header.length; written < bytes; written += 1 << 20) await handle.write(crypto.randomBytes(Math.min(1 << 20, bytes - written)));
  await handle.close();
}

async function ours(dir, url, files, label) {
  const executable = path.join(dir, 'installed', label);
  await fs.mkdir(path.dirname(executable), { recursive: true });
  await fs.writeFile(executable, 'old');
  const { stdout } = await run(path.join(buildDir, 'bench-updater'),
    [url, files.signature, files.publicKey, files.caFile, executable], { maxBuffer: 1 << 20 });
  return JSON.parse(stdout);
}

async function anchor(dir, url, files) {
  const target = path.join(dir, 'curl-download');
  const start = process.hrtime.bigint();
  await run('curl', ['-sS', '--fail', '--cacert', files.caFile, '-o', target, url]);
  const fetched = process.hrtime.bigint();
  await run(path.join(buildDir, 'bench-minisign-verify'), [target, files.signature, files.publicKey]);
  const verified = process.hrtime.bigint();
  await fs.rm(target);
  return { fetch: Number(fetched - start) / 1e9, verify: Number(verified - fetched) / 1e9, seconds: Number(verified - start) / 1e9 };
}

const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'tavrin-updater-bench-'));
try {
  const pki = await makeTestPki(path.join(dir, 'pki'));
  const key = makeSigningKey();
  const packages = {};
  for (const size of [mib, smallMib]) {
    const file = path.join(dir, `package-${size}`);
    await makePackage(file, size << 20);
    const signature = path.join(dir, `package-${size}.minisig`);
    const comment = releaseComment('0.0.1', path.basename(file));  // the version bench-updater offers
    await fs.writeFile(signature, key.sign(await fs.readFile(file), { trustedComment: comment }));
    packages[size] = { file, signature };
  }
  const publicKey = path.join(dir, 'key.pub');
  await fs.writeFile(publicKey, Buffer.from(key.publicKeyBase64, 'base64'));
  const routes = Object.fromEntries(Object.entries(packages).map(([size, p]) => [`/package-${size}`, { file: p.file }]));
  const server = await startUpdateServer({ pki, routes });
  const files = (size) => ({ signature: packages[size].signature, publicKey, caFile: pki.caFile });
  const url = (size) => `${server.origin}/package-${size}`;

  await ours(dir, url(mib), files(mib), 'warm-up');
  await anchor(dir, url(mib), files(mib));
  const results = [];
  for (let i = 0; i < runs; i++) {
    // Alternating, so both see the same machine state.
    const a = await anchor(dir, url(mib), files(mib));
    const o = await ours(dir, url(mib), files(mib), `run-${i}`);
    results.push({ anchor: a, ours: o });
  }
  const small = await ours(dir, url(smallMib), files(smallMib), 'small');
  await server.close();

  const oursSeconds = median(results.map((r) => r.ours.seconds));
  const anchorSeconds = median(results.map((r) => r.anchor.seconds));
  const mibps = (seconds) => (mib / seconds).toFixed(0);
  console.log(`package ${mib} MiB, ${runs} runs (medians)`);
  console.log(`anchor: curl to disk ${median(results.map((r) => r.anchor.fetch)).toFixed(3)} s + libsodium verify ` +
    `${median(results.map((r) => r.anchor.verify)).toFixed(3)} s = ${anchorSeconds.toFixed(3)} s (${mibps(anchorSeconds)} MiB/s)`);
  console.log(`updater download-and-verify: ${oursSeconds.toFixed(3)} s (${mibps(oursSeconds)} MiB/s)`);
  console.log(`ratio (updater throughput / anchor throughput): ${(anchorSeconds / oursSeconds).toFixed(2)} (target >= 0.8)`);
  console.log(`per run: ${results.map((r) => (r.anchor.seconds / r.ours.seconds).toFixed(2)).join(' ')}`);
  const rss = median(results.map((r) => r.ours.peak_rss_kib)) / 1024;
  console.log(`peak resident size: ${rss.toFixed(1)} MiB for ${mib} MiB, ${(small.peak_rss_kib / 1024).toFixed(1)} MiB ` +
    `for ${smallMib} MiB (flat when about equal)`);
} finally {
  await fs.rm(dir, { recursive: true, force: true });
}
