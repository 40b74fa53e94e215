// What tds-sim must translate of the T-SQL that Wardlen and FreeTDS send,
// before SQLite runs it: CONVERT(DATETIME,'...',120) and GETDATE().
#pragma once

#include <string>

namespace tdssim {

std::string ToSqlite(const std::string& tsql);

} // namespace tdssim
