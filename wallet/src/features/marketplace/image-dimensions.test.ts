import { describe, expect, it } from "vitest";
import { readImageDimensions } from "./image-dimensions";

function png(width: number, height: number, ihdrLength = 13): Uint8Array {
  const bytes = new Uint8Array(33);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const view = new DataView(bytes.buffer);
  view.setUint32(8, ihdrLength);
  bytes.set([0x49, 0x48, 0x44, 0x52], 12);
  view.setUint32(16, width);
  view.setUint32(20, height);
  return bytes;
}

const segment = (marker: number, payload: number[]) => [0xff, marker, (payload.length + 2) >> 8, (payload.length + 2) & 0xff, ...payload];
const frame = (marker: number, width: number, height: number) => segment(marker, [8, height >> 8, height & 0xff, width >> 8, width & 0xff, 1, 1, 0x11, 0]);
const jpeg = (...parts: number[][]) => new Uint8Array([0xff, 0xd8, ...parts.flat(), 0xff, 0xd9]);

describe("readImageDimensions", () => {
  it.each([
    ["a PNG of 2048 × 1953 (within 4,000,000 pixels)", png(2048, 1953), "image/png", { width: 2048, height: 1953 }],
    ["a progressive JPEG after an APP0, a table and fill bytes", jpeg(segment(0xe0, [0x4a, 0x46, 0x49, 0x46, 0]), segment(0xc4, [0, 1, 2]), [0xff, 0xff], frame(0xc2, 640, 480)), "image/jpeg", { width: 640, height: 480 }],
    ["a baseline JPEG with a restart marker first", jpeg([0xff, 0xd0], frame(0xc0, 1, 2048)), "image/jpeg", { width: 1, height: 2048 }],
  ])("reads %s", (_name, bytes, type, expected) => {
    expect(readImageDimensions(bytes, type)).toEqual(expected);
  });

  it.each([
    ["a PNG of 2048 × 1954", png(2048, 1954), "image/png", "NFT image dimensions exceed limit"],
    ["a PNG of 2049 × 1", png(2049, 1), "image/png", "NFT image dimensions exceed limit"],
    ["a PNG of 0 × 10", png(0, 10), "image/png", "NFT image dimensions exceed limit"],
    ["a PNG whose first chunk is not a 13-byte IHDR", png(10, 10, 14), "image/png", "Invalid NFT PNG image"],
    ["a PNG of 32 bytes", png(10, 10).subarray(0, 32), "image/png", "Invalid NFT PNG image"],
    ["JPEG bytes declared as PNG", jpeg(frame(0xc0, 1, 1)), "image/png", "Invalid NFT PNG image"],
    ["a JPEG with only a table before the scan", jpeg(segment(0xc4, [0, 1, 2]), segment(0xda, [1, 2, 3])), "image/jpeg", "NFT image dimensions exceed limit"],
    ["a JPEG of 3 bytes", new Uint8Array([0xff, 0xd8, 0xff]), "image/jpeg", "Invalid NFT JPEG image"],
    ["a JPEG with garbage where a marker belongs", new Uint8Array([0xff, 0xd8, 0x00, 0x01, 0x02]), "image/jpeg", "Invalid NFT JPEG marker"],
    ["a JPEG segment running past the end", new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0x10, 0x00, 1, 2]), "image/jpeg", "Invalid NFT JPEG segment"],
    ["a JPEG segment length below 2", new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x01, 1, 2]), "image/jpeg", "Invalid NFT JPEG segment"],
    ["a JPEG frame shorter than 8", jpeg(segment(0xc0, [8, 0, 1, 0, 1])), "image/jpeg", "Invalid NFT JPEG frame"],
    ["a JPEG of 2100 × 100", jpeg(frame(0xc1, 2100, 100)), "image/jpeg", "NFT image dimensions exceed limit"],
  ])("refuses %s", (_name, bytes, type, message) => {
    expect(() => readImageDimensions(bytes, type)).toThrow(message);
  });
});
