// Administration without a window: the real kestavel binary's --set-password,
// --show-settings and --set, as an operator runs them on a headless service.
#include "KestavelProcess.h"

#include "common/IniDocument.h"
#include "shell/SysOptionUnit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

namespace {

// What one run left behind: its exit status, or -1 when it did not exit normally (a signal ended
// it), and standard output and standard error mixed in one text.
struct Outcome {
    int status;
    std::string output;
};

// Each test has a fresh folder that serves as the program's home. Runs within a test share nothing
// but the files there, so a later run sees what an earlier one saved.
class AdminCommandLine : public ::testing::Test {
protected:
    // Runs kestavel with `arguments` in the program folder, `input` on standard input.
    Outcome Kestavel(const std::string& arguments, const std::string& input = "") {
        // Input comes from a file, so a run never waits for a terminal: an empty string is end of
        // input at once.
        testsupport::WriteFile(dir.File("stdin"), input);
        // Starting in / shows that the files are found through KESTAVEL_HOME and not the current
        // folder. The arguments go into the shell's command line as they are, so callers must
        // quote values with blanks, semicolons or braces themselves.
        const std::string command = "cd / && env -u DISPLAY -u WAYLAND_DISPLAY KESTAVEL_HOME='" + dir.Path() + "' '" +
                                    testsupport::BinDir() + "/kestavel' " + arguments + " <'" + dir.File("stdin") +
                                    "' 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string output;
        char buf[4096];
        while (std::fgets(buf, sizeof buf, pipe)) output += buf;
        // The pipe has been read to its end by now; closing it earlier could cut off a program
        // that is still writing. pclose waits for the exit and returns a wait status, which has to
        // be unpacked.
        const int status = ::pclose(pipe);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
    }
    // Loads the file anew at each call, so it shows what the last run saved.
    common::IniDocument Option() { return common::IniDocument::LoadFile(dir.File("Option.ini")); }

    testsupport::TempDir dir;
};

} // namespace

TEST_F(AdminCommandLine, SetsThePasswordFromStandardInputInItsStoredForm) {
    testsupport::WriteFile(dir.File("Option.ini"), "[SysOption]\r\nDoorlockPortNo=9100\r\nAllowedClients=10.0.0.7\r\n");
    // Blanks and the line end around the password are dropped, the blank inside stays: the stored
    // password is "s3cret pass".
    const auto set = Kestavel("--set-password", "  s3cret pass \n");
    EXPECT_EQ(set.status, 0) << set.output;
    const std::string stored = Option().GetString("SysOption", "Password", "");
    // Looks for a piece of the password, so that a stored form with part of it readable fails as
    // well.
    EXPECT_EQ(stored.find("s3cret"), std::string::npos) << "never stored in the clear: " << stored;
    kestavel::TSysOption sys(dir.File("Option.ini"));
    sys.Load();
    // Checked through TSysOption, because the stored text itself cannot be compared with the
    // password.
    EXPECT_TRUE(sys.PasswordMatches("s3cret pass")) << "blanks around it are dropped, as in the dialogs";
    EXPECT_EQ(sys.DoorlockPortNo, 9100);
    EXPECT_EQ(sys.AllowedClients, "10.0.0.7") << "the other keys stay";
    // No input at all and a line of blanks are different cases, but both end with status 1.
    EXPECT_EQ(Kestavel("--set-password", "").status, 1) << "no password given";
    const auto empty = Kestavel("--set-password", "  \n");
    EXPECT_EQ(empty.status, 1) << "an empty password (Enter twice) is refused";
    EXPECT_NE(empty.output.find("the password is empty; nothing was changed"), std::string::npos) << empty.output;
    // One character below the least length of 6.
    const auto shortOne = Kestavel("--set-password", "abc12\n");
    EXPECT_EQ(shortOne.status, 1) << "five characters";
    EXPECT_NE(shortOne.output.find("shorter than 6 characters"), std::string::npos) << shortOne.output;
    // A second object, loaded after the refusals: the first one still holds what it read before
    // them and would prove nothing.
    kestavel::TSysOption again(dir.File("Option.ini"));
    again.Load();
    EXPECT_TRUE(again.PasswordMatches("s3cret pass")) << "a refused change leaves the password";
}

