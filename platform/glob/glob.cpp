/*
 * Each glob is decoded to code points and translated by the recursive-descent Translator into an
 * anchored RE2 expression, which is compiled once on its own to check it. GlobSet::build then adds
 * every pattern's expression to one RE2::Set, built with the same options and anchored at both
 * ends, and matching asks that set whether any expression covers the whole path. Copies of a
 * GlobSet share the compiled set through a pointer to const, so copying never compiles again.
 */
#include "platform/glob/glob.hpp"

#include <fmt/format.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <optional>

#include "platform/text/unicode.hpp"

namespace platform::glob {
namespace {

RE2::Options regex_options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_case_sensitive(true);
  o.set_dot_nl(true);  // "*" and "?" also cross line breaks in file names
  o.set_log_errors(false);
  return o;
}

// A character that matches itself, inside or outside a class.
void append_literal(std::string& out, char32_t cp) {
  // ASCII letters, digits, "_" and every non-ASCII code point go out as plain UTF-8. Other
  // printable ASCII gets a backslash. Space, controls and 0x7f become a hex escape, e.g. a tab (9)
  // becomes "\x{9}".
  if (cp >= 0x80 || (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') ||
      (cp >= 'A' && cp <= 'Z') || cp == '_') {
    text::append_utf8(out, cp);
  } else if (cp > 0x20 && cp < 0x7f) {
    out.push_back('\\');
    out.push_back(static_cast<char>(cp));
  } else {
    out += fmt::format("\\x{{{:x}}}", static_cast<uint32_t>(cp));
  }
}

std::string printable(char32_t cp) {
  std::string s;
  text::append_utf8(s, cp);
  return s;
}

// Groups nest by recursion: a bound keeps a hostile pattern from exhausting the stack.
constexpr size_t kMaxGroupDepth = 32;

class Translator {
 public:
  explicit Translator(const std::u32string& p) : p_(p) {}

  // The "^" and "$" make the expression match whole paths on its own, as Pattern::regex() exposes
  // it; the set anchors as well.
  Result<std::string> run() {
    auto body = sequence(false);
    if (!body) return body;
    return "^" + *body + "$";
  }

 private:
  // A run of pattern text; inside braces it stops before "," or "}".
  Result<std::string> sequence(bool in_braces) {
    std::string out;
    while (i_ < p_.size()) {
      char32_t c = p_[i_];
      if (in_braces && (c == ',' || c == '}')) break;
      switch (c) {
        case '?':
          out += '.';
          ++i_;
          break;
        case '*':
          stars(out);
          break;
        case '[': {
          auto cls = char_class();
          if (!cls) return cls;
          out += *cls;
          break;
        }
        case '{': {
          auto alt = alternatives();
          if (!alt) return alt;
          out += *alt;
          break;
        }
        case '}':
          return fail("unopened alternate group: \"}\" without a \"{\"");
        default:
          append_literal(out, c);
          ++i_;
      }
    }
    return out;
  }

  // Only a run of exactly two stars standing as a whole component spans folders. "a**b" and "***"
  // both become ".*".
  void stars(std::string& out) {
    size_t start = i_;
    while (i_ < p_.size() && p_[i_] == '*') ++i_;
    size_t run = i_ - start;
    bool after_sep = start == 0 || p_[start - 1] == '/';
    bool at_end = i_ == p_.size();
    bool before_sep = !at_end && p_[i_] == '/';
    if (run != 2 || !after_sep || !(at_end || before_sep)) {
      out += ".*";  // "*" crosses "/" anyway
      return;
    }
    if (start == 0 && at_end) {
      out += ".*";
    } else if (start == 0) {
      out += "(?:/?|.*/)";  // "**/": any leading folders, or none
      ++i_;
    } else if (at_end) {
      out += ".*";  // "/**": everything below; the "/" is already written
    } else {
      out += "(?:|.*/)";  // "/**/": one "/" or any folders between two
      ++i_;
    }
  }

  // A "]" right after "[" or "[!" is a member, not the end, because `first` is still set.
  Result<std::string> char_class() {
    ++i_;  // "["
    std::string out = "[";
    if (i_ < p_.size() && (p_[i_] == '!' || p_[i_] == '^')) {
      out += '^';
      ++i_;
    }
    bool first = true;
    for (;;) {
      if (i_ >= p_.size()) return fail("unclosed character class: \"[\" without its \"]\"");
      char32_t c = p_[i_];
      if (c == ']' && !first) {
        ++i_;
        break;
      }
      first = false;
      // A "-" becomes a range only with a third character that is not "]", so "[a-]" becomes
      // "[a\-]" with a literal dash.
      if (i_ + 2 < p_.size() && p_[i_ + 1] == '-' && p_[i_ + 2] != ']') {
        char32_t hi = p_[i_ + 2];
        if (c > hi)
          return fail(fmt::format("invalid character range {}-{}: its start is above its end",
                                  printable(c), printable(hi)));
        append_literal(out, c);
        out += '-';
        append_literal(out, hi);
        i_ += 3;
      } else {
        append_literal(out, c);
        ++i_;
      }
    }
    return out + "]";
  }

  // depth_ counts the groups open around this one; at 32 a further "{" is refused before any
  // recursion.
  Result<std::string> alternatives() {
    if (depth_ == kMaxGroupDepth)
      return fail(fmt::format("alternate groups nested more than {} deep", kMaxGroupDepth));
    ++i_;  // "{"
    ++depth_;
    std::vector<std::string> alts;
    for (;;) {
      auto alt = sequence(true);
      if (!alt) return alt;
      if (i_ >= p_.size()) return fail("unclosed alternate group: \"{\" without its \"}\"");
      // "{a,,b}" becomes "(?:a|b)". "{}" or "{,}" adds nothing, so "x{}y" matches only "xy".
      if (!alt->empty()) alts.push_back(std::move(*alt));  // empty alternatives are dropped
      if (p_[i_++] == '}') break;
    }
    --depth_;
    if (alts.empty()) return std::string();
    std::string out = "(?:";
    for (size_t k = 0; k < alts.size(); ++k) {
      if (k) out += '|';
      out += alts[k];
    }
    return out + ")";
  }

  const std::u32string& p_;
  size_t i_ = 0;
  size_t depth_ = 0;
};

}  // namespace

Result<Pattern> Pattern::compile(std::string_view glob) {
  auto cps = text::decode_utf8(glob);
  if (!cps) return fail("the pattern is not valid UTF-8");
  auto regex = Translator(*cps).run();
  if (!regex) return std::unexpected(std::move(regex.error()));
  // Catches what the translation cannot foresee, such as a pattern too large to compile.
  RE2 check(*regex, regex_options());
  if (!check.ok()) return fail("cannot compile the pattern: " + check.error());
  return Pattern(std::string(glob), std::move(*regex));
}

struct GlobSet::Compiled {
  Compiled() : set(regex_options(), RE2::ANCHOR_BOTH) {}
  RE2::Set set;
};

GlobSet::GlobSet() = default;
GlobSet::~GlobSet() = default;
GlobSet::GlobSet(const GlobSet&) = default;
GlobSet& GlobSet::operator=(const GlobSet&) = default;
GlobSet::GlobSet(GlobSet&&) noexcept = default;
GlobSet& GlobSet::operator=(GlobSet&&) noexcept = default;

// An empty list leaves compiled_ null, which is_match reads as no match. An expression the set
// refuses fails with its glob named.
Result<GlobSet> GlobSet::build(const std::vector<Pattern>& patterns) {
  GlobSet out;
  if (patterns.empty()) return out;
  auto compiled = std::make_shared<Compiled>();
  for (const auto& p : patterns) {
    std::string err;
    if (compiled->set.Add(p.regex(), &err) < 0)
      return fail(fmt::format("cannot add the pattern {} to the set: {}", p.glob(), err));
  }
  if (!compiled->set.Compile()) return fail("the patterns are too large to compile into one set");
  out.compiled_ = std::move(compiled);
  out.size_ = patterns.size();
  return out;
}

bool GlobSet::is_match(std::string_view path) const {
  if (!compiled_) return false;
  // Passing no vector asks only whether any pattern matched, not which ones.
  return compiled_->set.Match(re2::StringPiece(path.data(), path.size()), nullptr);
}

}  // namespace platform::glob
