// Identifiers: random ids for documents and devices, and the device-id rule
// shared with the host (1 to 64 ASCII letters, digits, "-" or "_").

const DEVICE_ID = /^[A-Za-z0-9_-]{1,64}$/;

export function isDeviceId(value: unknown): value is string {
  return typeof value === "string" && DEVICE_ID.test(value);
}

// A random version 4 UUID in lower-case hexadecimal. Uses getRandomValues,
// which pages have also outside secure contexts (randomUUID needs one).
export function newId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// A whole number from 0 up to, not including, `bound` (for back-off waits).
export function randomBelow(bound: number): number {
  return bound <= 1 ? 0 : Math.floor(Math.random() * bound);
}
