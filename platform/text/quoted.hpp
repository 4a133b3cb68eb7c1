// The escaped, double-quoted form in which messages show a path or a decoded text.
// Pure functions: any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Appends a double quote, the text and a double quote. Inside, backslash and double quote are
// escaped, tab, carriage return, line feed and NUL read \t \r \n \0, any other character that
// is not printable or that extends a grapheme reads \u{hex}, and each byte that is not part of
// valid UTF-8 reads \xHH.
void append_quoted(std::string& out, std::string_view text);
// The same as a text of its own. Log lines show every path so: a name cannot forge a line.
std::string quoted(std::string_view text);

}  // namespace platform::text
