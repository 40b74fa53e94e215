// Helpers shared by the tests: temporary folders, files, the simulated
// installation and encoder, and loopback TCP.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
std::vector<std::string> SplitLines(const std::string& text, const std::string& separator = "\r\n");

// Where the built programs and libraries are.
std::string BinDir();
// Runs a command through the shell; its exit status.
int Run(const std::string& command);

// lockdb-sim init in `dir`, and a blank card on the encoder in `dir`/encoder;
// points WARDLEN_HOME and READER_SIM_DIR of this process there.
// `installationSchema`: the lock database with a real installation's CHAR
// columns, NOT NULL columns and foreign key (lockdb-sim --installation-schema).
void PrepareInstallation(const std::string& dir, int softwareType = 1, bool installationSchema = false);
// Runs one statement on the simulated lock database; throws on failure.
void LockDbExec(const std::string& dir, const std::string& sql, const std::string& catalog = "Lock_IC");
// The first column of every row of a query, as text ("NULL" for null).
std::vector<std::string> LockDbColumn(const std::string& dir, const std::string& sql,
                                      const std::string& catalog = "Lock_IC");
// The first row's value of a query on the simulated lock database, or "<no row>".
std::string LockDbValue(const std::string& dir, const std::string& sql, const std::string& catalog = "Lock_IC");
std::string SqliteScalar(const std::string& dbPath, const std::string& sql);
std::vector<std::string> SqliteColumn(const std::string& dbPath, const std::string& sql);

// The tests' certificate authority and lock server certificate
// (scripts/lock-server-certificate): lockdb-ca.pem, lockdb-server.pem and
// .key, and freetds.conf, which trusts the authority for every server and
// which FREETDSCONF names in every test process from its start.
std::string TestTlsDir();

// tds-sim serving the databases of `folder` on a free loopback port, for as
// long as the object lives.
class TdsSim {
public:
    // `instance`: also the named instance that answers the SQL Server Browser on UDP 1434.
    // `encryption`: "off", "on" or "required" (empty: tds-sim's default, on);
    // its certificate is the tests' authority's (TestTlsDir()), unless
    // `selfSigned` names where a certificate of its own, made at its start as
    // SQL Server makes one, is to be written as PEM. `extra`: further options
    // (--no-view-server-state).
    explicit TdsSim(const std::string& folder, const std::string& password = "3157", const std::string& instance = "",
                    const std::string& encryption = "", const std::string& selfSigned = "",
                    const std::vector<std::string>& extra = {});
    ~TdsSim();
    TdsSim(const TdsSim&) = delete;
    TdsSim& operator=(const TdsSim&) = delete;
    std::uint16_t Port() const { return port_; }
    // Stops it with SIGTERM; its exit status (-1 when it did not exit normally).
    int Stop();
    // What it has written so far (each login, with how it was encrypted).
    std::string Output() const;
    // Adds a line to its fault plan ("COUNT error NUMBER :: TEXT", "COUNT
    // stall MS :: TEXT", "COUNT drop :: TEXT"), in force from the next statement.
    void Fault(const std::string& line);

private:
    int pid_ = -1;
    std::uint16_t port_ = 0;
    std::string outputFile_;
    std::string faultsFile_;
    int browserLock_ = -1; // the SQL Server Browser's UDP 1434 is one per machine: one named instance at a time
};

// An environment variable set for a scope, and put back as it was.
class ScopedEnvironment {
public:
    ScopedEnvironment(const std::string& name, const std::string& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> before_;
};

// encoder.ini of the encoder in `dir`/encoder.
std::string EncoderValue(const std::string& dir, const std::string& section, const std::string& key);
void EncoderSet(const std::string& dir, const std::string& section, const std::string& key, const std::string& value);

// A TCP port on 127.0.0.1 that nobody listens on right now.
std::uint16_t FreePort();
// A listening socket on a free port of 127.0.0.1; `port` tells which.
int ListenLoopback(std::uint16_t& port);
// Connects to 127.0.0.1:port, sends `bytes`, reads until the peer closes.
// With halfClose the sending side is shut after the bytes.
std::string Exchange(std::uint16_t port, const std::string& bytes, int timeoutMs = 20000);
bool CanConnect(std::uint16_t port);
// The pieces of an exchange, for clients that do something odd in between.
int ConnectLoopback(std::uint16_t port); // -1 when refused
bool SendAll(int fd, const std::string& bytes);
std::string ReadUntilClosed(int fd, int timeoutMs = 20000);
// Closes so that the peer sees a reset (SO_LINGER 0), as a client that gives up hard.
void CloseWithReset(int fd);

} // namespace testsupport
