/*
 * Covers the two layers below a FIAS link. The framer cuts a byte stream into record texts between
 * STX and ETX and reports bytes that fit no frame; the record parser then splits such a text into
 * a type and its fields. The framer keeps state between calls to Feed, while ParseRecord works on
 * one text at a time and explains a refusal through its second argument.
 */
#include "fias/FiasFramer.h"
#include "fias/FiasRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kestavel::fias;

namespace {

// What the framer made of a byte stream fed in the given pieces: records as
// "<text>", faults as "!outside 3", "!broken 5", "!long 2049".
std::vector<std::string> Frame(const std::vector<std::string>& pieces) {
    std::vector<std::string> seen;
    Framer framer(Framer::Handlers{[&](const std::string& r) { seen.push_back("<" + r + ">"); },
                                   [&](Framer::Fault f, std::size_t n) {
                                       const char* what = f == Framer::Fault::BytesOutsideFrame ? "outside"
                                                          : f == Framer::Fault::FrameBroken    ? "broken"
                                                                                               : "long";
                                       seen.push_back(std::string("!") + what + " " + std::to_string(n));
                                   }});
    // One framer takes all pieces, so a record split between them, "KR|RN2" and then "06|", must
    // come out whole.
    for (const auto& piece : pieces) framer.Feed(piece);
    return seen;
}

} // namespace

TEST(FiasFramer, CutsRecordsAndReportsWhatIsNotOne) {
    // Ten bytes over the limit. Such a frame is reported a single time, whether an ETX or the next
    // STX ends it, and the record after it must still arrive. A body of exactly kMaxRecordBytes is
    // accepted.
    const std::string longBody(kMaxRecordBytes + 10, 'A');
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::string> expected;
    } cases[] = {
        {{"\x02LS|DA261215|\x03"}, {"<LS|DA261215|>"}},
        {{"\x02KR|RN2", "06|\x03\x02LA|\x03"}, {"<KR|RN206|>", "<LA|>"}},                  // split and joined
        {{"\x02LS|\x03\r\n\x02LA|\x03"}, {"<LS|>", "<LA|>"}},                            // line ends between: fine
        {{"junk\x02LS|\x03"}, {"!outside 4", "<LS|>"}},                                   // bytes before a frame
        {{"\x02LS|\x03tail"}, {"<LS|>", "!outside 4"}},                                   // and after one
        {{"\x02KR|RN2\x02LS|\x03"}, {"!broken 7", "<LS|>"}},                              // a frame broken off
        {{"\x02" + longBody + "\x03\x02LA|\x03"}, {"!long 2049", "<LA|>"}},               // too long, then resync
        {{"\x02" + longBody, "more", "\x02LA|\x03"}, {"!long 2049", "<LA|>"}},            // said once, ETX never came
        {{"\x02" + std::string(kMaxRecordBytes, 'B') + "\x03"}, {"<" + std::string(kMaxRecordBytes, 'B') + ">"}},
    };
    for (const auto& c : cases) {
        // The first expected item serves as a label, since the pieces hold control bytes.
        SCOPED_TRACE(c.expected.front());
        EXPECT_EQ(Frame(c.pieces), c.expected);
    }
}

TEST(FiasRecord, ParsesTheExampleRecordsAndRefusesWhatIsNoRecord) {
    std::string why;
    const auto kr = ParseRecord("KR|K#1|KC1|KTN|RN206|WS1|DA201214|DT12:00|G#16400|GN|GA201215|GD201216|TI131253|KO|", why);
    ASSERT_TRUE(kr);
    EXPECT_EQ(kr->type, "KR");
    // The empty GN and KO are counted too. Value treats them as absent, but they stay in the list,
    // which lets FormatRecord give back the same text.
    EXPECT_EQ(kr->fields.size(), 13u);
    EXPECT_EQ(kr->Value("DT"), "12:00");
    EXPECT_EQ(kr->Value("GN"), std::nullopt) << "an empty field is an absent one";
    EXPECT_EQ(kr->Value("XX"), std::nullopt);
    EXPECT_EQ(FormatRecord(*kr), "KR|K#1|KC1|KTN|RN206|WS1|DA201214|DT12:00|G#16400|GN|GA201215|GD201216|TI131253|KO|");
    // A type alone is a full record without fields, with or without its bar.
    ASSERT_TRUE(ParseRecord("LE", why));
    ASSERT_TRUE(ParseRecord("LE|", why));
    // A last field without its "|", as some PMSs write it.
    const auto unended = ParseRecord("KD|KC1|RN206", why);
    ASSERT_TRUE(unended) << why;
    EXPECT_EQ(unended->Value("RN"), "206");

    // What is refused: a type that is not two capitals followed by a bar or the end, and a field
    // too short for its two-character name, even as the last one.
    for (const char* bad : {"", "K", "kr|RN1|", "KR-RN1|", "KR|R|", "KR||", "KR|RN206|R"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseRecord(bad, why));
        EXPECT_FALSE(why.empty());
    }
}
