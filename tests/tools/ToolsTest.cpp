// The command-line tools as a person uses them.
#include "KestavelProcess.h"
#include "common/DateTime.h"
#include "common/IniDocument.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

namespace {

// status is the exit status from 0 to 255, or -1 when the pipe could not be opened or the shell
// did not exit normally, so a test that expects 0 to 3 never takes such a breakdown for an answer.
struct Result {
    int status;
    std::string output; // standard output and error together
};

// The command goes through the shell, so callers may put variables before it, chain with cd and
// &&, or redirect its input, and must quote what the shell would interpret. The added 2>&1 binds
// to the last command of a chain. Output is read to its end before pclose waits, since a tool that
// fills the pipe would otherwise block and never exit.
Result RunTool(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    Result r{-1, ""};
    if (!pipe) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
    // pclose gives a wait status, not the exit status: an exit with 3 arrives as 768 on Linux, and
    // WEXITSTATUS turns it back into 3.
    const int rc = ::pclose(pipe);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
}

std::string Bin(const std::string& name) { return testsupport::BinDir() + "/" + name; }

} // namespace

// Drives the client against a running service and pins its exit statuses: 0 when the request
// succeeded, 1 when the service answered with a failure, 2 for a wrong command line, 3 when no
// answer came. Scripts can rely on these, so a change here is a change of the tool's interface.
TEST(KestavelClient, IssuesReadsAndErasesAgainstTheService) {
    KestavelProcess kestavel;
    kestavel.Start();
    const std::string client = Bin("kestavel-client") + " --port " + std::to_string(kestavel.Port());
    auto issued = RunTool(client + " issue --building 01 --floor 01 --room 0101 --guest 'A&B <x>' "
                                   "--checkin '2026-03-05 14:00' --checkout '2036-03-07 12:00'");
    EXPECT_EQ(issued.status, 0) << issued.output;
    EXPECT_NE(issued.output.find("<ResultCode>200</ResultCode>"), std::string::npos);
    // The guest's name holds characters that XML reserves. Finding it unchanged in the database
    // shows that it was escaped on the way out and decoded on arrival.
    EXPECT_EQ(testsupport::LockDbColumn(kestavel.Home(), "SELECT HOLDER FROM CardInfo"),
              std::vector<std::string>{"A&B <x>"});
    EXPECT_EQ(RunTool(client + " read").status, 0);
    EXPECT_EQ(RunTool(client + " erase").status, 0);
    // The erase before this one left a blank card, so the service has nothing to erase and says
    // so.
    auto again = RunTool(client + " erase");
    EXPECT_EQ(again.status, 1) << "a 500 answer";
    EXPECT_NE(again.output.find("注销卡失败"), std::string::npos);

    // The service closes the connection on text that is not well-formed XML, and the client must
    // report this as a missing answer (3), not as a failed request (1).
    testsupport::WriteFile(kestavel.File("bad.xml"), "<not closed>");
    auto raw = RunTool(client + " raw " + kestavel.File("bad.xml"));
    EXPECT_EQ(raw.status, 3);
    EXPECT_NE(raw.output.find("closed without an answer"), std::string::npos) << raw.output;
    EXPECT_EQ(kestavel.Stop(), 0);

    // The service has been stopped, but `client` still names its port, so the connection is
    // refused.
    auto refused = RunTool(client + " read");
    EXPECT_EQ(refused.status, 3);
    EXPECT_NE(refused.output.find("Connection refused"), std::string::npos) << refused.output;
    // The service is down by now, so 2 instead of 3 shows that the arguments are checked before a
    // connection is tried.
    EXPECT_EQ(RunTool(Bin("kestavel-client") + " issue --room 0101").status, 2) << "missing dates";
    EXPECT_EQ(RunTool(Bin("kestavel-client") + " launch").status, 2);

    // Without --port: the port of KESTAVEL_HOME's Option.ini, else of ./.run's.
    KestavelProcess other;
    other.Start();
    // A failed read is enough here: the text comes in a service's answer, so finding it proves
    // that the client took the right port from Option.ini.
    EXPECT_NE(RunTool("KESTAVEL_HOME='" + other.Home() + "' " + Bin("kestavel-client") + " read").output.find("读卡失败"),
              std::string::npos);
    testsupport::TempDir project;
    ::mkdir(project.File(".run").c_str(), 0700);
    testsupport::WriteFile(project.File(".run/Option.ini"),
                           "[SysOption]\r\nDoorlockPortNo=" + std::to_string(other.Port()) + "\r\n");
    // KESTAVEL_HOME is taken out of the environment because it would come before the .run folder,
    // and the test must see the fallback.
    EXPECT_NE(RunTool("cd '" + project.Path() + "' && env -u KESTAVEL_HOME " + Bin("kestavel-client") + " read")
                  .output.find("读卡失败"),
              std::string::npos);
    // The .run folder still names the running service, so status 3 can only come from the unused
    // port given on the command line.
    EXPECT_EQ(RunTool("cd '" + project.Path() + "' && " + Bin("kestavel-client") + " --port " +
                      std::to_string(testsupport::FreePort()) + " read")
                  .status,
              3)
        << "--port wins";
    EXPECT_EQ(other.Stop(), 0);

    const auto help = RunTool(Bin("kestavel-client") + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("usage: kestavel-client"), std::string::npos);
    // 0 and 65536 lie just outside the range, 80x starts with a valid number but does not end
    // there, and the quotes in the command keep the empty text as an argument of its own.
    for (const char* port : {"0", "65536", "-1", "80x", ""}) {
        const auto bad = RunTool(Bin("kestavel-client") + " --port '" + port + "' read");
        EXPECT_EQ(bad.status, 2) << port;
        EXPECT_NE(bad.output.find("the port must be a number from 1 to 65535"), std::string::npos) << bad.output;
    }
}

