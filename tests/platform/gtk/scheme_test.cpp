#include "platform/gtk/scheme.hpp"

#include <gtest/gtest.h>

namespace platform::gtk {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The third Asset field is true only for the HTML file, and only that file's response carries the
// policy.
Assets sample() {
  Assets a;
  a.files.emplace("/index.html", Asset{"text/html", "<!doctype html>", true});
  a.files.emplace("/assets/app.js", Asset{"text/javascript", "console.log(1)", false});
  return a;
}

TEST(AppScheme, PagesCarryThePolicyOtherFilesDoNot) {
  Assets assets = sample();
  auto page = serve_app_uri(assets, "default-src 'self'", "GET", "app://localhost/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<!doctype html>");
  EXPECT_EQ(page.headers, (Headers{{"Content-Type", "text/html"},
                                   {"Content-Security-Policy", "default-src 'self'"}}));

  // The query string is ignored when looking up the file.
  auto script =
      serve_app_uri(assets, "default-src 'self'", "GET", "app://localhost/assets/app.js?v=1");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.body, "console.log(1)");
  EXPECT_EQ(script.headers, (Headers{{"Content-Type", "text/javascript"}}));

  // An empty policy adds no Content-Security-Policy header at all.
  auto no_policy = serve_app_uri(assets, "", "GET", "app://localhost/index.html");
  EXPECT_EQ(no_policy.headers, (Headers{{"Content-Type", "text/html"}}));

  // HEAD gets the same status as GET, but an empty body.
  auto head = serve_app_uri(assets, "", "HEAD", "app://localhost/index.html");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
}

TEST(AppScheme, AnythingElseIsRefused) {
  Assets assets = sample();
  // The lookup is an exact match. There is no index for "/", no case folding, no resolving of
  // "..", only the localhost host, and a decoded NUL is refused. Any method other than GET or HEAD
  // tried here gets 405. Every refusal has only a plain-text Content-Type and no policy.
  const std::tuple<const char*, const char*, int> cases[] = {
      {"GET", "app://localhost/missing.html", 404},
      {"GET", "app://localhost/", 404},
      {"GET", "app://localhost/INDEX.HTML", 404},
      {"GET", "app://localhost/assets/../index.html", 404},
      {"GET", "app://other/index.html", 404},
      {"GET", "app://localhost/index.html%00", 404},
      {"POST", "app://localhost/index.html", 405},
  };
  for (auto [method, uri, status] : cases) {
    auto r = serve_app_uri(assets, "default-src 'self'", method, uri);
    EXPECT_EQ(r.status, status) << method << " " << uri;
    EXPECT_EQ(r.headers, (Headers{{"Content-Type", "text/plain; charset=utf-8"}})) << uri;
  }
}

}  // namespace
}  // namespace platform::gtk
