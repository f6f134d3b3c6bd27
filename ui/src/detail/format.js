// Texts the detail panel shows for times, durations and token counts.

const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const WEEK_DAYS = 7;
const RATE_MIN_ELAPSED = 5000;

export function formatRelativeTime(time, now = Date.now()) {
  const d = now - time;
  if (d < MINUTE) return 'just now';
  if (d < HOUR) return `${Math.floor(d / MINUTE)}m`;
  if (d < DAY) return `${Math.floor(d / HOUR)}h`;
  const days = Math.floor(d / DAY);
  if (days < WEEK_DAYS) return `${days}d`;
  return `${Math.floor(days / WEEK_DAYS)}w`;
}

export function formatDuration(ms) {
  const s = Math.floor(ms / SECOND);
  const m = Math.floor(s / 60);
  const h = Math.floor(m / 60);
  if (h > 0) return `${h}h ${m % 60}m`;
  if (m > 0) return `${m}m`;
  return `${s}s`;
}

export function formatTokens(n) {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${Math.round(n / 1_000)}K`;
  return String(n);
}

const sameDay = (a, b) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

export function formatTimestamp(time, now = Date.now()) {
  const date = new Date(time);
  const clock = date.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  if (sameDay(date, new Date(now))) return clock;
  return `${date.toLocaleDateString(undefined, { month: 'short', day: 'numeric' })} ${clock}`;
}

export function formatTokenRate(tokens, elapsedMs) {
  if (elapsedMs < RATE_MIN_ELAPSED || !tokens) return '—';
  return `${Math.round(tokens / (elapsedMs / MINUTE))} tok/min`;
}
