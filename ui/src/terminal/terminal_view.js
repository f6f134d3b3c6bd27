// The xterm.js terminal of a pane: opening it, fitting it to the pane, its cursor's blink, following the output,
// the output's queue and the clipboard keys. A pane links one to its elements and unlinks it as it goes away.
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { clipboardAction } from '../shortcut_keys.js';
import { listenPaneInput, openWithSharedWatchers, paneSight } from './shared_watchers.js';
import { isAppShortcut, openLink, outputPacer, redrawLessOnBlur, terminalOptions } from './terminal_pane.js';

// xterm.js puts two style elements into the terminal: its colours, and a sizing rule it writes again at every
// resize. A sheet changed, taken out of the page or moved within it (a pane's element moves between the host and
// the panes) makes the page restyle everything against all the others' rules, and a sheet added matches its
// rules against the whole page. So both stay out of the page. The sizing rule, the same for every terminal, is
// the pane's own. The colours, the same for every terminal but for its own class and numbers, go to the end of
// the head once for all the terminals that draw with them: a sheet per terminal made the five hundredth
// terminal three times dearer to open than the first. A sheet with other than style rules restyles the whole
// page all the same; the colours' only others are the cursor's blink animations, which the pane's style turns
// off.
const SIZING_RULE = /^\S+ \.xterm-rows span \{ display: inline-block; height: 100%; vertical-align: top;\}$/;
const KEYFRAMES = /@keyframes[^{]*\{(?:[^{}]*\{[^{}]*\})*[^{}]*\}/g;
const OWNER_CLASS = /xterm-dom-renderer-owner-\d+/g;
const OWNER_MARK = '\u0000';
// the terminal's number in the names of its cursor's animations, which the pane's style turns off
const ANIMATION_NUMBER = /(?<=blink_[a-z]+)_\d+/g;

/** @type {Map<string, { key: string, className: string, style: HTMLStyleElement, users: number }>} by their key */
const sharedColours = new Map();
let coloursMade = 0;

function useColours(text) {
  const key = text.replace(KEYFRAMES, '').replace(ANIMATION_NUMBER, '').replace(OWNER_CLASS, OWNER_MARK);
  let shared = sharedColours.get(key);
  if (!shared) {
    coloursMade += 1;
    const className = `xterm-colours-${coloursMade}`;
    const style = document.createElement('style');
    style.textContent = key.replaceAll(OWNER_MARK, className);
    document.head.appendChild(style);
    shared = { key, className, style, users: 0 };
    sharedColours.set(key, shared);
  }
  shared.users += 1;
  return shared;
}

function releaseColours(shared) {
  shared.users -= 1;
  if (shared.users > 0) return;
  shared.style.remove();
  sharedColours.delete(shared.key);
}

/**
 * Opens `terminal` in `element` with its style elements held back as said above: its element draws with the
 * shared sheet of its colours, and follows them when xterm.js writes them anew. Returns what lets go of them.
 */
export function openHoldingStyles(terminal, element) {
  const styles = [];
  const append = Node.prototype.appendChild;
  Node.prototype.appendChild = function (node) {
    if (!(node instanceof HTMLStyleElement)) return append.call(this, node);
    styles.push(node);
    return node;
  };
  try {
    terminal.open(element);
  } finally {
    Node.prototype.appendChild = append;
  }
  const colours = styles.find((style) => !SIZING_RULE.test(style.textContent));
  if (!colours) return () => {};
  let used = useColours(colours.textContent);
  terminal.element.classList.add(used.className);
  const follow = new MutationObserver(() => {
    const next = useColours(colours.textContent);
    terminal.element.classList.replace(used.className, next.className);
    releaseColours(used);
    used = next;
  });
  follow.observe(colours, { childList: true, characterData: true, subtree: true });
  return () => {
    follow.disconnect();
    releaseColours(used);
  };
}

// The cursor blinks by a class on the outer element, toggled by a timer while the terminal has the focus, and
// rests visible 10 s after the last key press, as GTK's own cursors do. Every blink redraws the pane: the
// terminal's own blink, an endless CSS animation, keeps the web view drawing without rest.
const BLINK_MS = 600;
const BLINK_TIMEOUT_MS = 10000;

/**
 * Makes the terminal of a pane: `outer` is the pane's element, `inner` the box the terminal is drawn in, `font`
 * its { fontSize, fontFamily }. `canFocus()` says whether a terminal opened later may take the keyboard,
 * `onCursorOff(off)` hides or shows the cursor for its blink, `onParsed(bytes)` follows each chunk of output
 * the terminal has parsed.
 */
export function linkTerminalView({ outer, inner, font, canFocus, onCursorOff, onParsed }) {
  let unlinked = false;
  const disposables = [];
  const terminal = new Terminal(terminalOptions(font));
  const fitAddon = new FitAddon();
  terminal.loadAddon(fitAddon);
  terminal.loadAddon(new WebLinksAddon(openLink));

  // Output waits here until the pacer hands it to the terminal. Each chunk is acknowledged once xterm.js has
  // parsed it: the native reader sends no more than OUTPUT_BUDGET bytes that are not, so what waits here and
  // inside the terminal stays below that however fast the session prints, also while the pane is hidden.
  let queued = [];

  function feed() {
    for (const chunk of queued) {
      terminal.write(chunk, () => {
        if (unlinked) return;
        onParsed(chunk.length);
        followOutput();
      });
    }
    queued = [];
  }

  let cursorOff = false;
  let blinkTimer;
  let blinkEnd;

  function restartBlink() {
    stopBlink();
    blinkTimer = setInterval(() => onCursorOff((cursorOff = !cursorOff)), BLINK_MS);
    blinkEnd = setTimeout(stopBlink, BLINK_TIMEOUT_MS);
  }

  function stopBlink() {
    clearInterval(blinkTimer);
    clearTimeout(blinkEnd);
    blinkTimer = undefined;
    onCursorOff((cursorOff = false));
  }

  // The view follows the output until the user scrolls away (wheel up, Shift+PageUp, a selection dragged out of
  // the view) and again once the user's scrolling reaches the end. The terminal's own view can leave the end
  // without the user: when the scrollback is cleared, the shrinking scroll area reports a scroll that it takes for
  // the user's.
  let following = true;
  let pointerHeld = false;

  const atEnd = () => terminal.buffer.active.viewportY === terminal.buffer.active.baseY;

  function followOutput() {
    if (following && !pointerHeld && !atEnd()) terminal.scrollToBottom();
  }

  function onWheel(event) {
    if (event.deltaY < 0) following = false;
  }

  // Listened to on the terminal's viewport after the terminal's own handler, which moves its view by the scroll:
  // a handler that runs before it (or a microtask queued there, which the browser runs between two listeners)
  // sees the view as it was. A scroll the user did not make (the scroll area catching up with a cleared or
  // refilled scrollback) is undone.
  function onViewportScroll() {
    if (unlinked) return;
    if (atEnd()) following = true;
    else followOutput();
  }

  function onPointerDown() {
    pointerHeld = true;
  }

  function onPointerUp() {
    if (!pointerHeld) return;
    pointerHeld = false;
    if (!unlinked && !atEnd()) following = false;
  }

  // Output of a pane that does not have the keyboard goes to the terminal at most once per PACE_MS: a pane that
  // prints without pause otherwise redraws, scrolls and recomposites at every frame, and a key's echo in the pane
  // being typed into waits behind that work. A pane moved between leaves loses the focus without a focusout, so
  // the focus is looked up at each chunk.
  const pacer = outputPacer({
    hasKeyboard: () => !!terminal.textarea && document.activeElement === terminal.textarea,
    write: () => {
      if (!unlinked) feed();
    },
  });

  function onFocusIn() {
    pacer.now();
    restartBlink();
  }

  function copySelection() {
    if (terminal.hasSelection())
      navigator.clipboard.writeText(terminal.getSelection()).catch((error) => console.error('[Tavrin] copy failed:', error));
  }

  function paste() {
    navigator.clipboard
      .readText()
      .then((text) => {
        if (!unlinked && text) terminal.paste(text);
      })
      .catch((error) => console.error('[Tavrin] paste failed:', error));
  }

  // A hidden pane has no size; fitting it then would shrink the terminal to its minimum. Rows drawn while it was
  // hidden measured their glyphs as zero wide and space each one a whole cell apart, so a pane shown again draws
  // those rows anew; a pane that drew nothing meanwhile keeps its rows.
  let shown = false;
  let drawnHidden = false;
  const sight = paneSight();
  function setShown(value) {
    shown = value;
    sight.setSized(value);
  }
  function fit() {
    if (unlinked || inner.clientWidth <= 0 || inner.clientHeight <= 0) {
      setShown(false);
      return;
    }
    if (!terminal.element) openTerminal();
    fitAddon.fit();
    if (!shown && drawnHidden) terminal.refresh(0, terminal.rows - 1);
    drawnHidden = false;
    setShown(true);
  }

  let focusWhenOpened = false;

  // The terminal is drawn into its element the first time the pane has a size. Until then it keeps its buffer
  // (output, scrollback, columns and rows) without a renderer: opening a thousand hidden panes at start-up took
  // minutes.
  function openTerminal() {
    disposables.push({ dispose: openWithSharedWatchers(sight, () => openHoldingStyles(terminal, inner)) });
    terminal.element.querySelector('.xterm-viewport').addEventListener('scroll', onViewportScroll);
    redrawLessOnBlur(terminal);
    // the layout hides a pane it takes back to the host before the pane learns it has no size
    disposables.push(terminal.onRender(() => (drawnHidden ||= !shown || outer.style.display === 'none')));
    if (focusWhenOpened && canFocus()) terminal.focus();
    focusWhenOpened = false;
  }

  // Opened as the pane was first shown, a terminal made that switch or activation several times dearer than a
  // later one: its rows built, measured and laid out for the first time, and resized from 80 x 24. It opens
  // beforehand in the stage, a box of a view's size laid out apart from the page and never drawn, draws its rows
  // there in the next frame and goes back to the host. A pane waiting for the keyboard opens where it is shown.
  function openStaged() {
    const stage = document.getElementById('terminal-stage');
    const host = outer.parentNode;
    if (unlinked || terminal.element || focusWhenOpened || !stage || host?.id !== 'terminal-host') return;
    stage.appendChild(outer);
    fit();
    requestAnimationFrame(() => {
      if (unlinked || outer.parentNode !== stage) return;
      host.appendChild(outer);
      outer.style.display = 'none';
      // hidden in the frame it was shown in, the pane's size never changes for its resize observer
      setShown(false);
    });
  }

  // Application shortcuts go on to the window's key handler and never reach the session.
  terminal.attachCustomKeyEventHandler((event) => {
    if (event.type === 'keydown' && event.shiftKey && event.key === 'PageUp') following = false;
    const action = clipboardAction(event);
    if (!action) return !isAppShortcut(event);
    event.preventDefault();
    if (action === 'copy') copySelection();
    else paste();
    return false;
  });

  fit();

  disposables.push(
    terminal.onData(() => {
      if (inner.contains(document.activeElement)) restartBlink();
    }),
  );

  inner.addEventListener('focusin', onFocusIn);
  inner.addEventListener('focusout', stopBlink);
  const stopInput = listenPaneInput(inner, { onWheel, onPointerDown, onPointerUp });

  const resizeObserver = new ResizeObserver(fit);
  resizeObserver.observe(inner);

  return {
    terminal,
    fit,
    openStaged,
    /** Queues output for the terminal. */
    write(bytes) {
      queued.push(bytes);
      pacer.output();
    },
    /** Gives the terminal the keyboard, or has it take the keyboard as it opens. */
    focus() {
      if (terminal.element) terminal.focus();
      else focusWhenOpened = true;
    },
    setFont({ fontSize, fontFamily }) {
      if (terminal.options.fontSize === fontSize && terminal.options.fontFamily === fontFamily) return;
      terminal.options.fontSize = fontSize;
      terminal.options.fontFamily = fontFamily;
      fit();
    },
    unlink() {
      unlinked = true;
      pacer.stop();
      stopBlink();
      for (const disposable of disposables) disposable.dispose();
      resizeObserver.disconnect();
      stopInput();
      terminal.dispose();
    },
  };
}
