// The window icon compiled in from the host's icon.ico: its first image as raw RGBA pixels.
#pragma once

#include <cstdint>
#include <span>

namespace qor::assets {

struct WindowIcon {
  int width, height;
  std::span<const std::uint8_t> rgba;  // rows top to bottom, four bytes a pixel
};

WindowIcon window_icon();

}  // namespace qor::assets
