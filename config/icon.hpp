// The 16 x 16 default window icon, RGBA, rows top to bottom. Constant data: any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvane {

inline constexpr uint32_t kIconSize = 16;
// RGBA, four bytes a pixel.
inline constexpr std::size_t kIconBytes = std::size_t{kIconSize} * kIconSize * 4;
extern const std::array<uint8_t, kIconBytes> kDefaultWindowIcon;

}  // namespace corvane
