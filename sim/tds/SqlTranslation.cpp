#include "SqlTranslation.h"

#include "common/DateTime.h"
#include "common/TextUtil.h"

#include <cstdio>

#include <cctype>

namespace tdssim {

namespace {

// Whether `sql` holds `word` (upper case) at `at`, letters compared without regard to case.
bool WordAt(const std::string& sql, std::size_t at, const char* word) {
    std::size_t i = 0;
    for (; word[i]; ++i)
        if (at + i >= sql.size() || std::toupper(static_cast<unsigned char>(sql[at + i])) != word[i]) return false;
    return true;
}

std::size_t SkipSpace(const std::string& sql, std::size_t at) {
    while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at]))) ++at;
    return at;
}

// At `at` stands "CONVERT(DATETIME,'...',120)": the position after it, and the quoted text.
bool ConvertAt(const std::string& sql, std::size_t at, std::size_t& end, std::string& literal) {
    auto expect = [&](std::size_t& i, const char* token) {
        i = SkipSpace(sql, i);
        if (!WordAt(sql, i, token)) return false;
        i += std::char_traits<char>::length(token);
        return true;
    };
    std::size_t i = at;
    if (!expect(i, "CONVERT") || !expect(i, "(") || !expect(i, "DATETIME") || !expect(i, ",")) return false;
    i = SkipSpace(sql, i);
    if (i >= sql.size() || sql[i] != '\'') return false;
    const std::size_t close = sql.find('\'', i + 1);
    if (close == std::string::npos) return false;
    literal = sql.substr(i, close - i + 1);
    i = close + 1;
    if (!expect(i, ",") || !expect(i, "120") || !expect(i, ")")) return false;
    end = i;
    return true;
}

// Whether what was translated so far ends with a string literal.
bool LastTokenIsText(const std::string& out) {
    std::size_t end = out.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(out[end - 1]))) --end;
    return end > 0 && out[end - 1] == '\'';
}

// Whether a string literal (N'...' too) starts at `at`, after blanks.
bool NextTokenIsText(const std::string& sql, std::size_t at) {
    at = SkipSpace(sql, at);
    if (at < sql.size() && (sql[at] == 'N' || sql[at] == 'n')) ++at;
    return at < sql.size() && sql[at] == '\'';
}

} // namespace

std::string ToSqlite(const std::string& tsql) {
    std::string out;
    out.reserve(tsql.size());
    for (std::size_t i = 0; i < tsql.size();) {
        const bool wordStart = i == 0 || !(std::isalnum(static_cast<unsigned char>(tsql[i - 1])) || tsql[i - 1] == '_');
        std::size_t end = 0;
        std::string literal;
        if (tsql[i] == '\'') { // a string literal passes unchanged
            const std::size_t close = tsql.find('\'', i + 1);
            const std::size_t stop = close == std::string::npos ? tsql.size() : close + 1;
            out.append(tsql, i, stop - i);
            i = stop;
        } else if (wordStart && (tsql[i] == 'N' || tsql[i] == 'n') && i + 1 < tsql.size() && tsql[i + 1] == '\'') {
            ++i; // N'...': a Unicode literal; SQLite's texts are all Unicode
        } else if (wordStart && WordAt(tsql, i, "LIMIT") &&
                   (i + 5 >= tsql.size() || !(std::isalnum(static_cast<unsigned char>(tsql[i + 5])) || tsql[i + 5] == '_'))) {
            throw SqlRefused(102, "Incorrect syntax near 'LIMIT'.");
        } else if (tsql.compare(i, 2, "||") == 0) {
            throw SqlRefused(102, "Incorrect syntax near '|'.");
        } else if (wordStart && ConvertAt(tsql, i, end, literal)) {
            // SQL Server refuses a date that is not one, where SQLite would keep the text.
            const std::string text = literal.substr(1, literal.size() - 2);
            int year = 0, month = 0, day = 0;
            if (std::sscanf(text.c_str(), "%d-%d-%d", &year, &month, &day) != 3)
                throw SqlRefused(241, "Conversion failed when converting date and/or time from character string.");
            if (!common::ParseIsoDateTime(text) || year < 1753)
                throw SqlRefused(242, "The conversion of a varchar data type to a datetime data type resulted in an "
                                      "out-of-range value.");
            out += literal;
            i = end;
        } else if (tsql[i] == '+' && (LastTokenIsText(out) || NextTokenIsText(tsql, i + 1))) {
            // "+" beside a text is SQL Server's concatenation; SQLite's "+" adds numbers.
            out += "||";
            ++i;
        } else if (wordStart && WordAt(tsql, i, "GETDATE")) {
            std::size_t j = SkipSpace(tsql, i + 7);
            if (j < tsql.size() && tsql[j] == '(') j = SkipSpace(tsql, j + 1);
            if (j < tsql.size() && tsql[j] == ')' && tsql[SkipSpace(tsql, i + 7)] == '(') {
                out += "datetime('now','localtime')";
                i = j + 1;
            } else {
                out += tsql[i++];
            }
        } else {
            out += tsql[i++];
        }
    }
    return out;
}

} // namespace tdssim
