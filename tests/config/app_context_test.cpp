/*
 * Checks the application's built-in data: the default window icon's pixels, the settings window
 * and page policy that create_app_context builds from the embedded pages, and the version parser.
 * Each test reads that data directly and compares it with fixed expected values, so a change to
 * the icon, the window settings or the policy must be matched here.
 */
#include "config/app_context.hpp"

#include <gtest/gtest.h>

#include "config/icon.hpp"
#include "src/pages.hpp"

namespace corvane {
namespace {

struct Rgba {
  uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

// The icon is stored row by row at four bytes per pixel, so the pixel at x=1, y=2 starts at byte
// (2*kIconSize+1)*4, which is 132 for a 16-pixel row.
Rgba pixel(uint32_t x, uint32_t y) {
  const uint8_t* p = &kDefaultWindowIcon[(y * kIconSize + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(DefaultIcon, PixelsAsDrawn) {
  const Rgba clear{0, 0, 0, 0}, slate{0x1f, 0x29, 0x37, 255};
  int transparent = 0, dark = 0, grey = 0;
  Rgba lightest{0, 0, 0, 0};
  for (uint32_t y = 0; y < kIconSize; ++y) {
    for (uint32_t x = 0; x < kIconSize; ++x) {
      Rgba p = pixel(x, y);
      // Every pixel must be fully transparent or fully opaque, so each one lands in exactly one of
      // the three branches below.
      ASSERT_TRUE(p.a == 0 || p.a == 255);
      if (p.a == 0) {
        EXPECT_EQ(p, clear);
        ++transparent;
      } else if (p == slate) {
        ++dark;
      } else {
        ++grey;
        // Pixels that are neither clear nor slate may only appear in the central square from 5 to
        // 10 on both axes, which holds 36 positions.
        EXPECT_TRUE(x >= 5 && x <= 10 && y >= 5 && y <= 10) << x << "," << y;
        // Keeps the grey pixel with the highest red channel, checked below as the lightest shade.
        if (p.r > lightest.r) lightest = p;
      }
    }
  }
  // The three counts cover every pixel once, so they add up to kIconSize squared: 35 + 191 + 30 is
  // 256.
  EXPECT_EQ(transparent, 35);
  EXPECT_EQ(dark, 191);
  EXPECT_EQ(grey, 30);
  EXPECT_EQ(lightest, (Rgba{0xee, 0xef, 0xf1, 255}));
  for (auto [x, y] : {std::pair{0u, 0u}, {1u, 1u}, {15u, 15u}, {15u, 1u}, {1u, 15u}, {7u, 0u}})
    EXPECT_EQ(pixel(x, y), clear) << x << "," << y;
  for (auto [x, y] : {std::pair{2u, 1u}, {7u, 7u}, {8u, 7u}, {7u, 8u}, {8u, 8u}})
    EXPECT_EQ(pixel(x, y), slate) << x << "," << y;
}

TEST(AppContext, SettingsWindowAndPolicy) {
  auto ctx = create_app_context(embedded_pages());
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->config.identifier, "com.kelvard.corvane");
  EXPECT_EQ(ctx->config.version, "0.1.0");
  EXPECT_EQ(ctx->package.version, (platform::SemVer{0, 1, 0, "", ""}));
  ASSERT_EQ(ctx->config.windows.size(), 1u);
  const auto& w = ctx->config.windows[0];
  EXPECT_EQ(w.label, "settings");
  EXPECT_EQ(w.title, "Corvane Settings");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 720);
  EXPECT_EQ(w.height, 640);
  EXPECT_EQ(w.min_width, 640);
  EXPECT_EQ(w.min_height, 480);
  EXPECT_FALSE(w.max_width);
  EXPECT_TRUE(w.center && w.resizable && w.create && !w.visible);
  ASSERT_EQ(ctx->assets->script_hashes.size(), 1u);
  // The policy must end with the page's one script hash placed after 'self' in script-src.
  EXPECT_EQ(platform::page_csp(ctx->config.security, *ctx->assets),
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' " +
                ctx->assets->script_hashes[0]);
  EXPECT_TRUE(ctx->assets->script_hashes[0].starts_with("'sha256-"));
  // A SHA-256 digest is 32 bytes, which base64 writes as 44 characters including one '=' of
  // padding.
  EXPECT_EQ(ctx->assets->script_hashes[0].size(), std::string("'sha256-'").size() + 44);
}

TEST(SemVer, Parses) {
  EXPECT_EQ(platform::parse_semver("1.22.333-rc.1+b5"),
            (platform::SemVer{1, 22, 333, "rc.1", "b5"}));
  // Each string lacks a part, has a leading zero, has an extra part, has a part that is not a
  // number, or has an empty pre-release after '-', and must be refused.
  for (auto bad : {"", "1", "1.2", "01.2.3", "1.2.3.4", "1.2.x", "1.2.3-"})
    EXPECT_FALSE(platform::parse_semver(bad)) << bad;
}

}  // namespace
}  // namespace corvane
