// Faults a test asks tds-sim to inject, so that a client's retry and
// clean-up paths run against what SQL Server does at a hotel: a statement
// chosen as a deadlock's victim (1205), kept out by a lock past its wait
// (1222), a server that stalls, a connection that drops. The plan is a text
// file, read again whenever it changes, one fault a line:
//
//     COUNT error NUMBER :: TEXT
//     COUNT stall MILLISECONDS :: TEXT
//     COUNT drop :: TEXT
//     COUNT drop-after :: TEXT
//
// "drop" ends the connection before the statement runs; "drop-after" runs
// it (a COMMIT commits) and ends the connection in place of its answer, as
// a cut that loses the server's answer does.
// The next COUNT statements (or procedure calls) whose text holds TEXT
// (letters compared without regard to case) get the fault; "#" starts a comment.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tdssim {

struct Fault {
    enum class Kind { Error, Stall, Drop, DropAfter } kind = Kind::Error;
    int argument = 0; // the error's number, or the stall's milliseconds
};

class FaultPlan {
public:
    // No file: no faults.
    explicit FaultPlan(std::string file = {}) : file_(std::move(file)) {}

    // The fault for `statement`, used up by this call; nullopt for none.
    std::optional<Fault> Take(const std::string& statement);

private:
    struct Entry {
        std::string line; // as written, to keep its count across re-reads
        int left = 0;
        Fault fault;
        std::string text; // upper case
    };
    void ReloadIfChanged();

    std::string file_;
    std::mutex mutex_;
    std::string lastContent_;
    std::vector<Entry> entries_;
};

} // namespace tdssim
