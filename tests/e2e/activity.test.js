import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from './harness.js';

const CLAUDE_SESSION = '4b2c9e1a-7f3d-4c5e-8a9b-0c1d2e3f4a5b';

// A stand-in for the Claude command-line tool: it writes a session log for its directory, prints a recorded
// screen that ends in a confirmation prompt and waits for an answer.
const FAKE_CLAUDE = `#!/bin/sh
dir="$HOME/.claude/projects/$(pwd | tr / -)"
mkdir -p "$dir"
cat > "$dir/${CLAUDE_SESSION}.jsonl" <<'EOF'
{"type":"user","message":{"role":"user","content":"add a notes file"}}
{"type":"assistant","message":{"role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"tool_use","name":"Write"}],"usage":{"input_tokens":120,"output_tokens":45,"cache_read_input_tokens":3000,"cache_creation_input_tokens":200}}}
EOF
printf '\\033[38;5;174m✻\\033[0m Welcome to \\033[1mClaude Code\\033[0m!\\r\\n\\r\\n  cwd: %s\\r\\n\\r\\n' "$(pwd)"
printf '\\033[1mCreate file\\033[0m notes.md\\r\\n Do you want to create \\033[1mnotes.md\\033[0m?\\r\\n'
printf ' \\033[36m❯ 1. Yes\\033[0m\\r\\n   2. No\\r\\n\\r\\n \\033[2mEsc to cancel\\033[0m\\r\\n'
read -r answer
`;


/** A temporary home with the fake `claude` on the login shell's PATH and a stored Claude session in it. */
async function prepareHome() {
  const home = await fs.mkdtemp(path.join(os.tmpdir(), 'tavrin-activity-'));
  await fs.mkdir(path.join(home, 'bin'));
  await fs.writeFile(path.join(home, 'bin/claude'), FAKE_CLAUDE, { mode: 0o755 });
  // the system profile of a login shell sets PATH afresh; the user's own start file comes after it
  await fs.writeFile(path.join(home, '.bash_profile'), 'PATH="$HOME/bin:$PATH"\n');
  const session = {
    id: 1, name: 'claude', type: 'agent', agentType: 'claude', status: 'idle', spaceId: 'default', pinned: false,
    order: 1, createdAt: 1, lastActivity: 1, command: 'claude', cwd: home,
  };
  const stores = path.join(home, '.local/share/com.tavrin.app/stores');
  await fs.mkdir(stores, { recursive: true });
  await fs.writeFile(path.join(stores, 'tavrin_sessions.json'), JSON.stringify([session]));
  return home;
}

describe('agent activity', () => {
  it('finds a Claude session\'s log, copies its usage and sees its waiting prompt', async () => {
    const home = await prepareHome();
    const app = await startApp({ home, env: { SHELL: '/bin/bash' } });
    try {
      const stored = () =>
        app.run(() => JSON.parse(localStorage.getItem('tavrin_sessions') ?? '[]').find((s) => s.id === 1) ?? null);
      // discovery finds the log 3 s after connecting; the first usage round follows 3 s later
      const record = await waitFor('the usage in the stored session', async () => {
        const s = await stored();
        return s?.tokensIn !== undefined && s;
      });
      assert.deepEqual(
        {
          claudeSessionId: record.claudeSessionId, tokensIn: record.tokensIn, tokensOut: record.tokensOut,
          cacheReadTokens: record.cacheReadTokens, cacheWriteTokens: record.cacheWriteTokens, turns: record.turns,
          model: record.model, hasOutput: record.hasOutput,
        },
        {
          claudeSessionId: CLAUDE_SESSION, tokensIn: 120, tokensOut: 45, cacheReadTokens: 3000, cacheWriteTokens: 200,
          turns: 1, model: 'claude-sonnet-4-5', hasOutput: true,
        },
      );
      // The write carries the status of that moment: the prompt, printed before the log was found, set it.
      assert.equal(record.status, 'waiting');
      const native = path.join(home, '.local/share/com.tavrin.app/stores/tavrin_sessions.json');
      const mirrored = await waitFor('the mirrored record', async () => {
        const list = JSON.parse(await fs.readFile(native, 'utf8'));
        return list[0].tokensIn === 120 && list[0];
      });
      assert.equal(mirrored.claudeSessionId, CLAUDE_SESSION);
    } finally {
      await app.quit();
    }
  });
});
