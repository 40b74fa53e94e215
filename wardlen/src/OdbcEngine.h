// The lock database through ODBC: SQL Server (FreeTDS on Linux, login
// Daskel) in the T-SQL dialect, or a SQLite ODBC driver in the SQLite dialect.
#pragma once

#include "DbEngine.h"
#include "WardlenSettings.h"

namespace wardlen {

// What the settings give away, for Wardlen.log at every session start.
void TellWhatTheSettingsGiveAway(const LockDatabaseSettings& settings);

class OdbcEngine : public DbEngine {
public:
    explicit OdbcEngine(LockDatabaseSettings settings) : settings_(std::move(settings)) {}
    ~OdbcEngine() override { Close(); }

    Dialect Kind() const override { return settings_.dialect == "sqlite" ? Dialect::Sqlite : Dialect::TSql; }
    bool Connect(const std::string& catalog, const std::string& server) override;
    void Close() override;
    bool Query(const std::string& sql, const std::vector<Param>& params, Rows& out) override;
    bool Execute(const std::string& sql, const std::vector<Param>& params) override;
    bool RunBatch(const std::vector<BatchStatement>& batch, std::vector<Rows>& out) override;
    std::optional<long long> GetCardNo(int maxNo) override;
    std::optional<int> GetBedNo(BedNoCall& call) override;
    std::vector<std::optional<TextCapacity>> TextColumnCapacities(const std::string& table,
                                                                  const std::vector<std::string>& columns) override;

    // Seconds a statement may take (SQL_ATTR_QUERY_TIMEOUT); 0 for no limit.
    unsigned long long StatementTimeout() const;
    // The ODBC connection text; the password inside it is never logged or shown.
    static std::string ConnectionText(const LockDatabaseSettings& s, const std::string& catalog,
                                      const std::string& server);

private:
    // Before the password is sent: whether the driver will check the
    // server's certificate; when it will not, Wardlen.log says why.
    bool CertificateWillBeChecked(const std::string& catalog, const std::string& server) const;
    // After the login, with Encrypt=1: whether the server says the whole
    // connection is encrypted; when not, Wardlen.log says why.
    bool ConnectionIsEncrypted(const std::string& catalog);
    std::vector<Param> ToDatabase(const std::vector<Param>& params) const;

    LockDatabaseSettings settings_;
    void* env_ = nullptr;
    void* dbc_ = nullptr;
    std::optional<int> serverCodePage_; // the database collation's code page, once asked on this connection
};

} // namespace wardlen
