#include "TestSupport.h"

#include "EncoderState.h"

#include "common/IniDocument.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/wait.h>
#include <atomic>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>

#ifdef KESTAVEL_SANITIZED
namespace {
// unixODBC finds a driver named without a folder in the "odbc" folder beside its own library.
std::string DriverPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    Dl_info info{};
    // Looks up a function of the ODBC library already loaded in this process and asks which file
    // it came from: with /usr/lib/libodbc.so the result is /usr/lib/odbc/ and the name. If that
    // fails the bare name is returned, for the loader to search.
    void* odbc = ::dlsym(RTLD_DEFAULT, "SQLAllocHandle");
    if (!odbc || !::dladdr(odbc, &info) || !info.dli_fname) return name;
    return std::filesystem::path(info.dli_fname).parent_path().string() + "/odbc/" + name;
}

// LeakSanitizer (GCC 12) crashes at exit when it scans the thread-local
// storage of a library that was unloaded after using it: GnuTLS, once FreeTDS
// has encrypted a connection and unixODBC has unloaded the driver. Loaded
// here for good, the ODBC drivers the tests use stay, with their libraries.
const bool g_odbcDriversStay = [] {
    const char* folder = std::getenv("ODBCSYSINI");
    const auto drivers = common::IniDocument::LoadFile(std::string(folder ? folder : "/etc") + "/odbcinst.ini");
    // A driver missing from odbcinst.ini is passed over, so a machine without it can still start
    // the tests.
    for (const char* name : {"FreeTDS", "SQLite3"})
        if (const auto driver = drivers.Get(name, "Driver"))
            ::dlopen(DriverPath(*driver).c_str(), RTLD_NOW | RTLD_NODELETE);
    return true;
}();
} // namespace
#endif

namespace testsupport {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestavel-test-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so afterwards pattern holds the name of the
    // new folder.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The overload with an error code is used because an exception from a destructor would end the
    // test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
    // Binary, so line ends and byte order marks arrive unchanged. A file that cannot be opened
    // reads as an empty string, which TdsSim relies on while its output file does not exist yet.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

// A separator at the very end adds no empty line, but one in the middle does: with "\n",
// "a\n\nb\n" gives "a", "" and "b". The separator must not be empty, or the search would never
// move on.
std::vector<std::string> SplitLines(const std::string& text, const std::string& separator) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find(separator, start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + separator.size();
    }
    return lines;
}

std::string BinDir() { return KESTAVEL_BIN_DIR; }

int Run(const std::string& command) {
    const int rc = std::system(command.c_str());
    // A command ended by a signal, or one that could not be started at all, gives -1, which no
    // exit code can be.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Sets environment variables for the whole process, and they stay set afterwards: programs started
// later inherit this folder until another call replaces it.
void PrepareInstallation(const std::string& dir, int softwareType, bool installationSchema) {
    if (Run(BinDir() + "/lockdb-sim init '" + dir + "' --software-type " + std::to_string(softwareType) +
            (installationSchema ? " --installation-schema" : "") + " >/dev/null 2>&1") != 0)
        throw std::runtime_error("lockdb-sim init failed");
    ::setenv("WARDLEN_HOME", dir.c_str(), 1);
    ::setenv("READER_SIM_DIR", (dir + "/encoder").c_str(), 1);
    // No folder is passed on this command line, so the variables have to be set before the program
    // starts and inherits them.
    if (Run(BinDir() + "/encoder-sim blank >/dev/null") != 0) throw std::runtime_error("encoder-sim blank failed");
}

namespace {
sqlite3* OpenDb(const std::string& path) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a wrong path is an error instead of a new, empty database. SQLite
    // usually hands out a handle even when opening fails, so it is closed before the throw.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    // Another process may hold the database; wait up to 5 seconds for it rather than fail at once.
    sqlite3_busy_timeout(db, 5000);
    return db;
}
} // namespace

