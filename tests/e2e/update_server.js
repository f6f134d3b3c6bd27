// A stand-in update server for tests: HTTPS on loopback with a certificate authority made at test time by
// openssl, plus a minisign-format signing key made with Node's crypto (Ed25519, BLAKE2b-512).
//
//   const pki = await makeTestPki(dir)          -> { caFile, keyFile, certFile }
//   const key = makeSigningKey()                -> { publicKeyBase64, sign(bytes, { legacy, trustedComment }) }
//   releaseComment(version, file)               -> the trusted comment a release signs with
//   const server = await startUpdateServer({ pki, routes })
//       routes: { '/path': route }, route one of
//         { body }                      a text or Buffer
//         { file }                      a file streamed from disk
//         { redirect }                  a 302 to that address
//         { status }                    an empty answer with that status
//       with the switches
//         noLength: true                no Content-Length (chunked)
//         failAfter: n                  the connection is cut after n bytes of the body
//         slowMs: ms                    a pause before every 64 KiB of the body
//         dripMs: ms                    the body one byte at a time, a pause before each
//         stall: true                   headers, then nothing
//       server.origin ("https://127.0.0.1:<port>"), server.route(path, route), server.requests (paths seen),
//       await server.close()
//
// As a program (for the native tests): `node update_server.js <dir>` writes <dir>/ca.pem, serves the routes of
// <dir>/routes.json (read again for every request; "@ORIGIN@" in bodies and redirects becomes the origin,
// files are relative to <dir>) and prints {"port": N} on a line once listening.
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);

export async function makeTestPki(dir) {
  await fsp.mkdir(dir, { recursive: true });
  const file = (name) => path.join(dir, name);
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  await run('openssl', ['req', '-x509', ...ec, '-keyout', file('ca.key'), '-out', file('ca.pem'), '-days', '2',
    '-subj', '/CN=Tavrin test authority', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign']);
  await run('openssl', ['req', ...ec, '-keyout', file('server.key'), '-out', file('server.csr'),
    '-subj', '/CN=127.0.0.1']);
  await fsp.writeFile(file('server.ext'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n');
  await run('openssl', ['x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'),
    '-CAcreateserial', '-days', '2', '-extfile', file('server.ext'), '-out', file('server.pem')]);
  return { caFile: file('ca.pem'), keyFile: file('server.key'), certFile: file('server.pem') };
}

// Minisign's own trusted comment with the offered version added, as the release step writes it.
export function releaseComment(version, file, timestamp = 1765800000) {
  return `timestamp:${timestamp}\tfile:${file}\tversion:${version}`;
}

// A minisign key pair: the public key file in Base64 (as the configuration holds it) and a signer
// producing signature file texts.
export function makeSigningKey() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const keyId = crypto.randomBytes(8);
  const idText = Buffer.from(keyId).reverse().toString('hex').toUpperCase();
  const keyFile = `untrusted comment: minisign public key ${idText}\n` +
    `${Buffer.concat([Buffer.from('Ed'), keyId, raw]).toString('base64')}\n`;
  return {
    keyId,
    publicKeyBase64: Buffer.from(keyFile).toString('base64'),
    sign(bytes, { legacy = false, trustedComment = 'timestamp:1765800000\tfile:tavrin' } = {}) {
      const signed = legacy ? bytes : crypto.createHash('blake2b512').update(bytes).digest();
      const signature = crypto.sign(null, signed, privateKey);
      const global = crypto.sign(null, Buffer.concat([signature, Buffer.from(trustedComment)]), privateKey);
      return 'untrusted comment: signature from minisign secret key\n' +
        `${Buffer.concat([Buffer.from(legacy ? 'Ed' : 'ED'), keyId, signature]).toString('base64')}\n` +
        `trusted comment: ${trustedComment}\n${global.toString('base64')}\n`;
    },
  };
}

// A signature file text in the form the manifest carries.
export function manifestSignature(signatureText) {
  return Buffer.from(signatureText).toString('base64');
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function sendBody(response, route, source) {
  const chunkSize = 64 * 1024;
  let sent = 0;
  for await (const piece of source) {
    for (let at = 0; at < piece.length; at += chunkSize) {
      let chunk = piece.subarray(at, at + chunkSize);
      if (route.failAfter !== undefined && sent + chunk.length > route.failAfter) {
        chunk = chunk.subarray(0, route.failAfter - sent);
        await new Promise((resolve) => response.write(chunk, resolve));
        response.socket?.destroy();
        return;
      }
      if (route.slowMs) await sleep(route.slowMs);
      if (!response.write(chunk)) await new Promise((resolve) => response.once('drain', resolve));
      sent += chunk.length;
    }
  }
  response.end();
}

async function answer(route, response) {
  if (!route) {
    response.writeHead(404).end();
    return;
  }
  if (route.redirect) {
    response.writeHead(302, { Location: route.redirect }).end();
    return;
  }
  if (route.status) {
    response.writeHead(route.status).end();
    return;
  }
  const length = route.file ? (await fsp.stat(route.file)).size : Buffer.byteLength(route.body);
  const headers = { 'Content-Type': 'application/octet-stream' };
  if (!route.noLength) headers['Content-Length'] = length;
  response.writeHead(200, headers);
  response.flushHeaders();
  if (route.stall) return;  // the client gives up, or the server closes
  if (route.dripMs) {
    for (const byte of Buffer.from(route.body)) {
      await sleep(route.dripMs);
      if (response.destroyed) return;
      response.write(Buffer.of(byte));
    }
    response.end();
    return;
  }
  const source = route.file ? fs.createReadStream(route.file, { highWaterMark: 1 << 20 }) : [Buffer.from(route.body)];
  await sendBody(response, route, source);
}

export async function startUpdateServer({ pki, routes = {}, lookup } = {}) {
  const table = new Map(Object.entries(routes));
  const requests = [];
  const sockets = new Set();
  const server = https.createServer({ key: await fsp.readFile(pki.keyFile), cert: await fsp.readFile(pki.certFile) },
    async (request, response) => {
      const url = new URL(request.url, 'https://127.0.0.1');
      requests.push(url.pathname);
      try {
        await answer(lookup ? await lookup(url.pathname) : table.get(url.pathname), response);
      } catch (error) {
        response.destroy(error);
      }
    });
  server.on('secureConnection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `https://127.0.0.1:${server.address().port}`,
    port: server.address().port,
    requests,
    route(pathname, route) {
      table.set(pathname, route);
    },
    close() {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

async function main(dir) {
  const pki = await makeTestPki(dir);
  let origin = '';
  const expand = (text) => text.replaceAll('@ORIGIN@', origin);
  const server = await startUpdateServer({
    pki,
    async lookup(pathname) {
      const routes = JSON.parse(await fsp.readFile(path.join(dir, 'routes.json'), 'utf8'));
      const route = routes[pathname];
      if (!route) return undefined;
      return {
        ...route,
        ...(route.body !== undefined && { body: expand(route.body) }),
        ...(route.redirect && { redirect: expand(route.redirect) }),
        ...(route.file && { file: path.resolve(dir, route.file) }),
      };
    },
  });
  origin = server.origin;
  process.stdout.write(`${JSON.stringify({ port: server.port })}\n`);
  process.stdin.resume();
  process.stdin.on('end', () => server.close().then(() => process.exit(0)));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) await main(process.argv[2]);
