// One client connection of tds-sim, from pre-login to its end: the login is
// checked, then SQL batches and RPC requests run on the SQLite file of the
// database the client uses (<folder>/<name>.db).
#pragma once

#include "FaultPlan.h"
#include "RowChanges.h"
#include "TdsRequest.h"
#include "TdsTls.h"
#include "TdsValue.h"
#include "TdsWire.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct sqlite3;

namespace tdssim {

// What the server does about encryption, as SQL Server's settings say it.
enum class ServerEncryption {
    Off,      // no certificate: everything in the clear
    On,       // encrypts what the client asks for, at least the login when the client can
    Required, // "Force Encryption": everything, and a client that cannot is turned away
};

struct ServerSettings {
    std::string folder;              // with a trailing "/"
    std::string login = "Daskel";
    std::string password = "3157";
    ServerEncryption encryption = ServerEncryption::On;
    std::shared_ptr<const TlsCredentials> credentials; // unless Off
    std::shared_ptr<FaultPlan> faults;                  // what a test asks to go wrong; null: nothing
    bool viewServerState = true; // the login may read the server's state (sys.dm_exec_connections)
};

class TdsSession {
public:
    TdsSession(int fd, const ServerSettings& settings);
    ~TdsSession();
    TdsSession(const TdsSession&) = delete;
    TdsSession& operator=(const TdsSession&) = delete;

    // Serves the connection until the client goes; throws ProtocolError on garbage.
    void Run();

private:
    void Serve();
    bool Prelogin(const Message& m);
    // How the connection is encrypted, for the server's output.
    std::string Encryption() const;
    bool Login(const Message& m);
    void Batch(const Message& m);
    void Rpc(const Message& m);
    // A transaction-manager request: begin, commit or roll back, answered
    // with the transaction's descriptor as SQL Server does.
    void TransactionManager(const Message& m);

    bool UseDatabase(const std::string& name, Writer& out);
    void ApplyLockTimeout(sqlite3* db) const;
    static void EnforceDeclaredTypes(sqlite3* db);
    // COLLATIONPROPERTY, DATABASEPROPERTYEX and DB_NAME, as SQL Server answers them.
    void AddServerFunctions(sqlite3* db);
    // INFORMATION_SCHEMA.COLUMNS: each column's type, size and collation.
    void DescribeColumns(sqlite3* db);
    // sys.dm_exec_connections: this session's own connection, as the server
    // sees it (encrypt_option TRUE only when everything is encrypted).
    void DescribeConnection(sqlite3* db) const;
    // A batch of SET statements; SQL Server's words for an option it does not know.
    std::optional<std::string> ApplySettings(const std::string& upperBatch);
    // The statement with @@TRANCOUNT, @@SPID and @@VERSION as this session's values.
    std::string WithSessionValues(const std::string& statement) const;
    struct TransactionVerb {
        std::string verb; // BEGIN, COMMIT, ROLLBACK or SAVE
        std::string name; // the transaction's or savepoint's name, upper case; may be empty
    };
    // What the statement does to the transaction, when it is one of those.
    static std::optional<TransactionVerb> TransactionStatement(const std::string& upperStatement);
    // Runs a batch statement by statement, as SQL Server does; their results
    // go to `out` (DONEINPROC inside a procedure). False when one failed.
    bool Execute(const std::string& tsql, const std::map<std::string, Value>& params, Writer& out, bool inProc);
    // One statement of a batch; `values` holds its parameters and variables.
    bool RunStatement(const std::string& statement, std::map<std::string, Value>& values, Writer& out, bool inProc);
    // SQL Server's refusal of a statement that does not parse, before the batch runs.
    std::optional<std::string> SyntaxRefusal(const std::string& statement);
    bool Declare(const std::string& list, std::map<std::string, Value>& values, Writer& out, std::uint8_t doneToken);
    bool ExecStatement(const std::string& call, std::map<std::string, Value>& values, Writer& out);
    // An expression's value, as "SELECT expression" gives it; nullopt (an error written) on failure.
    std::optional<Value> Evaluate(const std::string& expression, const std::map<std::string, Value>& values, Writer& out);
    bool Query(const std::string& statement, const std::map<std::string, Value>& values,
               std::vector<std::vector<Value>>& rows, Writer& out);
    // A procedure; called from a batch (EXEC), its output parameters stay in `params`.
    bool Procedure(const std::string& name, std::vector<RpcParam>& params, Writer& out, bool fromBatch = false);
    // Sets DONE_MORE on the statement's closing token: another follows.
    void MarkMore(Writer& part) const;

    // An injected fault for `statement` (a statement's text or a procedure's
    // name): false when it was answered with an error; a dropped connection
    // is thrown as ConnectionDropped.
    bool SurvivesFault(const std::string& statement, Writer& out, std::uint8_t doneToken);
    bool dropInsteadOfAnswer_ = false; // a "drop-after" fault: the next answer is never sent
    // Ends the transaction: its changes kept (commit) or put back, its row locks let go.
    void EndTransaction(bool commit);
    // Error 1205, its transaction rolled back (the DONE is the caller's).
    void ChosenAsDeadlockVictim(Writer& out);
    // Waits for the rows a statement reads and locks those it changes, as
    // SQL Server's row locks make it; false when it was answered with 1222
    // or 1205 (its transaction then rolled back). `changing` is held from the
    // last look at the changed rows until the change is made.
    bool TakeRowLocks(const StatementTarget& target, const ParameterBinder& bind,
                      std::unique_lock<std::timed_mutex>& changing, Writer& out, std::uint8_t doneToken);
    // Whether the client sent an attention (cancel) meanwhile; throws when it went away.
    bool AttentionArrived();
    void AnswerAttention();
    void Error(Writer& out, std::int32_t number, std::uint8_t severity, const std::string& text);
    void Done(Writer& out, std::uint8_t token, std::uint16_t status, std::uint16_t command, std::uint64_t rows);
    bool Send(const Writer& out);

    SocketChannel socket_;
    std::unique_ptr<TlsChannel> tls_;
    Channel* channel_ = &socket_; // TLS once the client and the server agree on it
    bool tlsForLoginOnly_ = false;  // the client goes on in the clear after its login
    const ServerSettings& settings_;
    sqlite3* db_ = nullptr;
    std::string database_;
    int lockTimeoutMs_ = -1; // SET LOCK_TIMEOUT; -1: wait for ever
    bool implicitTransactions_ = false; // SET IMPLICIT_TRANSACTIONS ON: a statement opens a transaction
    int trancount_ = 0;                 // @@TRANCOUNT: BEGIN TRANSACTIONs not yet committed
    std::string transactionName_;       // the outermost BEGIN TRANSACTION's name
    std::vector<std::pair<std::string, std::size_t>> savepoints_; // SAVE TRANSACTION: name, where the undo log stood
    bool xactAbort_ = false;            // SET XACT_ABORT ON
    bool readUncommitted_ = false;      // SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED
    bool tds71_ = false;                // a TDS 7.1 client (jTDS): no ALL_HEADERS, 32-bit row counts
    std::int32_t lastError_ = 0;        // the number of the last error written
    int spid_ = 0;                      // @@SPID
    std::uint64_t transactionId_ = 0;   // the descriptor of the transaction a TM request began
    std::string databasePath_;          // the file whose row locks this session takes
    UndoLog undo_;                      // the open transaction's changes, for a rollback
    SchemaFacts schema_;                // what the locks know of the database's tables
};

} // namespace tdssim
