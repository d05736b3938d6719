// Raster lines: text the printer's fonts cannot print (Arabic, Hebrew,
// Cyrillic, Greek, CJK, Thai, ...) drawn on a canvas and sent as an image
// the width of the paper. Right-to-left scripts are drawn right to left and
// right-aligned.
import { type MonoImage, TEXT_THRESHOLD, toMonochrome } from "./raster";

export type Align = "left" | "center" | "right";

export interface LineStyle {
  // 24 for normal lines, 48 for double sizes.
  pixelSize: number;
  bold: boolean;
  align: Align;
  // Width of the drawing in dots (the paper's dots per line).
  width: number;
  // Drawn at the far end of the first line (the amount of a pair line).
  end?: string;
}

export interface LinePainter {
  // The text drawn and wrapped to the width; null when it cannot be drawn.
  paint(text: string, style: LineStyle): MonoImage | null;
}

// Sans-serif faces with Latin, Greek, Cyrillic, Hebrew and Arabic, so that
// every engine draws with the same font where one of them is installed.
export const RASTER_FONT = '"DejaVu Sans", "Segoe UI", Tahoma, Arial, sans-serif';

const RTL = /[\u0590-\u05FF\u0600-\u06FF\u0700-\u074F\u0750-\u077F\u0780-\u07BF\u08A0-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFF]/;
const WORD_CHAR = /[\p{L}\p{M}\p{N}]/u;

// Whether a text holds a letter, mark or digit beyond U+024F (beyond Latin
// Extended-B), which the printer's own fonts do not have.
export function needsRaster(text: string): boolean {
  for (const ch of text) {
    if (ch.codePointAt(0)! > 0x24f && WORD_CHAR.test(ch)) return true;
  }
  return false;
}

// Whether a text holds Hebrew or Arabic characters (drawn right to left).
export function isRightToLeft(text: string): boolean {
  return RTL.test(text);
}

type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

interface Surface {
  context: Context2D;
  resize(width: number, height: number): void;
}

function makeSurface(): Surface | null {
  if (typeof OffscreenCanvas === "function") {
    const canvas = new OffscreenCanvas(1, 1);
    const context = canvas.getContext("2d", { willReadFrequently: true });
    if (context) {
      return {
        context,
        resize(w, h) {
          canvas.width = w;
          canvas.height = h;
        },
      };
    }
  }
  if (typeof document !== "undefined") {
    const canvas = document.createElement("canvas");
    const context = canvas.getContext("2d", { willReadFrequently: true });
    if (context) {
      return {
        context,
        resize(w, h) {
          canvas.width = w;
          canvas.height = h;
        },
      };
    }
  }
  return null;
}

function graphemes(text: string): string[] {
  if (typeof Intl.Segmenter === "function") {
    return Array.from(new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text), (s) => s.segment);
  }
  return [...text];
}

// Greedy word wrap by measured width; a word wider than the line is cut.
function wrapMeasured(text: string, width: number, measure: (t: string) => number): string[] {
  const lines: string[] = [];
  let current = "";
  for (const word of text.split(/\s+/).filter((w) => w.length > 0)) {
    const joined = current ? `${current} ${word}` : word;
    if (measure(joined) <= width) {
      current = joined;
      continue;
    }
    if (current) lines.push(current);
    current = "";
    if (measure(word) <= width) {
      current = word;
      continue;
    }
    for (const g of graphemes(word)) {
      if (current && measure(current + g) > width) {
        lines.push(current);
        current = "";
      }
      current += g;
    }
  }
  if (current || lines.length === 0) lines.push(current);
  return lines;
}

// The painter of this page (a canvas, offscreen where the engine has one),
// or null where no canvas exists (tests under Node).
export function canvasPainter(): LinePainter | null {
  const surface = makeSurface();
  if (!surface) return null;
  const { context } = surface;
  return {
    paint(text, style) {
      const px = style.pixelSize;
      const font = `${style.bold ? "bold " : ""}${(px * 0.9).toFixed(1)}px ${RASTER_FONT}`;
      const lineHeight = Math.round(px * 1.6);
      const rtl = isRightToLeft(text);
      context.font = font;
      const endWidth = style.end ? Math.ceil(context.measureText(style.end).width) + px : 0;
      const lines = wrapMeasured(text, Math.max(px, style.width - endWidth), (t) => context.measureText(t).width);
      const height = lines.length * lineHeight;
      surface.resize(style.width, height);
      // Resizing resets the context's state.
      context.fillStyle = "#ffffff";
      context.fillRect(0, 0, style.width, height);
      context.fillStyle = "#000000";
      context.font = font;
      context.textBaseline = "middle";
      context.direction = rtl ? "rtl" : "ltr";
      const align: Align = rtl && !style.end ? "right" : style.align;
      lines.forEach((line, i) => {
        const y = i * lineHeight + lineHeight / 2;
        if (style.end) {
          // Text from the start side, the amount at the far end of line one.
          context.textAlign = rtl ? "right" : "left";
          context.fillText(line, rtl ? style.width : 0, y);
          if (i === 0) {
            context.direction = "ltr";
            context.textAlign = rtl ? "left" : "right";
            context.fillText(style.end, rtl ? 0 : style.width, y);
            context.direction = rtl ? "rtl" : "ltr";
          }
          return;
        }
        context.textAlign = align === "center" ? "center" : align === "right" ? "right" : "left";
        const x = align === "center" ? style.width / 2 : align === "right" ? style.width : 0;
        context.fillText(line, x, y);
      });
      return toMonochrome(context.getImageData(0, 0, style.width, height), TEXT_THRESHOLD);
    },
  };
}
