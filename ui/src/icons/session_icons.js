// Session icons: the text "lucide:<key>" names one of these Lucide icons; any other text is shown as it stands.

import Terminal from '@lucide/svelte/icons/terminal';
import Code from '@lucide/svelte/icons/code';
import Bug from '@lucide/svelte/icons/bug';
import Rocket from '@lucide/svelte/icons/rocket';
import Bot from '@lucide/svelte/icons/bot';
import Wrench from '@lucide/svelte/icons/wrench';
import Zap from '@lucide/svelte/icons/zap';
import Server from '@lucide/svelte/icons/server';
import Database from '@lucide/svelte/icons/database';
import Globe from '@lucide/svelte/icons/globe';
import Lock from '@lucide/svelte/icons/lock';
import Shield from '@lucide/svelte/icons/shield';
import Cpu from '@lucide/svelte/icons/cpu';
import Cloud from '@lucide/svelte/icons/cloud';
import Layers from '@lucide/svelte/icons/layers';
import GitBranch from '@lucide/svelte/icons/git-branch';
import Package from '@lucide/svelte/icons/package';
import Box from '@lucide/svelte/icons/box';
import Key from '@lucide/svelte/icons/key';
import Eye from '@lucide/svelte/icons/eye';
import Search from '@lucide/svelte/icons/search';
import Monitor from '@lucide/svelte/icons/monitor';
import Network from '@lucide/svelte/icons/network';
import Wifi from '@lucide/svelte/icons/wifi';
import Star from '@lucide/svelte/icons/star';
import Heart from '@lucide/svelte/icons/heart';
import Bookmark from '@lucide/svelte/icons/bookmark';
import Flag from '@lucide/svelte/icons/flag';
import Bell from '@lucide/svelte/icons/bell';
import Command from '@lucide/svelte/icons/command';
import Coffee from '@lucide/svelte/icons/coffee';
import Flame from '@lucide/svelte/icons/flame';
import Lightbulb from '@lucide/svelte/icons/lightbulb';
import Sparkles from '@lucide/svelte/icons/sparkles';
import Brain from '@lucide/svelte/icons/brain';
import Atom from '@lucide/svelte/icons/atom';
import Moon from '@lucide/svelte/icons/moon';
import Sun from '@lucide/svelte/icons/sun';
import Palette from '@lucide/svelte/icons/palette';
import Music from '@lucide/svelte/icons/music';
import Gamepad2 from '@lucide/svelte/icons/gamepad-2';
import Radio from '@lucide/svelte/icons/radio';
import House from '@lucide/svelte/icons/house';
import Users from '@lucide/svelte/icons/users';
import FileText from '@lucide/svelte/icons/file-text';
import Link from '@lucide/svelte/icons/link';
import Send from '@lucide/svelte/icons/send';
import Fingerprint from '@lucide/svelte/icons/fingerprint';

export const LUCIDE_PREFIX = 'lucide:';

/** The icon keys in table order, each with its Lucide component. */
export const SESSION_ICONS = {
  terminal: Terminal,
  code: Code,
  bug: Bug,
  rocket: Rocket,
  bot: Bot,
  wrench: Wrench,
  zap: Zap,
  server: Server,
  database: Database,
  globe: Globe,
  lock: Lock,
  shield: Shield,
  cpu: Cpu,
  cloud: Cloud,
  layers: Layers,
  'git-branch': GitBranch,
  package: Package,
  box: Box,
  key: Key,
  eye: Eye,
  search: Search,
  monitor: Monitor,
  network: Network,
  wifi: Wifi,
  star: Star,
  heart: Heart,
  bookmark: Bookmark,
  flag: Flag,
  bell: Bell,
  command: Command,
  coffee: Coffee,
  flame: Flame,
  lightbulb: Lightbulb,
  sparkles: Sparkles,
  brain: Brain,
  atom: Atom,
  moon: Moon,
  sun: Sun,
  palette: Palette,
  music: Music,
  gamepad2: Gamepad2,
  radio: Radio,
  home: House,
  users: Users,
  'file-text': FileText,
  link: Link,
  send: Send,
  fingerprint: Fingerprint,
};

export const SESSION_ICON_KEYS = Object.keys(SESSION_ICONS);

/** The Lucide component an icon text names, or null when the text is to be shown as it stands. */
export function lucideIcon(icon) {
  if (typeof icon !== 'string' || !icon.startsWith(LUCIDE_PREFIX)) return null;
  const key = icon.slice(LUCIDE_PREFIX.length);
  return Object.hasOwn(SESSION_ICONS, key) ? SESSION_ICONS[key] : null;
}
