#pragma once
// Quoting for Windows command lines, which a child splits back into arguments by the usual rules
// of its C runtime (CommandLineToArgvW): blanks and tabs separate arguments outside double quotes;
// backslashes are literal except before a double quote, where 2n of them give n and a delimiting
// quote, 2n+1 give n and a literal quote. Pure text work, usable and testable everywhere.

#include <string>
#include <string_view>

namespace qfu {

// `text` written so that, placed between two double quotes, it parses back unchanged.
std::string escape_for_windows_quotes(std::string_view text);
// `arg` as one argument: unchanged when it needs no quotes, otherwise quoted and escaped.
std::string quote_windows_argument(std::string_view arg);

}  // namespace qfu
