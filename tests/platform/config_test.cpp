/*
 * Checks that `page_csp` adds the page's script digests to a Content-Security-Policy string,
 * turning the string from SecurityConfig and the digests from Assets into one policy. It also
 * checks how the policy text is normalised.
 */
#include "platform/config.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(PageCsp, AddsTheScriptDigestsAsTheirOwnDirective) {
  struct Case {
    std::string csp;
    bool add;
    std::vector<std::string> hashes;
    std::string want;
  };
  // The cases cover several rules. Digests go into a new `script-src 'self'` directive at the end,
  // or join an existing script-src whose name is matched regardless of case. Blanks and empty
  // segments are dropped. An empty or blank-only policy stays empty even when digests are given.
  const Case cases[] = {
      {"default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'",
       true,
       {"'sha256-abc='"},
       "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
       "script-src 'self' 'sha256-abc='"},
      {"default-src 'self'",
       true,
       {"'sha256-a='", "'sha256-b='"},
       "default-src 'self'; script-src 'self' 'sha256-a=' 'sha256-b='"},
      {"default-src 'self'", true, {}, "default-src 'self'; script-src 'self'"},
      {"default-src 'self'", false, {"'sha256-a='"}, "default-src 'self'"},
      // A second script-src would be ignored by browsers: the digests join the first.
      {"default-src 'self'; Script-Src 'self' https://x",
       true,
       {"'sha256-a='"},
       "default-src 'self'; Script-Src 'self' https://x 'sha256-a='"},
      {"  default-src 'self' ;; img-src data: ;  ",
       true,
       {"'sha256-a='"},
       "default-src 'self'; img-src data:; script-src 'self' 'sha256-a='"},
      {"", true, {"'sha256-a='"}, ""},
      {" ; ", true, {"'sha256-a='"}, ""},
  };
  // A fresh SecurityConfig and Assets for each case, so no setting carries over from the previous
  // case.
  for (const auto& c : cases) {
    SecurityConfig security;
    security.csp = c.csp;
    security.add_script_hashes = c.add;
    Assets assets;
    assets.script_hashes = c.hashes;
    EXPECT_EQ(page_csp(security, assets), c.want) << "policy: " << c.csp;
  }
}

}  // namespace
}  // namespace platform
