/*
 * Checks how IniDocument reads, edits and saves INI text, first on strings in memory and then on
 * real files in a temporary folder. The memory cases go from Parse through the getters, or through
 * Set and RemoveSection to Serialize, whose exact text is compared, so line order, line ends and
 * untouched lines count as much as values. The file cases go through SaveAtomic and then look at
 * the disk: content, mode, owner, link and leftovers. Tests share no document or folder, so they
 * may run in any order.
 */
#include "common/IniDocument.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using common::IniDocument;

// Section and key names match in any letter case, blanks around keys and values are dropped, and
// CR LF and LF lines may be mixed in one text.
TEST(IniDocument, ReadsWithPrivateProfileSemantics) {
    const auto ini = IniDocument::Parse(
        "; a comment\r\n"
        "[doorlockoption]\r\n"
        "  PortName =  COM3  \r\n"
        "Server=\"my server\"\r\n"
        "Quoted=' x '\r\n"
        "Empty=\r\n"
        "\r\n"
        "[SysOption]\n"
        "DOORLOCKPORTNO=0x22B6\n"
        "Hex=$10\n"
        "Neg=-12\n"
        "Word=yes\n"
        "Short=0x\n");
    EXPECT_EQ(ini.GetString("DoorlockOption", "portname", "COM1"), "COM3");
    EXPECT_EQ(ini.GetString("DoorlockOption", "Server", ""), "my server");
    // Blanks are trimmed before the one pair of quotes is taken off, so quoting is how a value
    // keeps blanks at its ends.
    EXPECT_EQ(ini.GetString("DoorlockOption", "Quoted", ""), " x ");
    // A key that is there but empty is an answer of its own; the default stands in for a missing
    // key or section.
    EXPECT_EQ(ini.GetString("DoorlockOption", "Empty", "default"), "");
    EXPECT_EQ(ini.GetString("DoorlockOption", "Missing", "default"), "default");
    EXPECT_EQ(ini.GetString("Nowhere", "PortName", "d"), "d");
    // 0x22B6 is 8192 + 512 + 176 + 6 = 8886.
    EXPECT_EQ(ini.GetInteger("SysOption", "DoorlockPortNo", 1), 8886);
    EXPECT_EQ(ini.GetInteger("SysOption", "Hex", 1), 16);
    EXPECT_EQ(ini.GetInteger("SysOption", "Neg", 1), -12);
    // Text that is no number gives the caller's default, not 0; a hex prefix without digits counts
    // as such text.
    EXPECT_EQ(ini.GetInteger("SysOption", "Word", 7), 7);
    EXPECT_EQ(ini.GetInteger("SysOption", "Short", 7), 7);
    EXPECT_FALSE(ini.GetBool("SysOption", "Word", false));
    // Any non-zero number is true, a negative one included.
    EXPECT_TRUE(ini.GetBool("SysOption", "Neg", false));
}