TEST_F(AdminCommandLine, LockSettingsFollowTheOptionsDialogsRules) {
    testsupport::WriteFile(dir.File("Option.ini"), "[DoorlockOption]\r\nPortName=COM2\r\n[Custom]\r\nKeep=me\r\n");
    // Key names are taken in any letter case, and port and edition are stored in capitals: com3
    // becomes COM3, rle-b becomes RLE-B. The quotes are for the shell, as the server's name has a
    // blank.
    const auto set = Kestavel("--set portname=com3 --set SoftwareName=rle-b --set VersionName=V9 "
                              "--set 'Server=lock server' --set CommonGate=0000,0001");
    EXPECT_EQ(set.status, 0) << set.output;
    const auto shown = Kestavel("--show-settings");
    EXPECT_EQ(shown.status, 0);
    // The whole output is compared, so a new setting, another order or another default has to be
    // entered here. Behind each value stands where it came from: the file or the built-in default.
    EXPECT_EQ(shown.output, "PortName=COM3    ; Option.ini\nSoftwareName=RLE-B    ; Option.ini\n"
                            "VersionName=V9    ; Option.ini\nServer=lock server    ; Option.ini\n"
                            "CommonGate=0000,0001    ; Option.ini\nDoorlockPortNo=8886    ; default\n"
                            "AllowedClients=127.0.0.1    ; default\nIdleTimeoutSeconds=60    ; default\n"
                            "KeepLogDays=400    ; default\n"
                            "MaxConnections=200    ; default\n"
                            "DelayMinutes=0    ; default\nDelayMinutes2=0    ; default\n"
                            "UseNativeDoorlockDb=0    ; default\nSaveDoorlockRecord=0    ; default\n"
                            "Password=(none: the first administration asks for one)    ; default\n"
                            "[Fias] Mode=off    ; default\n"
                            "; no [LockDatabase] in " + dir.File("Wardlen.ini") +
                                ": the lock library's shipped settings apply\n");
    // A section the program does not know comes through the save unharmed.
    EXPECT_EQ(Option().GetString("Custom", "Keep", ""), "me");

    // What the encoder and the lock session take: USB too; no DYI edition
    // (the session start refuses those), no server name that would add to a
    // connection text. Nothing is saved when one is refused.
    EXPECT_EQ(Kestavel("--set PortName=usb").status, 0);
    EXPECT_EQ(Option().GetString("DoorlockOption", "PortName", ""), "USB");
    const auto dyi = Kestavel("--set SoftwareName=DYI-B");
    EXPECT_NE(dyi.output.find("KPA, RLE, RLE-B, WQO, VZU, RLE-MB"), std::string::npos) << "names what works: " << dyi.output;
    // Besides a port, editions and server names that are not accepted, the list holds
    // DelayMinutes=5: --show-settings shows that key, but --set does not change it.
    for (const char* refused : {"PortName=COM9", "SoftwareName=ABC", "SoftwareName=DYI", "SoftwareName=DYI-C",
                                "Server=lock server;x", "Server={lock}", "DelayMinutes=5"}) {
        // A good Server comes before the refused value in the same call. If settings were saved
        // one by one, "elsewhere" would be in the file after the loop.
        const auto outcome = Kestavel(std::string("--set Server=elsewhere --set '") + refused + "'");
        EXPECT_EQ(outcome.status, 1) << refused;
        EXPECT_NE(outcome.output.find("kestavel: "), std::string::npos) << outcome.output;
    }
    // Still the name from the first run, so none of the refused calls saved its good half.
    EXPECT_EQ(Option().GetString("DoorlockOption", "Server", ""), "lock server");
    // A malformed argument is a usage error, as --help says: status 2.
    EXPECT_EQ(Kestavel("--set").status, 2);
    // Status 2 is for arguments that are not key=value: nothing after --set, no equals sign, or no
    // key before it. A well-formed value that is refused gives 1.
    EXPECT_EQ(Kestavel("--set Server").status, 2);
    EXPECT_EQ(Kestavel("--set =x").status, 2);
}

