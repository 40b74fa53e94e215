// Key issue, card read, erase and check-out inside the started session.
#pragma once

#include "ReaderDriver.h"

#include <cstdint>
#include <functional>
#include <string>

namespace wardlen {

class Rows;
class TMYDATA;
struct SessionState;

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

// The card on the encoder, as ReadKey gave it.
struct EncoderCard {
    std::int32_t read = 0;                   // ReadKey's result
    char data[READER_CARD_DATA_SIZE] = {0}; // as ReadKey left it, all 128 bytes
    std::int32_t cardId = 0;
    int kind = 0;   // the kind digit and the card number, when `read` is 0
    int number = 0;
    // The reading codes of a card without data.
    bool WithoutData() const { return read == 13 || read == -65530 || read == -65531; }
};
EncoderCard ReadEncoderCard(const SessionState& s, std::int32_t port);

// Erases a card of this installation as every erase does: journalled, its
// record set to erased first, `eraseOnEncoder` called, and the record put back
// when the encoder refused. `info` is the card's CardInfo row as it is.
// -53248 when the record could not be changed, else the encoder's result.
std::int32_t EraseRecordedCard(SessionState& s, std::int32_t port, int cardNo, std::int32_t cardId, const Rows& info,
                               const std::function<std::int32_t()>& eraseOnEncoder);

// Retires the room's older cards for new card `cardNo` (status 7 on its bed,
// 8 on the others); each update is tried twice (a deadlock victim). False
// when one still failed. `listed`, when given: finished by recovery, so only
// the cards the issue listed in its journal before it wrote its card are
// retired (never one issued since, whatever its number), and `retired`
// (when given) counts them.
bool SupersedeOlderCards(TMYDATA& db, int cardNo, int bedNo, const std::vector<int>* listed = nullptr,
                         int* retired = nullptr);
// For a log line: what a supersession after a stop did.
std::string RetiredText(int retired);

// Records card `cardNo`, just written with identifier `cardId`, and for a new
// stay retires the room's other valid cards, in one transaction: the records
// of cards for one room, from any desk, fall into one order, and the new
// stay's card recorded last is the room's valid one (a new card of ours that
// another desk's record retired while ours was being written is valid again;
// a check-out and a copy's retirement are never undone).
// The answer to COMMIT may be lost after the server committed: the outcome
// is then looked up over a new connection (`reconnect`), and decided only on
// what the row holds.
enum class RecordOutcome {
    Recorded,          // and superseded, for a new stay
    NotSuperseded,     // recorded, but the room's older cards are still valid
    NotRecorded,       // the identifier is not stored (a failure, or the row is gone)
    Retired,           // recorded, but retired meanwhile (a copy, by a newer stay or a check-out): not to be used
    Unknown,           // COMMIT got no answer and the row could not be looked at: it may be recorded
};
// `copy`: a copy (DupKey), recorded retired when its stay is no longer the
// room's current one (another guest's stay was recorded meanwhile).
RecordOutcome RecordWrittenCard(TMYDATA& db, const std::function<bool()>& reconnect, int cardNo, int cardId, int bedNo,
                                bool newStay, bool copy = false);

// The card's CardInfo row set back to `before` (its SelectCardInfo row):
// status, eraser and erasure time, NULL as NULL. False when the statement failed.
bool RestoreRecord(TMYDATA& db, int cardNo, const Rows& before);

} // namespace wardlen
