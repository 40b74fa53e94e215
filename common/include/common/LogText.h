// The one rule for what a log line may hold, for every log both programs
// write: nothing from outside can end a line, start a new one, or make a
// line look other than it is in a viewer.
#pragma once

#include <string>
#include <string_view>

namespace common {

// `text` (in the system code page) with every character that could break or
// disguise a line written as an escape: the C0 controls ("\r", "\n", "\t",
// else "\xNN"), DEL and, in a UTF-8 code page, the C1 controls, the line
// and paragraph separators, the bidirectional controls, the zero-width and
// other invisible format characters and the byte-order mark ("\uXXXX"), and
// bytes that are not UTF-8 ("\xNN"). Other code pages (GBK, say) cannot hold
// those characters; their C0 controls and DEL are escaped as above.
std::string EscapeForLog(std::string_view text);
std::string EscapeForLog(std::string_view text, bool utf8);

} // namespace common
