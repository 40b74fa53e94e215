// A journal file holds its versions one after another: what a crash can
// leave of it, and what is read back.
#include "JournalFormat.h"

#include <gtest/gtest.h>

using namespace wardlen;

namespace {

std::string Version(std::vector<int> cardNos) {
    JournalContent content;
    content.owner = "a test";
    content.database = "sqlite:/x/Lock_IC";
    for (int cardNo : cardNos) {
        Intent e;
        e.cardNo = cardNo;
        e.port = 1;
        e.step = Step::Writing;
        content.entries.push_back(e);
    }
    return SerializeJournal(content);
}

// The card numbers read back, or "damaged".
std::string Read(const std::string& bytes) {
    const auto content = ParseJournal(bytes, false);
    if (!content) return "damaged";
    std::string cards;
    for (const auto& e : content->entries) cards += (cards.empty() ? "" : ",") + std::to_string(e.cardNo);
    return cards.empty() ? "none" : cards;
}

} // namespace

TEST(JournalFormat, TheLastWholeVersionCountsAndOnlyATornLastOneIsPassedOver) {
    const std::string one = Version({1}), two = Version({1, 2}), none = Version({});
    std::string flipped = two;
    flipped[flipped.find("Entries")] = 'e';
    const struct {
        const char* what;
        std::string bytes;
        const char* read;
    } cases[] = {
        {"one version", one, "1"},
        {"versions appended", one + two + none, "none"},
        {"the last torn in its body", one + two.substr(0, two.size() / 2), "1"},
        {"the last torn in its seal line", one + two.substr(0, two.size() - 3), "1"},
        {"the last whole but not matching its seal", one + flipped, "damaged"},
        {"a damaged version with one after it", flipped + one, "damaged"},
        {"nothing whole at all", two.substr(0, 40), "damaged"},
        {"empty", "", "damaged"},
    };
    for (const auto& c : cases) EXPECT_EQ(Read(c.bytes), c.read) << c.what;
}

// What a new stay's issue supersedes is read back as written: some cards,
// none (an empty list is a list), or nothing said (an entry of an earlier
// version); a list that is not numbers is damage.
TEST(JournalFormat, TheCardsAnIssueSupersedesAreReadBackAsWritten) {
    const std::optional<std::vector<int>> lists[] = {std::vector<int>{11, 99999}, std::vector<int>{}, std::nullopt};
    for (const auto& list : lists) {
        JournalContent content;
        content.owner = "a test";
        content.database = "sqlite:/x/Lock_IC";
        Intent e;
        e.cardNo = 1;
        e.port = 1;
        e.step = Step::Writing;
        e.newStay = true;
        e.bedNo = 1;
        e.supersedes = list;
        content.entries.push_back(e);
        const auto back = ParseJournal(SerializeJournal(content), false);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->entries.at(0).supersedes, list);
    }
    std::string bad = "[Journal]\r\nFormat=2\r\nEntries=Issue 1\r\n[Issue 1]\r\nStep=writing\r\nPort=1\r\nSupersedes=11,x\r\n";
    bad += "[Seal]\r\nSum=";
    EXPECT_FALSE(ParseJournal(bad, true)) << "read as a legacy journal, unsealed: still damage";
}
