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

// How a part of the till words its failures for `failedSentence`: the
// failure's code (null: it has none this part knows), a sentence by code
// that follows what failed, the failures whose own text is the whole
// sentence, and what follows what failed otherwise.
export interface FailureWords {
  codeOf: (failure: unknown) => string | null;
  byCode: Readonly<Record<string, string>>;
  asItIs?: (failure: unknown) => boolean;
  otherwise: string;
}

// What a person reads when `what` failed ("The sale could not be saved"):
// the failure's own sentence, `what` and its code's sentence, or `what`
// and the words for any other failure.
export function failedSentence(failure: unknown, what: string, words: FailureWords): string {
  if (words.asItIs?.(failure)) return failureSentence(failure, `${what}. ${words.otherwise}`);
  const code = words.codeOf(failure);
  const coded = code !== null && Object.hasOwn(words.byCode, code) ? words.byCode[code] : undefined;
  return coded !== undefined ? `${what}: ${coded}` : `${what}. ${words.otherwise}`;
}
