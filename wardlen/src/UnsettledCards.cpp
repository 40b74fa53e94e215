/*
 * Keeps a text file of cards with an unproven issue or erase, and clears an issue once its card is
 * seen again. ListUnsettled appends a line whose wording is also the data format:
 * SettleLaidBackCard finds it through IssueTag and FindListedIssue, which reads the bed back out
 * of the suffix. Settling goes database first, file second, log last, so a line stays listed while
 * the card's identifier is not stored.
 */
#include "UnsettledCards.h"

#include "CardOperations.h"
#include "LibraryLog.h"
#include "Recovery.h"
#include "Session.h"
#include "Statements.h"
#include "WardlenSettings.h"
#include "common/DateTime.h"
#include "common/DurableFile.h"

#include <optional>
#include <sstream>

namespace wardlen {

namespace {

// The space before "card" and the text after the number make the match exact: the tag for card 12
// is found neither in a line for card 112 nor in one for card 120.
std::string IssueTag(int cardNo) { return " card " + std::to_string(cardNo) + " (issue): "; }

struct ListedIssue {
    bool newStay = false;
    int bedNo = 0;
};

// When several lines list the card's issue, the last one wins, as lines are appended in order of
// time.
std::optional<ListedIssue> FindListedIssue(const std::string& text, int cardNo) {
    std::optional<ListedIssue> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(IssueTag(cardNo)) == std::string::npos) continue;
        ListedIssue listed;
        const auto bed = line.rfind("[new stay, bed ");
        if (bed != std::string::npos) {
            listed.newStay = true;
            // 15 is the length of "[new stay, bed "; atoi stops at the closing bracket, so "[new
            // stay, bed 7]" gives 7.
            listed.bedNo = std::atoi(line.c_str() + bed + 15);
        }
        found = listed;
    }
    return found;
}

} // namespace

bool ListUnsettled(int cardNo, bool issue, const std::string& text, bool newStay, int bedNo) {
    std::string entry = " card " + std::to_string(cardNo) + (issue ? " (issue): " : " (erase): ") + text;
    // Without a positive bed number the suffix is left out, and the line later reads as no new
    // stay, so settling it retires no cards.
    if (issue && newStay && bedNo > 0) entry += " [new stay, bed " + std::to_string(bedNo) + "]";
    // A start cut short after listing it lists it again: once is enough.
    const std::string path = SettingsFolder() + kUnsettledFile;
    // The entry is compared without its time stamp, so the same text listed earlier counts as a
    // repeat; the line end keeps a longer line from matching.
    if (const auto listed = common::ReadWholeFile(path); listed && listed->find(entry + "\r\n") != std::string::npos)
        return true;
    return common::AppendLineDurably(path, common::FormatIsoSeconds(common::NowLocal()) + entry + "\r\n");
}

bool SettleLaidBackCard(SessionState& s, int cardNo, std::int32_t chipId, Rows& info) {
    // An identifier of 0 in the row means none is stored, so a chip reading 0 could not be
    // recorded as proof. The count is tested first because the other tests read row 0.
    if (chipId == 0 || info.Count() != 1 || info.Int(0, "CARDID") != 0 || info.Int(0, "STATUS") != 1) return false;
    const std::string path = SettingsFolder() + kUnsettledFile;
    const auto text = common::ReadWholeFile(path);
    if (!text) return false;
    const auto listed = FindListedIssue(*text, cardNo);
    if (!listed) return false;
    TMYDATA& db = *s.database;
    // Once this succeeds the result is true, whatever the later steps give; their outcome goes to
    // the log.
    if (!db.Execute(statements::UpdateCardId(chipId, cardNo))) return false;
    int retired = 0;
    const bool superseded = !listed->newStay || SupersedeOlderCards(db, cardNo, listed->bedNo, true, &retired);
    // Off the list: every line but this card's issue.
    std::string rest;
    // getline drops the "\n" but leaves the "\r", so adding "\n" restores the line ends
    // ListUnsettled searches for. Erase lines of the same card stay.
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(IssueTag(cardNo)) == std::string::npos) rest += line + "\n";
    std::string error;
    const bool unlisted = common::ReplaceFileDurably(path, rest, &error);
    LibraryLog("Card " + std::to_string(cardNo) + ", whose issue was unknown, lies on the encoder and reads as card " +
               std::to_string(cardNo) + ": it was written, and is valid; its identifier " + std::to_string(chipId) +
               " is stored" +
               (listed->newStay ? superseded ? "; " + RetiredText(retired)
                                             : "; the room's older cards could not be retired now (lock database)"
                                : std::string()) +
               (unlisted ? "; it is off " + std::string(kUnsettledFile)
                         : "; " + std::string(kUnsettledFile) + " still lists it (" + error + ")"));
    // Emptied first, so the row read before the update, with CARDID 0, does not linger.
    info = Rows{};
    db.ReadRows(statements::SelectCardInfo(cardNo), info);
    return true;
}

} // namespace wardlen
