// A failure as the sentence a person reads: a text as it is, an error by
// its message (a host command's failure by its failure value), a failure
// record by its sentence ("message", a serial port's "Port" or
// "InvalidInput", else its first text). `none` is said for a failure that
// says nothing (an empty text, an error without a message, a record
// without text); without it such a record is shown as JSON.
export function failureSentence(failure: unknown, none?: string): string {
  const text = textOf(failure);
  if (text !== null && text.trim()) return text.trim();
  if (none !== undefined) return none;
  if (text !== null) return text;
  try {
    return JSON.stringify(failure) ?? String(failure);
  } catch {
    return String(failure);
  }
}

function textOf(failure: unknown): string | null {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  if (failure !== null && typeof failure === "object") {
    const record = failure as Record<string, unknown>;
    for (const key of ["message", "Port", "InvalidInput"]) {
      const value = record[key];
      if (typeof value === "string" && value.trim()) return value;
    }
    for (const value of Object.values(record)) if (typeof value === "string" && value.trim()) return value;
  }
  return null;
}
