// The size of a PNG or JPEG picture read from its header alone, so an oversized picture is refused
// before the page decodes it.

export const PNG_INVALID_TEXT = "Invalid NFT PNG image";
export const JPEG_INVALID_TEXT = "Invalid NFT JPEG image";
export const JPEG_MARKER_TEXT = "Invalid NFT JPEG marker";
export const JPEG_SEGMENT_TEXT = "Invalid NFT JPEG segment";
export const JPEG_FRAME_TEXT = "Invalid NFT JPEG frame";
export const IMAGE_DIMENSIONS_TEXT = "NFT image dimensions exceed limit";

export const MAX_IMAGE_SIDE = 2048;
export const MAX_IMAGE_PIXELS = 4_000_000;

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const IHDR = [0x49, 0x48, 0x44, 0x52];
// Start-of-frame markers; C4, C8 and CC are tables and extensions, not frames.
const FRAME_MARKERS = new Set([0xc0, 0xc1, 0xc2, 0xc3, 0xc5, 0xc6, 0xc7, 0xc9, 0xca, 0xcb, 0xcd, 0xce, 0xcf]);

const word16 = (bytes: Uint8Array, at: number) => (bytes[at]! << 8) | bytes[at + 1]!;
const word32 = (bytes: Uint8Array, at: number) => ((bytes[at]! << 24) | (bytes[at + 1]! << 16) | (bytes[at + 2]! << 8) | bytes[at + 3]!) >>> 0;

function pngDimensions(bytes: Uint8Array): { width: number; height: number } {
  const valid =
    bytes.length >= 33 &&
    PNG_SIGNATURE.every((byte, index) => bytes[index] === byte) &&
    word32(bytes, 8) === 13 &&
    IHDR.every((byte, index) => bytes[12 + index] === byte);
  if (!valid) throw new Error(PNG_INVALID_TEXT);
  return { width: word32(bytes, 16), height: word32(bytes, 20) };
}

function jpegDimensions(bytes: Uint8Array): { width: number; height: number } {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) throw new Error(JPEG_INVALID_TEXT);
  let at = 2;
  while (at < bytes.length) {
    if (bytes[at] !== 0xff) throw new Error(JPEG_MARKER_TEXT);
    while (at < bytes.length && bytes[at] === 0xff) at += 1;
    if (at >= bytes.length) break;
    const marker = bytes[at]!;
    at += 1;
    if (marker === 0xda || marker === 0xd9 || bytes.length - at < 2) break;
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;
    const length = word16(bytes, at);
    if (length < 2 || at + length > bytes.length) throw new Error(JPEG_SEGMENT_TEXT);
    if (FRAME_MARKERS.has(marker)) {
      if (length < 8) throw new Error(JPEG_FRAME_TEXT);
      return { width: word16(bytes, at + 5), height: word16(bytes, at + 3) };
    }
    at += length;
  }
  return { width: 0, height: 0 };
}

export function readImageDimensions(bytes: Uint8Array, mimeType: string): { width: number; height: number } {
  const size = mimeType === "image/png" ? pngDimensions(bytes) : jpegDimensions(bytes);
  const { width, height } = size;
  if (width < 1 || height < 1 || width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE || width * height > MAX_IMAGE_PIXELS) {
    throw new Error(IMAGE_DIMENSIONS_TEXT);
  }
  return Object.freeze({ width, height });
}