TEST(IniDocument, IntegerForms) {
    struct Case { const char* text; std::optional<int> value; };
    // Decimal must fit a signed int, but hex may fill all 32 bits and is then taken as signed, so
    // $FFFFFFFF is -1 while 2147483648 is refused. Nine hex digits are too many. The lowest int is
    // written as a subtraction because 2147483648 by itself is not an int literal.
    const Case cases[] = {{"0", 0},         {"+5", 5},          {"2147483647", 2147483647}, {"2147483648", std::nullopt},
                          {"-2147483648", -2147483647 - 1},     {"$FFFFFFFF", -1},          {"0X1f", 31},
                          {"12a", std::nullopt},                {"", std::nullopt},         {"$", std::nullopt},
                          {"1 2", std::nullopt},                {"$123456789", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(common::ParseProfileInteger(c.text), c.value) << c.text;
}

TEST(IniDocument, ValuesAreCutTo2047Characters) {
    const auto ini = IniDocument::Parse("[S]\nK=" + std::string(3000, 'x') + "\n");
    EXPECT_EQ(ini.GetString("S", "K", "").size(), 2047u);
}

TEST(IniDocument, SetKeepsOtherLinesAndAddsWhereMissing) {
    auto ini = IniDocument::Parse("; keep me\r\n[A]\r\nk1=1\r\nunknown=stay\r\n\r\n[B]\r\nx=y\r\n");
    // The key is found in any case and its line is rewritten in place, with the spelling of this
    // call: k1=1 becomes K1=2.
    ini.Set("a", "K1", "2");
    ini.Set("A", "k2", "new");
    ini.Set("C", "z", "3");
    // k2 goes after the last filled line of [A], before the blank line that parts it from [B]; the
    // new section [C] goes to the end behind a blank line of its own.
    EXPECT_EQ(ini.Serialize(),
              "; keep me\r\n[A]\r\nK1=2\r\nunknown=stay\r\nk2=new\r\n\r\n[B]\r\nx=y\r\n\r\n[C]\r\nz=3\r\n");
}

TEST(IniDocument, SaveAtomicReplacesTheFileWhole) {
    testsupport::TempDir dir;
    const auto path = dir.File("Option.ini");
    auto ini = IniDocument::Parse("[S]\nk=v\n");
    ASSERT_TRUE(ini.SaveAtomic(path));
    EXPECT_EQ(IniDocument::LoadFile(path).GetString("S", "k", ""), "v");
    // Only the file remains; no temporary beside it.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) (void)e, ++files;
    EXPECT_EQ(files, 1);
}

TEST(IniDocument, AFailedSaveKeepsTheOldFile) {
    testsupport::TempDir dir;
    const auto path = dir.File("Option.ini");
    testsupport::WriteFile(path, "[S]\nk=old\n");
    // The temporary file cannot be made (even by root): a folder holds its name.
    std::filesystem::create_directory(path + ".tmp" + std::to_string(::getpid()));
    // The temporary name must match the one SaveAtomic builds, path + ".tmp" + process id, or the
    // save would succeed here. The old text survives because the file is not touched until its
    // replacement is ready.
    EXPECT_FALSE(IniDocument::Parse("[S]\nk=new\n").SaveAtomic(path));
    EXPECT_EQ(testsupport::ReadFile(path), "[S]\nk=old\n");
}

TEST(IniDocument, SaveKeepsOwnerAndModeAndWritesThroughALink) {
    testsupport::TempDir dir;
    struct stat st {};
    // A new file: only its owner may read it.
    const auto fresh = dir.File("new.ini");
    ASSERT_TRUE(IniDocument::Parse("[S]\nk=v\n").SaveAtomic(fresh));
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // An existing file keeps its mode, and (where we may give it away) its owner.
    const auto kept = dir.File("Option.ini");
    testsupport::WriteFile(kept, "[S]\nk=old\n");
    ::chmod(kept.c_str(), 0640);
    // Giving a file to another user takes root, so the owner is checked just in that case; the ids
    // need not belong to real accounts.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(kept.c_str(), 4321, 4322), 0);
    }
    ASSERT_TRUE(IniDocument::Parse("[S]\nk=new\n").SaveAtomic(kept));
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    // 0640 differs from a new file's 0600, which shows that the mode was carried over. It has no
    // bits for others, which a save would take away.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }

    // A link: the file it names gets the new text, and the link stays a link.
    std::filesystem::create_directory(dir.File("real"));
    const auto target = dir.File("real/Option.ini");
    testsupport::WriteFile(target, "[S]\nk=old\n");
    ::chmod(target.c_str(), 0600);
    const auto link = dir.File("linked.ini");
    std::filesystem::create_symlink(target, link);
    // Renaming a temporary file over the link's own path would put a plain file in its place and
    // leave the target old.
    ASSERT_TRUE(IniDocument::Parse("[S]\nk=new\n").SaveAtomic(link));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(testsupport::ReadFile(target), "[S]\nk=new\n") << "its LF line ends kept";
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

namespace {

// Writes the mark and then each 16-bit unit byte by byte, so the result does not depend on the
// machine's byte order: U+5F20 becomes 20 5F when little, 5F 20 otherwise.
std::string Utf16(const std::u16string& text, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t c : text) {
        const char low = static_cast<char>(c & 0xFF), high = static_cast<char>(c >> 8);
        out += little ? low : high;
        out += little ? high : low;
    }
    return out;
}

} // namespace

// Notepad saves "UTF-8" with a byte-order mark and "Unicode" as UTF-16; the
// Windows settings functions read both, and a save keeps the file's form.
TEST(IniDocument, UnicodeFilesAreReadAndWrittenBackInTheirOwnForm) {
    struct Case { const char* name; std::string bytes; };
    const Case cases[] = {
        {"UTF-8 with a mark", "\xEF\xBB\xBF[LockDatabase]\r\nEngine=sqlite\r\nServer=\xE5\xBC\xA0\r\n"},
        {"UTF-16LE", Utf16(u"[LockDatabase]\r\nEngine=sqlite\r\nServer=\u5F20\r\n", true)},
        {"UTF-16BE", Utf16(u"[LockDatabase]\r\nEngine=sqlite\r\nServer=\u5F20\r\n", false)},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        const std::string path = dir.File("Wardlen.ini");
        testsupport::WriteFile(path, c.bytes);
        auto ini = IniDocument::LoadFile(path);
        EXPECT_EQ(ini.GetString("LockDatabase", "Engine", "none"), "sqlite") << c.name;
        EXPECT_EQ(ini.GetString("LockDatabase", "Server", "none"), "张") << c.name << " (the system code page is UTF-8)";
        ASSERT_TRUE(ini.SaveAtomic(path));
        // Without a Set in between, reading and saving must give back the same bytes, mark
        // included.
        EXPECT_EQ(testsupport::ReadFile(path), c.bytes) << c.name << ": written back as it came";
        ini.Set("LockDatabase", "Port", "1433");
        ASSERT_TRUE(ini.SaveAtomic(path));
        EXPECT_EQ(IniDocument::LoadFile(path).GetString("LockDatabase", "Port", ""), "1433") << c.name;
        // Two bytes are enough to tell the three marks apart: EF BB, FF FE and FE FF.
        EXPECT_EQ(testsupport::ReadFile(path).substr(0, 2), c.bytes.substr(0, 2)) << c.name;
    }
}

// A save keeps the line ends the file came with: LF stays LF (a Linux
// editor's file), CR LF stays CR LF, and a new file gets CR LF.
TEST(IniDocument, ASaveKeepsTheLineEndsOfTheFile) {
    struct Case { const char* in; const char* out; };
    // The added line n=3 must follow the file's line ends too. Empty input has none to follow, and
    // its first section gets no blank line in front.
    const Case cases[] = {{"[S]\nk=1\n", "[S]\nk=2\nn=3\n"}, {"[S]\r\nk=1\r\n", "[S]\r\nk=2\r\nn=3\r\n"},
                          {"", "[S]\r\nk=2\r\nn=3\r\n"}};
    for (const auto& c : cases) {
        auto ini = IniDocument::Parse(c.in);
        ini.Set("S", "k", "2");
        ini.Set("S", "n", "3");
        EXPECT_EQ(ini.Serialize(), c.out) << c.in;
    }
}

TEST(IniDocument, RemoveSectionTakesItsLinesAndLeavesTheOthers) {
    auto ini = IniDocument::Parse("[A]\nx=1\n[B]\ny=2\nz=3\n[C]\nw=4\n");
    // The section goes from its heading up to the next heading, found in any letter case; removing
    // one that does not exist changes nothing.
    ini.RemoveSection("b");
    EXPECT_EQ(ini.Serialize(), "[A]\nx=1\n[C]\nw=4\n");
    ini.RemoveSection("missing");
    EXPECT_EQ(ini.GetString("C", "w", ""), "4");
}
