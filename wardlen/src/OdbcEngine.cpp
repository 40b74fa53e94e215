#include "OdbcEngine.h"

#include "common/TextUtil.h"

#include "FreeTdsConfiguration.h"
#include "LibraryLog.h"
#include "SqliteProcedures.h"
#include "Statements.h"

#include "common/CodePage.h"
#include "common/IniDocument.h"
#include "common/ModuleFolder.h"

#ifdef _WIN32
#include <windows.h> // the Windows ODBC headers build on its types
#endif
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <cstring>
#include <memory>

namespace wardlen {

namespace {

bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The driver's diagnostic records for `handle`: "[SQLSTATE native] message" each.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::string out;
    for (SQLSMALLINT record = 1; record <= 8; ++record) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR message[1024] = {};
        SQLSMALLINT length = 0;
        if (!Ok(SQLGetDiagRec(type, handle, record, state, &native, message, sizeof message, &length))) break;
        if (!out.empty()) out += "; ";
        out += "[" + std::string(reinterpret_cast<char*>(state)) + " " + std::to_string(native) + "] " +
               common::TrimTrailingBlanks(reinterpret_cast<char*>(message));
    }
    return out.empty() ? std::string("the driver gave no diagnostic") : out;
}

// A procedure that answers only through its output parameters has no result
// set and no row count: FreeTDS reports that as SQL_NO_DATA.
bool ProcedureRan(SQLRETURN rc) { return Ok(rc) || rc == SQL_NO_DATA; }

// A value as a connection text carries it: inside braces when it holds a
// character that could end it or add attributes, as it stands otherwise
// (not every driver reads braces).
std::string Braced(const std::string& v) {
    const bool plain = !v.empty() && v.find_first_of(";{}=") == std::string::npos && v.front() != ' ' &&
                       v.back() != ' ';
    if (plain) return v;
    std::string out = "{";
    for (char c : v) {
        out += c;
        if (c == '}') out += '}';
    }
    return out + "}";
}

class Statement {
public:
    // `timeoutSeconds`: how long a statement may take before it is cancelled (0: no limit).
    Statement(SQLHDBC dbc, SQLULEN timeoutSeconds) {
        if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_))) {
            stmt_ = SQL_NULL_HSTMT;
            return;
        }
        if (timeoutSeconds > 0)
            SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeoutSeconds), 0);
    }
    ~Statement() {
        if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    SQLHSTMT get() const { return stmt_; }

    // Logs the driver's diagnostic for this statement's failure; always
    // false. `duplicateKey`, when given, tells whether the server refused a
    // key its table already holds.
    bool Failed(const std::string& sql, bool* duplicateKey = nullptr, bool* contention = nullptr) const {
        const std::string diagnostic =
            stmt_ == SQL_NULL_HSTMT ? std::string("no statement handle") : Diagnostics(SQL_HANDLE_STMT, stmt_);
        if (duplicateKey)
            *duplicateKey = diagnostic.find(" 2627]") != std::string::npos ||
                            diagnostic.find(" 2601]") != std::string::npos ||
                            diagnostic.find("UNIQUE constraint failed") != std::string::npos;
        if (contention)
            *contention = diagnostic.find(" 1205]") != std::string::npos ||
                          diagnostic.find(" 1222]") != std::string::npos ||
                          diagnostic.find("database is locked") != std::string::npos;
        LogFailedStatement(sql, diagnostic);
        return false;
    }

    // Binds every parameter as input; the buffers live as long as the
    // statement. `wide`: texts (in the system code page) go as UTF-16,
    // sized in characters, so the driver never converts or cuts them by a
    // byte count of its own; otherwise as the bytes they are.
    bool Bind(const std::vector<Param>& params, bool wide) {
        SQLUSMALLINT index = 1;
        for (const auto& p : params) {
            SQLRETURN rc;
            if (const auto* i = std::get_if<long long>(&p)) {
                ints_.push_back(std::make_unique<SQLBIGINT>(*i));
                rc = SQLBindParameter(stmt_, index, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, ints_.back().get(), 0,
                                      nullptr);
            } else if (wide) {
                const auto& text = std::get<std::string>(p);
                wideTexts_.push_back(
                    std::make_unique<std::u16string>(common::EncodeUtf16(common::CodePage::System().ToUnicode(text))));
                auto& units = *wideTexts_.back();
                const SQLLEN bytes = static_cast<SQLLEN>(units.size() * sizeof(char16_t));
                lengths_.push_back(std::make_unique<SQLLEN>(bytes));
                const SQLULEN size = units.empty() ? 1 : units.size();
                static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC's wide characters are UTF-16 units");
                rc = SQLBindParameter(stmt_, index, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, size, 0, units.data(),
                                      bytes, lengths_.back().get());
            } else {
                texts_.push_back(std::make_unique<std::string>(std::get<std::string>(p)));
                lengths_.push_back(std::make_unique<SQLLEN>(static_cast<SQLLEN>(texts_.back()->size())));
                const SQLULEN size = texts_.back()->empty() ? 1 : texts_.back()->size();
                rc = SQLBindParameter(stmt_, index, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, size, 0,
                                      texts_.back()->data(), static_cast<SQLLEN>(texts_.back()->size()),
                                      lengths_.back().get());
            }
            if (!Ok(rc)) return false;
            ++index;
        }
        return true;
    }

private:
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    std::vector<std::unique_ptr<SQLBIGINT>> ints_;
    std::vector<std::unique_ptr<std::string>> texts_;
    std::vector<std::unique_ptr<std::u16string>> wideTexts_;
    std::vector<std::unique_ptr<SQLLEN>> lengths_;
};

