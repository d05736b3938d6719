// The ESC/POS commands this interface sends, as bytes, and a small byte
// buffer to assemble jobs with.

const ESC = 0x1b;
const GS = 0x1d;
export const LF = 0x0a;

export const INIT = Uint8Array.of(ESC, 0x40); // ESC @
export const ALIGN_LEFT = Uint8Array.of(ESC, 0x61, 0); // ESC a 0
export const ALIGN_CENTER = Uint8Array.of(ESC, 0x61, 1); // ESC a 1
export const BOLD_ON = Uint8Array.of(ESC, 0x45, 1); // ESC E 1
export const BOLD_OFF = Uint8Array.of(ESC, 0x45, 0); // ESC E 0
export const DOUBLE_HEIGHT = Uint8Array.of(ESC, 0x21, 16); // ESC ! 16
export const NORMAL_MODE = Uint8Array.of(ESC, 0x21, 0); // ESC ! 0
export const DOUBLE_SIZE = Uint8Array.of(GS, 0x21, 17); // GS ! 17
export const SIZE_RESET = Uint8Array.of(GS, 0x21, 0); // GS ! 0
// Full cut (the receipt writer's finish).
export const CUT = Uint8Array.of(GS, 0x56, 0); // GS V 0
// Feed to the cutter and cut (GS V 66 0), after text and raster jobs.
export const FEED_CUT = Uint8Array.of(GS, 0x56, 66, 0);
// Drawer kick: pin 2, 50 ms on, 500 ms off.
export const DRAWER_PULSE = Uint8Array.of(ESC, 0x70, 0, 25, 250); // ESC p 0 25 250

// ESC d n: print and feed n lines.
export function feedLines(n: number): Uint8Array {
  return Uint8Array.of(ESC, 0x64, clampByte(n));
}

// ESC t n: the character code table.
export function selectCodeTable(n: number): Uint8Array {
  return Uint8Array.of(ESC, 0x74, clampByte(n));
}

function clampByte(n: number): number {
  return Math.max(0, Math.min(255, Math.trunc(n)));
}

// Bytes appended in order, joined once at the end.
export class ByteSink {
  private readonly parts: Uint8Array[] = [];
  private size = 0;

  push(...pieces: (Uint8Array | number[])[]): this {
    for (const piece of pieces) {
      const bytes = piece instanceof Uint8Array ? piece : Uint8Array.from(piece);
      this.parts.push(bytes);
      this.size += bytes.length;
    }
    return this;
  }

  get length(): number {
    return this.size;
  }

  bytes(): Uint8Array {
    return concatBytes(this.parts, this.size);
  }
}

export function concatBytes(parts: readonly Uint8Array[], total?: number): Uint8Array {
  const out = new Uint8Array(total ?? parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}
