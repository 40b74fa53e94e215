// Key issue, card read, erase and check-out inside the started session.
#pragma once

#include <cstdint>

namespace wardlen {

class Rows;
class TMYDATA;

// Issue kinds, handed to GetBedNo; only a new stay supersedes older cards.
constexpr int kIssueAdd = 1;
constexpr int kIssueDuplicate = 2;
constexpr int kIssueNew = 3;

// CardInfo.CARDTYPE of every guest card.
constexpr int kGuestCardType = 9;

std::int32_t IssueKeyImpl(int issueKind, std::int32_t port, const char* lockNo, const char* doorCodes,
                          const char* period, const char* holder, const char* idNo, std::int32_t breakfast,
                          std::int32_t overwrite, std::int32_t* cardNo);
std::int32_t ReadKeyCardImpl(std::int32_t port, char* lockNos, char* doorCodes, char* period, char* holder, char* idNo,
                             std::int32_t* cardNo, std::int32_t* status, std::int32_t* breakfast);
std::int32_t EraseKeyCardImpl(std::int32_t port, std::int32_t cardNo);
std::int32_t CheckOutImpl(const char* lockNo, std::int32_t cardNo);

// After an erase the encoder refused: the card's CardInfo row as `before`
// (its SelectCardInfo row) had it, status, eraser and erasure time.
// False when the statement failed.
bool RestoreRecord(TMYDATA& db, int cardNo, const Rows& before);

// The journal entry of an erase about to begin: `info` is the card's CardInfo row as it is.
struct Intent;
Intent EraseIntent(std::int32_t port, int cardNo, std::int32_t cardId, const Rows& info);

} // namespace wardlen
