// Rasterising HTML receipts in the page itself, the same way in the
// desktop host's web view and in a browser:
//
//   1. The document is laid out in a hidden, script-less iframe at the
//      printable width of its paper (CSS pixels of 96 per inch), with
//      fixed-width fonts mapped to one local monospace font so that every
//      engine measures the same glyphs.
//   2. Images, style sheets and web fonts are inlined as data: URLs.
//   3. The laid-out document becomes an SVG image (foreignObject) sized to
//      the printer's dots per line; an SVG image from a data: URL may be
//      drawn into a canvas and read back (one from a blob: URL taints it).
//   4. The canvas pixels become black and white at the HTML threshold.
//
// Uses the page's DOM (iframe, image, canvas); nothing here runs in Node.
import { HTML_THRESHOLD, type MonoImage, rasterToEscPos, toMonochrome } from "./raster";
import { type ThermalPaper, mmToCssPx } from "./paper";

export const MAX_RASTER_DOTS = 16_000;
export const TOO_TALL = "The receipt is too long to print as one image.";
export const NOT_DRAWN = "The receipt could not be drawn for the printer.";

// One local fixed-width face in every engine where it is installed.
export const MONO_STACK = '"DejaVu Sans Mono", Consolas, "Liberation Mono", "Courier New", monospace';
const FIXED_WIDTH = /(^|,)\s*["']?(monospace|ui-monospace|courier|courier new|consolas|menlo|monaco|lucida console|lucida sans typewriter|liberation mono|dejavu sans mono|nimbus mono ps|roboto mono|sf mono|source code pro|fira mono|fira code|ocr-?b|ocr a std)["']?\s*(?=,|$)/i;

const LOAD_LIMIT_MS = 10_000;
const OVERSAMPLE = 4;
const FETCH_LIMIT_MS = 5_000;

export class RasterError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "RasterError";
  }
}

export interface HtmlRasterOptions {
  // The paper the document is laid out for.
  layout: ThermalPaper;
  // Dots of the drawing's width (the printer's dots per line).
  dots: number;
  threshold?: number;
}

function withTimeout<T>(work: Promise<T>, ms: number, what: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new RasterError(`${NOT_DRAWN} (${what} took too long)`)), ms);
  });
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}

function blobToDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as string);
    reader.onerror = () => reject(reader.error ?? new Error("unreadable"));
    reader.readAsDataURL(blob);
  });
}

// A resource as a data: URL, or null when it cannot be fetched.
async function inlineUrl(url: string, base: string, cache: Map<string, Promise<string | null>>): Promise<string | null> {
  if (url.startsWith("data:")) return url;
  let absolute: string;
  try {
    absolute = new URL(url, base).href;
  } catch {
    return null;
  }
  let pending = cache.get(absolute);
  if (!pending) {
    pending = (async () => {
      const abort = new AbortController();
      const timer = setTimeout(() => abort.abort(), FETCH_LIMIT_MS);
      try {
        const response = await fetch(absolute, { signal: abort.signal });
        if (!response.ok) return null;
        return await blobToDataUrl(await response.blob());
      } catch {
        return null;
      } finally {
        clearTimeout(timer);
      }
    })();
    cache.set(absolute, pending);
  }
  return pending;
}

