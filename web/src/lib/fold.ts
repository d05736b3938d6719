// Text folded for searching: accents and case do not matter ("Café
// Crème" and "cafe creme" match). Unicode NFD without its combining
// marks, a few letters spelt out ("œ" as "oe", "ß" as "ss"), lower case
// in the shop's locale ("İ" is "i" in Turkish).

const SPELT: Readonly<Record<string, string>> = { "\u0153": "oe", "\u00E6": "ae", "\u00DF": "ss", "\u00F8": "o", "\u0142": "l", "\u0111": "d" };
const MARKS = /\p{M}+/gu;
const SPELT_CHARS = /[\u0153\u00E6\u00DF\u00F8\u0142\u0111]/g;
const PLAIN = /^[\x20-\x7e]*$/;

export function foldText(text: string, locale?: string): string {
  // Most names are plain ASCII: only their case changes.
  if (PLAIN.test(text)) return text.toLowerCase();
  let lower: string;
  try {
    lower = text.toLocaleLowerCase(locale || undefined);
  } catch {
    lower = text.toLowerCase();
  }
  return lower.normalize("NFD").replace(MARKS, "").replace(SPELT_CHARS, (c) => SPELT[c]);
}
