// What the cashier reads for each kind of queued write on the Sync screen:
// each kind the till queues has a sentence key, and each key its words.
// A kind this till does not know (written by a newer version, or damaged)
// is shown as it is stored, so that nothing queued is hidden.
export const QUEUE_KIND_KEYS: Readonly<Record<string, string>> = {
  "order.create": "sync.kind.sale",
  "refund.create": "sync.kind.refund",
  "session.put": "sync.kind.shift",
  "delivery.receive": "sync.kind.delivery",
  "stock.count": "sync.kind.count",
};

export const QUEUE_KIND_WORDS: Readonly<Record<string, string>> = {
  "sync.kind.sale": "Sale",
  "sync.kind.refund": "Refund or void",
  "sync.kind.shift": "Shift opened, cash moved or shift closed",
  "sync.kind.delivery": "Delivery received",
  "sync.kind.count": "Stock count",
  "sync.kind.unknown": "Other record ({kind})",
};

// The words for a queued write's kind.
export function queueKindName(kind: string): string {
  const key = Object.hasOwn(QUEUE_KIND_KEYS, kind) ? QUEUE_KIND_KEYS[kind] : "sync.kind.unknown";
  return QUEUE_KIND_WORDS[key].replace("{kind}", kind.slice(0, 40));
}
