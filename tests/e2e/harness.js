// End-to-end harness: starts the application under WebKitWebDriver (one driver process per application, so
// each gets its own environment) and drives its page. Needs DISPLAY (the test script starts Xvfb).
//
//   const app = await startApp({ binary, home, xdgDataHome, env })
//       binary: file name in the build directory, or an absolute path: a program of the test variant (built with
//               TAVRIN_TEST_VARIANT=ON, see src/shell/test_variant.cmake), the only one that accepts the driver's
//               --automation: "tavrin-test" by default, "tavrin-bench" adds bench commands; its configuration
//               points every remote endpoint at loopback, and env TAVRIN_TEST_CONFIG names a JSON file merged
//               over it, so a test can point it at loopback stand-ins on ports it picked
//       home / xdgDataHome: default to a fresh temporary home and <home>/.local/share; env: extra variables
//   app.home, app.xdgDataHome, app.pid, app.driver (selenium WebDriver)
//   await app.invoke(cmd, args)        -> { ok: value } or { err: text }; a Uint8Array/Buffer args is a bytes body
//   await app.run(fn, ...args)         -> executeScript of fn in the page (sync)
//   await app.collect(event)           -> starts collecting the event's payloads in the page
//   await app.collected(event)         -> the payloads collected so far
//   await app.waitForEvents(event, n)  -> the payloads once at least n arrived
//   await app.screenshot(path)         -> writes a PNG of the page once its current state is drawn
//   await app.windowId()               -> the X window's id (xdotool's own search fails when any window of the
//                                         display vanishes meanwhile)
//   await app.windowInfo()             -> { title, width, height } of the X window
//   await app.requestClose()           -> sends the window a real WM_DELETE_WINDOW
//   await app.waitForExit(ms)          -> the process's exit status
//   await app.quit()                   -> ends the session and the driver; safe to call more than once
//   waitFor(what, check, ms) -> check()'s first truthy value, polled every 50 ms
//   chord(app, ...keys) presses the keys together; typeText(app, text) types into the focused element
//   buildDir; startXvfb() -> { stop } sets DISPLAY to a fresh Xvfb (for programs run outside scripts/test.sh)
import { spawn, execFile } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const require = createRequire(path.join(root, 'ui/package.json'));
const { Builder } = require('selenium-webdriver');
const run = promisify(execFile);

export const buildDir = path.resolve(root, process.env.BUILD_DIR ?? 'build');
const driverBinary = '/usr/bin/WebKitWebDriver';

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function waitFor(what, check, timeoutMs = 40000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

async function driverReady(port) {
  try {
    const response = await fetch(`http://127.0.0.1:${port}/status`);
    return response.ok;
  } catch {
    return false;
  }
}

// Starts Xvfb on a free display and points DISPLAY at it.
export async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let written = '';
  xvfb.stdio[3].on('data', (chunk) => (written += chunk));
  const display = await waitFor('Xvfb', () => written.includes('\n') && written.trim(), 10000);
  process.env.DISPLAY = `:${display}`;
  return { stop: () => xvfb.kill() };
}

