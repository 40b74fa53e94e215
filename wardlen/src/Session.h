// The one session of the process and its start and end.
#pragma once

#include "IntentJournal.h"
#include "LockDatabase.h"
#include "TextLimits.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace wardlen {

struct SessionState {
    bool started = false;
    std::unique_ptr<TMYDATA> database; // present from a session start's step 4 to EndSession
    std::string operatorName = "Interface";
    TextColumns textColumns; // the declared sizes of what the library writes
    int modelCode = 0;
    int dbVersion = 0;
    std::uint16_t lockVersion = 0;
    int liftPortMode = 0;
    // What the session was started with, for a reconnection.
    int softwareType = 0;
    std::string server;
    // The lock database this session works on, as its journal names it.
    std::string databaseIdentity;
    // This session's own journal (the last session's, when it was kept). A
    // card is issued or erased only once its entry is on the disk: when the
    // journal cannot be written, nothing is done that a stop could leave
    // unrepairable.
    std::unique_ptr<IntentJournal> journal;
    // Every setting the connection was made with (the password among them;
    // never written anywhere): a session start whose settings differ in
    // anything connects afresh.
    std::string connectionSettings;
    // The session start left nothing of this database unsettled in the Wardlen folder.
    bool folderSettled = false;
};

// A connection that outlives its session, for the next one soon after: the
// next start then spends no login, handshake or schema read. It is taken
// only by a start with the very same settings within kKeptFor, and only
// once its first statement shows it still works.
struct KeptConnection {
    std::unique_ptr<TMYDATA> database;
    std::string settings;
    TextColumns textColumns;
    std::chrono::steady_clock::time_point since;
};
constexpr std::chrono::seconds kKeptFor{60};

// The one kept connection of the library (KeptConnectionPosix.cpp,
// KeptConnectionWindows.cpp): what becomes of it when the library is
// unloaded or the process ends is the platform's.
KeptConnection& Kept();

SessionState& Session();

std::int32_t StartSessionImpl(std::int32_t softwareType, std::int32_t version, const char* server,
                              const char* operatorName);
std::int32_t EndSessionImpl();
std::int32_t ChangeLogUserImpl(const char* operatorName);

// The 6-byte system key from SysPara.KEYSTR: a pair that is missing or not hexadecimal gives 255.
void SystemKeyFromText(const std::string& keyText, unsigned char key[6]);

} // namespace wardlen