// Consumes every result set so output parameters arrive.
void DrainResults(SQLHSTMT stmt) {
    while (true) {
        SQLRETURN rc = SQLMoreResults(stmt);
        if (!Ok(rc)) break;
    }
}

// Names the bound parameters of a procedure call, so the server matches them
// by name. A driver that cannot name them passes them in the procedure's own
// order, which is the order they are bound in.
void NameParameters(SQLHSTMT stmt, const std::vector<std::string>& names) {
    SQLHDESC ipd = SQL_NULL_HDESC;
    if (!Ok(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr))) return;
    SQLSMALLINT record = 1;
    for (const auto& name : names) {
        std::string n = name;
        SQLSetDescField(ipd, record++, SQL_DESC_NAME, reinterpret_cast<SQLCHAR*>(n.data()), SQL_NTS);
    }
}

SQL_TIMESTAMP_STRUCT ToTimestamp(common::DateTime t) {
    const auto f = common::DecodeDateTime(t);
    SQL_TIMESTAMP_STRUCT ts{};
    ts.year = static_cast<SQLSMALLINT>(f.year);
    ts.month = static_cast<SQLUSMALLINT>(f.month);
    ts.day = static_cast<SQLUSMALLINT>(f.day);
    ts.hour = static_cast<SQLUSMALLINT>(f.hour);
    ts.minute = static_cast<SQLUSMALLINT>(f.minute);
    ts.second = static_cast<SQLUSMALLINT>(f.second);
    return ts;
}

// "SQL Server", "ODBC Driver 17 for SQL Server", "ODBC Driver 18 for SQL Server", ...
bool IsMicrosoftDriver(const std::string& driver) {
    return common::ToUpperAscii(driver).find("SQL SERVER") != std::string::npos;
}

// Whether `driver` is among the drivers the driver manager has registered
// (odbcinst.ini; the registry on Windows), compared without case.
bool DriverIsRegistered(SQLHENV env, const std::string& driver) {
    if (driver.empty() || driver.find_first_of("/\\") != std::string::npos) return false;
    SQLCHAR name[512];
    SQLCHAR attributes[2048];
    SQLSMALLINT nameLength = 0, attributesLength = 0;
    for (SQLUSMALLINT direction = SQL_FETCH_FIRST;; direction = SQL_FETCH_NEXT) {
        const SQLRETURN rc = SQLDrivers(env, direction, name, sizeof name, &nameLength, attributes, sizeof attributes,
                                        &attributesLength);
        if (!SQL_SUCCEEDED(rc)) return false;
        if (common::EqualsNoCase(reinterpret_cast<const char*>(name), driver)) return true;
    }
}

// Whether the user's own odbcinst.ini (unixODBC reads $HOME/.odbcinst.ini
// besides the system's) names `driver`: whoever can write the service
// user's home could then choose the library that gets the password.
bool RegisteredByTheUser(const std::string& driver) {
    const std::string home = common::EnvironmentValue("HOME");
    if (home.empty()) return false;
    return common::IniDocument::LoadFile(common::WithTrailingSeparator(home) + ".odbcinst.ini").HasSection(driver);
}