// The service's port, its allowed clients and its connection cap from the
// command line, each checked as the service reads it; an operator's file of
// LF line ends keeps them.
TEST_F(AdminCommandLine, SetsThePortTheAllowedClientsAndTheCapKeepingTheLineEnds) {
    testsupport::WriteFile(dir.File("Option.ini"), "[DoorlockOption]\nServer=db1\n[SysOption]\nDoorlockPortNo=8886\n");
    const auto set = Kestavel("--set DoorlockPortNo=9200 --set 'AllowedClients=10.0.0.7, 192.168.1.0/24' "
                              "--set MaxConnections=50");
    EXPECT_EQ(set.status, 0) << set.output;
    // Read back through TSysOption, so the values must be usable as settings and not just present
    // as text.
    kestavel::TSysOption sys(dir.File("Option.ini"));
    sys.Load();
    EXPECT_EQ(sys.DoorlockPortNo, 9200);
    EXPECT_EQ(sys.AllowedClients, "10.0.0.7, 192.168.1.0/24");
    EXPECT_EQ(sys.MaxConnections, 50);
    const std::string after = testsupport::ReadFile(dir.File("Option.ini"));
    // AllowedClients and MaxConnections were not in the file, so this covers added lines as well
    // as the changed one.
    EXPECT_EQ(after.find('\r'), std::string::npos) << "LF stays LF: " << after;
    // A port above 65535, a port that is no number, a host name where addresses are needed, an
    // empty client list and a cap of no connections.
    for (const char* refused : {"DoorlockPortNo=70000", "DoorlockPortNo=port", "AllowedClients=lockserver.hotel",
                                "AllowedClients=", "MaxConnections=0"}) {
        const auto outcome = Kestavel(std::string("--set '") + refused + "'");
        EXPECT_EQ(outcome.status, 1) << refused << ": " << outcome.output;
        // Compared with the text after the good call: a refusal must not even rewrite the file in
        // another form.
        EXPECT_EQ(testsupport::ReadFile(dir.File("Option.ini")), after) << refused << ": the file changed";
    }
}

// A value with a line break would end its line in Option.ini and start
// keys or sections of its own (an AllowedClients of the caller's choosing):
// a usage error, and the file is left byte for byte as it was.
TEST_F(AdminCommandLine, AValueWithALineBreakChangesNothing) {
    testsupport::WriteFile(dir.File("Option.ini"), "[DoorlockOption]\r\nServer=db1\r\n[SysOption]\r\nAllowedClients=10.0.0.7\r\n");
    const std::string before = testsupport::ReadFile(dir.File("Option.ini"));
    // CR LF, LF alone and CR alone all count as line breaks. Written out, the first value would
    // add an AllowedClients line that admits every IPv4 address.
    for (const char* value : {"Server=x\r\n[SysOption]\r\nAllowedClients=0.0.0.0/0", "Server=x\nPassword=plain",
                              "CommonGate=0000\r0001", "VersionName=V9\nV8"}) {
        // The shell's printf makes the argument's line breaks.
        std::string escaped;
        // Turns each real line break into a backslash and a letter, which printf's %b turns back:
        // V9, LF, V8 travels as V9\nV8. The breaks stand inside the values because $(...) strips
        // line feeds at the end.
        for (const char* c = value; *c; ++c) escaped += *c == '\r' ? "\\r" : *c == '\n' ? "\\n" : std::string(1, *c);
        // The double quotes keep the result one argument; without them the shell would split it at
        // the breaks.
        const auto outcome = Kestavel("--set \"$(printf '%b' '" + escaped + "')\"");
        EXPECT_EQ(outcome.status, 2) << value << ": " << outcome.output;
        EXPECT_NE(outcome.output.find("line break"), std::string::npos) << outcome.output;
        EXPECT_EQ(testsupport::ReadFile(dir.File("Option.ini")), before) << value;
    }
}