// kestavel-client plays a PMS on the FIAS link, as its client and as its server.
TEST(KestavelClient, PlaysAPmsOnTheFiasLink) {
    const std::uint16_t fiasPort = testsupport::FreePort();
    // A GBK link: the tool speaks the service's [Fias] Encoding, not its terminal's.
    KestavelProcess server("[DoorlockOption]\r\n[Fias]\r\nMode=server\r\nEncoding=GBK\r\nPort=" +
                           std::to_string(fiasPort) + "\r\n");
    server.Start();
    const auto tomorrow = common::DecodeDateTime(common::NowLocal() + 1);
    char day[8];
    std::snprintf(day, sizeof day, "%02d%02d%02d", tomorrow.year % 100, tomorrow.month, tomorrow.day);
    const std::string kr = std::string("'KR|K#1|KC1|KTN|RN0101|GN张三|GA") + day + "|GD" + day + "|DT23:00|'";
    // The port from Option.ini's [Fias], as for XML's DoorlockPortNo.
    auto issued = RunTool("KESTAVEL_HOME='" + server.Home() + "' " + Bin("kestavel-client") + " fias " + kr + " 'KZ|KC1|'");
    EXPECT_EQ(issued.status, 0) << issued.output;
    for (const char* line : {"< LR|RIKR|FLK#KCKTRNWSDADTG#GNGAGDTIKO|", "> LA|", "< KA|ASOK|CT发卡成功|KC1|",
                             "|$21|$3|", "< KA|ASOK|CT读卡成功|KC1|", "> LE|"})
        EXPECT_NE(issued.output.find(line), std::string::npos) << line << "\n" << issued.output;
    EXPECT_EQ(testsupport::LockDbValue(server.Home(), "SELECT HOLDER FROM CardInfo WHERE CARDNO=1"), "张三");
    auto unknown = RunTool(Bin("kestavel-client") + " --port " + std::to_string(fiasPort) + " fias --encoding GBK 'XY|'");
    EXPECT_EQ(unknown.status, 1) << unknown.output;
    EXPECT_NE(unknown.output.find("< KA|ASUR|CT不支持的记录: XY|"), std::string::npos) << unknown.output;
    EXPECT_EQ(server.Stop(), 0);

    const std::uint16_t pmsPort = testsupport::FreePort();
    KestavelProcess client("[DoorlockOption]\r\n[Fias]\r\nMode=client\r\nHost=127.0.0.1\r\nPort=" +
                           std::to_string(pmsPort) + "\r\n");
    client.Start();
    auto listened = RunTool(Bin("kestavel-client") + " --timeout 20 fias --listen " + std::to_string(pmsPort) + " 'KZ|'");
    EXPECT_EQ(listened.status, 1) << "a blank card reads as a failure: " << listened.output;
    EXPECT_NE(listened.output.find("< KA|ASRY|CT读卡失败|"), std::string::npos) << listened.output;
    EXPECT_EQ(client.Stop(), 0);
}

