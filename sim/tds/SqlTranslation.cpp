/*
 * Rewrites T-SQL into SQLite's dialect in one pass from left to right, without building a syntax
 * tree. ToSqlite tries its branches in order at each position; the first that matches appends its
 * translation to `out` and moves past what it read, and what no branch claims is copied character
 * by character. The small helpers look ahead in the input or back at the end of `out`.
 * PadFixedWidthColumns is a second pass meant for the translated text, since it looks for the ||
 * that ToSqlite puts in place of +.
 */
#include "SqlTranslation.h"

#include "common/DateTime.h"
#include "common/TextUtil.h"

#include <cstdio>

#include <cctype>

namespace tdssim {

namespace {

// Whether `sql` holds `word` (upper case) at `at`, letters compared without regard to case.
bool WordAt(const std::string& sql, std::size_t at, const char* word) {
    // Only the letters of `word` are compared, not what follows them: WITH also matches the start
    // of WITHIN. Callers that need a whole word test the next character themselves.
    std::size_t i = 0;
    for (; word[i]; ++i)
        if (at + i >= sql.size() || std::toupper(static_cast<unsigned char>(sql[at + i])) != word[i]) return false;
    return true;
}

std::size_t SkipSpace(const std::string& sql, std::size_t at) {
    while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at]))) ++at;
    // The result can be sql.size(), so the bound is tested before a character is read there.
    return at;
}

// At `at` stands "CONVERT(DATETIME,'...',120)": the position after it, and the quoted text.
bool ConvertAt(const std::string& sql, std::size_t at, std::size_t& end, std::string& literal) {
    // Skips blanks, then moves `i` past the token only if it is there, so a failed try can be
    // followed by another at the same place.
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
    // The quotes are kept, so the literal can go straight into the output. It is set even if a
    // later test fails; `end` is set only on success.
    literal = sql.substr(i, close - i + 1);
    i = close + 1;
    if (!expect(i, ",")) return false;
    const std::size_t style = SkipSpace(sql, i);
    // Styles 120 and 121 both pass: "12" is matched first, then a "0" or a "1".
    if (!expect(i, "12") || !(expect(i, "0") || expect(i, "1")) || !expect(i, ")")) return false;
    if (style + 3 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[style + 3]))) return false;
    end = i;
    return true;
}

// Whether what was translated so far ends with a string literal.
bool LastTokenIsText(const std::string& out) {
    // Looks at the translated text: in '[' + LOCKNO the literal is already in `out` when the + is
    // met. NextTokenIsText covers the other side, as in LOCKNO + ']'.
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

// Whether a comparison operator ends `out` (blanks aside), or starts `sql` at `at`.
bool ComparedBefore(const std::string& out) {
    std::size_t end = out.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(out[end - 1]))) --end;
    if (end > 0 && (out[end - 1] == 'N' || out[end - 1] == 'n')) return false; // N'...' was dropped already
    // The last character is enough: <=, >= and != end in one of these, and so does <>.
    return end > 0 && (out[end - 1] == '=' || out[end - 1] == '<' || out[end - 1] == '>');
}

bool ComparedAfter(const std::string& sql, std::size_t at) {
    at = SkipSpace(sql, at);
    // Here the first character counts, so != needs its own test for '!'.
    return at < sql.size() && (sql[at] == '=' || sql[at] == '<' || sql[at] == '>' || sql[at] == '!');
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// At `at` stands a table hint list "(NOLOCK)" or "(UPDLOCK, HOLDLOCK)": the position after it.
bool HintsAt(const std::string& sql, std::size_t at, std::size_t& end, bool& readUncommitted) {
    static const char* const kHints[] = {"NOLOCK", "READUNCOMMITTED", "UPDLOCK", "HOLDLOCK", "ROWLOCK", "READPAST",
                                         "SERIALIZABLE", "XLOCK", "TABLOCK", "TABLOCKX", "PAGLOCK", "READCOMMITTED",
                                         "REPEATABLEREAD", "NOWAIT"};
    std::size_t i = SkipSpace(sql, at);
    if (i >= sql.size() || sql[i] != '(') return false;
    // Kept apart until the closing parenthesis is reached, so a list that turns out not to be
    // hints leaves the caller's flag alone.
    bool uncommitted = false;
    for (++i;;) {
        i = SkipSpace(sql, i);
        std::size_t j = i;
        while (j < sql.size() && IsWordChar(sql[j])) ++j;
        std::string word = sql.substr(i, j - i);
        for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        bool known = false;
        for (const char* hint : kHints) known = known || word == hint;
        // One word that is no hint rejects the whole list. This is what keeps ordinary
        // parentheses, such as (ID, NAME) or an empty (), from being dropped as hints.
        if (!known) return false;
        uncommitted = uncommitted || word == "NOLOCK" || word == "READUNCOMMITTED";
        i = SkipSpace(sql, j);
        if (i < sql.size() && sql[i] == ',') {
            ++i;
            continue;
        }
        if (i < sql.size() && sql[i] == ')') break;
        return false;
    }
    end = i + 1;
    // Only ever turned on: a later (UPDLOCK) does not clear what an earlier (NOLOCK) set.
    readUncommitted = readUncommitted || uncommitted;
    return true;
}

// At `at` stands "CONVERT(type[(size)]," : the position after the comma, the type and its size (0: none).
bool ConvertTypeAt(const std::string& sql, std::size_t at, std::size_t& end, std::string& type, long& size) {
    // Steps over the seven letters of CONVERT, which the caller has already matched.
    std::size_t i = at + 7;
    i = SkipSpace(sql, i);
    if (i >= sql.size() || sql[i] != '(') return false;
    i = SkipSpace(sql, i + 1);
    const std::size_t from = i;
    while (i < sql.size() && IsWordChar(sql[i])) ++i;
    if (i == from) return false;
    type = sql.substr(from, i - from);
    for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size = 0;
    i = SkipSpace(sql, i);
    if (i < sql.size() && sql[i] == '(') {
        const std::size_t close = sql.find(')', i);
        if (close == std::string::npos) return false;
        std::string inside = sql.substr(i + 1, close - i - 1);
        for (char& c : inside) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // MAX counts as 8000. strtol stops at the first character that does not fit a number, so
        // DECIMAL(10,2) gives 10.
        size = inside.find("MAX") != std::string::npos ? 8000 : std::strtol(inside.c_str(), nullptr, 10);
        i = SkipSpace(sql, close + 1);
    }
    if (i >= sql.size() || sql[i] != ',') return false;
    end = i + 1;
    return true;
}

} // namespace

