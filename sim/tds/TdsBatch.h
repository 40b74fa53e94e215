// A T-SQL batch cut into its statements, as SQL Server reads one: a
// statement ends at a ";" or where the next statement's first word stands,
// outside quotes, brackets, parentheses and comments ("SELECT 1 SELECT 2",
// "BEGIN TRAN" and "UPDATE ..." on lines of their own).
#pragma once

#include <string>
#include <vector>

namespace tdssim {

std::vector<std::string> SplitBatch(const std::string& tsql);

} // namespace tdssim
