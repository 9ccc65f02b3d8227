/*
 * Decodes the first image of an ICO file, which must be a PNG, into 8-bit RGBA rows from top to
 * bottom. The ICO step checks the directory and cuts out the image's bytes; the PNG step collects
 * the compressed chunks, inflates them in one go and undoes the row filters. Input that fails a
 * check ends in a std::runtime_error, so a caller gets a complete image or none.
 */
#include "ico_image.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace qor::assets {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
  // The widening comes before the shifts because a byte promoted to int could overflow its sign
  // bit when shifted by 24.
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Picks whichever of left, above and upper-left is closest to a + b - c, with ties going to a,
// then b. For a=10, b=30, c=15 the estimate is 25, the distances are 15, 5 and 10, and 30 is
// returned.
std::uint8_t paeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<std::uint8_t>((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
}

}  // namespace

DecodedImage decode_png_rgba(std::span<const std::uint8_t> png) {
  if (png.size() < 8 || std::memcmp(png.data(), kPngSignature, 8) != 0)
    throw std::runtime_error("icon image is no PNG");
  std::size_t pos = 8;
  DecodedImage img;
  std::vector<std::uint8_t> idat;
  bool header = false, end = false;
  while (!end) {
    // A chunk has 12 bytes besides its data: length, type and checksum. Since the length is
    // checked against what remains, pos never passes the end and these subtractions cannot wrap.
    if (png.size() - pos < 12) throw std::runtime_error("icon PNG is truncated");
    std::uint32_t len = be32(&png[pos]);
    if (len > png.size() - pos - 12) throw std::runtime_error("icon PNG is truncated");
    const std::uint8_t* type = &png[pos + 4];
    const std::uint8_t* data = &png[pos + 8];
    if (std::memcmp(type, "IHDR", 4) == 0) {
      if (len != 13) throw std::runtime_error("icon PNG header is damaged");
      img.width = static_cast<int>(be32(data));
      img.height = static_cast<int>(be32(data + 4));
      // Our icons are written as 8-bit RGBA without interlacing; anything else is refused.
      if (data[8] != 8 || data[9] != 6 || data[10] != 0 || data[11] != 0 || data[12] != 0)
        throw std::runtime_error("icon PNG must be 8-bit RGBA without interlacing");
      // A width or height above the int range turns negative in the cast and is refused here as
      // well. The upper limit also bounds the buffers allocated below.
      if (img.width <= 0 || img.height <= 0 || img.width > 1024 || img.height > 1024)
        throw std::runtime_error("icon PNG size is out of range");
      header = true;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      // One zlib stream may be split over several IDAT chunks, so they are joined before
      // inflating.
      idat.insert(idat.end(), data, data + len);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      end = true;
    }
    pos += 12 + len;
  }
  if (!header) throw std::runtime_error("icon PNG has no header");

  const std::size_t stride = static_cast<std::size_t>(img.width) * 4;
  // Each row is preceded by its filter byte: a 16 by 16 image has a stride of 64 and inflates to
  // 65 * 16 = 1040 bytes. Any other length is refused.
  std::vector<std::uint8_t> raw((stride + 1) * img.height);
  uLongf raw_size = raw.size();
  if (uncompress(raw.data(), &raw_size, idat.data(), idat.size()) != Z_OK || raw_size != raw.size())
    throw std::runtime_error("icon PNG data is damaged");

  img.rgba.resize(stride * img.height);
  for (int y = 0; y < img.height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    std::uint8_t* out = &img.rgba[y * stride];
    const std::uint8_t* up = y > 0 ? out - stride : nullptr;
    for (std::size_t x = 0; x < stride; ++x) {
      // Neighbours come from the already decoded output, four bytes back for the same channel of
      // the pixel to the left. Those outside the image count as 0.
      int a = x >= 4 ? out[x - 4] : 0, b = up ? up[x] : 0, c = (up && x >= 4) ? up[x - 4] : 0;
      int v = in[x];
      switch (filter) {
        case 0: break;
        case 1: v += a; break;
        case 2: v += b; break;
        case 3: v += (a + b) / 2; break;
        case 4: v += paeth(a, b, c); break;
        default: throw std::runtime_error("icon PNG uses an unknown filter");
      }
      // Filter sums wrap modulo 256, so 200 + 100 is stored as 44.
      out[x] = static_cast<std::uint8_t>(v);
    }
  }
  return img;
}

DecodedImage first_ico_image(std::span<const std::uint8_t> ico) {
  if (ico.size() < 6 + 16 || le16(&ico[0]) != 0 || le16(&ico[2]) != 1 || le16(&ico[4]) == 0)
    throw std::runtime_error("icon file is no ICO");
  const std::uint8_t* entry = &ico[6];
  std::uint32_t size = le32(entry + 8), offset = le32(entry + 12);
  // Testing the offset first keeps the subtraction from wrapping, and comparing this way avoids an
  // overflowing offset + size.
  if (offset > ico.size() || size > ico.size() - offset) throw std::runtime_error("ICO image lies outside the file");
  DecodedImage img = decode_png_rgba(ico.subspan(offset, size));
  // The directory holds each dimension in one byte, where 0 stands for 256.
  int dir_w = entry[0] == 0 ? 256 : entry[0], dir_h = entry[1] == 0 ? 256 : entry[1];
  if (img.width != dir_w || img.height != dir_h) throw std::runtime_error("ICO directory and image size differ");
  return img;
}

}  // namespace qor::assets