// Returns the first column of each row as text. A NULL becomes the word "NULL", so it cannot be
// told from a text of that spelling. Only the first statement in sql is run; LockDbExec is the one
// for several.
std::vector<std::string> SqliteColumn(const std::string& dbPath, const std::string& sql) {
    sqlite3* db = OpenDb(dbPath);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        std::string e = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(e + ": " + sql);
    }
    std::vector<std::string> out;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const auto* t = sqlite3_column_text(stmt, 0);
        out.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    // The loop also ends on an error, so the last code decides. The message belongs to the
    // connection and is copied before the close; the statement is finalised first, because
    // sqlite3_close refuses while one is open.
    std::string e = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (!e.empty()) throw std::runtime_error(e + ": " + sql);
    return out;
}

std::string SqliteScalar(const std::string& dbPath, const std::string& sql) {
    auto column = SqliteColumn(dbPath, sql);
    // A marker of its own, so that no row differs from a row with an empty value.
    return column.empty() ? std::string("<no row>") : column.front();
}

// The catalog names the database file inside dir. sql may hold several statements separated by
// semicolons.
void LockDbExec(const std::string& dir, const std::string& sql, const std::string& catalog) {
    sqlite3* db = OpenDb(dir + "/" + catalog + ".db");
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // SQLite allocated the message, so it is copied and then released with sqlite3_free; freeing a
    // null pointer there does nothing.
    std::string e = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error(e + ": " + sql);
}

std::vector<std::string> LockDbColumn(const std::string& dir, const std::string& sql, const std::string& catalog) {
    return SqliteColumn(dir + "/" + catalog + ".db", sql);
}

std::string LockDbValue(const std::string& dir, const std::string& sql, const std::string& catalog) {
    return SqliteScalar(dir + "/" + catalog + ".db", sql);
}

std::string EncoderValue(const std::string& dir, const std::string& section, const std::string& key) {
    return common::IniDocument::LoadFile(dir + "/encoder/encoder.ini").GetString(section, key, "<absent>");
}

void EncoderSet(const std::string& dir, const std::string& section, const std::string& key, const std::string& value) {
    // Under the encoder's own file lock, as encoder-sim does, so a driver call
    // on another thread never sees half a change.
    readersim::WithEncoderState(dir + "/encoder/", [&](common::IniDocument& ini) {
        ini.Set(section, key, value);
        return true;
    });
}

// Binding to port 0 makes the kernel choose; getsockname then tells which port it was, in network
// byte order. The caller owns the returned descriptor, and SOCK_CLOEXEC keeps it out of programs
// the tests start.
int ListenLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// The port was free when the socket closed, but nothing reserves it afterwards, so it should be
// used soon.
std::uint16_t FreePort() {
    std::uint16_t port = 0;
    ::close(ListenLoopback(port));
    return port;
}

// Returns -1 if nobody accepts; otherwise the caller has to close the descriptor.
int ConnectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {
int Connect(std::uint16_t port) { return ConnectLoopback(port); }
} // namespace

bool SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
        // SIGPIPE that would end the test program.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string ReadUntilClosed(int fd, int timeoutMs) {
    std::string answer;
    char buf[4096];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        // The time-out applies to each wait, not to the whole answer: a peer sending something
        // every 400 ms never exceeds 500.
        if (::poll(&p, 1, timeoutMs) <= 0) throw std::runtime_error("no answer and no close within the time-out");
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // An orderly close and a reset both end the reading, and what arrived before is returned.
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    return answer;
}

