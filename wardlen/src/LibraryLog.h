// The library's own log, for what no result code can tell the caller: a line
// "yyyy-mm-dd hh:nn:ss text" appended to Wardlen.log beside Wardlen.ini.
#pragma once

#include <cstdint>
#include <string>

namespace wardlen {

void LibraryLog(const std::string& text);

} // namespace wardlen
