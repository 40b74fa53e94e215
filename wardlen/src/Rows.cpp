/*
 * Typed reads of single cells in a query result, found by row and by column name in any letter
 * case. The typed getters share one lookup, so a missing column throws in each of them.
 */
#include "DbEngine.h"

#include "common/TextUtil.h"

#include <cstdlib>

namespace wardlen {

const std::optional<std::string>& Rows::Value(std::size_t row, std::string_view column) const {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (common::EqualsNoCase(columns[i], column)) return values.at(row).at(i);
    throw MissingColumn("no column " + std::string(column));
}

long long Rows::Int(std::size_t row, std::string_view column) const {
    // Null, empty and non-numeric text give 0, and "12.9" gives 12.
    const auto& v = Value(row, column);
    if (!v || v->empty()) return 0;
    char* end = nullptr;
    const double d = std::strtod(v->c_str(), &end);
    return end == v->c_str() ? 0 : static_cast<long long>(d);
}

std::string Rows::Text(std::size_t row, std::string_view column) const { return Value(row, column).value_or(""); }

std::optional<common::DateTime> Rows::Time(std::size_t row, std::string_view column) const {
    const auto& v = Value(row, column);
    if (!v) return std::nullopt;
    return common::ParseIsoDateTime(*v);
}

} // namespace wardlen
