// Client.mdb: each room's last check-in time and a journal of card issues.
// Every operation catches its own failures and logs their messages.
// Callers hold the door operation lock; this class takes no lock of its own.
#pragma once

#include "common/DateTime.h"

#include <cstdint>
#include <string>

struct sqlite3;

namespace kestavel {

class TLogFile;

class TDoorlockRecordManager {
public:
    TDoorlockRecordManager(TLogFile& log, std::string fileName);
    ~TDoorlockRecordManager();
    TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
    TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

    // Opens the database, creating it with its tables when the file is
    // missing. A file that is not a usable database is left untouched.
    // Throws std::runtime_error with the database layer's message.
    void Open();
    bool IsOpen() const { return db_ != nullptr; }
    const std::string& FileName() const { return fileName_; }

    common::DateTime GetLastCheckInTime(const std::string& RoomNo);
    void UpdateLastCheckInTime(const std::string& RoomNo, common::DateTime LastCheckInTime);
    void AddRoom(const std::string& RoomNo, common::DateTime LastCheckInTime);
    void AddIssueCardRecord(const std::string& RegisterId, const std::string& CardNo, const std::string& RoomNo,
                            std::int32_t CardType, common::DateTime LastCheckInTime, common::DateTime CheckInTime,
                            common::DateTime CheckOutTime, bool IsCopy, const std::string& GuestName,
                            common::DateTime OpratingTime);

    // The request journal (T_RequestJournal, created when missing): a card
    // request being carried out, so that one a stop leaves without an answer
    // is known at the next start. Started gives the row's id (0 on failure).
    std::int64_t RequestStarted(const std::string& Peer, const std::string& RequestType, const std::string& RoomNo);
    // The request was carried out and its answer is about to be sent: `answer`
    // says what it says ("200, card 5").
    void RequestAnswering(std::int64_t id, const std::string& answer);
    // The request ended: answered, or without an answer for a reason already logged.
    void RequestEnded(std::int64_t id);
    // At start-up: every request still marked started got no answer, and one
    // marked answering may not have got its answer; each is marked
    // "unanswered" and logged with its client and room.
    void MarkUnansweredRequests();

private:
    void EnsureOpen();
    // A failed operation's line: the file, what was being done, why.
    void Failed(const std::string& what, const std::exception& e);
    void EnsureRequestJournal();
    TLogFile& log_;
    std::string fileName_;
    sqlite3* db_ = nullptr;
};

// Opens the program's Client.mdb at start-up; a failure is logged and start-up goes on.
void OpenRecordDatabase(TDoorlockRecordManager& manager, TLogFile& log);

} // namespace kestavel
