// PNG files of black-and-white images (raster bands as a printer would
// print them), for test artefacts: 8-bit greyscale, one filter byte a row.
import { writeFileSync } from "node:fs";
import { crc32, deflateSync } from "node:zlib";

export interface BlackWhite {
  width: number;
  height: number;
  // One byte per pixel, 1 for black.
  pixels: Uint8Array;
}

function chunk(type: string, data: Uint8Array): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

export function pngOf(image: BlackWhite): Buffer {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(image.width, 0);
  header.writeUInt32BE(image.height, 4);
  header[8] = 8; // bit depth
  header[9] = 0; // greyscale
  const raw = Buffer.alloc((image.width + 1) * image.height);
  for (let y = 0; y < image.height; y++) {
    const row = y * (image.width + 1);
    for (let x = 0; x < image.width; x++) raw[row + 1 + x] = image.pixels[y * image.width + x] ? 0 : 255;
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", new Uint8Array(0)),
  ]);
}

export function savePng(path: string, image: BlackWhite): void {
  writeFileSync(path, pngOf(image));
}