void CloseWithReset(int fd) {
    // Lingering switched on with a time of zero makes close drop the connection with a reset
    // instead of the normal ending.
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

bool CanConnect(std::uint16_t port) {
    const int fd = Connect(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::string Exchange(std::uint16_t port, const std::string& bytes, int timeoutMs) {
    const int fd = Connect(port);
    if (fd < 0) throw std::runtime_error("cannot connect to port " + std::to_string(port));
    // The result is left aside on purpose of the reading below: a listener may close before it has
    // taken all bytes, and that then shows as an empty or short answer.
    SendAll(fd, bytes);
    try {
        std::string answer = ReadUntilClosed(fd, timeoutMs);
        ::close(fd);
        return answer;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

} // namespace testsupport

namespace testsupport {

ScopedEnvironment::ScopedEnvironment(const std::string& name, const std::string& value) : name_(name) {
    // Copied, because setenv may invalidate the pointer from getenv. If the variable did not exist
    // before_ stays empty, and the destructor removes the variable instead of setting it to an
    // empty text.
    if (const char* v = std::getenv(name.c_str())) before_ = v;
    ::setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
    if (before_) ::setenv(name_.c_str(), before_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

std::string TestTlsDir() { return KESTAVEL_TEST_TLS_DIR; }

namespace {
// Before any thread and any child: every test's FreeTDS, and every program a
// test starts, checks the lock server's certificate against the tests' authority.
[[maybe_unused]] const bool g_freeTdsTrustsTheTestAuthority = [] {
    ::setenv("FREETDSCONF", (TestTlsDir() + "/freetds.conf").c_str(), 0);
    return true;
}();
} // namespace

TdsSim::TdsSim(const std::string& folder, const std::string& password, const std::string& instance,
               const std::string& encryption, const std::string& selfSigned, const std::vector<std::string>& extra) {
    static std::atomic<int> serial{0};
    outputFile_ = (std::filesystem::temp_directory_path() /
                   ("tds-sim-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".out"))
                      .string();
    faultsFile_ = outputFile_ + ".faults";
    if (!instance.empty()) {
        // Tests in other processes that need the Browser wait here.
        browserLock_ = ::open((std::filesystem::temp_directory_path() / "kestavel-tests-udp1434.lock").c_str(),
                              O_RDWR | O_CREAT, 0666);
        if (browserLock_ >= 0) ::flock(browserLock_, LOCK_EX);
    }
    const std::string program = BinDir() + "/tds-sim";
    std::vector<std::string> args = {program, "--folder", folder, "--port", "0", "--password", password,
                                     "--faults", faultsFile_};
    if (!instance.empty()) args.insert(args.end(), {"--instance", instance});
    if (!encryption.empty()) args.insert(args.end(), {"--encryption", encryption});
    if (!selfSigned.empty()) args.insert(args.end(), {"--write-certificate", selfSigned});
    else if (encryption != "off")
        args.insert(args.end(), {"--certificate", TestTlsDir() + "/lockdb-server.pem", "--key",
                                 TestTlsDir() + "/lockdb-server.key"});
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int out = ::open(outputFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0) ::_exit(127);
        ::dup2(out, 1);
        ::close(out);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    // "tds-sim listening on 127.0.0.1:PORT, ..." once it accepts connections.
    std::string line;
    for (int waited = 0; waited < 10000 && line.find('\n') == std::string::npos; waited += 20) {
        ::usleep(20000);
        line = Output();
        int status = 0;
        if (line.find('\n') == std::string::npos && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
    }
    const auto colon = line.find("127.0.0.1:");
    if (colon == std::string::npos) {
        Stop();
        throw std::runtime_error("tds-sim did not start: " + line);
    }
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 10)));
}

std::string TdsSim::Output() const { return ReadFile(outputFile_); }

// Asks the simulator to end and waits until it has. Returns its exit code, or -1 if a signal ended
// it or it was already stopped, so a test may call this before the destructor does.
int TdsSim::Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TdsSim::~TdsSim() {
    // First of all, because the simulator inherited the lock's descriptor: the lock is free only
    // once the child has ended and the descriptor below is closed too.
    Stop();
    std::filesystem::remove(outputFile_);
    std::filesystem::remove(faultsFile_);
    if (browserLock_ >= 0) ::close(browserLock_); // and its lock with it
}

void TdsSim::Fault(const std::string& line) {
    // The temporary stream is closed at the end of the statement, so the line is in the file
    // before the test goes on. Appending keeps the earlier faults.
    std::ofstream(faultsFile_, std::ios::app) << line << "\n";
}

} // namespace testsupport
