#!/usr/bin/env node
// A stand-in for the Claude command-line tool. It keeps a session log of its directory as the tool does
// (~/.claude/projects/<directory with "/" as "-">/<session id>.jsonl), reads a prompt in raw mode up to the end
// of a line (a carriage return, or the end of a task that ends in END-OF-TASK when the prompt came before raw mode
// was on), works for FAKE_CLAUDE_WORK_MS while redrawing a spinner, then answers. A prompt that asks it to
// FAIL makes it print an error and exit with status 1. Every start, prompt and answer is recorded, with its time,
// as a JSON line in $HOME/fake-claude.log.
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const WORK_MS = Number(process.env.FAKE_CLAUDE_WORK_MS ?? 16000);
const args = process.argv.slice(2);
const resumed = args[0] === '--resume' ? args[1] : null;
const id = resumed ?? crypto.randomUUID();
const projectDir = path.join(process.env.HOME, '.claude/projects', process.cwd().replaceAll('/', '-'));
const sessionLog = path.join(projectDir, `${id}.jsonl`);

function record(event, fields = {}) {
  const line = JSON.stringify({ event, t: Date.now(), id, cwd: process.cwd(), args, ...fields });
  fs.appendFileSync(path.join(process.env.HOME, 'fake-claude.log'), line + '\n');
}

const logLine = (value) => fs.appendFileSync(sessionLog, JSON.stringify(value) + '\n');
const message = (role, content, extra = {}) => ({ type: role, sessionId: id, message: { role, content, ...extra } });

// raw before anything shows that it has started, so a line typed after that ends in a carriage return
process.stdin.setRawMode(true);
fs.mkdirSync(projectDir, { recursive: true });
logLine({ type: 'summary', summary: 'session start', sessionId: id });
record('start');
process.stdout.write('\x1b[38;5;174m✻\x1b[0m Welcome to \x1b[1mClaude Code\x1b[0m\r\n\r\n> ');

let typed = '';
let working = false;
process.stdin.on('data', (chunk) => {
  if (working) return;
  typed += chunk.toString('utf8');
  if (!/\r$|END-OF-TASK\n$/.test(typed)) return;
  const prompt = typed.slice(0, -1);
  typed = '';
  const stage = /^## Pipeline Stage (\d+)\//.exec(prompt)?.[1];
  record('prompt', { prompt, stage: stage ? Number(stage) : null });
  if (/FAIL/.test(prompt)) {
    process.stdout.write('\r\n\x1b[31mError: the agent crashed\x1b[0m\r\n');
    record('exit', { status: 1 });
    process.exit(1);
  }
  logLine(message('user', prompt));
  logLine(message('assistant', [{ type: 'tool_use', name: 'Write' }]));
  work(prompt, stage);
});

const FRAMES = '⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏';
function work(prompt, stage) {
  working = true;
  const started = Date.now();
  let frame = 0;
  const spinner = setInterval(() => {
    const seconds = Math.floor((Date.now() - started) / 1000);
    process.stdout.write(`\r\x1b[2K\x1b[38;5;174m${FRAMES[frame++ % FRAMES.length]}\x1b[0m Working… (${seconds}s · esc to interrupt)`);
    if (Date.now() - started < WORK_MS) return;
    clearInterval(spinner);
    const answer = stage ? `Stage ${stage} done.` : 'Done.';
    logLine(message('assistant', [{ type: 'text', text: answer }], {
      model: 'claude-fake', usage: { input_tokens: 10, output_tokens: 5 },
    }));
    record('answer', { stage: stage ? Number(stage) : null });
    process.stdout.write(`\r\x1b[2K${answer}\r\n\r\n> `);
    working = false;
  }, 100);
}
