#include "shell/OptionUnit.h"
#include "shell/PasswordHash.h"
#include "shell/SysOptionUnit.h"

#include "TestSupport.h"
#include "common/IniDocument.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestavel;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(Settings, DefaultsWithoutOptionIni) {
    TempDir dir;
    TOption option(dir.File("Option.ini"));
    option.Load();
    TSysOption sys(dir.File("Option.ini"));
    sys.Load();
    EXPECT_EQ(option.PortNo(), 1);
    EXPECT_EQ(option.SoftwareType(), 1);
    EXPECT_EQ(option.VersionNo(), 8);
    EXPECT_EQ(option.Server, "(local)");
    EXPECT_EQ(option.CommonGate, "0000");
    EXPECT_EQ(sys.DoorlockPortNo, 8886);
    EXPECT_EQ(sys.PolicePortNo, 8885);
    EXPECT_EQ(sys.MemberPortNo, 8883);
    EXPECT_EQ(sys.ScanPortNo, 8881);
    EXPECT_EQ(sys.DelayMinutes, 0);
    EXPECT_EQ(sys.DelayMinutes2, 0);
    EXPECT_FALSE(sys.UseNativeDoorlockDb);
    EXPECT_FALSE(sys.SaveDoorlockRecord);
    EXPECT_EQ(sys.AllowedClients, "127.0.0.1");
    // Loading falls back on the defaults without creating the file.
    EXPECT_FALSE(testsupport::FileExists(dir.File("Option.ini")));
}

TEST(Settings, Mappings) {
    // The path does not matter, since neither Load nor Save is called; the mappings work on the
    // public name fields alone.
    TOption option("unused");
    // Names are matched exactly and with their case: "com1" is as unknown as "COM9" and gives -1,
    // which keeps it apart from 0 for USB.
    const std::pair<const char*, int> ports[] = {{"USB", 0}, {"COM1", 1}, {"COM8", 8}, {"com1", -1}, {"COM9", -1}, {"", -1}};
    for (auto [name, no] : ports) {
        option.PortName = name;
        EXPECT_EQ(option.PortNo(), no) << name;
    }
    // Here 0 is the answer for an unknown name, and case counts again.
    const std::pair<const char*, int> types[] = {{"KPA", 1}, {"RLE-MB", 6}, {"DYI", 7}, {"DYI-C", 10}, {"kpa", 0}, {"XYZ", 0}};
    for (auto [name, type] : types) {
        option.SoftwareName = name;
        EXPECT_EQ(option.SoftwareType(), type) << name;
    }
    // Only the exact text "V9" gives 9; the other values tried, the empty one included, fall back
    // to 8.
    const std::pair<const char*, int> versions[] = {{"V9", 9}, {"v9", 8}, {"V91", 8}, {"V8", 8}, {"", 8}};
    for (auto [name, version] : versions) {
        option.VersionName = name;
        EXPECT_EQ(option.VersionNo(), version) << name;
    }
}

TEST(Settings, ReadsHandWrittenFile) {
    TempDir dir;
    // What a person may type: a key in another case, spaces around the value, quotes around a
    // list, and numbers in hexadecimal with 0x or $. 0x22B6 is 8192 + 512 + 176 + 6 = 8886. As a
    // switch, 2 counts as on but "yes" does not, since only a number is understood there.
    WriteFile(dir.File("Option.ini"),
              "[DoorlockOption]\r\nportname=USB\r\nSoftwareName = RLE \r\nCommonGate=\"0000,0001\"\r\n"
              "UseNativeDoorlockDb=2\r\nSaveDoorlockRecord=yes\r\nDelayMinutes=-15\r\n"
              "[SysOption]\r\nDoorlockPortNo=0x22B6\r\nPolicePortNo=$2000\r\nAllowedClients=10.0.0.0/8\r\n");
    TOption option(dir.File("Option.ini"));
    option.Load();
    // TSysOption takes keys from both sections: the switches and the delay stand under
    // [DoorlockOption], the ports and the allowed clients under [SysOption].
    TSysOption sys(dir.File("Option.ini"));
    sys.Load();
    EXPECT_EQ(option.PortNo(), 0);
    EXPECT_EQ(option.SoftwareType(), 2);
    EXPECT_EQ(option.CommonGate, "0000,0001");
    EXPECT_TRUE(sys.UseNativeDoorlockDb);
    EXPECT_FALSE(sys.SaveDoorlockRecord);
    EXPECT_EQ(sys.DelayMinutes, -15);
    EXPECT_EQ(sys.DoorlockPortNo, 8886);
    EXPECT_EQ(sys.PolicePortNo, 0x2000);
    EXPECT_EQ(sys.AllowedClients, "10.0.0.0/8");
}

