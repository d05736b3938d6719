// Plain forms of a print job: whether its language can be printed as text
// at all, and the text of an HTML document.
import type { CharacterSet } from "./code-page";

// Languages written in scripts the printer's fonts lack. Cyrillic ones can
// be printed as text on a printer set to PC866.
const CYRILLIC = new Set(["ru", "uk", "be", "bg", "mk", "sr", "kk", "ky", "tg", "mn", "tt", "ba", "cv", "ce", "os", "sah"]);
const OTHER_SCRIPTS = new Set([
  "ar", "fa", "ur", "ps", "ckb", "sd", "ug", "dv", "he", "yi", "el", "hy", "ka", "am", "ti",
  "zh", "ja", "ko", "th", "lo", "km", "my", "si", "bo", "dz",
  "hi", "mr", "ne", "bn", "as", "pa", "gu", "or", "ta", "te", "kn", "ml", "sa",
]);

// Whether text in a language (a BCP 47 tag; none means the shop's own,
// Latin-script, language) can go to the printer as plain text.
export function canWriteAsText(lang: string | null | undefined, characterSet?: CharacterSet | null): boolean {
  if (!lang) return true;
  const primary = lang.trim().toLowerCase().split(/[-_]/)[0];
  if (primary === "sr" && /latn/i.test(lang)) return true;
  if (CYRILLIC.has(primary)) return characterSet === "cp866";
  return !OTHER_SCRIPTS.has(primary);
}

const ENTITIES: Readonly<Record<string, string>> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00A0" };

function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (whole, name: string) => {
    if (name[0] === "#") {
      const code = name[1] === "x" || name[1] === "X" ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
      return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    }
    return ENTITIES[name.toLowerCase()] ?? whole;
  });
}

// The visible text of an HTML document, a line per block and line break.
export function htmlText(html: string): string {
  const body = /<body[^>]*>([\s\S]*)<\/body>/i.exec(html)?.[1] ?? html;
  const text = body
    .replace(/<(script|style|head|template)\b[\s\S]*?<\/\1\s*>/gi, "")
    .replace(/<!--[\s\S]*?-->/g, "")
    .replace(/[ \t\r\n]+/g, " ")
    .replace(/<br\b[^>]*>/gi, "\n")
    .replace(/<\/(p|div|h[1-6]|li|tr|table|section|header|footer|article|pre|blockquote|dt|dd)\s*>/gi, "\n")
    .replace(/<\/t[dh]\s*>/gi, "  ")
    .replace(/<hr\b[^>]*>/gi, "\n")
    .replace(/<[^>]*>/g, "");
  return decodeEntities(text)
    .split("\n")
    .map((line) => line.trim())
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}