// --show-settings names the FIAS link's settings, and why it would not start.
// --show-settings shows the delays and the record switches too, and the lock
// library's Wardlen.ini beside Option.ini, its password never.
TEST_F(AdminCommandLine, ShowSettingsShowsEveryKeyAndNoSecret) {
    testsupport::WriteFile(dir.File("Option.ini"), "[DoorlockOption]\r\nDelayMinutes=15\r\nSaveDoorlockRecord=1\r\n");
    testsupport::WriteFile(dir.File("Wardlen.ini"), "[LockDatabase]\r\nEngine=odbc\r\nPassword=Hotel-Secret-9\r\n"
                                                    "FreeTdsServer=lockdb\r\n");
    const auto shown = Kestavel("--show-settings");
    EXPECT_EQ(shown.status, 0) << shown.output;
    // Each line is looked for by itself, so their order is not tested here. A password that is set
    // is reported as set, with its source.
    for (const char* line : {"DelayMinutes=15    ; Option.ini\n", "DelayMinutes2=0    ; default\n",
                             "UseNativeDoorlockDb=0    ; default\n", "SaveDoorlockRecord=1    ; Option.ini\n",
                             "[LockDatabase] Engine=odbc    ; Wardlen.ini\n",
                             "[LockDatabase] Password=(set, not shown)    ; Wardlen.ini\n",
                             "[LockDatabase] FreeTdsServer=lockdb    ; Wardlen.ini\n"})
        EXPECT_NE(shown.output.find(line), std::string::npos) << line << shown.output;
    // The output includes standard error, so a message that quoted the password would fail here
    // too.
    EXPECT_EQ(shown.output.find("Hotel-Secret-9"), std::string::npos) << shown.output;
}

TEST_F(AdminCommandLine, ShowSettingsNamesTheFiasLink) {
    testsupport::WriteFile(dir.File("Option.ini"), "[DoorlockOption]\r\nPortName=COM2\r\n[Fias]\r\nMode=client\r\n"
                                                   "Host=pms.hotel\r\nPort=5010\r\nEncoding=GBK\r\nNextCardSeconds=90\r\n"
                                                   "Workstation3=COM4\r\n");
    auto shown = Kestavel("--show-settings");
    EXPECT_EQ(shown.status, 0);
    // One connected text, so order and completeness of the block count. [Fias] names no Encoder1,
    // so the first encoder is PortName's COM2 and the source says so; times that were not given
    // show their defaults.
    EXPECT_NE(shown.output.find("[Fias] Mode=client    ; Option.ini\n[Fias] Port=5010    ; Option.ini\n"
                                "[Fias] Host=pms.hotel    ; Option.ini\n[Fias] Encoder1=COM2    ; PortName\n"
                                "[Fias] Workstation3=COM4    ; Option.ini\n[Fias] Encoding=GBK    ; Option.ini\n"
                                "[Fias] KeepAliveSeconds=60    ; default\n[Fias] LinkTimeoutSeconds=180    ; default\n"
                                "[Fias] NextCardSeconds=90    ; Option.ini\n[Fias] ReconnectMaxSeconds=60    ; default\n"),
              std::string::npos)
        << shown.output;
    // Replaces the whole file: now the link is a server with one good and one bad encoder port.
    testsupport::WriteFile(dir.File("Option.ini"), "[DoorlockOption]\r\n[Fias]\r\nMode=server\r\nPort=5010\r\n"
                                                   "Encoder2=COM3\r\nEncoder3=LPT1\r\n");
    shown = Kestavel("--show-settings");
    EXPECT_NE(shown.output.find("[Fias] Encoder2=COM3    ; Option.ini\n"), std::string::npos) << shown.output;
    // The bad port is reported on a line of its own that starts with a semicolon, while the good
    // Encoder2 is still listed.
    EXPECT_NE(shown.output.find("; [Fias] Encoder3=LPT1 is not an encoder port (USB, COM1 to COM8): the FIAS link "
                                "does not start\n"),
              std::string::npos)
        << shown.output;
}