TEST(Settings, SaveAndLoadRoundTripKeepingUnknownKeys) {
    TempDir dir;
    const auto path = dir.File("Option.ini");
    WriteFile(path, "[Custom]\r\nKeep=me\r\n[SysOption]\r\nAllowedClients=192.168.1.0/24\r\nPassword=plain\r\n");
    TOption option(path);
    option.Load();
    option.PortName = "COM3";
    option.SoftwareName = "VZU";
    option.VersionName = "V9";
    option.Server = "lockserver";
    option.CommonGate = "0000,0002";
    option.Save();
    TSysOption sys(path);
    // Loaded after the first object has saved, so this one starts from the changed file. Its own
    // save must then keep what TOption wrote.
    sys.Load();
    sys.PolicePortNo = 9000;
    sys.DelayMinutes = 30;
    sys.DelayMinutes2 = -5;
    sys.SaveDoorlockRecord = true;
    sys.Save();

    // Fresh objects, so the values below can come only from the file.
    TOption option2(path);
    option2.Load();
    TSysOption sys2(path);
    sys2.Load();
    EXPECT_EQ(option2.PortName, "COM3");
    EXPECT_EQ(option2.SoftwareName, "VZU");
    EXPECT_EQ(option2.VersionNo(), 9);
    EXPECT_EQ(option2.Server, "lockserver");
    EXPECT_EQ(option2.CommonGate, "0000,0002");
    EXPECT_EQ(sys2.PolicePortNo, 9000);
    EXPECT_EQ(sys2.DoorlockPortNo, 8886);
    EXPECT_EQ(sys2.DelayMinutes, 30);
    EXPECT_EQ(sys2.DelayMinutes2, -5);
    EXPECT_TRUE(sys2.SaveDoorlockRecord);
    EXPECT_FALSE(sys2.UseNativeDoorlockDb);
    // Not assigned in this test: it was loaded from the original file and must come through both
    // saves.
    EXPECT_EQ(sys2.AllowedClients, "192.168.1.0/24");
    // Neither class knows this section, so a save has to change the existing document rather than
    // write a new one.
    EXPECT_EQ(common::IniDocument::LoadFile(path).GetString("Custom", "Keep", ""), "me");
}

TEST(Settings, PlainPasswordIsAcceptedAndStoredHashedAtTheNextSave) {
    TempDir dir;
    const auto path = dir.File("Option.ini");
    WriteFile(path, "[SysOption]\r\nPassword=secret\r\n");
    TSysOption sys(path);
    sys.Load();
    EXPECT_TRUE(sys.PasswordMatches("secret"));
    EXPECT_FALSE(sys.PasswordMatches("Secret"));
    // Saving turns the plain password into its stored form; loading alone accepts it as it is.
    sys.Save();
    const std::string stored = common::IniDocument::LoadFile(path).GetString("SysOption", "Password", "");
    EXPECT_TRUE(IsStoredPasswordForm(stored));
    EXPECT_EQ(stored.find("secret"), std::string::npos);
    TSysOption again(path);
    again.Load();
    // The same password must match against the hashed form as it did against the plain one.
    EXPECT_TRUE(again.PasswordMatches("secret"));
    EXPECT_FALSE(again.PasswordMatches("other"));

    again.SetPassword("next");
    // Copied before the second call replaces it. The same password gives a different stored text
    // each time, so two stored forms cannot be compared to see whether the passwords are equal.
    const std::string first = again.Password;
    again.SetPassword("next");
    EXPECT_NE(first, again.Password) << "a new salt every time";
    EXPECT_TRUE(again.PasswordMatches("next"));
}

