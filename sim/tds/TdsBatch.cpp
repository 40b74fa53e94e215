/*
 * Cuts a T-SQL batch into single statements by its words, without parsing it. SplitBatch walks the
 * text once, stepping over quoted text, bracketed names and comments, and gathers the words
 * outside parentheses in `current`. It cuts at a semicolon, or at a statement word that
 * Statement::Continues does not claim for the statement being read. Each cut starts a fresh
 * Statement, so these decisions rest on the present statement alone.
 */
#include "TdsBatch.h"

#include <cctype>
#include <set>

namespace tdssim {

namespace {

// With @ and # counted in, a variable such as @SET is one word and is not taken for the statement
// word SET.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '#'; }

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The words that start a statement.
const std::set<std::string>& StatementWords() {
    static const std::set<std::string> words = {"SELECT", "INSERT",  "UPDATE", "DELETE", "BEGIN",  "COMMIT",
                                                "ROLLBACK", "SAVE",  "SET",    "DECLARE", "EXEC",  "EXECUTE",
                                                "USE",    "IF",      "CREATE", "DROP",   "ALTER",  "PRINT",
                                                "RAISERROR", "WAITFOR", "TRUNCATE"};
    return words;
}

// What the statement read so far still waits for, so that a statement word
// there continues it instead of starting the next one.
struct Statement {
    std::vector<std::string> words; // its words at depth 0, upper case
    bool Continues(const std::string& word) const {
        if (words.empty()) return true;
        const std::string& first = words.front();
        const std::string& last = words.back();
        // After these words a SELECT is still part of the same statement, as in UNION ALL SELECT
        // or CREATE VIEW V AS SELECT.
        if (last == "UNION" || last == "ALL" || last == "EXCEPT" || last == "INTERSECT" || last == "AS") return true;
        auto has = [&](const char* w) {
            for (const auto& x : words)
                if (x == w) return true;
            return false;
        };
        // IF <condition> <statement>: the first statement word after IF is its body.
        if (first == "IF") return words.size() >= 2 && !HasStatementWordAfterFirst();
        // INSERT INTO T SELECT 1 is one statement, but in INSERT INTO T VALUES (1) SELECT 2 the
        // rows are already given, so the SELECT starts the next.
        if (first == "INSERT" && word == "SELECT") return !has("VALUES") && !has("SELECT");
        if (first == "INSERT" && word == "EXEC") return !has("VALUES") && !has("SELECT");
        // The first SET belongs to the UPDATE; in UPDATE T SET A = 1 SET NOCOUNT ON the second one
        // starts a new statement.
        if (first == "UPDATE" && word == "SET") return !has("SET");
        // BEGIN TRAN, COMMIT TRAN, SAVE TRAN and a name after them; DELETE FROM.
        return false;
    }
    bool HasStatementWordAfterFirst() const {
        // Starts at 1 because IF is itself a statement word. In IF @N = 1 SELECT 1 SELECT 2 the
        // first SELECT is the body, and the second finds it here and is cut off.
        for (std::size_t i = 1; i < words.size(); ++i)
            if (StatementWords().count(words[i])) return true;
        return false;
    }
};

} // namespace

std::vector<std::string> SplitBatch(const std::string& tsql) {
    std::vector<std::string> statements;
    std::size_t start = 0;
    int depth = 0;
    Statement current;
    auto cut = [&](std::size_t at) {
        std::string s = tsql.substr(start, at - start);
        // Blanks and semicolons are trimmed from both ends, and a piece with nothing else in it is
        // dropped, so "A;;B" gives two statements.
        const auto a = s.find_first_not_of(" \t\r\n;");
        if (a != std::string::npos) {
            const auto b = s.find_last_not_of(" \t\r\n;");
            statements.push_back(s.substr(a, b - a + 1));
        }
        start = at;
        current = Statement{};
    };
    for (std::size_t i = 0; i < tsql.size();) {
        const char c = tsql[i];
        if (c == '\'' || c == '"' || c == '[') {
            const char close = c == '[' ? ']' : c;
            std::size_t j = i + 1;
            while (j < tsql.size()) {
                if (tsql[j] == close) {
                    // Doubling escapes the closing character of all three kinds, so ]] inside a
                    // bracketed name does not end it either.
                    if (j + 1 < tsql.size() && tsql[j + 1] == close) { // '' inside a literal
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // Without a closing character the rest of the batch counts as quoted, and nothing more
            // is cut.
            i = j < tsql.size() ? j + 1 : j;
            continue;
        }
        if (c == '-' && i + 1 < tsql.size() && tsql[i + 1] == '-') {
            const auto eol = tsql.find('\n', i);
            i = eol == std::string::npos ? tsql.size() : eol + 1;
            continue;
        }
        if (c == '/' && i + 1 < tsql.size() && tsql[i + 1] == '*') {
            const auto close = tsql.find("*/", i + 2);
            i = close == std::string::npos ? tsql.size() : close + 2;
            continue;
        }
        if (c == '(') ++depth;
        // A stray ")" must not take the depth below 0, or the tests for depth 0 would fail from
        // there on.
        if (c == ')' && depth > 0) --depth;
        if (c == ';' && depth == 0) {
            cut(i + 1);
            ++i;
            continue;
        }
        if (IsNameChar(c) && (i == 0 || !IsNameChar(tsql[i - 1]))) {
            std::size_t j = i;
            while (j < tsql.size() && IsNameChar(tsql[j])) ++j;
            const std::string word = Upper(tsql.substr(i, j - i));
            // Words in parentheses are neither recorded nor cut at, so a subquery's SELECT stays
            // within its statement.
            if (depth == 0) {
                // The cut comes before the word is recorded, so that the word becomes the first of
                // the new statement, which Continues goes by.
                if (StatementWords().count(word) && !current.Continues(word)) cut(i);
                current.words.push_back(word);
            }
            i = j;
            continue;
        }
        ++i;
    }
    // The last statement needs no semicolon; if only blanks are left, cut adds nothing.
    cut(tsql.size());
    return statements;
}

} // namespace tdssim
