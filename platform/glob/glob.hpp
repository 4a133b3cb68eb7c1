// Glob patterns compiled into one set of anchored regular expressions.
//
// Syntax: "?" one character and "*" any run of characters, both crossing "/"; "**" as a whole
// component spans folders ("**/a", "a/**", "a/**/b"); "[...]", "[!...]" (or "[^...]") with
// ranges; "{a,b}" alternatives (empty ones dropped, groups may nest, at most 32 deep); every other
// character, "\" included, matches itself, letter case significant. A pattern matches the whole
// path.
//
// Threads: `Pattern` and `GlobSet` are immutable values; any number of threads may match against
// one set at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace platform::glob {

// One glob, checked and translated; collect them and build a `GlobSet`.
class Pattern {
 public:
  // Fails with a description of the fault, e.g. an unclosed "[" or a range written backwards.
  static Result<Pattern> compile(std::string_view glob);

  const std::string& glob() const { return glob_; }
  // The anchored RE2 expression the glob was translated into.
  const std::string& regex() const { return regex_; }

 private:
  Pattern(std::string glob, std::string regex) : glob_(std::move(glob)), regex_(std::move(regex)) {}
  std::string glob_;
  std::string regex_;
};

class GlobSet {
 public:
  // An empty set: matches nothing.
  GlobSet();
  ~GlobSet();
  GlobSet(const GlobSet&);
  GlobSet& operator=(const GlobSet&);
  GlobSet(GlobSet&&) noexcept;
  GlobSet& operator=(GlobSet&&) noexcept;

  static Result<GlobSet> build(const std::vector<Pattern>& patterns);

  // True when at least one pattern matches the whole path. On Linux "\" is an ordinary file-name
  // character, so the path is matched exactly as given.
  bool is_match(std::string_view path) const;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  struct Compiled;
  std::shared_ptr<const Compiled> compiled_;  // null when empty
  size_t size_ = 0;
};

}  // namespace platform::glob
