#include "Session.h"

#include "Catalog.h"
#include "FreeTdsConfiguration.h"
#include "LibraryLog.h"
#include "OdbcEngine.h"
#include "ReaderDriver.h"
#include "ReaderLoader.h"
#include "Recovery.h"
#ifdef WARDLEN_SQLITE_ENGINE
#include "SqliteEngine.h"
#endif
#include "Statements.h"
#include "TextLimits.h"
#include "WardlenSettings.h"
#include "common/FilePath.h"
#include "common/ModuleFolder.h"
#include "common/TextUtil.h"
#include "wardlen.h"

#include <chrono>
#include <stdexcept>

namespace wardlen {

namespace {

// Which lock database a journal's entries belong to: the same card number
// in another database is another card.
std::string DatabaseIdentity(const LockDatabaseSettings& settings, int softwareType, const std::string& server) {
    const std::string catalog = CatalogOf(softwareType);
    if (settings.engine == "sqlite" || settings.dialect == "sqlite") return "sqlite:" + settings.folder + catalog;
    std::string text = "odbc:" + settings.driver + ":" + server;
    if (settings.port > 0) text += "," + std::to_string(settings.port);
    return text + ":" + catalog;
}

std::unique_ptr<DbEngine> MakeEngine(LockDatabaseSettings settings) {
    if (settings.engine == "sqlite") {
#ifdef WARDLEN_SQLITE_ENGINE
        return std::make_unique<SqliteEngine>(settings.folder);
#else
        // The direct engine of the simulated installation is a Linux convenience.
        throw std::runtime_error("Engine=sqlite is not available on this platform");
#endif
    }
    return std::make_unique<OdbcEngine>(std::move(settings));
}

// COM belongs to the Windows database components; nothing to set up elsewhere.
void InitializeComForThread() {}
void ReleaseComForThread() {}

} // namespace

SessionState& Session() {
    static SessionState state;
    return state;
}

void SystemKeyFromText(const std::string& keyText, unsigned char key[6]) {
    for (std::size_t i = 0; i < 6; ++i) {
        const std::size_t at = 2 * i;
        if (at >= keyText.size()) {
            key[i] = 0xFF;
            continue;
        }
        const int high = common::HexDigitValue(keyText[at]);
        const int low = at + 1 < keyText.size() ? common::HexDigitValue(keyText[at + 1]) : -2;
        if (high < 0 || low == -1) key[i] = 0xFF;
        else key[i] = static_cast<unsigned char>(low == -2 ? high : high * 16 + low);
    }
}

namespace {

// The journal of the last session when it ended with every entry done, kept
// with its file and its lock for a start within kKeptFor: the next
// session's first entry is then one flushed append, not a new file, and its
// end removes nothing. Destroyed (its file removed) when the library is
// unloaded, or by a start that cannot use it.
struct KeptJournal {
    std::unique_ptr<IntentJournal> journal;
    std::string folder, database;
    std::chrono::steady_clock::time_point since;
};

KeptJournal& KeptJournalOfProcess() {
    static KeptJournal kept;
    return kept;
}

// The session's journal: the last session's when it is of the same folder
// and lock database and still fresh, else a new one.
std::unique_ptr<IntentJournal> OpenJournal(const std::string& folder, const std::string& database) {
    KeptJournal& kept = KeptJournalOfProcess();
    std::unique_ptr<IntentJournal> journal = std::move(kept.journal);
    // One removed meanwhile (by hand) is not written to again: a new one is made.
    if (journal && kept.folder == folder && kept.database == database &&
        std::chrono::steady_clock::now() - kept.since <= kKeptFor && common::PathExists(journal->Path())) {
        journal->Renew();
        return journal;
    }
    journal.reset(); // an empty journal removes its file as it goes
    return IntentJournal::Open(folder, database);
}

// The session's journal goes, or is kept for the next start when it holds
// nothing (an entry left is the next session start's to settle, and so goes
// with its lock released); what it left is noted.
void CloseJournal(SessionState& s) {
    if (!s.journal) return;
    const bool leftNothing = s.journal->Empty();
    if (leftNothing && s.journal->Made()) {
        KeptJournal& kept = KeptJournalOfProcess();
        kept.journal = std::move(s.journal);
        kept.folder = SettingsFolder();
        kept.database = s.databaseIdentity;
        kept.since = std::chrono::steady_clock::now();
    }
    s.journal.reset();
    NoteSessionEnded(s, leftNothing);
}

void ReleaseDatabase(SessionState& s) {
    CloseJournal(s);
    if (!s.database) return;
    s.database.reset(); // closes the connection
    ReleaseComForThread();
}

// A session that ended well leaves its connection for the next start.
void KeepOrReleaseDatabase(SessionState& s) {
    CloseJournal(s);
    if (!s.database) return;
    if (s.database->InTransaction()) return ReleaseDatabase(s);
    KeptConnection& kept = Kept();
    kept.database = std::move(s.database);
    kept.settings = s.connectionSettings;
    kept.textColumns = s.textColumns;
    kept.since = std::chrono::steady_clock::now();
}

// The files a driver reads its configuration from when it connects (FreeTDS's
// freetds.conf, with its "ca file"; the driver manager's registrations), as
// their sizes and times: a change to one makes the next session connect anew.
std::string DriverConfigurationStamps() {
    std::string stamps;
    std::vector<std::string> files = FreeTdsConfigurationFiles();
    files.emplace_back("/etc/odbcinst.ini");
    const std::string home = common::EnvironmentValue("HOME");
    if (!home.empty()) files.push_back(common::WithTrailingSeparator(home) + ".odbcinst.ini");
    for (const auto& file : files)
        if (const auto stamp = common::FileStampOf(file))
            stamps += file + ':' + std::to_string(stamp->size) + ':' + std::to_string(stamp->changed) + ';';
    return stamps;
}

std::string ConnectionSettingsText(const LockDatabaseSettings& settings, int softwareType, const std::string& server) {
    std::string text = settings.engine == "odbc" ? DriverConfigurationStamps() + '\x1f' : std::string();
    for (const std::string& part :
         {settings.engine, settings.password, settings.driver, std::to_string(settings.port),
          std::to_string(settings.encrypt), std::to_string(settings.strict), std::to_string(settings.trustServerCertificate),
          settings.serverCertificate, settings.freeTdsServer, settings.hostNameInCertificate, settings.folder,
          settings.dialect, std::to_string(settings.loginTimeout), std::to_string(settings.queryTimeout),
          std::to_string(softwareType), server})
        text += part + '\x1f';
    return text;
}

// The kept connection, if it was made with these very settings not long
// ago and still reaches the same database; else it is closed.
std::unique_ptr<TMYDATA> TakeKept(const std::string& settings, TextColumns& textColumns) {
    KeptConnection& kept = Kept();
    std::unique_ptr<TMYDATA> database = std::move(kept.database);
    if (!database) return nullptr;
    if (kept.settings != settings || std::chrono::steady_clock::now() - kept.since > kKeptFor ||
        !database->StillTheSameDatabase())
        return nullptr;
    textColumns = kept.textColumns;
    return database;
}

// Step 4: the connection, made afresh or kept from the last session; then
// SysPara, read at every start (the lock software may change it at any
// time). A kept connection that cannot read it (the server restarted, the
// network cut it) is replaced at once, so the card does not fail for it.
std::int32_t ConnectAndReadSysPara(SessionState& s, int softwareType, const std::string& serverName, Rows& sys) {
    LockDatabaseSettings settings;
    try {
        settings = LoadLockDatabaseSettings();
    } catch (const std::exception& e) {
        LibraryLog(std::string("Wardlen.ini cannot be used: ") + e.what());
        return WARDLEN_CONNECTION_FAILED;
    }
    TellWhatTheSettingsGiveAway(settings);
    s.connectionSettings = ConnectionSettingsText(settings, softwareType, serverName);
    s.databaseIdentity = DatabaseIdentity(settings, softwareType, serverName);
    bool kept = false;
    if (!s.database) {
        s.database = TakeKept(s.connectionSettings, s.textColumns);
        kept = s.database != nullptr;
    }
    if (kept) {
        // Taken over only with no transaction open, as the server says in the
        // same exchange as SysPara: what ran inside a transaction left open
        // would be lost with it, and the lock software would wait on its locks.
        int count = -1;
        bool open = false;
        if (s.database->Kind() == Dialect::TSql) {
            std::vector<Rows> read;
            if (s.database->ReadBatch({"SELECT @@TRANCOUNT AS N", statements::SelectSysPara()}, read)) {
                open = read[0].Count() != 1 || read[0].Int(0, "N") != 0;
                sys = std::move(read[1]);
                count = static_cast<int>(sys.Count());
            }
        } else {
            count = s.database->ReadRows(statements::SelectSysPara(), sys);
        }
        if (count >= 0 && !open) return count == 0 ? WARDLEN_NO_SYSTEM_PARAMETERS : WARDLEN_OK;
        LibraryLog(open ? std::string("The connection kept from the last session holds a transaction open; it is "
                                      "closed (the server rolls the transaction back) and a new one is made")
                        : std::string("The connection kept from the last session no longer answers (the statement "
                                      "above); a new one is made"));
        s.database.reset();
        s.textColumns.clear();
        sys = Rows{};
    }
    if (!s.database) {
        InitializeComForThread();
        try {
            s.database = std::make_unique<TMYDATA>(MakeEngine(std::move(settings)));
        } catch (const std::exception& e) {
            LibraryLog(std::string("Wardlen.ini cannot be used: ") + e.what());
            return WARDLEN_CONNECTION_FAILED;
        } catch (...) {
            return WARDLEN_CONNECTION_FAILED;
        }
    }
    if (!s.database->Connect(softwareType, serverName)) return WARDLEN_CONNECTION_FAILED;
    const int count = s.database->ReadRows(statements::SelectSysPara(), sys);
    if (count < 0) return WARDLEN_DATABASE_FAILED;
    if (count == 0) return WARDLEN_NO_SYSTEM_PARAMETERS;
    s.textColumns = ReadTextColumns(*s.database);
    return WARDLEN_OK;
}

// Steps 4 to 14 of a session start.
std::int32_t ConnectAndSetUp(SessionState& s, int softwareType, std::int32_t version, const std::string& serverName) {
    if (!ReaderDriverAvailable()) return WARDLEN_CONNECTION_FAILED; // no encoder driver to set up
    Rows sys;
    if (const std::int32_t result = ConnectAndReadSysPara(s, softwareType, serverName, sys); result != WARDLEN_OK)
        return result;

    int hotelId = 0, groupId = 0, keyFlag = 4, cardSection = 0;
    unsigned char systemKey[6];
    try {
        s.dbVersion = static_cast<int>(sys.Int(0, "DBVER"));
        if (softwareType == 5) s.lockVersion = 2;
        else if (softwareType == 4) s.lockVersion = 3;
        else if (s.dbVersion < 277) s.lockVersion = 2;
        else if (s.dbVersion < 282) s.lockVersion = version < 9 ? 2 : 3;
        else s.lockVersion = static_cast<std::uint16_t>(sys.Int(0, "LOCKVER"));
        hotelId = static_cast<int>(sys.Int(0, "HOTELID"));
        groupId = static_cast<int>(sys.Int(0, "GROUPID"));
        s.liftPortMode = static_cast<int>(sys.Int(0, "LIFTPORT"));
        keyFlag = static_cast<int>(sys.Int(0, "KEYFLAG"));
        if (keyFlag != 4 && keyFlag != 5) keyFlag = 4;
        SystemKeyFromText(sys.Text(0, "KEYSTR"), systemKey);
        cardSection = static_cast<int>(sys.Int(0, "CARDSECTION"));
    } catch (const MissingColumn&) {
        // The installation's SysPara lacks a column the library needs.
        return WARDLEN_DATABASE_FAILED;
    }

    SetHotelId(hotelId, groupId);
    SetMode(softwareType == 6 ? 2 : 0);
    SetLockVersion(s.lockVersion);
    SetKeySection(cardSection);
    SetInitKey(softwareType == 3 || softwareType == 6 ? 1 : 0, keyFlag, systemKey);
    SetSwitchInitKey(1, keyFlag, systemKey);

    return WARDLEN_OK;
}

} // namespace

namespace {
// The operator's name goes into ISSUER and ERASER of every card it handles:
// text of the code page, and (once the database has said) no longer than
// either column holds.
bool OperatorFits(const SessionState& s, const char* operatorName) {
    if (!operatorName) return true;
    const auto unfit = UnfitText({{"the operator's name", operatorName, CapacityOf(s.textColumns, "CardInfo.ISSUER")},
                                  {"the operator's name", operatorName, CapacityOf(s.textColumns, "CardInfo.ERASER")}});
    if (unfit) LibraryLog("The operator's name was refused: " + *unfit);
    return !unfit;
}
} // namespace

std::int32_t StartSessionImpl(std::int32_t softwareType, std::int32_t version, const char* server,
                              const char* operatorName) {
    SessionState& s = Session();
    s.started = false;
    const int model = ModelCodeOf(softwareType);
    if (model == 0) return WARDLEN_INVALID_ARGUMENT;
    s.textColumns.clear();
    if (!OperatorFits(s, operatorName)) return WARDLEN_INVALID_ARGUMENT;
    s.modelCode = model;
    s.operatorName = operatorName ? operatorName : "Interface";
    const std::string serverName = server ? server : "(local)";

    std::int32_t result = WARDLEN_DATABASE_FAILED;
    try {
        result = ConnectAndSetUp(s, softwareType, version, serverName);
    } catch (...) {
        ReleaseDatabase(s);
        throw;
    }
    // A failed start leaves nothing behind, so the next one reads Wardlen.ini
    // afresh and an administrator's correction counts without a restart.
    if (result == WARDLEN_OK && !OperatorFits(s, operatorName)) result = WARDLEN_INVALID_ARGUMENT;
    if (result != WARDLEN_OK) {
        ReleaseDatabase(s);
        return result;
    }
    s.softwareType = softwareType;
    s.server = serverName;
    // This session's journal, then, before anything else, what a stop cut
    // short (in any journal whose owner is gone) is finished or undone.
    const auto folderBefore = common::FileStampOf(SettingsFolder());
    s.journal = OpenJournal(SettingsFolder(), s.databaseIdentity);
    RecoverUnfinished(s, folderBefore);
    s.started = true;
    return WARDLEN_OK;
}

std::int32_t EndSessionImpl() {
    SessionState& s = Session();
    if (s.started) KeepOrReleaseDatabase(s);
    else ReleaseDatabase(s);
    if (!s.started) return WARDLEN_NO_SESSION;
    s.started = false;
    return WARDLEN_OK;
}

std::int32_t ChangeLogUserImpl(const char* operatorName) {
    SessionState& s = Session();
    if (!s.started) return WARDLEN_NO_SESSION;
    if (!OperatorFits(s, operatorName)) return WARDLEN_INVALID_ARGUMENT;
    s.operatorName = operatorName ? operatorName : "Interface";
    return WARDLEN_OK;
}

} // namespace wardlen
