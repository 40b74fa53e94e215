#include "SqlTranslation.h"

#include <regex>

namespace tdssim {

std::string ToSqlite(const std::string& tsql) {
    static const std::regex convert(R"(CONVERT\s*\(\s*DATETIME\s*,\s*('[^']*')\s*,\s*120\s*\))", std::regex::icase);
    static const std::regex getdate(R"(GETDATE\s*\(\s*\))", std::regex::icase);
    std::string sql = std::regex_replace(tsql, convert, "$1");
    return std::regex_replace(sql, getdate, "datetime('now','localtime')");
}

} // namespace tdssim
