// The 16 x 16 default window icon, RGBA, rows top to bottom. Constant data: any thread.
#pragma once

#include <array>
#include <cstdint>

namespace corvane {

inline constexpr uint32_t kIconSize = 16;
extern const std::array<uint8_t, kIconSize * kIconSize * 4> kDefaultWindowIcon;

}  // namespace corvane
