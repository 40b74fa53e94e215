// A simulated installation and encoder for tests that go through Wardlen's exports.
#pragma once

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wardlen.h>

#include <memory>
#include <string>

// How the library reaches the simulated installation: its own SQLite engine,
// the ODBC engine through unixODBC and the SQLite3 ODBC driver, or the ODBC
// engine in the T-SQL dialect through FreeTDS and tds-sim.
// FreeTdsInstallation: FreeTDS and tds-sim before a lock database with a real
// installation's schema (CHAR columns, NOT NULL, a foreign key).
enum class Engine { Sqlite, OdbcSqlite, FreeTds, FreeTdsInstallation };

inline std::string EngineName(const ::testing::TestParamInfo<Engine>& info) {
    return info.param == Engine::Sqlite       ? "SqliteEngine"
           : info.param == Engine::OdbcSqlite ? "OdbcEngine"
           : info.param == Engine::FreeTds    ? "FreeTds"
                                              : "FreeTdsInstallationSchema";
}

// Every engine, for the suites that run the same scenarios through each.
inline auto EveryEngine() {
    return ::testing::Values(Engine::Sqlite, Engine::OdbcSqlite, Engine::FreeTds, Engine::FreeTdsInstallation);
}

class WardlenTest : public ::testing::Test {
protected:
    void SetUp() override { Prepare(1); }
    void TearDown() override { EndSession(); }

    void Prepare(int softwareType) {
        catalog = softwareType == 1 ? "Lock_IC" : softwareType == 2 ? "Lock_Mifare" : softwareType == 4 ? "Lock_WQO"
                  : softwareType == 5 ? "Lock_VZU" : "Lock_RLE_B";
        const bool sqlServer = engine == Engine::FreeTds || engine == Engine::FreeTdsInstallation;
        testsupport::PrepareInstallation(dir.Path(), softwareType, engine == Engine::FreeTdsInstallation);
        if (engine == Engine::OdbcSqlite)
            testsupport::WriteFile(dir.File("Wardlen.ini"),
                                   "[LockDatabase]\nEngine=odbc\nDriver=SQLite3\nDialect=SQLite\n");
        if (sqlServer) {
            tds = std::make_unique<testsupport::TdsSim>(dir.Path());
            testsupport::WriteFile(dir.File("Wardlen.ini"), "[LockDatabase]\nEngine=odbc\nDriver=FreeTDS\nPort=" +
                                                                std::to_string(tds->Port()) + "\n");
        }
    }
    void Sql(const std::string& sql) { testsupport::LockDbExec(dir.Path(), sql, catalog); }
    std::string Value(const std::string& sql) {
        auto column = testsupport::LockDbColumn(dir.Path(), sql, catalog);
        return column.empty() ? "<no row>" : column.front();
    }
    std::vector<std::string> Column(const std::string& sql) { return testsupport::LockDbColumn(dir.Path(), sql, catalog); }
    std::string Encoder(const std::string& section, const std::string& key) {
        return testsupport::EncoderValue(dir.Path(), section, key);
    }
    void SetEncoder(const std::string& section, const std::string& key, const std::string& value) {
        testsupport::EncoderSet(dir.Path(), section, key, value);
    }
    void Start(int softwareType = 1, int version = 8) {
        ASSERT_EQ(StartSession_v2(softwareType, version, nullptr, "Desk"), 0);
    }
    // A new card for `lock` on a blank card; its number.
    int32_t Issue(const char* lock, const char* doors = "0000", int kind = 3) {
        SetEncoder("Card", "Data", "");
        SetEncoder("Card", "Id", "0");
        int32_t cardNo = 0;
        auto f = kind == 3 ? NewKey : kind == 2 ? DupKey : AddKey;
        EXPECT_EQ(f(1, lock, doors, kPeriod, "Guest", "ID-1", 0, 1, &cardNo), 0) << lock;
        return cardNo;
    }

    static constexpr const char* kPeriod = "202403051407202403071200";
    testsupport::TempDir dir;
    // SQL Server (tds-sim) and the direct SQLite engine of the simulated
    // installation hold texts to their columns' declared sizes (HOLDER
    // varchar(50) here); SQLite through ODBC (a test path only) keeps any length.
    bool HoldsDeclaredSizes() const { return engine != Engine::OdbcSqlite; }
    std::unique_ptr<testsupport::TdsSim> tds; // the SQL Server of the FreeTds engine
    std::string catalog = "Lock_IC";
    Engine engine = Engine::Sqlite;
};

// The same scenarios through each engine.
template <class Fixture>
class OverEachEngine : public Fixture, public ::testing::WithParamInterface<Engine> {
protected:
    void SetUp() override {
        this->engine = GetParam();
        Fixture::SetUp();
    }
};
