// A terminal pane under a flood of output: the view follows to the last line, also after the scrollback was
// cleared and filled again.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor, typeText } from './harness.js';

// The first pane's rows and how many lines its view stands above the end of the scrollback.
function view(app) {
  return app.run(() => {
    const rows = document.querySelector('.space-view.shown [data-pane-id] .xterm-rows');
    if (!rows?.firstElementChild) return { text: '', above: 0 };
    const leaf = rows.closest('[data-pane-id]');
    const viewport = leaf.querySelector('.xterm-viewport');
    const rowHeight = rows.firstElementChild.getBoundingClientRect().height;
    return {
      text: [...rows.children].map((row) => row.textContent.replace(/\u00a0/g, ' ').trimEnd()).join('\n'),
      above: Math.round((viewport.scrollHeight - viewport.clientHeight - viewport.scrollTop) / rowHeight),
    };
  });
}

describe('terminal output', () => {
  let app;
  before(async () => {
    app = await startApp({ env: { SHELL: '/bin/bash' } });
    await waitFor('the first prompt in the focused terminal', async () =>
      /[$#] ?$/m.test((await view(app)).text) && app.run(() => document.activeElement?.classList.contains('xterm-helper-textarea')));
  });
  after(() => app?.quit());

  // Whether the output collected so far holds the text; the marker is short enough to arrive in one chunk.
  const printed = async (text) => (await app.collected('pty-output-1')).some((chunk) => Buffer.from(chunk, 'base64').includes(text));

  it('follows a flood to its last line, round after round of clearing the scrollback', async () => {
    for (let round = 1; round <= 4; round++) {
      await app.collect('pty-output-1');
      await typeText(app, `clear; seq -f 'flood ${round} %g' 20000; echo end-of-round-$((${round}*10))\n`);
      await waitFor(`the output of round ${round}`, () => printed(`end-of-round-${round * 10}`), 120000);
      let last;
      await waitFor(`round ${round} shown to its end`, async () => {
        last = await view(app);
        return new RegExp(`^end-of-round-${round * 10}$`, 'm').test(last.text) && last.above === 0;
      }, 20000).catch(() => assert.fail(`round ${round}: the view stopped ${last.above} lines above the end`));
      assert.match(last.text, new RegExp(`^flood ${round} 20000$`, 'm'));
    }
  });
});
