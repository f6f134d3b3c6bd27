// The items the sidebar search and the command palette list for a query.
import { IS_MAC, shortcutLabel } from '../shortcut_keys.js';

/**
 * @typedef {object} PaletteItem
 * @property {string} id
 * @property {string} label
 * @property {string} [hint] shown at the right of the row
 * @property {'Sessions' | 'Actions' | 'Settings'} category
 * @property {() => void} action
 *
 * @typedef {'sidebar' | 'full' | 'sessions'} PaletteTarget
 *   the sidebar search, or the palette in one of its two modes
 *
 * @typedef {object} PaletteStores the stores the items read and act on
 * @property {typeof import('../terminal/sessions.svelte.js').sessionsStore} sessionsStore
 * @property {typeof import('../stores/ui.svelte.js').uiStore} uiStore
 */

const SETTINGS_WORDS = ['settings', 'theme', 'font'];

function killActive({ sessionsStore }) {
  if (sessionsStore.activeSessionId !== null) sessionsStore.kill(sessionsStore.activeSessionId);
}

// `opens` names an overlay the command opens once the list has closed; `run` is an effect the list closes after.
const COMMANDS = [
  { id: 'new-session', label: 'New session', hint: () => shortcutLabel('n'), category: 'Actions', opens: 'new-session' },
  { id: 'kill-session', label: 'Kill current session', hint: () => shortcutLabel('w'), category: 'Actions', run: killActive },
  { id: 'toggle-sidebar', label: 'Toggle sidebar', hint: () => shortcutLabel('b'), category: 'Actions', run: ({ uiStore }) => uiStore.toggleSidebar() },
  { id: 'toggle-detail', label: 'Toggle detail panel', hint: () => shortcutLabel('.'), category: 'Actions', run: ({ uiStore }) => uiStore.toggleDetailPanel() },
  {
    id: 'agents-pipelines',
    label: 'Agents & Pipelines',
    hint: () => (IS_MAC ? '⇧⌘A' : shortcutLabel('a', true)),
    category: 'Actions',
    opens: 'agents',
    paletteOnly: true,
  },
  { id: 'settings', label: 'Settings', hint: () => shortcutLabel(','), category: 'Settings', opens: 'settings' },
];

function commandKept(command, q, target) {
  if (target === 'sessions') return false;
  if (target === 'sidebar' && command.paletteOnly) return false;
  if (target === 'full' && command.id === 'settings') return q === '' || SETTINGS_WORDS.some((word) => word.includes(q));
  return command.label.toLowerCase().includes(q);
}

/**
 * The search of one list: the items are built once for the sessions as they are, and each query only filters them,
 * so a key press neither reads the store's reactive records nor makes new items. `close` closes the list: session
 * items call it after activating their session, commands that open an overlay before opening it, the others after
 * their effect.
 * @param {import('../terminal/sessions.svelte.js').Session[]} sessions in the sessions store's order
 * @param {PaletteTarget} target
 * @param {() => void} close
 * @param {PaletteStores} stores
 * @returns {(query: string) => PaletteItem[]} the items for a query, in list order
 */
export function paletteSearch(sessions, target, close, stores) {
  const { sessionsStore, uiStore } = stores;
  const names = sessions.map(({ name }) => name.toLowerCase());
  /** @type {PaletteItem[]} */
  const sessionItems = sessions.map(({ id, name, type }) => ({
    id: `session-${id}`,
    label: target === 'sidebar' ? name : `Switch to ${name}`,
    hint: type,
    category: 'Sessions',
    action: () => {
      sessionsStore.activate(id);
      close();
    },
  }));
  const commandItems = COMMANDS.map((command) => {
    const { opens, run } = command;
    return {
      command,
      item: {
        id: command.id,
        label: command.label,
        hint: command.hint(),
        category: command.category,
        action: opens
          ? () => {
              close();
              uiStore.openOverlay(opens);
            }
          : () => {
              run(stores);
              close();
            },
      },
    };
  });
  return (query) => {
    const q = query.toLowerCase();
    /** @type {PaletteItem[]} */
    const items = [];
    for (let index = 0; index < names.length; index++) if (names[index].includes(q)) items.push(sessionItems[index]);
    for (const { command, item } of commandItems) if (commandKept(command, q, target)) items.push(item);
    return items;
  };
}

/**
 * A key press in a result list: the arrow keys pass `select` the next index within the list, Enter runs the
 * selected item and Escape calls `close`.
 */
export function handleListKey(event, selected, items, select, close) {
  if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    event.preventDefault();
    select(event.key === 'ArrowDown' ? Math.max(Math.min(selected + 1, items.length - 1), 0) : Math.max(selected - 1, 0));
  } else if (event.key === 'Enter') {
    items[selected]?.action();
  } else if (event.key === 'Escape') {
    close();
  }
}
