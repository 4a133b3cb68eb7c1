#include "platform/gtk/uri.hpp"

#include <gtest/gtest.h>

namespace platform::gtk {
namespace {

TEST(AppUri, OnlyTheAppOriginIsLocal) {
  // Scheme and host match regardless of case, but the host must be exactly "localhost" with
  // nothing after it but a path, query or fragment. A port, userinfo or longer host name is
  // refused.
  const std::pair<const char*, bool> cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost", true},
      {"app://localhost/", true},
      {"app://localhost?x=1", true},
      {"app://localhost#top", true},
      {"APP://LOCALHOST/index.html", true},
      {"app://localhost.evil.example/", false},
      {"app://localhost:8080/", false},
      {"app://localhost@evil.example/", false},
      {"app://other/index.html", false},
      {"http://localhost/index.html", false},
      {"http://127.0.0.1:8000/", false},
      {"about:blank", false},
      {"", false},
      {"app:/", false},
  };
  for (auto [uri, local] : cases) EXPECT_EQ(is_app_uri(uri), local) << uri;
}

TEST(AppUri, WindowAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "app://localhost/index.html"},
      {"/index.html", "app://localhost/index.html"},
      {"sub/page.html?x=1", "app://localhost/sub/page.html?x=1"},
      {"", "app://localhost/"},
      {"http://127.0.0.1:8000/a", "http://127.0.0.1:8000/a"},
      {"app://localhost/x.html", "app://localhost/x.html"},
  };
  for (auto [url, want] : cases) EXPECT_EQ(window_address(url), want) << url;
}

TEST(AppUri, OriginOf) {
  // The origin is the lowercased scheme and host plus any port, with userinfo dropped. Anything
  // without a host gives "".
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8000/a/b?c#d", "http://127.0.0.1:8000"},
      {"HTTPS://Example.COM", "https://example.com"},
      {"https://user:pw@example.com/x", "https://example.com"},
      {"about:blank", ""},
      {"index.html", ""},
      {"http:///x", ""},
  };
  for (auto [uri, want] : cases) EXPECT_EQ(origin_of(uri), want) << uri;
}

TEST(AppUri, PathDecodesEscapesAndDropsQuery) {
  const std::pair<const char*, const char*> cases[] = {
      {"app://localhost/index.html", "/index.html"},
      {"app://localhost/assets/a.js?v=2#x", "/assets/a.js"},
      {"app://localhost", "/"},
      {"app://localhost/index%2Ehtml", "/index.html"},
      {"app://localhost/a%20b", "/a b"},
      {"app://localhost/bad%2", ""},
      {"app://localhost/bad%zz", ""},
      {"app://localhost/nul%00", ""},
      {"http://localhost/index.html", ""},
  };
  for (auto [uri, want] : cases) EXPECT_EQ(app_path(uri), want) << uri;
}

}  // namespace
}  // namespace platform::gtk