// Every url(...) of a style sheet's text as a data: URL where it can be had.
async function inlineCssUrls(css: string, base: string, cache: Map<string, Promise<string | null>>): Promise<string> {
  const pattern = /url\(\s*(["']?)([^"')]+)\1\s*\)/g;
  const urls = new Set<string>();
  for (const m of css.matchAll(pattern)) if (!m[2].startsWith("data:")) urls.add(m[2]);
  if (urls.size === 0) return css;
  const found = new Map<string, string | null>();
  await Promise.all([...urls].map(async (u) => found.set(u, await inlineUrl(u, base, cache))));
  return css.replace(pattern, (whole: string, _q: string, u: string) => {
    const data = found.get(u);
    return data ? `url("${data}")` : whole;
  });
}

// An image that was loaded in the iframe as a data: URL: fetched, or drawn
// through a canvas when the fetch is not allowed but the image is readable.
async function imageDataUrl(img: HTMLImageElement, base: string, cache: Map<string, Promise<string | null>>): Promise<string | null> {
  const src = img.currentSrc || img.src;
  if (!src) return null;
  const fetched = await inlineUrl(src, base, cache);
  if (fetched) return fetched;
  if (!img.complete || img.naturalWidth === 0) return null;
  try {
    const canvas = img.ownerDocument.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    canvas.getContext("2d")!.drawImage(img, 0, 0);
    return canvas.toDataURL("image/png");
  } catch {
    return null; // a foreign image without CORS
  }
}

// Every event-handler attribute of the document's elements.
function dropHandlers(doc: Document): void {
  for (const el of Array.from(doc.querySelectorAll("*"))) {
    for (const name of el.getAttributeNames()) if (name.toLowerCase().startsWith("on")) el.removeAttribute(name);
  }
}

// Puts a document into an empty frame of this origin without running
// anything of it: parsed apart, its scripts, frames, plugins, base and
// refresh removed, its event handlers dropped, then moved in. (A srcdoc
// frame would be simpler, but the host's content security policy refuses
// it.) The frame is sandboxed without scripts as a second guard.
export function writeInert(doc: Document, html: string): void {
  // Standards mode, as the drawing's XHTML is laid out.
  doc.open();
  doc.write("<!doctype html><html><head></head><body></body></html>");
  doc.close();
  const parsed = new DOMParser().parseFromString(html, "text/html");
  parsed.querySelectorAll("script, noscript, iframe, frame, object, embed, base, meta[http-equiv]").forEach((n) => n.remove());
  dropHandlers(parsed);
  doc.replaceChild(doc.importNode(parsed.documentElement, true), doc.documentElement);
}

// Style sheets of <link> elements finish loading (or fail) in the frame.
function settleLinks(doc: Document): Promise<void> {
  const links = Array.from(doc.querySelectorAll<HTMLLinkElement>("link[rel~='stylesheet']"));
  return Promise.all(
    links.map(
      (link) =>
        new Promise<void>((resolve) => {
          if (link.sheet) return resolve();
          link.addEventListener("load", () => resolve(), { once: true });
          link.addEventListener("error", () => resolve(), { once: true });
        }),
    ),
  ).then(() => undefined);
}

export async function settleImages(doc: Document): Promise<void> {
  await Promise.all(
    Array.from(doc.images, (img) => (img.complete ? Promise.resolve() : img.decode().catch(() => undefined))),
  );
}

function decodeSvg(svg: string): Promise<HTMLImageElement> {
  const img = new Image();
  img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
  return img.decode().then(
    () => img,
    () => {
      throw new RasterError(NOT_DRAWN);
    },
  );
}

function nextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

// The document drawn at the printer's dots, in black and white.
export async function rasterizeHtml(html: string, options: HtmlRasterOptions): Promise<MonoImage> {
  // Whole CSS pixels, as a frame lays out: the drawing then covers the
  // dots exactly.
  const cssWidth = Math.floor(mmToCssPx(options.layout.printableMm));
  const scale = options.dots / cssWidth;
  const frame = document.createElement("iframe");
  frame.setAttribute("sandbox", "allow-same-origin");
  frame.setAttribute("aria-hidden", "true");
  frame.tabIndex = -1;
  frame.style.cssText = `position:fixed;left:-20000px;top:0;border:0;width:${cssWidth}px;height:1px;visibility:hidden;pointer-events:none`;
  document.body.appendChild(frame);
  try {
    const doc = frame.contentDocument;
    if (!doc?.documentElement) throw new RasterError(NOT_DRAWN);
    writeInert(doc, html);
    await withTimeout(settleLinks(doc), LOAD_LIMIT_MS, "loading");
    const svg = await withTimeout(prepare(doc, cssWidth, scale, frame.ownerDocument.baseURI), LOAD_LIMIT_MS, "preparing");
    const image = await decodeSvg(svg.markup);
    // WebKit may finish the fonts of an SVG image a frame after decoding.
    await nextFrame();
    const canvas = document.createElement("canvas");
    canvas.width = options.dots;
    canvas.height = svg.height;
    const context = canvas.getContext("2d", { willReadFrequently: true });
    if (!context) throw new RasterError(NOT_DRAWN);
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.drawImage(image, 0, 0, canvas.width, canvas.height);
    let pixels: ImageData;
    try {
      pixels = context.getImageData(0, 0, canvas.width, canvas.height);
    } catch {
      throw new RasterError(NOT_DRAWN);
    }
    return toMonochrome(pixels, options.threshold ?? HTML_THRESHOLD);
  } finally {
    frame.remove();
  }
}

interface PreparedSvg {
  markup: string;
  height: number;
}

async function prepare(doc: Document, cssWidth: number, scale: number, base: string): Promise<PreparedSvg> {
  const cache = new Map<string, Promise<string | null>>();
  const view = doc.defaultView!;
  // Nothing refers out once drawn.
  doc.querySelectorAll("link:not([rel~='stylesheet'])").forEach((n) => n.remove());
  // Linked style sheets become style elements.
  for (const link of Array.from(doc.querySelectorAll<HTMLLinkElement>("link[rel~='stylesheet']"))) {
    let css: string;
    try {
      css = Array.from(link.sheet?.cssRules ?? [], (r) => r.cssText).join("\n");
    } catch {
      const data = await inlineUrl(link.href, base, cache);
      css = data ? decodeDataText(data) : "";
    }
    const style = doc.createElement("style");
    style.textContent = css;
    link.replaceWith(style);
  }
  for (const style of Array.from(doc.querySelectorAll("style"))) {
    const text = (style.textContent ?? "").replace(/:root\b/g, "html");
    style.textContent = await inlineCssUrls(text, base, cache);
  }
  const overflow = doc.createElement("style");
  overflow.textContent = "html{overflow:hidden!important}";
  doc.head.appendChild(overflow);
  // Unhinted glyph advances: every engine then measures text alike.
  const exact = doc.createElement("style");
  exact.textContent = "html,html *{text-rendering:geometricPrecision!important}";
  doc.head.appendChild(exact);

  // Fixed-width faces: one local monospace font.
  for (const el of Array.from(doc.querySelectorAll<HTMLElement>("*"))) {
    if (FIXED_WIDTH.test(view.getComputedStyle(el).fontFamily)) el.style.setProperty("font-family", MONO_STACK, "important");
    const inline = el.getAttribute("style");
    if (inline?.includes("url(")) el.setAttribute("style", await inlineCssUrls(inline, base, cache));
  }
  await settleImages(doc);
  for (const img of Array.from(doc.images)) {
    const data = await imageDataUrl(img, base, cache);
    img.removeAttribute("srcset");
    img.removeAttribute("loading");
    if (data) img.setAttribute("src", data);
    else img.removeAttribute("src");
  }
  await settleImages(doc);
  await doc.fonts.ready;

  const cssHeight = Math.max(1, Math.ceil(doc.documentElement.scrollHeight));
  const height = Math.ceil(cssHeight * scale);
  if (height > MAX_RASTER_DOTS) throw new RasterError(TOO_TALL);
  // rem units follow the root: in the image the root is the svg element.
  const rootFont = view.getComputedStyle(doc.documentElement).fontSize;
  overflow.remove();
  // Laid out again in the image, zoomed to OVERSAMPLE times the printer's
  // dots and drawn back at the dots: WebKit rounds glyph advances to whole
  // pixels (chromium does not), and at that size the rounding no longer
  // moves the text, so both engines draw the same picture.
  const zoom = doc.createElement("style");
  zoom.textContent = `html{zoom:${scale * OVERSAMPLE}}`;
  doc.head.appendChild(zoom);
  const xhtml = new XMLSerializer().serializeToString(doc.documentElement);
  const width = Math.round(cssWidth * scale);
  const inner = `width="${width * OVERSAMPLE}" height="${height * OVERSAMPLE}"`;
  const markup =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" ` +
    `viewBox="0 0 ${width * OVERSAMPLE} ${height * OVERSAMPLE}" style="font-size:${rootFont}">` +
    `<foreignObject x="0" y="0" ${inner}>${xhtml}</foreignObject></svg>`;
  return { markup, height };
}

function decodeDataText(dataUrl: string): string {
  const comma = dataUrl.indexOf(",");
  const head = dataUrl.slice(0, comma);
  const body = dataUrl.slice(comma + 1);
  if (head.endsWith(";base64")) {
    const bytes = Uint8Array.from(atob(body), (c) => c.charCodeAt(0));
    return new TextDecoder().decode(bytes);
  }
  return decodeURIComponent(body);
}

interface CachedRaster {
  key: string;
  at: number;
  bytes: Uint8Array;
}

// The last four renderings, for two minutes: a reprint or a second copy
// costs nothing.
export const RASTER_CACHE_SIZE = 4;
export const RASTER_CACHE_MS = 120_000;
const recent: CachedRaster[] = [];

export interface HtmlJobOptions {
  layout: ThermalPaper;
  printer: ThermalPaper;
  drawer?: boolean;
  threshold?: number;
  now?: () => number;
}

// A raster receipt of the document for the printer's paper.
export async function htmlToEscPos(html: string, options: HtmlJobOptions): Promise<Uint8Array> {
  const now = options.now ?? Date.now;
  const threshold = options.threshold ?? HTML_THRESHOLD;
  const drawer = options.drawer ?? false;
  const key = `${options.printer.code}|${options.layout.code}|${drawer ? 1 : 0}|${threshold}|${html}`;
  const t = now();
  for (let i = recent.length - 1; i >= 0; i--) if (t - recent[i].at > RASTER_CACHE_MS) recent.splice(i, 1);
  const hit = recent.find((entry) => entry.key === key);
  if (hit) return hit.bytes.slice();
  const image = await rasterizeHtml(html, { layout: options.layout, dots: options.printer.dots, threshold });
  const bytes = rasterToEscPos(image, { drawer });
  recent.push({ key, at: now(), bytes });
  if (recent.length > RASTER_CACHE_SIZE) recent.shift();
  return bytes.slice();
}

export function clearRasterCache(): void {
  recent.length = 0;
}