// The rows of the result the statement stands at; `sql` names it in a
// failure's line. `utf8`: texts come as UTF-8 (SQLite) and are converted to
// the system code page; SQL Server's already are in it.
bool ReadResult(const Statement& s, const std::string& sql, Rows& out, bool utf8, bool* contention) {
    SQLSMALLINT columns = 0;
    if (!Ok(SQLNumResultCols(s.get(), &columns))) return s.Failed(sql, nullptr, contention);
    for (SQLSMALLINT c = 1; c <= columns; ++c) {
        SQLCHAR name[256];
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLDescribeCol(s.get(), c, name, sizeof name, &nameLength, &type, &size, &digits, &nullable);
        out.columns.emplace_back(reinterpret_cast<char*>(name));
    }
    SQLRETURN rc;
    while (Ok(rc = SQLFetch(s.get()))) {
        std::vector<std::optional<std::string>> row;
        for (SQLSMALLINT c = 1; c <= columns; ++c) {
            std::string value;
            bool isNull = false;
            char buf[512];
            SQLLEN indicator = 0;
            SQLRETURN g;
            while (Ok(g = SQLGetData(s.get(), static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, buf, sizeof buf, &indicator))) {
                if (indicator == SQL_NULL_DATA) {
                    isNull = true;
                    break;
                }
                const std::size_t got = (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buf))
                                            ? sizeof buf - 1
                                            : static_cast<std::size_t>(indicator);
                value.append(buf, got);
                if (g == SQL_SUCCESS) break;
            }
            if (!Ok(g) && g != SQL_NO_DATA) return s.Failed(sql, nullptr, contention);
            row.emplace_back(isNull ? std::nullopt : std::optional<std::string>(utf8 ? common::CodePage::System().FromUtf8(value) : value));
        }
        out.values.push_back(std::move(row));
    }
    return rc == SQL_NO_DATA || s.Failed(sql, nullptr, contention);
}

// SQL Server's names for this machine, "(local)" and "." in front of an
// optional "\\INSTANCE", mean the loopback host to a TCP client.
std::pair<std::string, std::string> HostAndInstance(const std::string& server) {
    std::string host = server, instance;
    if (const auto slash = server.find('\\'); slash != std::string::npos) {
        host = server.substr(0, slash);
        instance = server.substr(slash + 1);
    }
    if (common::EqualsNoCase(host, "(local)") || host == "." || host.empty()) host = "127.0.0.1";
    return {host, instance};
}

} // namespace

std::string OdbcEngine::ConnectionText(const LockDatabaseSettings& s, const std::string& catalog,
                                       const std::string& server) {
    if (s.dialect == "sqlite") {
        // A file database: the catalog is a file in the folder, never created here.
        return "DRIVER=" + Braced(s.driver) + ";DATABASE=" + Braced(s.folder + catalog + ".db") +
               ";NoCreat=1;Timeout=5000";
    }
    const auto [host, instance] = HostAndInstance(server);
    // A port when one is set; else a named instance's is found through the
    // SQL Server Browser (UDP 1434), and a default instance is on 1433.
    const bool byInstance = s.port == 0 && !instance.empty();
    if (IsMicrosoftDriver(s.driver)) {
        // Microsoft's SQL Server drivers take the port after a comma and know
        // no FreeTDS keywords; they translate texts from the ANSI code page.
        const std::string address = byInstance ? host + "\\" + instance
                                    : s.port > 0 ? host + "," + std::to_string(s.port)
                                                 : host;
        std::string text = "DRIVER=" + Braced(s.driver) + ";SERVER=" + Braced(address) + ";DATABASE=" + Braced(catalog) +
                           ";UID=Daskel;PWD=" + Braced(s.password) +
                           ";Encrypt=" + (s.strict ? "strict" : s.encrypt ? "yes" : "no");
        if (s.trustServerCertificate) text += ";TrustServerCertificate=yes";
        if (!s.serverCertificate.empty()) text += ";ServerCertificate=" + Braced(s.serverCertificate);
        if (!s.hostNameInCertificate.empty()) text += ";HostNameInCertificate=" + Braced(s.hostNameInCertificate);
        return text;
    }
    // FreeTDS: "require" encrypts the whole connection and refuses a server
    // that says it cannot (a man in the middle can say so); "request", with
    // Encrypt=0, encrypts the login only, and only where the server can.
    // TDS 7.4 is what every SQL Server answers (older ones agree on their own
    // version); FreeTDS's automatic choice would go on to try Sybase's 5.0,
    // whose second attempt can hang on a server that does not answer.
    std::string text = "DRIVER=" + Braced(s.driver);
    // A freetds.conf section names the server instead: FreeTDS reads the
    // configuration (and with it the "ca file" that checks the server's
    // certificate) only for a server named so.
    if (!s.freeTdsServer.empty()) text += ";SERVERNAME=" + Braced(s.freeTdsServer);
    else if (byInstance) text += ";SERVER=" + Braced(host + "\\" + instance);
    else text += ";SERVER=" + Braced(host) + ";PORT=" + std::to_string(s.port > 0 ? s.port : 1433);
    return text + ";DATABASE=" + Braced(catalog) + ";UID=Daskel;PWD=" + Braced(s.password) +
           ";Encryption=" + (s.encrypt ? "require" : "request") + ";Encrypt=" + (s.encrypt ? "yes" : "no") +
           ";TDS_Version=7.4;ClientCharset=" + common::CodePage::System().Name();
}

