#include "SqliteLiterals.h"

#include "common/TextUtil.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace wardlen {

namespace {

bool WordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// The upper-cased word that starts at `at`, or "".
std::string WordAt(const std::string& sql, std::size_t at) {
    std::size_t end = at;
    while (end < sql.size() && WordChar(sql[end])) ++end;
    return common::ToUpperAscii(sql.substr(at, end - at));
}

bool ChangesOrReadsRows(const std::string& sql) {
    std::size_t at = 0;
    while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at]))) ++at;
    const std::string first = WordAt(sql, at);
    return first == "SELECT" || first == "INSERT" || first == "UPDATE" || first == "DELETE";
}

// Where the quoted text, bracketed name or comment that starts at `at` ends
// (one past it); `at` itself when none starts there.
std::size_t SkipQuoted(const std::string& sql, std::size_t at) {
    const char c = sql[at];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
        const char close = c == '[' ? ']' : c;
        std::size_t i = at + 1;
        while (i < sql.size()) {
            if (sql[i] == close) {
                if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) { // doubled: the quote itself
                    i += 2;
                    continue;
                }
                return i + 1;
            }
            ++i;
        }
        return sql.size();
    }
    if (c == '-' && at + 1 < sql.size() && sql[at + 1] == '-') {
        const auto end = sql.find('\n', at);
        return end == std::string::npos ? sql.size() : end + 1;
    }
    if (c == '/' && at + 1 < sql.size() && sql[at + 1] == '*') {
        const auto end = sql.find("*/", at + 2);
        return end == std::string::npos ? sql.size() : end + 2;
    }
    return at;
}

} // namespace

std::optional<ParameterizedText> ParameterizeIntegerLiterals(const std::string& sql) {
    if (!ChangesOrReadsRows(sql)) return std::nullopt;
    ParameterizedText out;
    out.sql.reserve(sql.size() + 16);
    std::vector<std::size_t> literalAt; // in out.sql, where each literal's number goes
    int callerParameters = 0;
    bool numbersNameColumns = false; // after ORDER BY or GROUP BY
    std::string previousWord;
    for (std::size_t i = 0; i < sql.size();) {
        const char c = sql[i];
        if (const std::size_t end = SkipQuoted(sql, i); end != i) {
            out.sql.append(sql, i, end - i);
            i = end;
            continue;
        }
        if (c == '?') {
            if (i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1]))) return std::nullopt;
            out.sql += '?' + std::to_string(++callerParameters);
            ++i;
            continue;
        }
        if (c == ':' || c == '@' || (c == '$' && (i == 0 || !WordChar(sql[i - 1])))) return std::nullopt;
        if (WordChar(c) && !std::isdigit(static_cast<unsigned char>(c))) {
            std::size_t end = i;
            while (end < sql.size() && WordChar(sql[end])) ++end;
            const std::string word = WordAt(sql, i);
            if (word == "BY" && (previousWord == "ORDER" || previousWord == "GROUP")) numbersNameColumns = true;
            if (word == "CAST") return std::nullopt; // a type's size, VARCHAR(50), is no value
            previousWord = word;
            out.sql.append(sql, i, end - i);
            i = end;
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            std::size_t end = i;
            while (end < sql.size() && std::isdigit(static_cast<unsigned char>(sql[end]))) ++end;
            // A number that is part of a name, a real (1.5, 1e3) or hex (0x1F) stays as written.
            const bool partOfSomething = (i > 0 && (WordChar(sql[i - 1]) || sql[i - 1] == '.')) ||
                                         (end < sql.size() && (WordChar(sql[end]) || sql[end] == '.'));
            errno = 0;
            const long long value = std::strtoll(sql.c_str() + i, nullptr, 10);
            if (numbersNameColumns || partOfSomething || errno == ERANGE) {
                out.sql.append(sql, i, end - i);
            } else {
                out.literals.push_back(value);
                literalAt.push_back(out.sql.size());
                out.sql += '?';
            }
            i = end;
            continue;
        }
        out.sql += c;
        ++i;
    }
    if (out.literals.empty()) return std::nullopt;
    // Numbered after the caller's parameters, from the end so the places stay true.
    for (std::size_t n = literalAt.size(); n-- > 0;)
        out.sql.insert(literalAt[n] + 1, std::to_string(callerParameters + static_cast<int>(n) + 1));
    return out;
}

} // namespace wardlen
