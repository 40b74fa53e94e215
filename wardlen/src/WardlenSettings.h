// Deployment settings of the library: Wardlen.ini, section LockDatabase.
#pragma once

#include <string>

namespace wardlen {

struct LockDatabaseSettings {
    std::string engine = "odbc"; // "odbc": SQL Server; "sqlite": the simulated installation
    std::string password;        // the lock database login password; never logged or shown
    std::string driver = "FreeTDS"; // without Wardlen.ini: the platform's (Windows: "SQL Server")
    int port = 0;                // 0: none set (1433, or the named instance's through the SQL Server Browser)
    bool encrypt = true;         // true: the whole connection encrypted, a server that cannot is refused;
                                 // false: the login at most (the rest, SysPara's system key too, in clear)
    bool strict = false;         // Encrypt=strict: TDS 8, TLS before anything else (ODBC Driver 18 only)
    bool trustServerCertificate = false; // accept a certificate no trusted authority signed (said at every start)
    std::string serverCertificate;       // Microsoft's Driver 18: the certificate the server must present
    std::string freeTdsServer;           // FreeTDS: a freetds.conf section (host, port, "ca file") to connect by
    std::string hostNameInCertificate;   // Microsoft's drivers: the name the certificate must carry
    std::string folder;          // sqlite, and odbc in the SQLite dialect: where <Catalog>.db lives
    std::string dialect = "tsql"; // odbc: "tsql" (SQL Server) or "sqlite" (a SQLite ODBC driver)
    int loginTimeout = 5;        // odbc: seconds to wait for the server at a session start
    int queryTimeout = 5;        // odbc, TSql: seconds to wait for a lock (LOCK_TIMEOUT); a statement gets twice that
};

// Where Wardlen.ini is read (and Wardlen.log, the journals, Wardlen.unsettled
// written): WARDLEN_HOME, else the data folder installed for the library's
// folder (Windows), else the library's own folder;
// with a trailing separator.
std::string SettingsFolder();

// The name this workstation's journals carry: WARDLEN_WORKSTATION, else the
// machine's name. Desks that share a Wardlen folder settle only their own
// journals' entries that need their encoder's card as evidence.
std::string WorkstationName();

// Read at every session start from WARDLEN_HOME's Wardlen.ini, else the one
// beside the library. A password the installation does not give is the one
// shipped beside the library, else the deployment's built-in default.
LockDatabaseSettings LoadLockDatabaseSettings();

} // namespace wardlen
