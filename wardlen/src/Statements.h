// Every statement text of the library, in one place. Texts that come from
// outside (lock numbers, door codes, names) are never in these texts: they
// are the "?" parameters, bound by the engine.
#pragma once

#include "DbEngine.h"

#include <string>
#include <vector>

namespace wardlen::statements {

std::string DateTimeLiteral(Dialect dialect, common::DateTime t);
// The database's own current time.
std::string ServerNow(Dialect dialect);

// The stored procedures of the lock software, called with every parameter
// bound by name (in/out parameters carry no input value of ours).
struct ProcedureCall {
    std::string text;
    std::vector<std::string> parameterNames;
};
ProcedureCall GetCardNoCall();
ProcedureCall GetBedNoCall(bool withMaxBed);

std::string SelectSysPara();
std::string SelectCardRight();
// Parameters: HOLDER, IDNO, ISSUER.
std::string InsertCardInfo(int cardNo, int dbVersion, const std::string& startLiteral, const std::string& endLiteral,
                           int breakfast, int unlockFlag, int timeFlag, int noFlag, Dialect dialect = Dialect::TSql);
std::string DeleteCardInfo(int cardNo);
// The row of an issue whose card was never written, and no other: its
// number, its period as inserted, and no card identifier stored yet.
std::string DeleteUnwrittenCard(int cardNo, const std::string& startLiteral, const std::string& endLiteral);
// The same, only the row this issue wrote: its holder, ID number and issuer (parameters) too.
std::string DeleteOwnUnwrittenCard(int cardNo, const std::string& startLiteral, const std::string& endLiteral);
// How many rows DeleteOwnUnwrittenCard would remove (column N), with its parameters.
std::string CountOwnUnwrittenCard(int cardNo, const std::string& startLiteral, const std::string& endLiteral);
// A card's holder, ID number and issuer as the database keeps them (null as empty).
std::string SelectOwner(int cardNo);
// How many rows hold card number N (a schema without a key on it may hold two).
std::string CountCardNo(int cardNo);
std::string SelectRoom();          // parameter: LOCKNO
std::string InsertCardLock(int cardNo); // parameter: LOCKNO
std::string SelectCommonDoor();    // parameter: CODE
std::string InsertCardDoor(int cardNo); // parameter: DOORCODE
std::string SelectDefaultDoors();
std::string SelectLiftFloors(int cardNo);
std::string SelectLiftPortBits(int cardNo);
std::string UpdateCardId(int cardId, int cardNo);
// The identifier of a written card. A new stay's card that another desk's
// newer record retired meanwhile (the room holds another valid guest card)
// is valid again, as the card recorded last; a card the lock software
// checked out, and a copy, keep the status they have.
// A copy (`copy`) whose stay another guest's stay replaced meanwhile is
// recorded retired (7), as the newer stay's supersession would have left it.
std::string RecordWrittenCard(int cardId, int cardNo, bool newStay, bool copy = false);
// 1 (column N) when card `cardNo` (a copy, its row written) is for a stay
// that has ended in its room: the guest it names had cards there that a
// newer stay or a check-out retired, holds no valid one there now, and
// another guest's stay is the room's current one. Else 0: a companion's copy
// (a guest with no history in the room), or a copy without a name, is the
// current stay's.
std::string SelectCopyOfAnEndedStay(int cardNo);
std::string SupersedeCards(int newStatus, bool sameBed, int bedNo, int cardNo);
// The same, finished after a stop: only the cards the issue found valid
// before it wrote its card (its journal lists them), so a card issued for
// the room since is never retired, whatever its number or the clock says.
std::string SupersedeListedCards(int newStatus, bool sameBed, int bedNo, int cardNo, const std::vector<int>& listed);
// How many cards SupersedeListedCards would retire (column N).
std::string CountListedCards(bool sameBed, int bedNo, int cardNo, const std::vector<int>& listed);
// The room's valid guest cards other than `cardNo` (column CARDNO): what a
// new stay's card supersedes, read before it is written.
std::string SelectRoomsValidCards(int cardNo);
std::string SelectCardInfo(int cardNo);
// The identifier a card's row holds: what a look-up after a lost answer asks.
std::string SelectCardId(int cardNo);
std::string SelectCardLocks(int cardNo);
std::string SelectCardDoors(int cardNo);
std::string RestoreCardStatus(int cardNo);             // parameter: ERASER (empty)
std::string ChangeCardStatus(int cardNo, int status, Dialect dialect = Dialect::TSql); // parameter: ERASER
// Puts back STATUS, ERASER and ERASETIME as `before` (a CardInfo row) had them. Parameter: ERASER.
// Only a row still as the erase left it (status 3) is put back: a change since
// (the lock software checked the card out) is never undone.
std::string RestoreErasure(int cardNo, const Rows& before, Dialect dialect);
std::string SelectCheckOutCards(int cardNo);           // parameter: LOCKNO; cardNo 0: every card

} // namespace wardlen::statements