void TellWhatTheSettingsGiveAway(const LockDatabaseSettings& settings) {
    if (settings.engine != "odbc" || settings.dialect == "sqlite") return;
    // At every session start: an installation that runs so is reminded of it.
    if (!settings.encrypt) {
        LibraryLog("Encrypt=0: only the login is encrypted, and only where the server can; every statement and "
                   "answer after it crosses the network in clear, the system key SysPara.KEYSTR that every card of "
                   "the hotel is written with and the guests' names among them. Set Encrypt=1 in Wardlen.ini "
                   "unless the server cannot encrypt");
    } else if (settings.trustServerCertificate) {
        LibraryLog("TrustServerCertificate=1: the connection is encrypted, but the server's certificate is not "
                   "checked, so whoever answers in the lock server's place (a middle man on the network) can read "
                   "and change everything, the Daskel password and the system key SysPara.KEYSTR among it. Give "
                   "the server a certificate the desks can check (scripts/lock-server-certificate) and set "
                   "TrustServerCertificate=0");
    }
}

// The server name FreeTDS looks its freetds.conf section up by.
std::string FreeTdsServerName(const LockDatabaseSettings& s, const std::string& server) {
    if (!s.freeTdsServer.empty()) return s.freeTdsServer;
    const auto [host, instance] = HostAndInstance(server);
    return s.port == 0 && !instance.empty() ? host + "\\" + instance : host;
}

bool OdbcEngine::CertificateWillBeChecked(const std::string& catalog, const std::string& server) const {
    if (!settings_.encrypt || settings_.trustServerCertificate) return true; // said at the session's start
    if (IsMicrosoftDriver(settings_.driver)) {
        // Encrypt=yes without TrustServerCertificate: Microsoft's drivers
        // check the certificate against Windows' trusted authorities (or
        // ServerCertificate=, Driver 18).
        if (settings_.strict && common::ToUpperAscii(settings_.driver).find("ODBC DRIVER 18") == std::string::npos) {
            LibraryLog("The lock database " + catalog + " was not connected: Encrypt=strict (TDS 8) needs "
                       "\"ODBC Driver 18 for SQL Server\"; the driver " + settings_.driver + " cannot");
            return false;
        }
        return true;
    }
    if (settings_.strict) {
        LibraryLog("The lock database " + catalog + " was not connected: Encrypt=strict (TDS 8) needs "
                   "\"ODBC Driver 18 for SQL Server\"; the driver " + settings_.driver + " cannot");
        return false;
    }
    const std::string name = FreeTdsServerName(settings_, server);
    const auto check = FindFreeTdsCertificateCheck(name, FreeTdsConfigurationFiles());
    if (check.checked) return true;
    LibraryLog("The lock database " + catalog + " was not connected, and the password not sent: the server's "
               "certificate would not be checked (" + check.why + "), so a middle man presenting a certificate "
               "of its own would read everything. Make the server a certificate the desks can check "
               "(scripts/lock-server-certificate), give its authority as \"ca file\" in the freetds.conf section "
               "named by FreeTdsServer= in Wardlen.ini; TrustServerCertificate=1 connects unchecked");
    return false;
}

