// The failure of a till function answered to floor devices, where both
// the till's side of the relay and the restaurant's rules can see it.
// A till function's failure: "rule" (refused by a rule of the till),
// "offline" (an endpoint of the till could not be reached; `endpoint` names
// it) or "other".
export class FloorFailure extends Error {
  readonly code: string;
  readonly kind: "rule" | "offline" | "other";
  readonly endpoint: string | null;

  constructor(code: string, message: string, kind: "rule" | "offline" | "other" = "rule", endpoint: string | null = null) {
    super(message);
    this.name = "FloorFailure";
    this.code = code;
    this.kind = kind;
    this.endpoint = endpoint;
  }
}
