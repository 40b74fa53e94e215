// What the library is about to do to a card, written down durably before it
// does it: an issue or an erase touches the lock database and the card on the
// encoder, which no transaction can join. An entry that is still there at the
// next session start names work a stop cut short; Recovery.cpp finishes or
// undoes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wardlen {

struct Intent {
    enum class Kind { Issue, Erase };
    Kind kind = Kind::Issue;
    int cardNo = 0;
    // The encoder port of the operation: recovery reads the card there.
    std::int32_t port = 0;
    // Issue: "recorded" (the CardInfo row is being written; the card is not),
    // "writing" (IssueKey called), "written" (IssueKey done, CARDID not yet
    // stored), "cleanup" (the row of a failed issue could not be deleted).
    // Erase: "marked" (the row says erased, the card is being erased).
    std::string step;
    // Erase: the identifier of the card being erased (nullopt when unknown).
    std::optional<std::int32_t> cardIdBefore;
    // Issue, "written": the identifier IssueKey gave the new card.
    std::int32_t cardId = 0;
    // Erase: the record as it was before, to put back.
    std::string statusBefore;
    std::optional<std::string> eraserBefore, eraseTimeBefore;
};

class IntentJournal {
public:
    // The journal beside Wardlen.ini.
    static IntentJournal Beside(const std::string& settingsFolder);
    explicit IntentJournal(std::string path) : path_(std::move(path)) {}

    // Writes or replaces the card's entry of that kind, on disk before it
    // returns (false, and a line in Wardlen.log, when it cannot).
    bool Record(const Intent& intent);
    // The work is done: the entry goes.
    bool Done(Intent::Kind kind, int cardNo);
    // Entries a stop left behind, oldest first.
    std::vector<Intent> Unfinished() const;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

} // namespace wardlen
