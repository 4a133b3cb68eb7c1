// Error values with a chain of context texts, outermost first.
// Plain values: safe to move between threads.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Wraps this error in a text naming the step that met it.
  Error& context(std::string outer) & {
    chain_.insert(chain_.begin(), std::move(outer));
    return *this;
  }
  Error&& context(std::string outer) && { return std::move(context(std::move(outer))); }

  // The outermost text alone.
  const std::string& message() const { return chain_.front(); }
  // The whole chain, outermost first, joined by ": ".
  std::string chain() const;
  const std::vector<std::string>& texts() const { return chain_; }

  bool operator==(const Error&) const = default;

 private:
  std::vector<std::string> chain_;
};

// std::expected that cannot be dropped unseen: a call whose result is ignored does not compile
// (-Werror). A deliberate drop is written `(void)`, with the reason beside it.
template <class T, class E>
class [[nodiscard]] Expected : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
  using std::expected<T, E>::operator=;
  Expected() = default;
  // What the monadic members of std::expected give back.
  Expected(std::expected<T, E> other) : std::expected<T, E>(std::move(other)) {}
};

template <class T = void>
using Result = Expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

// Adds a context text to the error of a failed result; passes a success through.
template <class T>
Result<T> with_context(Result<T> r, std::string outer) {
  if (!r) r.error().context(std::move(outer));
  return r;
}

// The system's message for an errno value, followed by " (os error N)".
std::string os_error_text(int errnum);
inline Error os_error(int errnum) {
  return Error(os_error_text(errnum));
}

}  // namespace platform
