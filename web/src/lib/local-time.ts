// Times are kept as ISO text in UTC and shown in the till's own zone (the
// one the operating system reports), formatted by the shop's locale.

const formats = new Map<string, Intl.DateTimeFormat>();

function dateFormat(locale: string, kind: "time" | "dateTime"): Intl.DateTimeFormat {
  const key = `${kind}|${locale}`;
  let format = formats.get(key);
  if (!format) {
    const options: Intl.DateTimeFormatOptions = kind === "time" ? { hour: "2-digit", minute: "2-digit", hourCycle: locale ? undefined : "h23" } : { dateStyle: "short", timeStyle: "short" };
    try {
      format = new Intl.DateTimeFormat(locale || undefined, options);
    } catch {
      format = new Intl.DateTimeFormat(undefined, options);
    }
    if (formats.size > 32) formats.clear();
    formats.set(key, format);
  }
  return format;
}

function dateOf(iso: string): Date | null {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? null : d;
}

// The local time of day ("10:02"); unreadable text as it is.
export function localTime(iso: string, locale = ""): string {
  const d = dateOf(iso);
  return d ? dateFormat(locale, "time").format(d) : iso;
}

// The local date and time as the locale writes it ("14/12/2026 18:05" in
// fr-FR), or "2026-12-14 18:05" without a locale; unreadable text as it is.
export function localDateTime(iso: string, locale = ""): string {
  const d = dateOf(iso);
  if (!d) return iso;
  if (locale) return dateFormat(locale, "dateTime").format(d);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}
