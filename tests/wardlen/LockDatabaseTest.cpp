#include "LockDatabase.h"

#include <gtest/gtest.h>

using namespace wardlen;

namespace {

// Records what the access object asks of its engine.
struct Calls {
    std::vector<int> maxNos;
    std::vector<BedNoCall> bedCalls;
    std::vector<std::pair<std::string, std::vector<Param>>> executed;
    std::string catalog;
};

class FakeEngine : public DbEngine {
public:
    // The record is held by reference, so it must be declared before the TMYDATA that owns this
    // engine and outlive it.
    explicit FakeEngine(Calls& calls, bool fail = false) : calls_(calls), fail_(fail) {}
    Dialect Kind() const override { return Dialect::TSql; }
    bool Connect(const std::string& catalog, const std::string&) override {
        // Noted before the result is decided, so a refused connection still shows which catalog
        // was asked for.
        calls_.catalog = catalog;
        return !fail_;
    }
    void Close() override {}
    bool Query(const std::string&, const std::vector<Param>&, Rows&) override { return !fail_; }
    bool Execute(const std::string& sql, const std::vector<Param>& params) override {
        calls_.executed.emplace_back(sql, params);
        return !fail_;
    }
    std::optional<long long> GetCardNo(int maxNo) override {
        calls_.maxNos.push_back(maxNo);
        return fail_ ? std::nullopt : std::optional<long long>(77);
    }
    std::optional<int> GetBedNo(BedNoCall& call) override {
        // Copied before startTime is overwritten below: the record keeps the caller's 45000.5
        // while the caller gets 100.25 back.
        calls_.bedCalls.push_back(call);
        if (fail_) return std::nullopt;
        call.startTime = 100.25;
        return 3;
    }

private:
    Calls& calls_;
    bool fail_;
};

} // namespace

TEST(LockDatabase, ProcedureParametersFollowModelAndDatabaseVersion) {
    Calls calls;
    TMYDATA db(std::make_unique<FakeEngine>(calls));
    EXPECT_EQ(db.NextCardNo(258), 77);
    EXPECT_EQ(db.NextCardNo(480), 77);
    EXPECT_EQ(calls.maxNos, (std::vector<int>{917503, 99999}));

    struct Case { int dbVersion; int model; std::optional<int> maxBed; };
    // The bed limit depends on both values: model 258 has none at version 280 but 250 at 281,
    // while model 480 gets 31 at 281 and none at 275.
    const Case cases[] = {{280, 258, std::nullopt}, {281, 258, 250}, {282, 4113, 250}, {281, 480, 31}, {275, 480, std::nullopt}};
    for (const auto& c : cases) {
        // Set afresh for each case, because BedNo replaces it with 100.25.
        double start = 45000.5;
        EXPECT_EQ(db.BedNo(12, 2, c.dbVersion, c.model, start), 3);
        EXPECT_EQ(start, 100.25) << "the start becomes the procedure's @StartTime";
        const auto& call = calls.bedCalls.back();
        EXPECT_EQ(call.cardNo, 12);
        EXPECT_EQ(call.cardType, 9);
        EXPECT_EQ(call.keyFlag, 2);
        EXPECT_EQ(call.maxBed, c.maxBed) << c.dbVersion << "/" << c.model;
        EXPECT_EQ(call.startTime, 45000.5);
    }
}

// A failed GetCardNo is -1, told apart from 0, its answer that no number is free.
TEST(LockDatabase, FailuresGiveZeroAndLeaveTheStartAlone) {
    Calls calls;
    TMYDATA db(std::make_unique<FakeEngine>(calls, true));
    EXPECT_FALSE(db.Connect(1, "(local)"));
    EXPECT_EQ(calls.catalog, "Lock_IC");
    EXPECT_EQ(db.NextCardNo(258), -1);
    double start = 45000.5;
    EXPECT_EQ(db.BedNo(12, 3, 282, 258, start), 0);
    EXPECT_EQ(start, 45000.5);
    Rows rows;
    EXPECT_EQ(db.ReadRows("SELECT 1", rows), -1);
    EXPECT_EQ(db.CardStatusUpdate(5, 3, "Desk"), -53248);
}

TEST(LockDatabase, CardStatusUpdateBindsTheOperator) {
    Calls calls;
    TMYDATA db(std::make_unique<FakeEngine>(calls));
    EXPECT_TRUE(db.Connect(6, "srv"));
    EXPECT_EQ(calls.catalog, "Lock_RLE_B");
    // Drops whatever Connect may have executed, so the count of 2 below covers the updates alone.
    calls.executed.clear();
    // The apostrophe would end a quoted SQL literal; bound as a parameter, it leaves the statement
    // text unchanged.
    EXPECT_EQ(db.CardStatusUpdate(5, 3, "O'Brien"), 0);
    EXPECT_EQ(db.CardStatusUpdate(5, 1, "O'Brien"), 0);
    ASSERT_EQ(calls.executed.size(), 2u);
    EXPECT_EQ(calls.executed[0].first, "UPDATE CardInfo SET STATUS=3,ERASER=?,ERASETIME=GETDATE() WHERE CARDNO=5");
    EXPECT_EQ(calls.executed[0].second, std::vector<Param>{std::string("O'Brien")});
    EXPECT_EQ(calls.executed[1].first, "UPDATE CardInfo SET STATUS=1,ERASER=?,ERASETIME=NULL WHERE CARDNO=5");
    // Status 1 blanks the eraser and its time, even though an operator was passed.
    EXPECT_EQ(calls.executed[1].second, std::vector<Param>{std::string()});
    EXPECT_EQ(db.DateTimeLiteral(*common::EncodeDateTime({2024, 3, 5, 14, 7, 0, 0})),
              "CONVERT(DATETIME,'2024-03-05 14:07:00',120)");
}

TEST(LockDatabase, UnknownSoftwareTypeHasNoCatalog) {
    Calls calls;
    TMYDATA db(std::make_unique<FakeEngine>(calls));
    // This fake accepts any catalog, so the refusal comes from TMYDATA itself.
    EXPECT_FALSE(db.Connect(7, "(local)"));
    EXPECT_EQ(calls.catalog, "");
}
