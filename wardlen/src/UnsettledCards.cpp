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
#include <string_view>

namespace wardlen {

namespace {

// The space before "card" and the text after the number make the match exact: the tag for card 12
// is found neither in a line for card 112 nor in one for card 120.
std::string IssueTag(int cardNo) { return " card " + std::to_string(cardNo) + " (issue): "; }

struct ListedIssue {
    bool newStay = false;
    int bedNo = 0;
    std::optional<std::vector<int>> supersedes; // nullopt: a line of an earlier version
};

constexpr std::string_view kSupersedes = ", supersedes ";

std::optional<ListedIssue> FindListedIssue(const std::string& text, int cardNo) {
    std::optional<ListedIssue> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(IssueTag(cardNo)) == std::string::npos) continue;
        ListedIssue listed;
        const auto bed = line.rfind("[new stay, bed ");
        if (bed != std::string::npos) {
            listed.newStay = true;
            listed.bedNo = std::atoi(line.c_str() + bed + 15);
            if (const auto at = line.find(kSupersedes, bed); at != std::string::npos) {
                listed.supersedes.emplace();
                const std::string list = line.substr(at + kSupersedes.size(), line.find(']', at) - at - kSupersedes.size());
                std::istringstream numbers(list);
                for (std::string n; std::getline(numbers, n, ',');)
                    if (!n.empty() && n != "none") listed.supersedes->push_back(std::atoi(n.c_str()));
            }
        }
        found = listed;
    }
    return found;
}

} // namespace

bool ListUnsettled(int cardNo, bool issue, const std::string& text, bool newStay, int bedNo,
                   const std::optional<std::vector<int>>& supersedes) {
    std::string entry = " card " + std::to_string(cardNo) + (issue ? " (issue): " : " (erase): ") + text;
    if (issue && newStay && bedNo > 0) {
        entry += " [new stay, bed " + std::to_string(bedNo);
        if (supersedes) {
            std::string list;
            for (const int n : *supersedes) list += (list.empty() ? "" : ",") + std::to_string(n);
            entry += std::string(kSupersedes) + (list.empty() ? "none" : list);
        }
        entry += "]";
    }
    // A start cut short after listing it lists it again: once is enough.
    const std::string path = SettingsFolder() + kUnsettledFile;
    if (const auto listed = common::ReadWholeFile(path); listed && listed->find(entry + "\r\n") != std::string::npos)
        return true;
    return common::AppendLineDurably(path, common::FormatIsoSeconds(common::NowLocal()) + entry + "\r\n");
}

bool SettleLaidBackCard(SessionState& s, int cardNo, std::int32_t chipId, Rows& info) {
    if (chipId == 0 || info.Count() != 1 || info.Int(0, "CARDID") != 0 || info.Int(0, "STATUS") != 1) return false;
    const std::string path = SettingsFolder() + kUnsettledFile;
    const auto text = common::ReadWholeFile(path);
    if (!text) return false;
    const auto listed = FindListedIssue(*text, cardNo);
    if (!listed) return false;
    TMYDATA& db = *s.database;
    if (!db.Execute(statements::UpdateCardId(chipId, cardNo))) return false;
    int retired = 0;
    // Only the cards the issue found valid before it wrote this one; a line
    // of an earlier version names none, and then none is retired.
    const bool superseded = !listed->newStay || !listed->supersedes ||
                            SupersedeOlderCards(db, cardNo, listed->bedNo, &*listed->supersedes, &retired);
    // Off the list: every line but this card's issue.
    std::string rest;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(IssueTag(cardNo)) == std::string::npos) rest += line + "\n";
    std::string error;
    const bool unlisted = common::ReplaceFileDurably(path, rest, &error);
    LibraryLog("Card " + std::to_string(cardNo) + ", whose issue was unknown, lies on the encoder and reads as card " +
               std::to_string(cardNo) + ": it was written, and is valid; its identifier " + std::to_string(chipId) +
               " is stored" +
               (!listed->newStay ? std::string()
                : !listed->supersedes
                    ? "; its line, of an earlier version, does not say which of the room's cards it supersedes: none "
                      "was retired, check the room's valid cards in the lock software"
                : superseded ? "; " + RetiredText(retired)
                             : "; the room's older cards could not be retired now (lock database)") +
               (unlisted ? "; it is off " + std::string(kUnsettledFile)
                         : "; " + std::string(kUnsettledFile) + " still lists it (" + error + ")"));
    info = Rows{};
    db.ReadRows(statements::SelectCardInfo(cardNo), info);
    return true;
}

} // namespace wardlen
