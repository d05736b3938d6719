// The store's three errors and how failures of the database become them.
//
//   LocalStoreWriteError     a failure of the database or of a document
//                            check, with one of the host's six codes
//   LocalStoreUsageError     wrong use of the store (a fault in the caller)
//   LocalStoreNotReadyError  a transaction while this device's old browser
//                            data has not been moved into the store
import { HostCommandError } from "../host/bridge";
import { failureSentence } from "../host/failure";
import type { StoreErrorCode } from "../host/records";

export type WriteErrorCode = StoreErrorCode;

const CODES: readonly WriteErrorCode[] = ["disk_full", "guard_failed", "constraint", "busy", "io", "invalid"];

export class LocalStoreWriteError extends Error {
  readonly code: WriteErrorCode;

  constructor(code: WriteErrorCode, message: string) {
    super(message);
    this.name = "LocalStoreWriteError";
    this.code = code;
  }
}

export class LocalStoreUsageError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "LocalStoreUsageError";
  }
}

export class LocalStoreNotReadyError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "LocalStoreNotReadyError";
  }
}

export function isGuardFailure(error: unknown): boolean {
  return error instanceof LocalStoreWriteError && error.code === "guard_failed";
}

// A failure of the host's store commands (a StoreError, possibly inside a
// HostCommandError): the same code and message; anything else is "io".
export function fromHostFailure(failure: unknown): LocalStoreWriteError {
  if (failure instanceof LocalStoreWriteError) return failure;
  const value = failure instanceof HostCommandError ? (failure.failure as unknown) : failure;
  if (value !== null && typeof value === "object") {
    const { code, message } = value as { code?: unknown; message?: unknown };
    if (typeof message === "string" && CODES.includes(code as WriteErrorCode)) {
      return new LocalStoreWriteError(code as WriteErrorCode, message);
    }
  }
  return new LocalStoreWriteError("io", failureSentence(failure));
}

// A failure of IndexedDB, by the kind of its DOMException.
export function fromBrowserFailure(failure: unknown): LocalStoreWriteError {
  if (failure instanceof LocalStoreWriteError) return failure;
  const name = failure !== null && typeof failure === "object" && "name" in failure ? String(failure.name) : "";
  const code: WriteErrorCode =
    name === "QuotaExceededError"
      ? "disk_full"
      : name === "ConstraintError"
        ? "constraint"
        : name === "TimeoutError" || name === "InvalidStateError" || name === "TransactionInactiveError"
          ? "busy"
          : name === "DataError" || name === "DataCloneError"
            ? "invalid"
            : "io";
  return new LocalStoreWriteError(code, failureSentence(failure));
}

// What the store says when a write loses the race for a row it read.
export const GUARD_FAILED_MESSAGE = "CHECK constraint failed: _guard_ok";

export function notReadySentence(failure: string | null): string {
  const detail = failure ? ` (${failure})` : "";
  return (
    `Offline storage is not ready: moving this device's unsent data to the new database did not finish${detail}. ` +
    "Nothing was saved. Restart the app; if this stays, export the unsent data from the Sync screen and contact support."
  );
}