// --show-settings says what it could not read, and fails, instead of
// showing the defaults as if they were the installation's.
TEST_F(AdminCommandLine, ShowSettingsRefusesWhatItCannotRead) {
    std::string utf16;
    // Each ASCII character followed by a zero byte is UTF-16LE. Without a mark it is not
    // recognised as such, so no section heading is found in it.
    for (char c : std::string("[DoorlockOption]\r\nPortName=COM2\r\n")) utf16 += std::string(1, c) + '\0';
    struct Case {
        const char* what;
        // Run inside the loop, after the leftovers of the case before have been cleared away.
        std::function<void()> make;
        const char* said;
    };
    const Case cases[] = {
        {"missing", [] {}, "there is no "},
        {"a folder", [&] { std::filesystem::create_directory(dir.File("Option.ini")); }, "cannot be read"},
        {"empty", [&] { testsupport::WriteFile(dir.File("Option.ini"), ""); }, "holds no [DoorlockOption] section"},
        {"junk", [&] { testsupport::WriteFile(dir.File("Option.ini"), std::string("\x89PNG\r\n\x1a\n", 8)); },
         "holds no [DoorlockOption] section"},
        {"UTF-16 without a byte-order mark", [&] { testsupport::WriteFile(dir.File("Option.ini"), utf16); },
         "holds no [DoorlockOption] section"},
        {"only [SysOption]", [&] { testsupport::WriteFile(dir.File("Option.ini"), "[SysOption]\r\nPassword=x\r\n"); },
         "holds no [DoorlockOption] section"},
    };
    for (const Case& c : cases) {
        // remove_all, because one case leaves a folder under this name, and no file could be
        // written there while it stands. It does no harm when nothing is there.
        std::filesystem::remove_all(dir.File("Option.ini"));
        c.make();
        const auto shown = Kestavel("--show-settings");
        EXPECT_EQ(shown.status, 1) << c.what;
        EXPECT_NE(shown.output.find(c.said), std::string::npos) << c.what << ": " << shown.output;
        // Not one setting may be printed, or an operator could take defaults for the
        // installation's own values.
        EXPECT_EQ(shown.output.find("PortName="), std::string::npos) << c.what << ": no defaults shown";
    }
    // And a password is never shown, only that there is one.
    testsupport::WriteFile(dir.File("Option.ini"), "[DoorlockOption]\r\n[SysOption]\r\nPassword=plain-secret\r\n");
    // A [DoorlockOption] heading without keys is enough for the file to be accepted. The password
    // is in plain text here, so printing the stored value would show it.
    const auto shown = Kestavel("--show-settings");
    EXPECT_NE(shown.output.find("Password=(set, not shown)    ; Option.ini"), std::string::npos) << shown.output;
    EXPECT_EQ(shown.output.find("plain-secret"), std::string::npos);
    // --set cannot replace what it cannot read, and says so.
    std::filesystem::remove_all(dir.File("Option.ini"));
    std::filesystem::create_directory(dir.File("Option.ini"));
    const auto set = Kestavel("--set PortName=COM2");
    // Failing matters here: starting from an empty document and saving it would lose the settings
    // that could not be read.
    EXPECT_EQ(set.status, 1);
    EXPECT_NE(set.output.find("it cannot be read"), std::string::npos) << set.output;
}

// A value in the file that cannot be used is shown with the default taken
// in its place, and why: a comment after a value is part of the value.
TEST_F(AdminCommandLine, ShowSettingsSaysWhenAValueInTheFileWasNotUsable) {
    // The port's value is the whole text "18710 ; the PMS port", which is no number, and 9000
    // connections is more than is accepted. The timeout of 30 is good and shows that one bad value
    // does not spoil the others.
    testsupport::WriteFile(dir.File("Option.ini"), "[DoorlockOption]\r\nPortName=COM2\r\n[SysOption]\r\n"
                                                   "DoorlockPortNo=18710 ; the PMS port\r\nMaxConnections=9000\r\n"
                                                   "IdleTimeoutSeconds=30\r\n");
    const auto shown = Kestavel("--show-settings");
    // Values that cannot be used are reported but are no failure: the file itself was readable.
    EXPECT_EQ(shown.status, 0);
    for (const char* expected : {"DoorlockPortNo=8886    ; default: Option.ini's value \"18710 ; the PMS port\" is not usable\n",
                                 "MaxConnections=200    ; default: Option.ini's value \"9000\" is not usable\n",
                                 "IdleTimeoutSeconds=30    ; Option.ini\n"})
        EXPECT_NE(shown.output.find(expected), std::string::npos) << expected << shown.output;
    // And at start, in the log.
    KestavelProcess kestavel("", false);
    // Written before Start, since the settings are read at start. The port is the one the helper
    // expects, so MaxConnections is the one bad value.
    testsupport::WriteFile(kestavel.File("Option.ini"), "[SysOption]\r\nDoorlockPortNo=" +
                                                            std::to_string(kestavel.Port()) + "\r\nMaxConnections=9000\r\n");
    kestavel.Start();
    // Stopped before the log is read, so the process has finished writing; status 0 shows that the
    // bad value did not keep it from running and ending normally.
    EXPECT_EQ(kestavel.Stop(), 0);
    EXPECT_NE(kestavel.LogText().find("Option.ini's [SysOption] MaxConnections=9000 (200 is used): the value is not "
                                      "usable"),
              std::string::npos)
        << kestavel.LogText();
}