export async function startApp({ binary = 'tavrin-test', home, xdgDataHome, env = {} } = {}) {
  if (!process.env.DISPLAY) throw new Error('DISPLAY is not set');
  const state = await fs.mkdtemp(path.join(os.tmpdir(), 'tavrin-e2e-'));
  home ??= path.join(state, 'home');
  xdgDataHome ??= path.join(home, '.local/share');
  await fs.mkdir(home, { recursive: true });
  const port = await freePort();
  const log = await fs.open(path.join(state, 'driver.log'), 'w');
  const driverProcess = spawn(driverBinary, [`--port=${port}`], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: xdgDataHome,
      ...env,
      TAVRIN_E2E_APP: path.resolve(buildDir, binary),
      TAVRIN_E2E_STATE: state,
    },
    stdio: ['ignore', log.fd, log.fd],
  });
  const exited = new Promise((resolve) => driverProcess.once('exit', resolve));
  let driver;
  const quit = async () => {
    if (driver) await driver.quit().catch(() => {});
    driver = undefined;
    driverProcess.kill();
    await exited;
    await log.close().catch(() => {});
  };
  try {
    await waitFor('WebKitWebDriver', () => driverReady(port));
    // The driver waits for a crashed application forever: watch its exit status meanwhile.
    const session = new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: 'Tavrin',
        'webkitgtk:browserOptions': { binary: path.join(here, 'launch-app.sh'), args: ['--automation'] },
      })
      .build();
    const statusFile = path.join(state, 'status');
    let started = false;
    const ended = (async () => {
      while (!started) {
        const status = await fs.readFile(statusFile, 'utf8').catch(() => null);
        if (status !== null) throw new Error(`the application exited with status ${status.trim()} before its session started`);
        await sleep(100);
      }
    })();
    ended.catch(() => {});
    try {
      driver = await Promise.race([session, ended]);
    } finally {
      started = true;
    }
    await driver.manage().setTimeouts({ script: 60000 });
    await waitFor('the page', () => driver.executeScript('return document.readyState === "complete" && !!window.__TAVRIN__'));
  } catch (error) {
    await quit();
    const driverLog = await fs.readFile(path.join(state, 'driver.log'), 'utf8').catch(() => '');
    throw new Error(`${error.message}\n${driverLog}`);
  }
  const pid = Number(await fs.readFile(path.join(state, 'pid'), 'utf8'));

  return {
    home,
    xdgDataHome,
    pid,
    driver,
    invoke(cmd, args) {
      const bytes = args instanceof Uint8Array ? Array.from(args) : null;
      return driver.executeAsyncScript(
        `const [cmd, args, bytes, done] = arguments;
         window.__TAVRIN__.invoke(cmd, bytes ? new Uint8Array(bytes) : args)
           .then((ok) => done({ ok }), (err) => done({ err }));`,
        cmd, bytes ? null : args, bytes);
    },
    run(fn, ...args) {
      return driver.executeScript(fn, ...args);
    },
    collect(event) {
      return driver.executeAsyncScript(
        `const [event, done] = arguments;
         const store = (window.__e2eEvents ??= {});
         store[event] = [];
         window.__TAVRIN__.listen(event, (e) => store[event].push(e.payload)).then(() => done(true), done);`,
        event);
    },
    collected(event) {
      return driver.executeScript('return (window.__e2eEvents ?? {})[arguments[0]] ?? []', event);
    },
    async waitForEvents(event, count, timeoutMs = 40000) {
      return waitFor(`${count} ${event} events`, async () => {
        const seen = await driver.executeScript('return ((window.__e2eEvents ?? {})[arguments[0]] ?? []).length', event);
        return seen >= count && this.collected(event);
      }, timeoutMs);
    },
    async screenshot(file) {
      // the screenshot shows the last frame drawn: let the current state reach the screen first
      await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
      await fs.mkdir(path.dirname(file), { recursive: true });
      await fs.writeFile(file, Buffer.from(await driver.takeScreenshot(), 'base64'));
    },
    async windowId() {
      return (await run(path.join(buildDir, 'tavrin-process-windows'), ['find', String(pid)])).stdout.trim();
    },
    async windowInfo() {
      const id = await this.windowId();
      const title = (await run('xdotool', ['getwindowname', id])).stdout.trim();
      const geometry = (await run('xdotool', ['getwindowgeometry', '--shell', id])).stdout;
      const number = (key) => Number(geometry.match(new RegExp(`${key}=(\\d+)`))[1]);
      return { title, width: number('WIDTH'), height: number('HEIGHT') };
    },
    async requestClose() {
      await run(path.join(buildDir, 'tavrin-process-windows'), ['close', String(pid)]);
    },
    async waitForExit(timeoutMs = 40000) {
      const text = await waitFor('the application to exit', () =>
        fs.readFile(path.join(state, 'status'), 'utf8').catch(() => null), timeoutMs);
      return Number(text);
    },
    quit,
  };
}

export function chord(app, ...keys) {
  const actions = app.driver.actions();
  for (const key of keys) actions.keyDown(key);
  for (const key of [...keys].reverse()) actions.keyUp(key);
  return actions.perform();
}

export const typeText = (app, text) => app.driver.actions().sendKeys(text).perform();
