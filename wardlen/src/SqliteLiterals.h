// A statement's integer literals turned into parameters, as SQL Server's
// simple parameterization does: the lock library's statements carry card
// numbers as literals, and so one prepared statement serves every card.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace wardlen {

struct ParameterizedText {
    // The statement with each of the caller's "?" numbered "?1".."?k" in
    // order, and each literal taken made "?k+1", "?k+2", ...
    std::string sql;
    std::vector<long long> literals; // bound after the caller's own parameters
};

// nullopt leaves the statement as it is: nothing to take, not a SELECT,
// INSERT, UPDATE or DELETE, a CAST (its type's size is no value), or
// parameters other than "?". Literals after
// ORDER BY or GROUP BY stay, since there a number names a column; so do
// numbers inside quotes, identifiers and comments.
std::optional<ParameterizedText> ParameterizeIntegerLiterals(const std::string& sql);

} // namespace wardlen
