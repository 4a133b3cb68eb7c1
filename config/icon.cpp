#include "config/icon.hpp"

namespace corvane {
namespace {

constexpr uint8_t kSlate[3] = {0x1f, 0x29, 0x37};
constexpr uint8_t kLight[3] = {0xee, 0xef, 0xf1};

// Ring weights over rows and columns 5..10: 0 keeps the square's colour, 4 is the lightest grey.
// The two zero corners and the 2 x 2 centre stay slate.
constexpr uint8_t kRing[6][6] = {
    {0, 2, 3, 3, 2, 1},  //
    {2, 4, 4, 4, 4, 2},  //
    {3, 4, 0, 0, 4, 3},  //
    {3, 4, 0, 0, 4, 3},  //
    {2, 4, 4, 4, 4, 2},  //
    {1, 2, 3, 3, 2, 0},  //
};

constexpr std::array<uint8_t, kIconBytes> make_icon() {
  std::array<uint8_t, kIconBytes> px{};
  for (uint32_t y = 0; y < kIconSize; ++y) {
    for (uint32_t x = 0; x < kIconSize; ++x) {
      uint8_t* p = &px[(y * kIconSize + x) * 4];
      bool outside = x == 0 || y == 0;
      bool corner = (x == 1 || x == 15) && (y == 1 || y == 15);
      if (outside || corner) continue;  // transparent: all zero
      int w = (x >= 5 && x <= 10 && y >= 5 && y <= 10) ? kRing[y - 5][x - 5] : 0;
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<uint8_t>(kSlate[c] + (kLight[c] - kSlate[c]) * w / 4);
      p[3] = 255;
    }
  }
  return px;
}

}  // namespace

constexpr std::array<uint8_t, kIconBytes> kIconPixels = make_icon();
const std::array<uint8_t, kIconBytes> kDefaultWindowIcon = kIconPixels;

}  // namespace corvane
