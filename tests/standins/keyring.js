// A private Secret Service for tests: a session bus of its own and an unlocked gnome-keyring-daemon in a
// temporary home. Programs reach it through `address` (DBUS_SESSION_BUS_ADDRESS).
//
//   const keyring = await startKeyring()   ->  { address, stop }
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

export async function startKeyring() {
  // Kept after stopping: programs that saw this home may still hold paths into it.
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'tavrin-keyring-'));
  const home = path.join(dir, 'home');
  const runtime = path.join(dir, 'run');
  await fs.mkdir(home, { recursive: true });
  await fs.mkdir(runtime, { mode: 0o700 });
  const config = path.join(dir, 'bus.conf');
  await fs.writeFile(
    config,
    `<busconfig><type>session</type><listen>unix:dir=${dir}</listen><auth>EXTERNAL</auth>` +
      '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>' +
      '<allow own="*"/></policy></busconfig>\n',
  );
  const bus = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((resolve, reject) => {
    let text = '';
    bus.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    bus.once('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_RUNTIME_DIR: runtime,
    DBUS_SESSION_BUS_ADDRESS: address,
  };
  delete env.DISPLAY;
  const daemon = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env,
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  daemon.stdin.end('pass');
  await run('gdbus', ['wait', '--session', '--timeout', '20', 'org.freedesktop.secrets'], { env });
  const stopped = (child) => new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
  return {
    address,
    async stop() {
      daemon.kill();
      await stopped(daemon);
      bus.kill();
      await stopped(bus);
    },
  };
}
