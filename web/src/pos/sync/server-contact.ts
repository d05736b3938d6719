// When the product's server last answered this till. Whatever talks to the
// server (the hub registration; the sender of the sync queue and the
// restaurant journal) reports each answer here, and the till counts as
// online while the last one is less than a minute old. A till with no
// server configured is never online: its floor devices always go through
// the till's relay. Pure logic, no DOM.
export const SERVER_FRESH_MS = 60_000;

export class ServerContact {
  private last: number | null = null;

  // `configured`: whether a server address is set.
  constructor(
    private readonly configured: () => boolean,
    private readonly now: () => number = Date.now,
  ) {}

  // The server answered (any HTTP answer from it; a transport failure is
  // not one).
  answered(at: number = this.now()): void {
    if (!Number.isFinite(at)) return;
    if (this.last === null || at > this.last || this.last > this.now()) this.last = at;
  }

  // The time of the last answer (ms), or null.
  get lastAnswer(): number | null {
    return this.last;
  }

  // The server is configured and answered within the last minute (a time
  // ahead of the clock counts as no answer).
  online(): boolean {
    if (!this.configured() || this.last === null) return false;
    const age = this.now() - this.last;
    return age >= 0 && age < SERVER_FRESH_MS;
  }
}
