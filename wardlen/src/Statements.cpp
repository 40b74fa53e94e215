#include "Statements.h"

namespace wardlen::statements {

namespace {
// Lock numbers that are some room's parent door. NULL parents are left out:
// "x NOT IN (..., NULL)" is never true and would hide every lock.
constexpr const char* kParentLocks = "(SELECT PARENT FROM ROOM WHERE PARENT IS NOT NULL)";
std::string N(long long v) { return std::to_string(v); }
} // namespace

// Style 120 fixes the order as year, month, day, so the server's language setting cannot swap day
// and month. SQLite gets the plain text.
std::string DateTimeLiteral(Dialect dialect, common::DateTime t) {
    const std::string text = common::FormatIsoSeconds(t);
    return dialect == Dialect::TSql ? "CONVERT(DATETIME,'" + text + "',120)" : "'" + text + "'";
}

// SQLite's 'now' is UTC. 'localtime' turns it into local time, as GETDATE() gives it.
std::string ServerNow(Dialect dialect) {
    return dialect == Dialect::TSql ? "GETDATE()" : "datetime('now','localtime')";
}

ProcedureCall GetCardNoCall() { return {"{call GetCardNo(?,?)}", {"@MaxNo", "@CardNo"}}; }

// The names stand in placeholder order. With @MaxBed in fourth place, @BedNo and @StartTime move
// from fourth and fifth to fifth and sixth.
ProcedureCall GetBedNoCall(bool withMaxBed) {
    if (withMaxBed)
        return {"{call GetBedNo(?,?,?,?,?,?)}", {"@CardNo", "@CardType", "@KeyFlag", "@MaxBed", "@BedNo", "@StartTime"}};
    return {"{call GetBedNo(?,?,?,?,?)}", {"@CardNo", "@CardType", "@KeyFlag", "@BedNo", "@StartTime"}};
}

std::string SelectSysPara() { return "SELECT * FROM SysPara"; }

std::string SelectCardRight() { return "SELECT * FROM CardRight WHERE CARDTYPE=" + N(9); }

// Columns and values must grow in step. The three placeholders are HOLDER, IDNO and ISSUER, in
// that order. Version 276 adds BREAKFAST alone, 277 adds all six columns, and 274 adds none, so
// the flags passed in are then ignored.
std::string InsertCardInfo(int cardNo, int dbVersion, const std::string& startLiteral, const std::string& endLiteral,
                           int breakfast, int unlockFlag, int timeFlag, int noFlag, Dialect dialect) {
    std::string columns = "CARDNO,CARDTYPE,EDITFLAG,CLOCKFLAG,HOLDER,IDNO,ISSUER,ISSUETIME,STATUS,STARTTIME,ENDTIME";
    std::string values = N(cardNo) + ",9,0,0,?,?,?," + ServerNow(dialect) + ",1," + startLiteral + "," + endLiteral;
    if (dbVersion >= 277) {
        columns += ",UNLOCKFLAG,TIMEFLAG,NOFLAG,WEEKORD,WEEKFLAG,BREAKFAST";
        values += "," + N(unlockFlag) + "," + N(timeFlag) + "," + N(noFlag) + ",0,0," + N(breakfast);
    } else if (dbVersion >= 275) {
        columns += ",BREAKFAST";
        values += "," + N(breakfast);
    }
    return "INSERT INTO CardInfo(" + columns + ") VALUES(" + values + ")";
}

std::string DeleteCardInfo(int cardNo) { return "DELETE FROM CardInfo WHERE CARDNO=" + N(cardNo); }

// Removes the row only while it has no card id and still carries the same stay, so a row already
// recorded as written, or one with other times, is left alone.
std::string DeleteUnwrittenCard(int cardNo, const std::string& startLiteral, const std::string& endLiteral) {
    return "DELETE FROM CardInfo WHERE CARDNO=" + N(cardNo) + " AND (CARDID IS NULL OR CARDID=0) AND STARTTIME=" +
           startLiteral + " AND ENDTIME=" + endLiteral;
}

std::string CountCardNo(int cardNo) { return "SELECT count(*) AS N FROM CardInfo WHERE CARDNO=" + N(cardNo); }

namespace {
// Its holder, ID number and issuer are bound as the database returned them
// (SelectOwner), so that a text its column's code page changed ("Weiß" kept
// as "Wei?") still matches.
constexpr const char* kOwnedBy = " AND COALESCE(HOLDER, '')=? AND COALESCE(IDNO, '')=? AND COALESCE(ISSUER, '')=?";
} // namespace

std::string DeleteOwnUnwrittenCard(int cardNo, const std::string& startLiteral, const std::string& endLiteral) {
    return DeleteUnwrittenCard(cardNo, startLiteral, endLiteral) + kOwnedBy;
}

std::string CountOwnUnwrittenCard(int cardNo, const std::string& startLiteral, const std::string& endLiteral) {
    return "SELECT count(*) AS N FROM CardInfo WHERE CARDNO=" + N(cardNo) +
           " AND (CARDID IS NULL OR CARDID=0) AND STARTTIME=" + startLiteral + " AND ENDTIME=" + endLiteral + kOwnedBy;
}

std::string SelectOwner(int cardNo) {
    return "SELECT COALESCE(HOLDER, '') AS HOLDER, COALESCE(IDNO, '') AS IDNO, COALESCE(ISSUER, '') AS ISSUER FROM "
           "CardInfo WHERE CARDNO=" + N(cardNo);
}

std::string SelectRoom() { return "SELECT * FROM ROOM WHERE LOCKNO=?"; }

std::string InsertCardLock(int cardNo) {
    return "INSERT INTO CardLock(CARDNO,LOCKNO,STATUSFLAG) VALUES(" + N(cardNo) + ",?,1)";
}

std::string SelectCommonDoor() { return "SELECT * FROM CommonDoor WHERE CODE=?"; }

std::string InsertCardDoor(int cardNo) { return "INSERT INTO CardDoor(CARDNO,DOORCODE) VALUES(" + N(cardNo) + ",?)"; }

std::string SelectDefaultDoors() { return "SELECT * FROM CommonDoor WHERE DEFAULTFLAG<>0"; }

// Finds floors through the card's CardLock rows, so those must be inserted first; without them the
// answer is empty.
std::string SelectLiftFloors(int cardNo) {
    // Qualified: a ROOM with a CARDNO column of its own would make CARDNO ambiguous.
    return "SELECT * FROM Floor WHERE LIFTFLAG<>0 AND ZONEID IN (SELECT FLOOR FROM ROOM,CardLock WHERE "
           "ROOM.LOCKNO=CardLock.LOCKNO AND CardLock.CARDNO=" +
           N(cardNo) + ")";
}

std::string SelectLiftPortBits(int cardNo) {
    return "SELECT DISTINCT PortBit FROM LiftFloor WHERE FloorId IN (SELECT FLOOR FROM ROOM,CardLock WHERE "
           "ROOM.LOCKNO=CardLock.LOCKNO AND CardLock.CARDNO=" +
           N(cardNo) + ")";
}

std::string UpdateCardId(int cardId, int cardNo) {
    return "UPDATE CARDINFO SET CARDID=" + N(cardId) + " WHERE CARDNO=" + N(cardNo);
}

namespace {
// Whether the card `card` (a column) opens one of the card `cardNo`'s own
// locks. Asked of the valid cards only (STATUS has an index): it walks their
// locks by card number, never the room's whole history of cards.
std::string SharesALock(const std::string& card, int cardNo) {
    return "EXISTS (SELECT 1 FROM CardLock theirs, CardLock mine WHERE theirs.CARDNO=" + card +
           " AND mine.CARDNO=" + N(cardNo) + " AND theirs.LOCKNO=mine.LOCKNO AND mine.LOCKNO NOT IN " + kParentLocks +
           ")";
}
} // namespace

namespace {
// Card `cardNo` is a copy for a stay that has ended in its room: the guest it
// names had cards there that a newer stay (7) or a check-out (8) retired,
// holds no valid one there any more, and another guest's stay is the room's
// now. A guest with no history in the room (a companion's copy) is no such
// copy, nor is a card without a name. The room's cards are found by its
// locks, not among every card of the installation.
std::string CopyOfAnEndedStay(int cardNo) {
    const std::string n = N(cardNo);
    const auto roomsCards = [&](const char* alias, const char* lockAlias) {
        return std::string("FROM CardLock ") + lockAlias + ", CardInfo " + alias + ", CardLock mineLock WHERE mineLock.CARDNO=" +
               n + " AND mineLock.LOCKNO NOT IN " + kParentLocks + " AND " + lockAlias + ".LOCKNO=mineLock.LOCKNO AND " +
               alias + ".CARDNO=" + lockAlias + ".CARDNO AND " + alias + ".CARDNO<>" + n + " AND " + alias +
               ".CARDTYPE=" + N(9);
    };
    const std::string mine = "(SELECT HOLDER FROM CardInfo WHERE CARDNO=" + n + ")";
    return "(COALESCE(" + mine + ", '')<>'' AND EXISTS (SELECT 1 " + roomsCards("past", "pastLock") +
           " AND past.STATUS IN (" + N(7) + "," + N(8) + ") AND past.HOLDER=" + mine + ") AND NOT EXISTS (SELECT 1 " +
           roomsCards("still", "stillLock") + " AND still.STATUS=" + N(1) + " AND still.HOLDER=" + mine +
           ") AND EXISTS (SELECT 1 " + roomsCards("present", "presentLock") + " AND present.STATUS=" + N(1) +
           " AND COALESCE(present.HOLDER, '')<>" + mine + "))";
}
} // namespace

std::string SelectCopyOfAnEndedStay(int cardNo) {
    return "SELECT CASE WHEN " + CopyOfAnEndedStay(cardNo) + " THEN 1 ELSE 0 END AS N";
}

std::string RecordWrittenCard(int cardId, int cardNo, bool newStay, bool copy) {
    if (copy)
        return "UPDATE CARDINFO SET CARDID=" + N(cardId) + ", STATUS=CASE WHEN STATUS=" + N(1) + " AND " +
               CopyOfAnEndedStay(cardNo) + " THEN " + N(7) + " ELSE STATUS END WHERE CARDNO=" + N(cardNo);
    if (!newStay) return "UPDATE CARDINFO SET CARDID=" + N(cardId) + " WHERE CARDNO=" + N(cardNo);
    return "UPDATE CARDINFO SET CARDID=" + N(cardId) +
           ", STATUS=CASE WHEN STATUS IN (7,8) AND EXISTS (SELECT 1 FROM CardInfo other WHERE other.STATUS=1 AND "
           "other.CARDTYPE=" + N(9) + " AND other.CARDNO<>" + N(cardNo) + " AND " + SharesALock("other.CARDNO", cardNo) +
           ") THEN 1 ELSE STATUS END WHERE CARDNO=" + N(cardNo);
}

namespace {
// The room's other valid guest cards of the bed (or of the other beds).
std::string RoomsValidCards(bool sameBed, int bedNo, int cardNo) {
    return "CARDTYPE=" + N(9) + (sameBed ? " AND BEDNO=" : " AND BEDNO<>") + N(bedNo) + " AND STATUS=" + N(1) +
           " AND CARDNO<>" + N(cardNo) + " AND " + SharesALock("CARDINFO.CARDNO", cardNo);
}
} // namespace

std::string SupersedeCards(int newStatus, bool sameBed, int bedNo, int cardNo) {
    return "UPDATE CARDINFO SET STATUS=" + N(newStatus) + " WHERE " + RoomsValidCards(sameBed, bedNo, cardNo);
}

namespace {
// " AND CARDNO IN (11,12)"; an empty list names no card.
std::string AmongListed(const std::vector<int>& listed) {
    if (listed.empty()) return " AND 1=0";
    std::string in;
    for (const int n : listed) in += (in.empty() ? "" : ",") + N(n);
    return " AND CARDNO IN (" + in + ")";
}
} // namespace

std::string SupersedeListedCards(int newStatus, bool sameBed, int bedNo, int cardNo, const std::vector<int>& listed) {
    return SupersedeCards(newStatus, sameBed, bedNo, cardNo) + AmongListed(listed);
}

std::string CountListedCards(bool sameBed, int bedNo, int cardNo, const std::vector<int>& listed) {
    return "SELECT count(*) AS N FROM CARDINFO WHERE " + RoomsValidCards(sameBed, bedNo, cardNo) + AmongListed(listed);
}

std::string SelectRoomsValidCards(int cardNo) {
    return "SELECT CARDNO FROM CARDINFO WHERE CARDTYPE=" + N(9) + " AND STATUS=" + N(1) + " AND CARDNO<>" + N(cardNo) +
           " AND " + SharesALock("CARDINFO.CARDNO", cardNo) + " ORDER BY CARDNO";
}

std::string SelectCardInfo(int cardNo) { return "SELECT * FROM CardInfo WHERE CARDNO=" + N(cardNo); }

std::string SelectCardId(int cardNo) { return "SELECT CARDID FROM CardInfo WHERE CARDNO=" + N(cardNo); }

// Reads of several rows name their order: SQL Server and SQLite need not agree on any other.
std::string SelectCardLocks(int cardNo) {
    return "SELECT * FROM CardLock WHERE CARDNO=" + N(cardNo) + " AND LOCKNO NOT IN " + kParentLocks +
           " ORDER BY LOCKNO";
}

std::string SelectCardDoors(int cardNo) { return "SELECT * FROM CardDoor WHERE CARDNO=" + N(cardNo) + " ORDER BY DOORCODE"; }

// ERASER is still a placeholder here, so one value must be bound even though the erase time is
// cleared.
std::string RestoreCardStatus(int cardNo) {
    return "UPDATE CardInfo SET STATUS=1,ERASER=?,ERASETIME=NULL WHERE CARDNO=" + N(cardNo);
}

std::string ChangeCardStatus(int cardNo, int status, Dialect dialect) {
    return "UPDATE CardInfo SET STATUS=" + N(status) + ",ERASER=?,ERASETIME=" + ServerNow(dialect) +
           " WHERE CARDNO=" + N(cardNo);
}

// Puts back the status, eraser and erase time from a row read before the erasure; before must hold
// that row. If ERASER was null there is no placeholder, so nothing may be bound. The test for
// status 3 leaves a card alone whose status has changed since. With status 1 and both others null,
// card 12 gets STATUS=1, ERASER=NULL, ERASETIME=NULL.
std::string RestoreErasure(int cardNo, const Rows& before, Dialect dialect) {
    const auto erasedAt = before.Time(0, "ERASETIME");
    const bool eraserWasNull = !before.Value(0, "ERASER");
    return "UPDATE CardInfo SET STATUS=" + N(static_cast<int>(before.Int(0, "STATUS"))) + ",ERASER=" +
           (eraserWasNull ? "NULL" : "?") +
           ",ERASETIME=" + (erasedAt ? DateTimeLiteral(dialect, *erasedAt) : std::string("NULL")) +
           " WHERE CARDNO=" + N(cardNo) + " AND STATUS=" + N(3);
}

// Among the valid cards (STATUS has an index), not the lock's whole history.
std::string SelectCheckOutCards(int cardNo) {
    std::string sql = "SELECT CARDNO FROM CardInfo WHERE CARDTYPE=9 AND STATUS=1 AND EXISTS (SELECT 1 FROM CardLock "
                      "WHERE CardLock.CARDNO=CardInfo.CARDNO AND CardLock.LOCKNO=?)";
    if (cardNo != 0) sql += " AND CARDNO=" + N(cardNo);
    return sql + " ORDER BY CARDNO";
}

} // namespace wardlen::statements
