// Time as the interface keeps it: whole milliseconds since the Unix epoch
// (UTC), and ISO 8601 text with milliseconds ("2025-03-01T09:30:00.000Z")
// wherever a time is stored in a document.

export function nowMs(): number {
  return Date.now();
}

export function isoTime(ms: number = nowMs()): string {
  return new Date(ms).toISOString();
}

// Milliseconds of an ISO time written by isoTime, or null for any other text.
export function parseIsoTime(text: string): number | null {
  if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/.test(text)) return null;
  const ms = Date.parse(text);
  return Number.isNaN(ms) || isoTime(ms) !== text ? null : ms;
}

// Resolves after `ms` milliseconds (0 or less: on the next task).
export function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, Math.max(0, ms)));
}