bool OdbcEngine::ConnectionIsEncrypted(const std::string& catalog) {
    // The server's own word on this connection: a driver that was talked
    // into encrypting the login only (a PRELOGIN answer rewritten on the
    // way) goes on in clear, and says nothing of it.
    Rows rows;
    if (!Query("SELECT encrypt_option FROM sys.dm_exec_connections WHERE session_id = @@SPID", {}, rows)) {
        LibraryLog("The lock database " + catalog + " was disconnected before any lock data was read: the server "
                   "did not say whether the connection is encrypted (the statement above; the login Daskel needs "
                   "VIEW SERVER STATE to read sys.dm_exec_connections)");
        return false;
    }
    const std::string answer =
        rows.Count() == 1 && rows.values[0].size() == 1 && rows.values[0][0] ? common::TrimTrailingBlanks(*rows.values[0][0]) : "";
    if (common::EqualsNoCase(answer, "TRUE")) return true;
    LibraryLog("The lock database " + catalog + " was disconnected before any lock data was read: the server says "
               "this connection is not encrypted (encrypt_option " + (answer.empty() ? std::string("missing") : answer) +
               "), only its login was. Whatever answered PRELOGIN said the server would not encrypt (a middle man "
               "can say so); turn on Force Encryption on the lock server so that it encrypts everything whatever a "
               "client is told");
    return false;
}

bool OdbcEngine::Connect(const std::string& catalog, const std::string& server) {
    Close();
    serverCodePage_.reset();
    if (settings_.dialect != "sqlite" && !CertificateWillBeChecked(catalog, server)) return false;
    SQLHENV env = SQL_NULL_HENV;
    if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        LibraryLog("The lock database " + catalog + " could not be reached: the ODBC driver manager gave no environment");
        return false;
    }
    env_ = env;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    // The driver manager would load a library named by its path as well: a
    // Wardlen.ini someone could edit must not run code of their choosing.
    if (!DriverIsRegistered(env, settings_.driver)) {
        LibraryLog("The lock database " + catalog + " could not be reached: Driver=" + settings_.driver +
                   " in Wardlen.ini is not the name of an ODBC driver registered with the driver manager "
                   "(odbcinst -q -d lists them; on Windows the ODBC Data Source Administrator's Drivers tab); "
                   "a driver is never loaded by its path");
        Close();
        return false;
    }
    if (RegisteredByTheUser(settings_.driver)) {
        LibraryLog("The lock database " + catalog + " could not be reached: Driver=" + settings_.driver +
                   " is registered in " + common::WithTrailingSeparator(common::EnvironmentValue("HOME")) +
                   ".odbcinst.ini, the user's own; only the system's registration (odbcinst -j: DRIVERS) is used");
        Close();
        return false;
    }
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        LibraryLog("The lock database " + catalog + " could not be reached: the ODBC driver manager gave no "
                   "connection (" + Diagnostics(SQL_HANDLE_ENV, env) + ")");
        Close();
        return false;
    }
    dbc_ = dbc;
    // A server that does not answer ends the session start after this time.
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(settings_.loginTimeout)), 0);
    std::string text = ConnectionText(settings_, catalog, server);
    // No completed connection text is asked for: it would hold the password.
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                          static_cast<SQLSMALLINT>(text.size()), nullptr, 0, nullptr,
                                          SQL_DRIVER_NOPROMPT);
    std::memset(text.data(), 0, text.size()); // the password does not linger
    if (!Ok(rc)) {
        std::string diagnostic = Diagnostics(SQL_HANDLE_DBC, dbc);
        // A driver may quote what it was given; the password never reaches the log.
        if (!settings_.password.empty())
            for (auto at = diagnostic.find(settings_.password); at != std::string::npos;
                 at = diagnostic.find(settings_.password, at + 3))
                diagnostic.replace(at, settings_.password.size(), "***");
        LibraryLog("The lock database " + catalog + " could not be reached (server " + server + ", driver " +
                   settings_.driver + ", dialect " + settings_.dialect + "): " + diagnostic);
        if (settings_.encrypt && settings_.dialect != "sqlite")
            LibraryLog("Encrypt=1: the connection is encrypted or not made. A server (or whatever answers in its "
                       "place) that cannot encrypt, or whose certificate no authority the desk trusts signed, is "
                       "refused, and the password was not sent");
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        dbc_ = nullptr;
        Close();
        return false;
    }
    // SQL Server waits for a lock for ever unless told otherwise: the lock
    // software holding one would hold every card operation with it.
    if (Kind() == Dialect::TSql && !Execute("SET LOCK_TIMEOUT " + std::to_string(settings_.queryTimeout * 1000), {})) {
        Close();
        return false;
    }
    if (Kind() == Dialect::TSql && settings_.encrypt && !ConnectionIsEncrypted(catalog)) {
        Close();
        return false;
    }
    return true;
}