// Every command is a process of its own, so what one of them sets reaches the next only through
// encoder.ini in the chosen folder.
TEST(EncoderSim, PlaysTheEncoder) {
    testsupport::TempDir dir;
    // The folder must be named encoder, because EncoderValue looks for encoder.ini there.
    const std::string sim = "READER_SIM_DIR='" + dir.File("encoder") + "' " + Bin("encoder-sim");
    EXPECT_EQ(RunTool(sim + " put 90007B0A 42").status, 0);
    auto shown = RunTool(sim + " show");
    EXPECT_NE(shown.output.find("card:    90007B0A"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("id:      42"), std::string::npos);
    EXPECT_EQ(RunTool(sim + " fail IssueKey -5").status, 0);
    EXPECT_EQ(testsupport::EncoderValue(dir.Path(), "Fail", "IssueKey"), "-5");
    EXPECT_EQ(RunTool(sim + " remove").status, 0);
    EXPECT_NE(RunTool(sim + " show").output.find("card:    none"), std::string::npos);

    // A command with an unusable value ends with 1: a function that cannot be made to fail, a
    // result that is not a number, card data of 129 characters, an identifier that is not a
    // number. No command at all ends with 2.
    EXPECT_EQ(RunTool(sim + " fail Reboot 1").status, 1);
    EXPECT_EQ(RunTool(sim + " fail ReadKey many").status, 1);
    EXPECT_EQ(RunTool(sim + " put " + std::string(129, 'A')).status, 1);
    EXPECT_EQ(RunTool(sim + " put 9 x").status, 1);
    EXPECT_EQ(RunTool(sim).status, 2);

    // The folder as an option, named in what the tool says it did.
    const std::string byOption = Bin("encoder-sim") + " --dir '" + dir.File("other") + "'";
    auto blank = RunTool(byOption + " blank");
    EXPECT_EQ(blank.status, 0);
    EXPECT_NE(blank.output.find("encoder: " + dir.File("other") + "/"), std::string::npos) << blank.output;
    EXPECT_NE(blank.output.find("a blank card with identifier "), std::string::npos) << blank.output;
    // A card's chip keeps its identifier: laid again by it, written, erased.
    EXPECT_NE(RunTool(byOption + " blank 4711").output.find("a blank card with identifier 4711 lies on the encoder"),
              std::string::npos);
    // encoder.ini is loaded directly because EncoderValue knows only the folder named encoder, and
    // this one is named other.
    EXPECT_EQ(common::IniDocument::LoadFile(dir.File("other/encoder.ini")).GetString("Card", "Id", ""), "4711");
    EXPECT_EQ(RunTool(byOption + " blank x").status, 1);
    EXPECT_NE(RunTool(byOption + " slow ReadKey 20").output.find("every call of ReadKey takes 20 ms"),
              std::string::npos);
    EXPECT_EQ(common::IniDocument::LoadFile(dir.File("other/encoder.ini")).GetString("Slow", "ReadKey", ""), "20");
    // Several encoders: a card laid on one port is that port's alone.
    EXPECT_NE(RunTool(byOption + " --port COM2 put 9002 7").output.find("port 2"), std::string::npos);
    // COM2 and 2 name the same port, so the card laid under one name shows under the other.
    EXPECT_NE(RunTool(byOption + " --port 2 show").output.find("card:    9002"), std::string::npos);
    // The card on port 2 was given identifier 7. The first encoder still holding 4711 shows that
    // the two are stored apart.
    EXPECT_EQ(common::IniDocument::LoadFile(dir.File("other/encoder.ini")).GetString("Card", "Id", ""), "4711");
    EXPECT_EQ(RunTool(byOption + " --port COM9 show").status, 2);
    const auto help = RunTool(Bin("encoder-sim") + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("usage: encoder-sim"), std::string::npos);
}

// The lock database holds the system key, Wardlen.ini may hold a password:
// neither is readable by others, whatever the umask.
TEST(LockdbSim, TheFilesItMakesAreNotOthers) {
    testsupport::TempDir dir;
    EXPECT_EQ(RunTool("umask 0 && " + Bin("lockdb-sim") + " init " + dir.Path()).status, 0);
    struct stat db {}, ini {};
    ASSERT_EQ(::stat(dir.File("Lock_IC.db").c_str(), &db), 0);
    ASSERT_EQ(::stat(dir.File("Wardlen.ini").c_str(), &ini), 0);
    EXPECT_EQ(db.st_mode & 0777, 0640u);
    EXPECT_EQ(ini.st_mode & 0777, 0600u);
}

// lockdb-sim check knows a stay by its guest (a copy checked in later is the
// same stay; two guests who arrived at the same hour are two), takes a
// retired card lying on the encoder for what it is, and finds the lock
// database where Wardlen.ini's Folder says.
TEST(LockdbSim, CheckKnowsAStayByItsGuestAndARetiredCardOnTheEncoder) {
    KestavelProcess kestavel;
    kestavel.Start();
    const std::string client = Bin("kestavel-client") + " --port " + std::to_string(kestavel.Port());
    const std::string issue = client + " issue --building 01 --floor 01 --room 0101 --checkin '2026-03-05 14:00' "
                                       "--checkout '2036-03-07 12:00' --guest ";
    ASSERT_EQ(RunTool(issue + "Alice").status, 0);
    const std::string first = testsupport::EncoderValue(kestavel.Home(), "Card", "Data");
    const std::string firstId = testsupport::EncoderValue(kestavel.Home(), "Card", "Id");
    RunTool("READER_SIM_DIR='" + kestavel.Home() + "/encoder' " + Bin("encoder-sim") + " blank");
    ASSERT_EQ(RunTool(issue + "Bob").status, 0);
    EXPECT_EQ(kestavel.Stop(), 0);
    const std::string check = "READER_SIM_DIR='" + kestavel.Home() + "/encoder' " + Bin("lockdb-sim") + " check ";
    // Alice's card, retired by Bob's, back on the encoder.
    RunTool("READER_SIM_DIR='" + kestavel.Home() + "/encoder' " + Bin("encoder-sim") + " put " + first + " " + firstId);
    auto checked = RunTool(check + kestavel.Home());
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_NE(checked.output.find("is retired (status 7"), std::string::npos) << checked.output;
    // A copy for Bob checked in later: the same stay.
    testsupport::LockDbExec(kestavel.Home(), "INSERT INTO CardInfo (CARDNO, CARDTYPE, STATUS, CARDID, HOLDER, STARTTIME, "
                                             "ENDTIME) VALUES (50, 9, 1, 77, 'Bob', '2026-03-06 09:00:00', "
                                             "'2036-03-07 12:00:00')");
    testsupport::LockDbExec(kestavel.Home(), "INSERT INTO CardLock (CARDNO, LOCKNO) VALUES (50, '0101')");
    checked = RunTool(check + kestavel.Home());
    EXPECT_EQ(checked.output.find("stays"), std::string::npos) << checked.output;
    // Another guest who arrived at the same hour as Bob: two stays.
    testsupport::LockDbExec(kestavel.Home(), "INSERT INTO CardInfo (CARDNO, CARDTYPE, STATUS, CARDID, HOLDER, STARTTIME, "
                                             "ENDTIME) SELECT 51, 9, 1, 78, 'Carol', STARTTIME, ENDTIME FROM CardInfo "
                                             "WHERE HOLDER='Bob' AND CARDNO<>50");
    testsupport::LockDbExec(kestavel.Home(), "INSERT INTO CardLock (CARDNO, LOCKNO) VALUES (51, '0101')");
    checked = RunTool(check + kestavel.Home());
    EXPECT_EQ(checked.status, 1) << checked.output;
    EXPECT_NE(checked.output.find("room 0101: valid cards of 2 stays"), std::string::npos) << checked.output;
    // The installation's Wardlen.ini names the lock database's folder.
    testsupport::TempDir settings;
    testsupport::WriteFile(settings.File("Wardlen.ini"), "[LockDatabase]\nEngine=sqlite\nFolder=" + kestavel.Home() + "\n");
    checked = RunTool(check + settings.Path());
    EXPECT_NE(checked.output.find("room 0101: valid cards of 2 stays"), std::string::npos) << checked.output;
}

// The software type chooses the database file: 4 makes Lock_WQO.db, and without the option it is
// Lock_IC.db. A second init of the same type is refused with 1, so existing records are not
// overwritten; an unknown type counts as a wrong command line and gives 2.
TEST(LockdbSim, InitOnceAndListCards) {
    testsupport::TempDir dir;
    EXPECT_EQ(RunTool(Bin("lockdb-sim") + " init " + dir.Path() + " --software-type 4").status, 0);
    EXPECT_TRUE(testsupport::FileExists(dir.File("Lock_WQO.db")));
    EXPECT_NE(testsupport::ReadFile(dir.File("Wardlen.ini")).find("Engine=sqlite"), std::string::npos);
    auto again = RunTool(Bin("lockdb-sim") + " init " + dir.Path() + " --software-type 4");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.output.find("already exists"), std::string::npos);
    EXPECT_EQ(RunTool(Bin("lockdb-sim") + " init " + dir.Path() + " --software-type 9").status, 2);
    // No card has been issued here, so the column heading is what the search looks for.
    EXPECT_NE(RunTool(Bin("lockdb-sim") + " cards " + dir.Path() + " --software-type 4").output.find("CARDNO"),
              std::string::npos);
    EXPECT_EQ(RunTool(Bin("lockdb-sim") + " cards " + dir.Path()).status, 1) << "no Lock_IC.db there";

    // The folder as an option or from WARDLEN_HOME, and said.
    auto byOption = RunTool(Bin("lockdb-sim") + " init --dir '" + dir.File("a") + "'");
    EXPECT_EQ(byOption.status, 0);
    EXPECT_NE(byOption.output.find("installation: " + dir.File("a")), std::string::npos) << byOption.output;
    EXPECT_TRUE(testsupport::FileExists(dir.File("a/Lock_IC.db")));
    auto byHome = RunTool("WARDLEN_HOME='" + dir.File("a") + "' " + Bin("lockdb-sim") + " cards");
    EXPECT_EQ(byHome.status, 0);
    EXPECT_NE(byHome.output.find("CARDNO"), std::string::npos);
    // PrepareInstallation sets WARDLEN_HOME for the whole test process and the tools inherit it,
    // so it is removed here to leave no folder named.
    EXPECT_EQ(RunTool("env -u WARDLEN_HOME " + Bin("lockdb-sim") + " cards").status, 2) << "no folder named";
}

