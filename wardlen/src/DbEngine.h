// The seam between the library and a lock database: an engine carries
// statements and their bound parameters to a database and brings rows back.
#pragma once

#include "common/DateTime.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wardlen {

enum class Dialect { TSql, Sqlite };

// A bound parameter: integers and texts (8-bit, system code page).
using Param = std::variant<long long, std::string>;

class MissingColumn : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The rows of one read, values as text (null as nullopt).
class Rows {
public:
    std::vector<std::string> columns;
    std::vector<std::vector<std::optional<std::string>>> values;

    std::size_t Count() const { return values.size(); }
    // Throws MissingColumn when the read has no such column.
    const std::optional<std::string>& Value(std::size_t row, std::string_view column) const;
    long long Int(std::size_t row, std::string_view column) const;        // null or no number: 0
    std::string Text(std::size_t row, std::string_view column) const;     // null: empty
    std::optional<common::DateTime> Time(std::size_t row, std::string_view column) const;
};

// Input and output of one GetBedNo call.
struct BedNoCall {
    int cardNo = 0;
    int cardType = 9;
    int keyFlag = 3;
    std::optional<int> maxBed; // the longer parameter list from database version 281
    common::DateTime startTime = 0;
};

// One statement of a batch: its own bound parameters, and whether it gives rows.
struct BatchStatement {
    std::string sql;
    std::vector<Param> params;
    bool rows = false;
};

// How much text a column holds: its declared size, in bytes of the code
// page (varchar, char) or in characters (nvarchar, nchar).
struct TextCapacity {
    std::size_t size = 0;
    bool characters = false;
    // The code page the server keeps a varchar in (its collation's), for
    // counting bytes as it counts them; 0: the system code page.
    int codePage = 0;
};

class DbEngine {
public:
    virtual ~DbEngine() = default;
    virtual Dialect Kind() const = 0;
    // Closes a connection that is open, then connects to `catalog`.
    virtual bool Connect(const std::string& catalog, const std::string& server) = 0;
    virtual void Close() = 0;
    // Whether a connection kept from an earlier session still reaches the
    // database it was made to (a SQLite file not replaced since). A server
    // connection is asked by its first statement instead.
    virtual bool StillTheSameDatabase() const { return true; }
    virtual bool Query(const std::string& sql, const std::vector<Param>& params, Rows& out) = 0;
    virtual bool Execute(const std::string& sql, const std::vector<Param>& params) = 0;
    // Several statements, each with its parameters, in one exchange with a
    // server that takes a batch, else one after another; `out` gets one Rows
    // for each (empty for one without rows). With parameters SQL Server runs
    // the batch as one call of sp_executesql, so then no transaction may
    // begin or end inside it. False when any of them fails.
    virtual bool RunBatch(const std::vector<BatchStatement>& batch, std::vector<Rows>& out) {
        out.assign(batch.size(), Rows{});
        for (std::size_t i = 0; i < batch.size(); ++i)
            if (batch[i].rows ? !Query(batch[i].sql, batch[i].params, out[i]) : !Execute(batch[i].sql, batch[i].params))
                return false;
        return true;
    }
    // Whether the last Execute that failed was refused for a key its table
    // already holds (SQL Server 2627/2601, SQLite's UNIQUE constraint): then
    // nothing was written, for certain.
    bool LastFailureWasDuplicateKey() const { return lastDuplicateKey_; }
    // Whether the last Execute or Query that failed lost to another session:
    // chosen as a deadlock's victim (SQL Server 1205, its transaction rolled
    // back) or kept out by a lock past the wait (1222, SQLite busy). Tried
    // again, the same work may succeed.
    bool LastFailureWasContention() const { return lastContention_; }
    void KeepContention(bool contention) { lastContention_ = contention; }
    // GetCardNo(@MaxNo, @CardNo out): the new card number, or nullopt when the call failed.
    virtual std::optional<long long> GetCardNo(int maxNo) = 0;
    // GetBedNo(...): the bed number; call.startTime becomes @StartTime. nullopt when the call failed.
    virtual std::optional<int> GetBedNo(BedNoCall& call) = 0;
    // The declared sizes of text columns of one table, in the order asked;
    // nullopt for one the database does not hold to a size (SQLite keeps
    // any length) or does not describe.
    virtual std::vector<std::optional<TextCapacity>> TextColumnCapacities(const std::string& /*table*/,
                                                                          const std::vector<std::string>& columns) {
        return std::vector<std::optional<TextCapacity>>(columns.size());
    }

protected:
    bool lastDuplicateKey_ = false;
    bool lastContention_ = false;
};

} // namespace wardlen
