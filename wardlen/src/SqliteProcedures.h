// GetCardNo and GetBedNo for a lock database in SQLite, which has no stored
// procedures: the same answers, made of plain statements through any engine
// that speaks the SQLite dialect.
#pragma once

#include "DbEngine.h"

namespace wardlen::sqlite_procedures {

std::optional<long long> GetCardNo(DbEngine& engine, int maxNo);
std::optional<int> GetBedNo(DbEngine& engine, BedNoCall& call);

} // namespace wardlen::sqlite_procedures
