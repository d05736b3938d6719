// Money and quantities as exact decimal text ("12.50", "-0.5", "3").
//
// Every amount the interface handles travels and is stored as text; this
// module does the arithmetic on that text with integers of arbitrary size,
// so no binary floating point ever touches an amount. Inputs must be plain
// decimal text: an optional "-", digits, optionally "." and digits (no
// exponent, no "+", no spaces, no thousands separators); anything else
// throws a RangeError naming the text. Results are plain decimal text too.

export type DecimalText = string;

export type Rounding = "half-up" | "half-even" | "down" | "up";

const DECIMAL = /^-?\d+(\.\d+)?$/;

// A value as digits (a bigint) divided by 10^scale.
interface Scaled {
  units: bigint;
  scale: number;
}

export function isDecimalText(value: unknown): value is DecimalText {
  return typeof value === "string" && DECIMAL.test(value);
}

function parse(text: DecimalText): Scaled {
  if (!isDecimalText(text)) throw new RangeError(`not a decimal amount: ${JSON.stringify(text)}`);
  const negative = text.startsWith("-");
  const body = negative ? text.slice(1) : text;
  const point = body.indexOf(".");
  const whole = point < 0 ? body : body.slice(0, point);
  const fraction = point < 0 ? "" : body.slice(point + 1);
  const units = BigInt(whole + fraction);
  return { units: negative ? -units : units, scale: fraction.length };
}

function pow10(n: number): bigint {
  return 10n ** BigInt(n);
}

function rescale(value: Scaled, scale: number): bigint {
  return value.units * pow10(scale - value.scale);
}

function align(a: Scaled, b: Scaled): [bigint, bigint, number] {
  const scale = Math.max(a.scale, b.scale);
  return [rescale(a, scale), rescale(b, scale), scale];
}

function format(units: bigint, scale: number): DecimalText {
  const negative = units < 0n;
  let digits = (negative ? -units : units).toString();
  if (scale > 0) {
    digits = digits.padStart(scale + 1, "0");
    digits = `${digits.slice(0, -scale)}.${digits.slice(-scale)}`;
  }
  return negative ? `-${digits}` : digits;
}

// Divides with the given rounding; `divisor` is positive.
function divideRounded(dividend: bigint, divisor: bigint, rounding: Rounding): bigint {
  const quotient = dividend / divisor; // truncates toward zero
  const remainder = dividend % divisor;
  if (remainder === 0n) return quotient;
  const away = dividend < 0n ? quotient - 1n : quotient + 1n;
  const twice = (remainder < 0n ? -remainder : remainder) * 2n;
  switch (rounding) {
    case "down":
      return quotient;
    case "up":
      return away;
    case "half-up":
      return twice >= divisor ? away : quotient;
    case "half-even":
      if (twice > divisor) return away;
      if (twice < divisor) return quotient;
      return quotient % 2n === 0n ? quotient : away;
  }
}

export function add(a: DecimalText, b: DecimalText): DecimalText {
  const [x, y, scale] = align(parse(a), parse(b));
  return format(x + y, scale);
}

export function subtract(a: DecimalText, b: DecimalText): DecimalText {
  const [x, y, scale] = align(parse(a), parse(b));
  return format(x - y, scale);
}

export function sum(values: readonly DecimalText[]): DecimalText {
  return values.reduce<DecimalText>((total, value) => add(total, value), "0");
}

// The exact product (its scale is the sum of both scales); round it with
// `round` when it is to become an amount.
export function multiply(a: DecimalText, b: DecimalText): DecimalText {
  const x = parse(a);
  const y = parse(b);
  return format(x.units * y.units, x.scale + y.scale);
}

// a / b rounded to `scale` decimals. Division by zero throws a RangeError.
export function divide(a: DecimalText, b: DecimalText, scale: number, rounding: Rounding = "half-up"): DecimalText {
  checkScale(scale);
  const x = parse(a);
  const y = parse(b);
  if (y.units === 0n) throw new RangeError(`division of ${a} by zero`);
  // a/b = (x.units / 10^xs) / (y.units / 10^ys); scaled by 10^scale.
  let dividend = x.units * pow10(scale + y.scale);
  let divisor = y.units * pow10(x.scale);
  if (divisor < 0n) {
    divisor = -divisor;
    dividend = -dividend;
  }
  return format(divideRounded(dividend, divisor, rounding), scale);
}

// Rounds to exactly `scale` decimals ("2.5" → "2.50"; "2.345" → "2.35").
export function round(value: DecimalText, scale: number, rounding: Rounding = "half-up"): DecimalText {
  checkScale(scale);
  const x = parse(value);
  if (x.scale <= scale) return format(rescale(x, scale), scale);
  return format(divideRounded(x.units, pow10(x.scale - scale), rounding), scale);
}

export function compare(a: DecimalText, b: DecimalText): -1 | 0 | 1 {
  const [x, y] = align(parse(a), parse(b));
  return x < y ? -1 : x > y ? 1 : 0;
}

export function isZero(value: DecimalText): boolean {
  return parse(value).units === 0n;
}

export function negate(value: DecimalText): DecimalText {
  const x = parse(value);
  return format(-x.units, x.scale);
}

// The shortest text of the same value: no trailing fraction zeros, no "-0".
export function normalize(value: DecimalText): DecimalText {
  let { units, scale } = parse(value);
  while (scale > 0 && units % 10n === 0n) {
    units /= 10n;
    scale -= 1;
  }
  return format(units, scale);
}

function checkScale(scale: number): void {
  if (!Number.isInteger(scale) || scale < 0 || scale > 30) throw new RangeError(`bad number of decimals: ${scale}`);
}