// Columns are matched by name alone, whatever table they belong to: a name in `fixedWidth` is
// padded wherever it is joined or measured.
std::string PadFixedWidthColumns(const std::string& sql, const std::map<std::string, int>& fixedWidth) {
    if (fixedWidth.empty()) return sql;
    std::string out;
    for (std::size_t i = 0; i < sql.size();) {
        // Literals are copied whole, so a column's name inside a text is not touched. A doubled
        // quote reads as two literals side by side, which copies the same characters.
        if (sql[i] == '\'') {
            const std::size_t close = sql.find('\'', i + 1);
            const std::size_t stop = close == std::string::npos ? sql.size() : close + 1;
            out.append(sql, i, stop - i);
            i = stop;
            continue;
        }
        const bool wordStart = i == 0 || !(IsWordChar(sql[i - 1]) || sql[i - 1] == '.');
        if (!wordStart || !(std::isalpha(static_cast<unsigned char>(sql[i])) || sql[i] == '_')) {
            out += sql[i++];
            continue;
        }
        // A name, qualified or not: TABLE.COLUMN or COLUMN.
        std::size_t j = i;
        while (j < sql.size() && (IsWordChar(sql[j]) || sql[j] == '.')) ++j;
        const std::string name = sql.substr(i, j - i);
        // T.LOCKNO is looked up as LOCKNO, but `name` goes to the output with its qualifier.
        std::string column = name.substr(name.rfind('.') == std::string::npos ? 0 : name.rfind('.') + 1);
        for (char& c : column) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const auto width = fixedWidth.find(column);
        std::size_t before = out.size();
        while (before > 0 && std::isspace(static_cast<unsigned char>(out[before - 1]))) --before;
        const std::size_t after = SkipSpace(sql, j);
        // `before` is the length of `out` without trailing blanks, so the two characters ahead of
        // it are the last ones written. The operator may stand on either side of the name.
        const bool joined = (before >= 2 && out.compare(before - 2, 2, "||") == 0) || sql.compare(after, 2, "||") == 0;
        bool measured = false;
        if (before >= 1 && out[before - 1] == '(') {
            // Steps back over blanks before the parenthesis; the ten characters ahead of it must
            // then spell DATALENGTH.
            std::size_t f = before - 1;
            while (f > 0 && std::isspace(static_cast<unsigned char>(out[f - 1]))) --f;
            measured = f >= 10 && WordAt(out, f - 10, "DATALENGTH");
        }
        // A name followed by "(" is a function call, not a column. With width 10, '[' || LOCKNO
        // becomes '[' || printf('%-!10s', LOCKNO): "-" pads on the right, and "!" makes SQLite
        // count characters instead of bytes.
        if (width != fixedWidth.end() && (joined || measured) && sql.compare(after, 1, "(") != 0)
            out += "printf('%-!" + std::to_string(width->second) + "s', " + name + ")";
        else
            out += name;
        i = j;
    }
    return out;
}