// Whoever can edit Option.ini but does not know the password cannot put a
// plain one of their own in its place: a plain password is put into its
// stored form (the Password key alone), and once a stored one is in force a
// plain one read later is passed over.
TEST(Settings, APlainPasswordIsStoredAndNeverTakenOverAStoredOne) {
    TempDir dir;
    const auto path = dir.File("Option.ini");
    WriteFile(path, "[SysOption]\r\nPassword=desk-secret\r\n; a comment\r\n");
    TSysOption sys(path);
    sys.Load();
    ASSERT_TRUE(sys.PasswordIsPlain());
    ASSERT_TRUE(sys.StorePlainPassword());
    EXPECT_FALSE(sys.PasswordIsPlain());
    const std::string file = testsupport::ReadFile(path);
    EXPECT_EQ(file.find("desk-secret"), std::string::npos) << file;
    EXPECT_NE(file.find("; a comment"), std::string::npos) << "only the Password key is written";
    EXPECT_EQ(file.find("DoorlockPortNo"), std::string::npos) << "only the Password key is written";

    WriteFile(path, "[SysOption]\r\nPassword=mine\r\n");
    EXPECT_FALSE(sys.ReloadPassword()) << "a plain password over the stored one";
    EXPECT_FALSE(sys.PasswordMatches("mine"));
    EXPECT_TRUE(sys.PasswordMatches("desk-secret"));
    WriteFile(path, "[SysOption]\r\n");
    EXPECT_TRUE(sys.ReloadPassword()) << "a removed password is taken (the first administration sets one)";
    EXPECT_FALSE(sys.HasPassword());
}

TEST(Settings, WithoutPasswordKeyNoPasswordMatches) {
    TempDir dir;
    TSysOption sys(dir.File("Option.ini"));
    sys.Load();
    EXPECT_FALSE(sys.HasPassword());
    // With no password set even the empty one is refused, so a missing key does not open access.
    EXPECT_FALSE(sys.PasswordMatches(""));
    EXPECT_FALSE(sys.PasswordMatches("admin"));
    sys.Save();
    // Saving must not add an empty key, which would look like a password that had been set.
    EXPECT_FALSE(common::IniDocument::LoadFile(dir.File("Option.ini")).Get("SysOption", "Password"));
}

TEST(Settings, FailedSaveRaisesAndLeavesTheFileWhole) {
    TempDir dir;
    const auto path = dir.File("Option.ini");
    WriteFile(path, "[DoorlockOption]\r\nPortName=COM2\r\n");
    // The temporary file cannot be made (even by root): a folder holds its name.
    ::mkdir((path + ".tmp" + std::to_string(::getpid())).c_str(), 0755);
    TOption option(path);
    option.Load();
    option.PortName = "COM5";
    // A plain try block, because the message is compared as well as the type: callers get the path
    // of the file itself, not that of the temporary one.
    try {
        option.Save();
        ADD_FAILURE() << "Save did not raise";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
    // Still byte for byte the old content, without the COM5 that could not be saved.
    EXPECT_EQ(testsupport::ReadFile(path), "[DoorlockOption]\r\nPortName=COM2\r\n");
}

TEST(Settings, SaveIntoMissingFolderRaises) {
    TOption option("/nonexistent-folder-for-kestavel/Option.ini");
    EXPECT_THROW(option.Save(), std::runtime_error);
}

// An Option.ini that Notepad saved as "Unicode" is read, and a save keeps it so.
TEST(Settings, AnOptionIniInUtf16IsReadAndKeptUtf16) {
    TempDir dir;
    const auto path = dir.File("Option.ini");
    const std::u16string text = u"[DoorlockOption]\r\nSoftwareName=VZU\r\nUseNativeDoorlockDb=1\r\n"
                                u"[SysOption]\r\nDoorlockPortNo=9100\r\nPassword=admin\r\n";
    // FF FE is the byte order mark of little-endian UTF-16, so each unit follows with its low byte
    // first: 'S' (0x0053) becomes 53 00.
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    WriteFile(path, bytes);
    TOption option(path);
    option.Load();
    TSysOption sys(path);
    sys.Load();
    EXPECT_EQ(option.SoftwareName, "VZU");
    EXPECT_TRUE(sys.UseNativeDoorlockDb);
    EXPECT_EQ(sys.DoorlockPortNo, 9100);
    EXPECT_TRUE(sys.PasswordMatches("admin"));
    option.Server = "lockserver";
    option.Save();
    const std::string saved = testsupport::ReadFile(path);
    // The mark is still there after the save, and the reload below shows that the text behind it
    // is readable too.
    EXPECT_EQ(saved.substr(0, 2), "\xFF\xFE");
    TOption again(path);
    again.Load();
    EXPECT_EQ(again.Server, "lockserver");
    EXPECT_EQ(again.SoftwareName, "VZU");
}
