// The library's own log, for what no result code can tell the caller: a line
// "yyyy-mm-dd hh:nn:ss text" appended to Wardlen.log beside Wardlen.ini.
#pragma once

#include <cstdint>
#include <string>

namespace wardlen {

void LibraryLog(const std::string& text);
// "A statement of the lock database failed (its first 80 characters): the
// engine's own words": one line for every engine.
void LogFailedStatement(const std::string& sql, const std::string& diagnostic);

} // namespace wardlen