unsigned long long OdbcEngine::StatementTimeout() const {
    // Twice the lock time-out: a lock that is not granted is the server's
    // answer first; this catches a server that stalls.
    return Kind() == Dialect::TSql ? static_cast<unsigned long long>(settings_.queryTimeout) * 2 : 0;
}

void OdbcEngine::Close() {
    if (dbc_) {
        SQLDisconnect(static_cast<SQLHDBC>(dbc_));
        SQLFreeHandle(SQL_HANDLE_DBC, static_cast<SQLHDBC>(dbc_));
        dbc_ = nullptr;
    }
    if (env_) {
        SQLFreeHandle(SQL_HANDLE_ENV, static_cast<SQLHENV>(env_));
        env_ = nullptr;
    }
}

// SQLite keeps its texts in UTF-8; SQL Server's are in the client character
// set, which the connection sets to the system code page.
std::vector<Param> OdbcEngine::ToDatabase(const std::vector<Param>& params) const {
    if (Kind() != Dialect::Sqlite) return params;
    std::vector<Param> out;
    out.reserve(params.size());
    for (const auto& p : params) {
        if (const auto* text = std::get_if<std::string>(&p)) out.emplace_back(common::CodePage::System().ToUtf8(*text));
        else out.push_back(p);
    }
    return out;
}

bool OdbcEngine::Query(const std::string& sql, const std::vector<Param>& params, Rows& out) {
    if (!dbc_) return false;
    lastContention_ = false;
    Statement s(static_cast<SQLHDBC>(dbc_), static_cast<SQLULEN>(StatementTimeout()));
    if (!s.get() || !s.Bind(ToDatabase(params), Kind() == Dialect::TSql)) return s.Failed(sql, nullptr, &lastContention_);
    std::string text = sql;
    if (!Ok(SQLExecDirect(s.get(), reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()))))
        return s.Failed(sql, nullptr, &lastContention_);
    return ReadResult(s, sql, out, Kind() == Dialect::Sqlite, &lastContention_);
}

