// Decoding of an icon file's first image (an 8-bit RGBA PNG inside an ICO) into raw RGBA pixels.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qor::assets {

struct DecodedImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, four bytes a pixel
};

// Throws std::runtime_error with one sentence when the file is no ICO, its first image no PNG of that
// kind, or the PNG is damaged.
DecodedImage decode_png_rgba(std::span<const std::uint8_t> png);
DecodedImage first_ico_image(std::span<const std::uint8_t> ico);

}  // namespace qor::assets