std::string ToSqlite(const std::string& tsql, bool* readUncommitted) {
    bool uncommitted = false;
    std::string out;
    out.reserve(tsql.size());
    for (std::size_t i = 0; i < tsql.size();) {
        // Keeps the keyword branches from matching in the middle of a name, such as the LIMIT in
        // CREDIT_LIMIT.
        const bool wordStart = i == 0 || !(std::isalnum(static_cast<unsigned char>(tsql[i - 1])) || tsql[i - 1] == '_');
        std::size_t end = 0;
        std::string literal;
        if (tsql[i] == '\'') { // a string literal passes unchanged
            const std::size_t close = tsql.find('\'', i + 1);
            // An unclosed literal takes the rest of the statement and gets no collation.
            const std::size_t stop = close == std::string::npos ? tsql.size() : close + 1;
            std::string literal = tsql.substr(i, stop - i);
            // SQL Server compares texts by the collation (case, width and
            // trailing blanks aside); SQLite's index seeks compare bytes, so a
            // compared literal names the server's comparison, which no index has.
            const bool compared = close != std::string::npos && (ComparedBefore(out) || ComparedAfter(tsql, stop));
            out += literal;
            if (compared) out += " COLLATE TDS_CI_AS";
            i = stop;
        } else if (wordStart && (tsql[i] == 'N' || tsql[i] == 'n') && i + 1 < tsql.size() && tsql[i + 1] == '\'') {
            // The N is not copied, so when the literal itself is read next, ComparedBefore still
            // finds the operator: = N'x' is handled like = 'x'.
            ++i; // N'...': a Unicode literal; SQLite's texts are all Unicode
        } else if (wordStart && WordAt(tsql, i, "LIMIT") &&
                   (i + 5 >= tsql.size() || !(std::isalnum(static_cast<unsigned char>(tsql[i + 5])) || tsql[i + 5] == '_'))) {
            // The first branch has already taken quoted text whole, so the word LIMIT inside a
            // literal is not refused.
            throw SqlRefused(102, "Incorrect syntax near 'LIMIT'.");
        } else if (tsql.compare(i, 2, "||") == 0) {
            throw SqlRefused(102, "Incorrect syntax near '|'.");
        } else if (wordStart && ConvertAt(tsql, i, end, literal)) {
            // SQL Server refuses a date that is not one, where SQLite would keep the text.
            const std::string text = literal.substr(1, literal.size() - 2);
            int year = 0, month = 0, day = 0;
            // Text without three numbers, such as 'abc', gives error 241. Three numbers that make
            // no acceptable date give 242; so does '1752-12-31', because DATETIME begins with the
            // year 1753.
            if (std::sscanf(text.c_str(), "%d-%d-%d", &year, &month, &day) != 3)
                throw SqlRefused(241, "Conversion failed when converting date and/or time from character string.");
            if (!common::ParseIsoDateTime(text) || year < 1753)
                throw SqlRefused(242, "The conversion of a varchar data type to a datetime data type resulted in an "
                                      "out-of-range value.");
            // The date stays as text and the style is dropped. It is written here and not by the
            // literal branch, so it gets no COLLATE even when it is compared.
            out += literal;
            i = end;
        } else if (tsql[i] == '+' && (LastTokenIsText(out) || NextTokenIsText(tsql, i + 1))) {
            // "+" beside a text is SQL Server's concatenation; SQLite's "+" adds numbers.
            out += "||";
            ++i;
        } else if (wordStart && WordAt(tsql, i, "WITH") && (i + 4 >= tsql.size() || !IsWordChar(tsql[i + 4])) &&
                   HintsAt(tsql, i + 4, end, uncommitted)) {
            // A WITH that no hint list follows, such as one that opens a common table expression,
            // fails HintsAt and is copied like other text.
            i = end; // WITH (NOLOCK), WITH (UPDLOCK, HOLDLOCK): SQLite's locks are tds-sim's own
        } else if (tsql[i] == '(' && HintsAt(tsql, i, end, uncommitted)) {
            i = end; // the older form without WITH: FROM CardInfo (NOLOCK)
        } else if (wordStart && WordAt(tsql, i, "CONVERT") && (i + 7 >= tsql.size() || !IsWordChar(tsql[i + 7]))) {
            std::string type;
            long size = 0;
            // Reached only when ConvertAt has declined, for example for a column in place of the
            // literal.
            if (!ConvertTypeAt(tsql, i, end, type, size)) throw SqlRefused(102, "Incorrect syntax near 'CONVERT'.");
            // Only the head is rewritten; the loop goes on with the arguments and the closing
            // parenthesis. CONVERT(VARCHAR(10), GETDATE(), 120) becomes tds_convert('VARCHAR',10,
            // datetime('now','localtime'), 120).
            out += "tds_convert('" + type + "'," + std::to_string(size) + ",";
            i = end;
        } else if (wordStart && WordAt(tsql, i, "GETDATE")) {
            std::size_t j = SkipSpace(tsql, i + 7);
            if (j < tsql.size() && tsql[j] == '(') j = SkipSpace(tsql, j + 1);
            // The second test makes sure a "(" was really there: in (GETDATE) the next character
            // is also a ")", but it closes something else.
            if (j < tsql.size() && tsql[j] == ')' && tsql[SkipSpace(tsql, i + 7)] == '(') {
                out += "datetime('now','localtime')";
                i = j + 1;
            } else {
                // Copies just the first letter; the rest follow one by one, as they no longer
                // start a word.
                out += tsql[i++];
            }
        } else {
            out += tsql[i++];
        }
    }
    // Not reached when SqlRefused is thrown, so the caller's flag then keeps its former value.
    if (readUncommitted) *readUncommitted = uncommitted;
    return out;
}

} // namespace tdssim
