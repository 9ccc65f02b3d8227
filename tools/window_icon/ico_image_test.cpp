#include "ico_image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "qor/assets/window_icon.h"

namespace qor::assets {
namespace {

std::vector<std::uint8_t> icon_file(const std::string& name) {
  std::ifstream in(std::string(QOR_ICON_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WindowIcon, IsTheIcosFirstImageAsRawRgba) {
  WindowIcon icon = window_icon();
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto px = [&](int x, int y) { return &icon.rgba[(y * 32 + x) * 4]; };
  EXPECT_EQ(px(0, 0)[3], 0);              // rounded corner: transparent
  EXPECT_EQ(px(16, 16)[3], 255);          // the square is opaque
  EXPECT_LT(px(16, 16)[0], 40);           // dark background inside the letter's ring
  // The ring of the letter is gold (#c5a052): red above blue somewhere on the middle row.
  bool gold = false;
  for (int x = 0; x < 32; ++x) gold = gold || (px(x, 16)[0] > 150 && px(x, 16)[2] < 120);
  EXPECT_TRUE(gold);
}

TEST(IcoFile, HoldsSixPngImagesInOrder) {
  auto ico = icon_file("icon.ico");
  ASSERT_GE(ico.size(), 6u + 6 * 16);
  EXPECT_EQ(ico[4], 6);
  const int sizes[] = {32, 16, 24, 48, 64, 256};
  for (int i = 0; i < 6; ++i) {
    const std::uint8_t* e = &ico[6 + 16 * i];
    EXPECT_EQ(e[0] == 0 ? 256 : e[0], sizes[i]);
    std::uint32_t off = e[12] | (e[13] << 8) | (e[14] << 16) | (e[15] << 24);
    std::uint32_t len = e[8] | (e[9] << 8) | (e[10] << 16) | (e[11] << 24);
    ASSERT_LE(off + len, ico.size());
    DecodedImage img = decode_png_rgba(std::span(ico).subspan(off, len));
    EXPECT_EQ(img.width, sizes[i]);
  }
  // The window icon's bytes are those of the first image.
  auto first = first_ico_image(ico);
  WindowIcon icon = window_icon();
  EXPECT_TRUE(std::equal(first.rgba.begin(), first.rgba.end(), icon.rgba.begin(), icon.rgba.end()));
}

TEST(IcoFile, DamagedFilesAreRefused) {
  auto ico = icon_file("icon.ico");
  std::vector<std::vector<std::uint8_t>> bad = {
      {},
      {0, 0, 2, 0, 1, 0},                                            // a cursor file
      std::vector<std::uint8_t>(ico.begin(), ico.begin() + 40),      // image cut off
  };
  auto wrong_offset = ico;
  wrong_offset[6 + 12] = 0xff;
  wrong_offset[6 + 15] = 0x7f;
  bad.push_back(wrong_offset);
  auto not_png = ico;
  not_png[6 + 6 * 16 + 1] = 'X';
  bad.push_back(not_png);
  for (const auto& b : bad) EXPECT_THROW(first_ico_image(b), std::runtime_error);
}

}  // namespace
}  // namespace qor::assets
