/**
 * @typedef {object} Settings
 * @property {string} defaultShell
 * @property {string} defaultDirectory
 * @property {string} fontFamily
 * @property {number} fontSize
 * @property {string} theme "dark" or "light"
 * @property {string} sidebarDefault
 * @property {boolean} persistSessions
 */

/** @type {Readonly<Settings>} */
export const DEFAULT_SETTINGS = Object.freeze({
  defaultShell: '',
  defaultDirectory: '~',
  fontFamily: "'JetBrains Mono', 'Fira Code', 'Cascadia Code', monospace",
  fontSize: 13,
  theme: 'dark',
  sidebarDefault: 'expanded',
  persistSessions: true,
});

// In memory only: every start begins with the defaults.
let settings = $state.raw({ ...DEFAULT_SETTINGS });

export const settingsStore = {
  /** @returns {Settings} */
  get settings() {
    return settings;
  },

  /** @param {Partial<Settings>} changes */
  update(changes) {
    settings = { ...settings, ...changes };
    if (typeof changes.theme === 'string' && changes.theme !== '') {
      document.documentElement.setAttribute('data-theme', changes.theme);
    }
  },
};
