// Unicode character facts that escaped message texts need (which characters stand unescaped).
// Pure functions over the system's Unicode tables: any thread.
#pragma once

namespace platform::text {

// False for control, format, surrogate, private-use and unassigned code points and for every
// separator except the ASCII space.
bool is_printable(char32_t c);
// Combining marks and the few other characters that extend the grapheme before them.
bool is_grapheme_extend(char32_t c);

}  // namespace platform::text
