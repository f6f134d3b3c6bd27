// What the new-session dialog offers: command presets and the icons of its picker.
import { LUCIDE_PREFIX, SESSION_ICON_KEYS } from '../icons/session_icons.js';

/**
 * @typedef {object} CommandPreset
 * @property {string} label
 * @property {string} cmd
 * @property {string} icon empty for none
 */

/** @type {CommandPreset[]} */
export const COMMAND_PRESETS = [
  { label: 'Terminal', cmd: '', icon: '' },
  { label: 'claude', cmd: 'claude', icon: '⚡' },
  { label: 'claude --chrome', cmd: 'claude --chrome', icon: '⚡' },
  { label: 'ssh', cmd: 'ssh ', icon: '🌐' },
];

export const PICKER_EMOJI = [
  '⚡', '🤖', '🔧', '🚀', '💻', '🧪', '📦', '🌐', '🔒', '🎯', '📡', '🐛',
  '☕', '🔥', '💡', '🎮', '🎨', '🎵', '🔑', '💎', '🧲', '📌', '🔔', '💬',
  '❤️', '💜', '💙', '💚', '💛', '🧡', '⭐', '🌙', '☀️', '🌈', '🍀', '❄️',
  '😎', '🤓', '👻', '💀', '👽', '🦊', '🐱', '🐶', '🐙', '🦄', '🐍', '🐳',
];

/** The picker's icons as session icon texts. */
export const PICKER_ICONS = SESSION_ICON_KEYS.map((key) => LUCIDE_PREFIX + key);
