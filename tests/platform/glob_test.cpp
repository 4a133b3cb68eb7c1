/*
 * Tests glob Pattern compilation and GlobSet matching. A parameterised table compiles each
 * pattern, wraps it in a one-element GlobSet and checks whether it matches the whole path. Further
 * tests check the exact error text for malformed patterns, the limit on nested `{}` groups, and
 * how a set of several patterns behaves when empty, full or copied. Each parameter gets a readable
 * test name built from its pattern and path.
 */
#include "platform/glob/glob.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <string_view>

namespace platform::glob {
namespace {

struct MatchCase {
  const char* pattern;
  const char* path;
  bool matches;
};

// Lets gtest print a case as readable text in failure output, instead of as raw bytes.
void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << "pattern \"" << c.pattern << "\" path \"" << c.path << "\" "
      << (c.matches ? "matches" : "differs");
}

class GlobMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(GlobMatch, MatchesTheWholePath) {
  const auto& c = GetParam();
  // `compile` returns either a Pattern or an error, whose `chain()` gives the message text.
  auto p = Pattern::compile(c.pattern);
  ASSERT_TRUE(p) << c.pattern << ": " << p.error().chain();
  // Matching goes through GlobSet, the same path callers use, not through the Pattern alone.
  auto set = GlobSet::build({*p});
  ASSERT_TRUE(set) << set.error().chain();
  // The pattern's regex is printed on failure, so a wrong translation can be seen directly.
  EXPECT_EQ(set->is_match(c.path), c.matches)
      << "pattern " << c.pattern << " path " << c.path << " regex " << p->regex();
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, GlobMatch,
    testing::Values(
        // literal text, case significant, the whole path
        MatchCase{"/notes/a.md", "/notes/a.md", true},
        MatchCase{"/notes/a.md", "/notes/a.mdx", false},
        MatchCase{"/notes/a.md", "/x/notes/a.md", false}, MatchCase{"*.TMP", "/n/a.tmp", false},
        MatchCase{"a.md", "/notes/a.md", false},
        // "?" is one character, "/" included
        MatchCase{"/n/a?c", "/n/abc", true}, MatchCase{"/n/a?c", "/n/ac", false},
        MatchCase{"/n?a", "/n/a", true}, MatchCase{"/n/?", "/n/é", true},
        // "*" crosses "/"
        MatchCase{"*.tmp", "/notes/a.tmp", true}, MatchCase{"*.tmp", "/notes/sub/b.tmp", true},
        MatchCase{"*.tmp", "/notes/a.tmp.md", false}, MatchCase{"/n/*", "/n/", true},
        MatchCase{"*", "", true}, MatchCase{"*.log", "/a\nb.log", true},
        MatchCase{"/notes/*.log", "/notes/sub/b.log", true},
        MatchCase{"/notes/*.log", "/other/b.log", false},
        // "**" as a whole component
        MatchCase{"**/node_modules/**", "/n/web/node_modules/x.js", true},
        MatchCase{"**/node_modules/**", "node_modules/x.js", true},
        MatchCase{"**/node_modules/**", "/n/node_modules", false},
        MatchCase{"**/node_modules/**", "/n/my_node_modules/x", false},
        MatchCase{"node_modules", "/n/node_modules/x", false}, MatchCase{"x/**", "x/a", true},
        MatchCase{"x/**", "x/a/b", true}, MatchCase{"x/**", "x", false},
        MatchCase{"**", "/any/thing", true}, MatchCase{"**/a", "a", true},
        MatchCase{"**/a", "/p/q/a", true}, MatchCase{"**/a", "/p/qa", false},
        MatchCase{"a/**/b", "a/b", true}, MatchCase{"a/**/b", "a/x/y/b", true},
        MatchCase{"a/**/b", "a/xb", false},
        MatchCase{"a**b", "a/x/b", true},  // not a whole component: same as "*"
        // classes and ranges
        MatchCase{"/n/[abc].md", "/n/b.md", true}, MatchCase{"/n/[abc].md", "/n/d.md", false},
        MatchCase{"/n/[a-c]x", "/n/bx", true}, MatchCase{"/n/[a-c]x", "/n/dx", false},
        MatchCase{"/n/[!a-c]x", "/n/dx", true}, MatchCase{"/n/[!a-c]x", "/n/ax", false},
        MatchCase{"/n/[^a]x", "/n/bx", true}, MatchCase{"/n[!a]x", "/n/x", true},
        MatchCase{"/n/[]]", "/n/]", true}, MatchCase{"/n/[!]]", "/n/]", false},
        MatchCase{"/n/[-a]", "/n/-", true}, MatchCase{"/n/[a-]", "/n/-", true},
        MatchCase{"/n/[.]", "/n/x", false}, MatchCase{"/n/[é-ë]", "/n/ê", true},
        // alternatives
        MatchCase{"*.{md,txt}", "/n/a.txt", true}, MatchCase{"*.{md,txt}", "/n/a.rs", false},
        MatchCase{"a{,.md}", "a.md", true}, MatchCase{"a{,.md}", "a", false},
        MatchCase{"a{b,{c,d}}", "ad", true}, MatchCase{"a{b,{c,d}}", "ae", false},
        MatchCase{"{a,b},c", "b,c", true},
        // regex characters and backslash are ordinary
        MatchCase{"/n/a+b(1).md", "/n/a+b(1).md", true}, MatchCase{"/n/a.md", "/n/aXmd", false},
        MatchCase{"^/n$", "^/n$", true}, MatchCase{"C:\\Notes\\*.log", "C:/Notes/a.log", false},
        MatchCase{"a\\*.log", "a\\x.log", true}, MatchCase{"a\\*", "a*", false}),
    // Names read like the case: 11__star__tmp___notes_a_tmp_md__no (index, pattern, path, outcome).
    [](const testing::TestParamInfo<MatchCase>& info) {
      // gtest allows only letters, digits and underscores in test names, so every other byte
      // becomes `_`, including each byte of "é". Reading bytes as unsigned char keeps `isalnum`
      // defined for bytes above 0x7f.
      auto part = [](std::string_view text) {
        std::string out;
        for (unsigned char ch : text) {
          if (std::isalnum(ch))
            out += static_cast<char>(ch);
          else if (ch == '*')
            out += "_star_";
          else if (ch == '?')
            out += "_any_";
          else
            out += '_';
        }
        return out;
      };
      const MatchCase& c = info.param;
      // The index keeps names unique when two cases reduce to the same text, and `{:02}` pads it,
      // e.g. 5 becomes "05".
      return fmt::format("{:02}_{}__{}__{}", info.index, part(c.pattern), part(c.path),
                         c.matches ? "yes" : "no");
    });

// Builds `depth` levels of braces around "a", e.g. nested(2) is "{{a}}".
std::string nested(size_t depth) {
  return std::string(depth, '{') + "a" + std::string(depth, '}');
}

// nested(33) is one level over the bound. With 30000 unmatched `{`, the depth message is expected
// rather than the unclosed-group one, and no stack overflow occurs.
TEST(GlobPattern, RejectsMalformedPatternsWithADescription) {
  const struct {
    std::string pattern;
    const char* description;
  } cases[] = {
      {"[abc", "unclosed character class: \"[\" without its \"]\""},
      {"a[]", "unclosed character class: \"[\" without its \"]\""},
      {"[z-a]", "invalid character range z-a: its start is above its end"},
      {"{x", "unclosed alternate group: \"{\" without its \"}\""},
      {"a{b,{c}", "unclosed alternate group: \"{\" without its \"}\""},
      {"x}", "unopened alternate group: \"}\" without a \"{\""},
      {"\xff.md", "the pattern is not valid UTF-8"},
      // Nesting is bounded: a deep pattern is an error, not a stack overflow.
      {nested(33), "alternate groups nested more than 32 deep"},
      {std::string(30000, '{'), "alternate groups nested more than 32 deep"},
  };
  for (const auto& c : cases) {
    auto p = Pattern::compile(c.pattern);
    ASSERT_FALSE(p) << c.pattern;
    EXPECT_EQ(p.error().chain(), c.description) << c.pattern;
  }
}

// Exactly 32 levels compile, and since each group has one alternative, the pattern reduces to the
// literal "a".
TEST(GlobPattern, GroupsNestUpToTheBound) {
  auto p = Pattern::compile(nested(32));
  ASSERT_TRUE(p) << p.error().chain();
  auto set = GlobSet::build({*p});
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->is_match("a"));
}

TEST(GlobSet, MatchesWhenAnyPatternMatches) {
  std::vector<Pattern> patterns;
  for (const char* g : {"**/.git/**", "*.tmp", "/n/dist/**"})
    patterns.push_back(*Pattern::compile(g));
  auto set = GlobSet::build(patterns);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->size(), 3u);
  EXPECT_TRUE(set->is_match("/n/.git/config"));
  EXPECT_TRUE(set->is_match("/n/x.tmp"));
  EXPECT_TRUE(set->is_match("/n/dist/a.js"));
  EXPECT_FALSE(set->is_match("/n/dist"));
  EXPECT_FALSE(set->is_match("/n/a.md"));

  // A copy shares the compiled set and stays usable after the original is gone.
  GlobSet copy;
  { copy = *set; }
  EXPECT_TRUE(copy.is_match("/n/x.tmp"));
}

TEST(GlobSet, EmptySetMatchesNothing) {
  auto set = GlobSet::build({});
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->empty());
  // Matches not even the empty path, which a single `*` would match.
  EXPECT_FALSE(set->is_match(""));
  EXPECT_FALSE(set->is_match("/n/a"));
}

}  // namespace
}  // namespace platform::glob