// Qt's offscreen platform draws without a display, so this also runs on a machine that has none.
// The sizes are read straight from the PNG headers, without an image library.
TEST(KestavelScreenshots, RendersEveryWindowWithItsCaption) {
    testsupport::TempDir dir;
    const Result r = RunTool("QT_QPA_PLATFORM=offscreen " + Bin("kestavel-screenshots") + " '" + dir.File("png") + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    // Client area plus the drawn caption bar (26) and a one-pixel border.
    const struct {
        const char* name;
        int width, height;
    } windows[] = {{"main-window", 859, 493}, {"check-password", 308, 167}, {"change-password", 348, 190},
                   {"options", 279, 264},     {"encoder-test", 601, 421},  {"about", 415, 289}};
    for (const auto& w : windows) {
        const std::string png = testsupport::ReadFile(dir.File(std::string("png/") + w.name + ".png"));
        // The checks below read up to byte 23, so a shorter file must end the test here instead of
        // being indexed past its end.
        ASSERT_GT(png.size(), 24u) << w.name;
        // A PNG starts with the byte 0x89, and the letters follow from index 1.
        EXPECT_EQ(png.substr(1, 3), "PNG") << w.name;
        // PNG stores numbers with the highest byte first: 00 00 03 5B is 3 * 256 + 91 = 859. The
        // casts matter where char is signed, since a byte of 0x80 or more would otherwise spread
        // its sign over the higher bits.
        auto be32 = [&](std::size_t at) {
            return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
                   (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
        };
        // The signature takes 8 bytes and the first chunk's length and type another 8, so the
        // width starts at 16 and the height at 20.
        EXPECT_EQ(be32(16), w.width) << w.name;
        EXPECT_EQ(be32(20), w.height) << w.name;
    }
    EXPECT_NE(RunTool(Bin("kestavel-screenshots")).status, 0) << "no folder given";
}

// tds-sim as any TDS client sees it: FreeTDS's tsql, not only Wardlen.
TEST(TdsSim, AnswersASecondTdsClientAndStopsOnSigterm) {
    testsupport::TempDir dir;
    ASSERT_EQ(RunTool(Bin("lockdb-sim") + " init " + dir.Path()).status, 0);
    testsupport::TdsSim server(dir.Path());
    const std::string tsql = "TDSVER=7.4 tsql -H 127.0.0.1 -p " + std::to_string(server.Port()) + " -U Daskel -D Lock_IC";
    auto batch = [&](const std::string& password, const std::string& sql) {
        testsupport::WriteFile(dir.File("batch.sql"), sql + "\ngo\nexit\n");
        return RunTool(tsql + " -P " + password + " < " + dir.File("batch.sql"));
    };
    const auto rows = batch("3157", "SELECT DBVER, KEYSTR FROM SysPara");
    EXPECT_NE(rows.output.find("282\tA1B2C3D4E5F6"), std::string::npos) << rows.output;
    const auto doors = batch("3157", "SELECT CODE, NAME FROM CommonDoor WHERE DEFAULTFLAG<>0");
    EXPECT_NE(doors.output.find("D001\tLobby"), std::string::npos) << doors.output;
    const auto now = batch("3157", "SELECT CONVERT(DATETIME,'2026-12-14 14:00:00',120), GETDATE()");
    EXPECT_NE(now.output.find("Dec 14 2026 02:00PM"), std::string::npos) << now.output;
    const auto unknown = batch("3157", "SELECT * FROM NoSuchTable");
    EXPECT_NE(unknown.output.find("Msg 208"), std::string::npos) << unknown.output;
    const auto notUnderstood = batch("3157", "MERGE INTO CardInfo USING ROOM ON 1=0 WHEN MATCHED THEN DELETE;");
    EXPECT_NE(notUnderstood.output.find("Msg 102"), std::string::npos) << "refused, never a silent success: "
                                                                       << notUnderstood.output;
    const auto refused = batch("wrong", "SELECT 1");
    EXPECT_NE(refused.output.find("Login failed for user 'Daskel'"), std::string::npos) << refused.output;
    EXPECT_EQ(server.Stop(), 0);
}
