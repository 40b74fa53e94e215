// Wardlen.unsettled: the cards whose issue or erase a stop left unproven,
// one line each for the front desk, and the way back: an unknown issue's
// card laid on the encoder again, as the line advises, settles it.
#pragma once

#include "LockDatabase.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wardlen {

struct SessionState;

// Appends "yyyy-mm-dd hh:nn:ss card N (issue): text" (or "(erase)"). A new
// stay's issue names its bed and the cards it supersedes, "[new stay, bed B,
// supersedes 11,12]", so that settling it later retires those as the issue
// would have. False when the file cannot be written.
bool ListUnsettled(int cardNo, bool issue, const std::string& text, bool newStay, int bedNo,
                   const std::optional<std::vector<int>>& supersedes);

// Card `cardNo` lies on the encoder with chip `chipId`, and its row (`info`)
// is valid without an identifier: when Wardlen.unsettled lists its issue as
// unknown, the card proves the write. Its identifier is stored, a new stay's
// older cards are retired, the line leaves Wardlen.unsettled, `info` is read
// again and Wardlen.log says so. True when it was settled.
bool SettleLaidBackCard(SessionState& s, int cardNo, std::int32_t chipId, Rows& info);

} // namespace wardlen
