// The watcher's filters: quiet-hours times and the compiled blocklist. No state, no threads, no
// files.
//
// Threads: every function may be called from any thread; a compiled `Blocklist` is immutable and
// may be matched from any number of threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/glob/glob.hpp"

namespace corvane {

// "HH:MM" on a 24-hour clock as a minute of the day (0 to 1439); nothing when not a valid time.
// Only the first two ":"-separated parts are read; each is an unsigned decimal with at most one
// leading "+".
std::optional<uint32_t> parse_hhmm(std::string_view text);

// True when `now` lies in the window from `start` (included) to `end` (excluded), which wraps past
// midnight when `end` is earlier than `start`; equal ends mean no quiet hours.
bool in_quiet_hours(uint32_t start, uint32_t end, uint32_t now);

using Blocklist = std::shared_ptr<const platform::glob::GlobSet>;

// Compiles the non-blank patterns, each exactly as written. The first rejected one ends the
// compilation with the context "invalid glob: " and the pattern.
platform::Result<Blocklist> compile_blocklist(const std::vector<std::string>& patterns);

// True when a pattern matches the whole path text. On Linux the text is matched as it is: "\" is
// a file-name character here, not a separator.
bool blocklist_matches(const platform::glob::GlobSet& blocklist, std::string_view path_text);

}  // namespace corvane