bool OdbcEngine::RunBatch(const std::vector<BatchStatement>& batch, std::vector<Rows>& out) {
    if (Kind() != Dialect::TSql || batch.size() < 2) return DbEngine::RunBatch(batch, out);
    if (!dbc_) return false;
    lastDuplicateKey_ = false;
    lastContention_ = false;
    out.assign(batch.size(), Rows{});
    std::string text;
    std::vector<Param> params;
    for (const auto& statement : batch) {
        text += statement.sql + ";\n";
        params.insert(params.end(), statement.params.begin(), statement.params.end());
    }
    const std::string whole = text;
    Statement s(static_cast<SQLHDBC>(dbc_), static_cast<SQLULEN>(StatementTimeout()));
    if (!s.get() || !s.Bind(ToDatabase(params), true)) return s.Failed(whole);
    SQLRETURN rc = SQLExecDirect(s.get(), reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
    if (!Ok(rc) && rc != SQL_NO_DATA) return s.Failed(whole, &lastDuplicateKey_, &lastContention_);
    // Each result with columns is the next reading statement's; a change
    // gives a result without columns, or none (NOCOUNT is on). A first
    // change that touched no row answers SQL_NO_DATA, and the batch goes on.
    std::size_t next = 0;
    for (;;) {
        SQLSMALLINT columns = 0;
        if (Ok(rc) && !Ok(SQLNumResultCols(s.get(), &columns))) return s.Failed(whole, nullptr, &lastContention_);
        if (columns > 0) {
            while (next < batch.size() && !batch[next].rows) ++next;
            if (next == batch.size()) {
                LogFailedStatement(whole, "more results than the batch has reads");
                return false;
            }
            if (!ReadResult(s, batch[next].sql, out[next], false, &lastContention_)) return false;
            ++next;
        }
        rc = SQLMoreResults(s.get());
        if (rc == SQL_NO_DATA) break;
        if (!Ok(rc)) return s.Failed(whole, &lastDuplicateKey_, &lastContention_);
    }
    while (next < batch.size() && !batch[next].rows) ++next;
    if (next != batch.size()) {
        LogFailedStatement(whole, "fewer results than the batch has reads");
        return false;
    }
    return true;
}

bool OdbcEngine::Execute(const std::string& sql, const std::vector<Param>& params) {
    if (!dbc_) return false;
    Statement s(static_cast<SQLHDBC>(dbc_), static_cast<SQLULEN>(StatementTimeout()));
    lastDuplicateKey_ = false;
    lastContention_ = false;
    if (!s.get() || !s.Bind(ToDatabase(params), Kind() == Dialect::TSql)) return s.Failed(sql);
    std::string text = sql;
    const SQLRETURN rc =
        SQLExecDirect(s.get(), reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
    return Ok(rc) || rc == SQL_NO_DATA || s.Failed(sql, &lastDuplicateKey_, &lastContention_);
}

std::optional<long long> OdbcEngine::GetCardNo(int maxNo) {
    if (!dbc_) return std::nullopt;
    lastContention_ = false;
    if (Kind() == Dialect::Sqlite) return sqlite_procedures::GetCardNo(*this, maxNo);
    Statement s(static_cast<SQLHDBC>(dbc_), static_cast<SQLULEN>(StatementTimeout()));
    if (!s.get()) return std::nullopt;
    const auto call = statements::GetCardNoCall();
    SQLINTEGER max = maxNo, cardNo = 0;
    SQLLEN maxLength = 0, cardLength = SQL_NULL_DATA; // no input value of our own
    if (!Ok(SQLBindParameter(s.get(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &max, 0, &maxLength)) ||
        !Ok(SQLBindParameter(s.get(), 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &cardNo, 0,
                             &cardLength)))
        return s.Failed(call.text, nullptr, &lastContention_), std::nullopt;
    NameParameters(s.get(), call.parameterNames);
    std::string text = call.text;
    if (!ProcedureRan(SQLExecDirect(s.get(), reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS)))
        return s.Failed(call.text, nullptr, &lastContention_), std::nullopt;
    DrainResults(s.get());
    if (cardLength == SQL_NULL_DATA) return std::nullopt;
    return cardNo;
}

std::optional<int> OdbcEngine::GetBedNo(BedNoCall& call) {
    if (!dbc_) return std::nullopt;
    lastContention_ = false;
    if (Kind() == Dialect::Sqlite) return sqlite_procedures::GetBedNo(*this, call);
    Statement s(static_cast<SQLHDBC>(dbc_), static_cast<SQLULEN>(StatementTimeout()));
    if (!s.get()) return std::nullopt;
    const auto procedure = statements::GetBedNoCall(call.maxBed.has_value());
    SQLINTEGER cardNo = call.cardNo;
    SQLSMALLINT cardType = static_cast<SQLSMALLINT>(call.cardType), keyFlag = static_cast<SQLSMALLINT>(call.keyFlag),
                maxBed = static_cast<SQLSMALLINT>(call.maxBed.value_or(0)), bedNo = 0;
    SQL_TIMESTAMP_STRUCT start = ToTimestamp(call.startTime);
    SQLLEN lengths[6] = {0, 0, 0, 0, SQL_NULL_DATA, static_cast<SQLLEN>(sizeof start)};
    SQLUSMALLINT p = 1;
    bool ok = Ok(SQLBindParameter(s.get(), p++, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &cardNo, 0, &lengths[0])) &&
              Ok(SQLBindParameter(s.get(), p++, SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_SMALLINT, 0, 0, &cardType, 0, &lengths[1])) &&
              Ok(SQLBindParameter(s.get(), p++, SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_SMALLINT, 0, 0, &keyFlag, 0, &lengths[2]));
    if (ok && call.maxBed)
        ok = Ok(SQLBindParameter(s.get(), p++, SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_SMALLINT, 0, 0, &maxBed, 0, &lengths[3]));
    ok = ok &&
         Ok(SQLBindParameter(s.get(), p++, SQL_PARAM_INPUT_OUTPUT, SQL_C_SSHORT, SQL_SMALLINT, 0, 0, &bedNo, 0, &lengths[4])) &&
         Ok(SQLBindParameter(s.get(), p++, SQL_PARAM_INPUT_OUTPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, &start,
                             sizeof start, &lengths[5]));
    if (!ok) return s.Failed(procedure.text, nullptr, &lastContention_), std::nullopt;
    NameParameters(s.get(), procedure.parameterNames);
    std::string text = procedure.text;
    if (!ProcedureRan(SQLExecDirect(s.get(), reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS)))
        return s.Failed(procedure.text, nullptr, &lastContention_), std::nullopt;
    DrainResults(s.get());
    if (lengths[4] == SQL_NULL_DATA) return std::nullopt;
    if (lengths[5] != SQL_NULL_DATA) {
        common::DateTimeFields f{start.year, start.month, start.day, start.hour, start.minute, start.second, 0};
        if (auto t = common::EncodeDateTime(f)) call.startTime = *t;
    }
    return bedNo;
}

std::vector<std::optional<TextCapacity>> OdbcEngine::TextColumnCapacities(const std::string& table,
                                                                      const std::vector<std::string>& columns) {
    std::vector<std::optional<TextCapacity>> capacities(columns.size());
    if (!dbc_ || Kind() != Dialect::TSql || columns.empty()) return capacities;
    // A varchar holds bytes of the database's collation's code page (936 for
    // Chinese_PRC), whatever this machine's is.
    // Asked once a connection, not once a table.
    if (!serverCodePage_) {
        Rows rows;
        serverCodePage_ =
            Query("SELECT COLLATIONPROPERTY(CAST(DATABASEPROPERTYEX(DB_NAME(), 'Collation') AS nvarchar(128)), "
                  "'CodePage') AS CODEPAGE",
                  {}, rows) && rows.Count() == 1
                ? static_cast<int>(rows.Int(0, "CODEPAGE"))
                : 0;
    }
    // A column may have a collation of its own (a _UTF8 one, say): its code
    // page is the one its bytes are counted in.
    std::map<std::string, int> columnCodePages;
    {
        Rows rows;
        if (Query("SELECT COLUMN_NAME, COLLATIONPROPERTY(COLLATION_NAME, 'CodePage') AS CODEPAGE FROM "
                  "INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = ? AND COLLATION_NAME IS NOT NULL",
                  {table}, rows)) {
            for (std::size_t r = 0; r < rows.Count(); ++r) {
                const auto name = rows.Value(r, "COLUMN_NAME");
                const auto page = rows.Value(r, "CODEPAGE");
                if (name && page) columnCodePages[common::ToUpperAscii(*name)] = std::atoi(page->c_str());
            }
        }
    }
    Statement s(static_cast<SQLHDBC>(dbc_), static_cast<SQLULEN>(StatementTimeout()));
    // No row, only the columns' description. The names are the library's own.
    std::string text = "SELECT ";
    for (std::size_t i = 0; i < columns.size(); ++i) text += (i ? ", " : "") + columns[i];
    text += " FROM " + table + " WHERE 1=0";
    if (!s.get() || !Ok(SQLExecDirect(s.get(), reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS))) return capacities;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        SQLCHAR name[256];
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (!Ok(SQLDescribeCol(s.get(), static_cast<SQLUSMALLINT>(i + 1), name, sizeof name, &nameLength, &type, &size,
                               &digits, &nullable)) ||
            size == 0)
            continue;
        const bool national = type == SQL_WVARCHAR || type == SQL_WCHAR || type == SQL_WLONGVARCHAR;
        const bool narrow = type == SQL_VARCHAR || type == SQL_CHAR || type == SQL_LONGVARCHAR;
        // varchar(max) and text describe themselves as very large: no limit of ours.
        const auto own = columnCodePages.find(common::ToUpperAscii(columns[i]));
        const int codePage = own != columnCodePages.end() && own->second > 0 ? own->second : *serverCodePage_;
        if ((national || narrow) && size < 0x3FFFFFFF)
            capacities[i] = TextCapacity{static_cast<std::size_t>(size), national, national ? 0 : codePage};
    }
    return capacities;
}

} // namespace wardlen
