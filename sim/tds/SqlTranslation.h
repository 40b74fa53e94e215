// What tds-sim must translate of the T-SQL that Wardlen and FreeTDS send,
// before SQLite runs it: CONVERT, GETDATE(), table hints and N'...' literals; and what SQLite would take but SQL Server refuses: LIMIT and ||.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

namespace tdssim {

// SQL Server's error for a statement it refuses.
class SqlRefused : public std::runtime_error {
public:
    SqlRefused(std::int32_t number, const std::string& text) : std::runtime_error(text), number_(number) {}
    std::int32_t Number() const { return number_; }

private:
    std::int32_t number_;
};

// Throws SqlRefused for what SQL Server would refuse. Table hints go (SQLite
// has none); `readUncommitted`, when given, says whether one was NOLOCK or
// READUNCOMMITTED. CONVERT(type, value[, style]) becomes the server
// function tds_convert('TYPE', size, value[, style]).
std::string ToSqlite(const std::string& tsql, bool* readUncommitted = nullptr);

// SQL Server keeps a CHAR(n) padded with blanks to n characters, so an
// expression sees the blanks ('[' + LOCKNO + ']'); tds-sim's rows hold the
// text alone. A fixed-width column (upper-case name to width) joined by ||
// in `sqlite`, or measured by DATALENGTH, is read padded.
std::string PadFixedWidthColumns(const std::string& sqlite, const std::map<std::string, int>& fixedWidth);

} // namespace tdssim
