/*
 * Checks the reader that turns a request's text into a tree of values, children and attributes.
 * Load either returns a whole document or throws XmlError; the tests then walk from Root by child
 * position or attribute name. Stray ampersands and unquoted attributes are tolerated, while broken
 * structure is refused.
 */
#include "door/XmlReader.h"

#include <gtest/gtest.h>

using namespace kestavel;

namespace {
const common::CodePage kUtf8("UTF-8");
XmlDocument Load(const std::string& text) { return XmlDocument::Load(text, kUtf8); }
} // namespace

TEST(XmlReader, PositionalChildrenWhateverTheirNames) {
    // Tag and attribute names match without regard to case: ANYTHING closes Anything, and TYPE is
    // found as type. The declaration says GB2312, yet the two numeric references come out in
    // UTF-8, so the code page given to Load decides. Blanks inside values are kept for the caller
    // to trim.
    const auto doc = Load("<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<!-- from the PMS -->\n"
                          "<Anything TYPE=\" IssueCard \">\n  <x/>\n  <y> 0101 </y>\n  <z></z>\n"
                          "  <w>a &amp; b &lt;&gt;&apos;&quot; &#20013;&#x6587;</w>\n"
                          "  <v><![CDATA[<raw>]]></v>\n</ANYTHING>");
    const auto& root = doc.Root();
    EXPECT_EQ(root.Attribute("type"), " IssueCard ");
    EXPECT_EQ(root.Attribute("missing"), "");
    ASSERT_EQ(root.children.size(), 5u);
    EXPECT_EQ(root.Child(1)->value, " 0101 ");
    EXPECT_EQ(root.Child(2)->value, "");
    EXPECT_EQ(root.Child(3)->value, "a & b <>'\" 中文");
    EXPECT_EQ(root.Child(4)->value, "<raw>");
    // A position past the last child gives a null pointer, so a caller must test it before reading
    // the value.
    EXPECT_EQ(root.Child(5), nullptr);
}

TEST(XmlReader, NumericReferencesBecomeTheCodePage) {
    const auto doc = XmlDocument::Load("<r><a>&#x5F20;&#128512;</a></r>", common::CodePage("GBK"));
    // U+5F20 is D5 C5 in GBK; 128512 is U+1F600, which GBK lacks, so a question mark takes its
    // place.
    EXPECT_EQ(doc.Root().Child(0)->value, "\xD5\xC5?");
}

TEST(XmlReader, RefusesWhatIsNotWellFormed) {
    const char* bad[] = {"",
                         "   ",
                         "just text",
                         "<!-- only a comment -->",
                         "<r>",
                         "<r><a></r>",
                         "<r><a></b></r>",
                         "<r a=\"1></r>",
                         "<r><![CDATA[x</r>",
                         "<r/><s>",
                         "<r/><s/>", // two roots
                         "<r type=\"ReadCard\"></r>\n<!-- x --><r type=\"EraseCard\"/>",
                         "<r a=\"<\"/>"};
    for (const char* text : bad) EXPECT_THROW(Load(text), XmlError) << text;
}

// A guest name "A & B" is what a PMS sends when it does not escape: the "&"
// that starts no known reference stands for itself.
TEST(XmlReader, AnAmpersandThatStartsNoReferenceIsLiteral) {
    struct Case { const char* text; const char* value; };
    // A numeric reference must name a character. D800 is half of a surrogate pair, 0 is not
    // allowed in XML and 110000 lies past the last code point, 10FFFF, so all three stay as
    // written.
    const Case cases[] = {
        {"<r><a>A & B</a></r>", "A & B"},
        {"<r><a>A&nbsp;B</a></r>", "A&nbsp;B"},
        {"<r><a>&unknown; &amp;</a></r>", "&unknown; &"},
        {"<r><a>&#xD800;&#0;&#x110000;&#12a;&#;</a></r>", "&#xD800;&#0;&#x110000;&#12a;&#;"},
        {"<r><a>Tom&</a></r>", "Tom&"},
        {"<r><a>&amp</a></r>", "&amp"},
        {"<r><a>&lt;&#65;</a></r>", "<A"},
    };
    for (const auto& c : cases) EXPECT_EQ(Load(c.text).Root().Child(0)->value, c.value) << c.text;
    EXPECT_EQ(Load("<r t=\"a & b\"/>").Root().Attribute("t"), "a & b");
}

TEST(XmlReader, AnAttributeWithoutQuotesRunsToTheNextBlankOrTheTagsEnd) {
    EXPECT_EQ(Load("<r type=IssueCard><a/></r>").Root().Attribute("type"), "IssueCard");
    // The slash before the closing bracket ends the tag and is not part of the value.
    EXPECT_EQ(Load("<r type=ReadCard/>").Root().Attribute("type"), "ReadCard");
    const auto doc = Load("<r x=1 type=EraseCard y=a&amp;b></r>");
    EXPECT_EQ(doc.Root().Attribute("x"), "1");
    EXPECT_EQ(doc.Root().Attribute("type"), "EraseCard");
    EXPECT_EQ(doc.Root().Attribute("y"), "a&b");
}

TEST(XmlReader, DoctypeIsSkippedUnreadAndItsEntitiesAreUnknown) {
    // The declaration contains a ">" of its own inside the brackets, so skipping must run to the
    // end of the whole DOCTYPE.
    EXPECT_EQ(Load("<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>").Root().value, "&x;");
    const auto doc = Load("<!DOCTYPE r [<!ENTITY x \"boom\">]><r type=\"ReadCard\"/>");
    EXPECT_EQ(doc.Root().Attribute("type"), "ReadCard");
}

TEST(XmlReader, DeepNestingIsRefusedNotACrash) {
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    // The refusal has to be an XmlError, which a caller can catch; an exhausted stack could not be
    // caught.
    EXPECT_THROW(Load(deep), XmlError);
}
