// The FIAS link of the real service, in both roles: this test plays the PMS.
#include "KestavelProcess.h"

#include "FiasPeer.h"

#include "common/DateTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <regex>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using kestavelclient::FiasPeer;
using kestavelclient::FiasPeerListener;
using kestavelclient::FieldValue;
using kestavelclient::RecordType;
using namespace std::chrono_literals;

namespace {

// yymmdd, `days` from today: the published example's dates, moved to the future.
std::string FiasDay(int days) {
    const auto f = common::DecodeDateTime(common::NowLocal() + days);
    char text[8];
    std::snprintf(text, sizeof text, "%02d%02d%02d", f.year % 100, f.month, f.day);
    return text;
}
std::string IsoDay(int days) {
    const auto f = common::DecodeDateTime(common::NowLocal() + days);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", f.year, f.month, f.day);
    return text;
}

// The vendor's example KR, its stay moved to tomorrow and the day after.
std::string ExampleKr(const std::string& keyType = "N", int keys = 1, const std::string& encoder = "1",
                      const std::string& extra = "") {
    return "KR|K#" + std::to_string(keys) + "|KC" + encoder + "|KT" + keyType + "|RN206|WS1|DA" + FiasDay(0) +
           "|DT12:00|G#16400|GN|GA" + FiasDay(1) + "|GD" + FiasDay(2) + "|TI131253|KO|" + extra;
}

// The KA the example answer has, with this interface's clear text and card.
// `keyOf`: which key of a KR's keys ("1/2"), in $3.
std::string ExpectedKa(const std::string& status, const std::string& text, const std::string& card,
                       const std::string& encoder = "1", const std::string& keyOf = "") {
    return "KA|AS" + status + "|CT" + text + "|KC" + encoder + "|WS1|DA" + FiasDay(0) + "|TI131253|G#16400|$2" + card +
           "|$3" + keyOf + "|";
}

// The PMS's link to Kestavel's FIAS server, once it listens.
FiasPeer ConnectTo(std::uint16_t port) {
    for (int i = 0; i < 100; ++i) {
        try {
            return FiasPeer::Connect("127.0.0.1", port);
        } catch (const std::exception&) {
            std::this_thread::sleep_for(50ms);
        }
    }
    return FiasPeer::Connect("127.0.0.1", port);
}

enum class Role { KestavelServes, KestavelConnects };

std::string FiasSection(Role role, std::uint16_t port, const std::string& extra) {
    return std::string("[Fias]\r\nMode=") + (role == Role::KestavelServes ? "server" : "client") +
           "\r\nPort=" + std::to_string(port) + "\r\nHost=127.0.0.1\r\n" + extra;
}

} // namespace

class FiasLink : public ::testing::TestWithParam<Role> {
protected:
    void Launch(const std::string& fiasExtra = "", const std::string& doorlock = "") {
        if (GetParam() == Role::KestavelConnects) pmsServer = std::make_unique<FiasPeerListener>();
        const std::uint16_t port = pmsServer ? pmsServer->Port() : testsupport::FreePort();
        kestavel = std::make_unique<KestavelProcess>("[DoorlockOption]\r\n" + doorlock + FiasSection(GetParam(), port, fiasExtra));
        fiasPort = port;
        testsupport::LockDbExec(kestavel->Home(), "INSERT INTO ROOM VALUES ('206', 6, 2, NULL)");
        kestavel->Start();
    }
    // The link as the PMS has it, with Kestavel's handshake taken and answered.
    FiasPeer Link(std::vector<std::string>* handshake = nullptr) {
        std::optional<FiasPeer> peer = pmsServer ? pmsServer->Accept(10s) : ConnectTo(fiasPort);
        if (!peer) throw std::runtime_error("no FIAS link");
        const auto records = peer->ReceiveUntil("LA", 10s);
        if (records.empty()) throw std::runtime_error("no FIAS handshake");
        if (handshake) *handshake = records;
        peer->Send("LA|DA" + FiasDay(0) + "|TI121119|");
        return std::move(*peer);
    }
    void TearDown() override {
        if (kestavel) {
            EXPECT_EQ(kestavel->Stop(), 0);
        }
    }
    std::string Lock(const std::string& sql) { return testsupport::LockDbValue(kestavel->Home(), sql); }
    std::string Encoder(const std::string& section, const std::string& key) {
        return testsupport::EncoderValue(kestavel->Home(), section, key);
    }
    void LayBlankCard(const std::string& port = "") {
        const std::string command = "READER_SIM_DIR='" + kestavel->Home() + "/encoder' " + testsupport::BinDir() +
                                    "/encoder-sim " + (port.empty() ? "" : "--port " + port + " ") + "blank >/dev/null";
        ASSERT_EQ(testsupport::Run(command), 0);
    }
    bool Logged(const std::string& pattern) {
        const std::regex re(pattern);
        const auto lines = kestavel->LogLines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_search(l, re); });
    }
    std::string Answer(FiasPeer& pms) {
        auto record = pms.Receive(20s);
        return record ? *record : std::string("<none>");
    }

    std::unique_ptr<FiasPeerListener> pmsServer;
    std::unique_ptr<KestavelProcess> kestavel;
    std::uint16_t fiasPort = 0;
};

TEST_P(FiasLink, HandshakeKeysCopiesDeleteAndUnknownRecord) {
    Launch();
    std::vector<std::string> handshake;
    FiasPeer pms = Link(&handshake);
    ASSERT_EQ(handshake.size(), 8u);
    EXPECT_EQ(RecordType(handshake[0]), "LS");
    EXPECT_TRUE(std::regex_match(handshake[1], std::regex(R"(LD\|DA\d{6}\|TI\d{6}\|V#1\.0\.0\|IFDL\|)"))) << handshake[1];
    EXPECT_EQ(handshake[2], "LR|RIKR|FLK#KCKTRNWSDADTG#GNGAGDTIKO|");
    EXPECT_EQ(handshake[3], "LR|RIKD|FLKCRNWSDATIG#|");
    EXPECT_EQ(handshake[4], "LR|RIKZ|FLKCWSDATI|");
    EXPECT_EQ(handshake[5], "LR|RIKM|FLKCRNROWSDADTG#GNGAGDTI|");
    EXPECT_EQ(handshake[6], "LR|RIKA|FLASCTKCWSDATIG#$2$3RNGAGDDTGN$4|");
    EXPECT_EQ(RecordType(handshake[7]), "LA");

    // A new key on the blank card of encoder 1.
    pms.Send(ExampleKr());
    EXPECT_EQ(Answer(pms), ExpectedKa("OK", "发卡成功", "1"));
    EXPECT_EQ(Lock("SELECT STATUS||' '||STARTTIME||' '||ENDTIME FROM CardInfo WHERE CARDNO=1"),
              "1 " + IsoDay(1) + " 00:00:00 " + IsoDay(2) + " 12:00:00");
    EXPECT_EQ(Lock("SELECT group_concat(LOCKNO) FROM CardLock WHERE CARDNO=1"), "206");

    // A copy: the first card stays valid.
    LayBlankCard();
    pms.Send(ExampleKr("D"));
    EXPECT_EQ(Answer(pms), ExpectedKa("OK", "发卡成功", "2"));
    EXPECT_EQ(Lock("SELECT group_concat(STATUS) FROM (SELECT * FROM CardInfo ORDER BY CARDNO)"), "1,1");

    // Two keys: one answer each; the second waits for the next blank card.
    LayBlankCard();
    pms.Send(ExampleKr("N", 2));
    EXPECT_EQ(Answer(pms), ExpectedKa("OK", "发卡成功", "3", "1", "1/2"));
    EXPECT_FALSE(pms.Receive(700ms)) << "the second key must wait while the first card lies on the encoder";
    LayBlankCard();
    EXPECT_EQ(Answer(pms), ExpectedKa("OK", "发卡成功", "4", "1", "2/2"));
    EXPECT_EQ(Lock("SELECT group_concat(CARDNO||':'||STATUS) FROM (SELECT * FROM CardInfo ORDER BY CARDNO)"), "1:7,2:7,3:1,4:1")
        << "the new key supersedes the earlier cards (7), the second key is its copy";

    // A delete names the room: another room's card on the encoder is left as it is.
    pms.Send("KD|KC1|RN203|WS1|DA" + FiasDay(0) + "|TI131250|G#16400|");
    EXPECT_EQ(Answer(pms), "KA|ASUR|CT发卡器上的卡(卡号 4)属于房间 206，不是房间 203，未注销|KC1|WS1|DA" + FiasDay(0) +
                               "|TI131250|G#16400|$2|$3|");
    EXPECT_NE(Encoder("Card", "Data"), "") << "room 206's card was erased for a delete of room 203";
    EXPECT_EQ(Lock("SELECT STATUS FROM CardInfo WHERE CARDNO=4"), "1");

    // A delete erases the card of its room on the encoder.
    pms.Send("KD|KC1|RN206|WS1|DA" + FiasDay(0) + "|TI131300|G#16400|");
    EXPECT_EQ(Answer(pms), "KA|ASOK|CT注销卡成功|KC1|WS1|DA" + FiasDay(0) + "|TI131300|G#16400|$2|$3|");
    EXPECT_EQ(Encoder("Card", "Data"), "");
    EXPECT_EQ(Lock("SELECT STATUS FROM CardInfo WHERE CARDNO=4"), "3");

    // A record this interface does not take is answered, not ignored.
    pms.Send("XY|DA" + FiasDay(0) + "|TI131400|");
    EXPECT_EQ(Answer(pms), "KA|ASUR|CT不支持的记录: XY|KC|WS|DA" + FiasDay(0) + "|TI131400|G#|$2|$3|");

    // An LS from the PMS once the link is up starts it again: the link's
    // description, as at its opening, then LA.
    pms.Send("LS|DA" + FiasDay(0) + "|TI131500|");
    std::vector<std::string> again;
    for (int i = 0; i < 7; ++i) again.push_back(RecordType(Answer(pms)));
    EXPECT_EQ(again, (std::vector<std::string>{"LD", "LR", "LR", "LR", "LR", "LR", "LA"}));
    EXPECT_TRUE(Logged("^FIAS received from 127\\.0\\.0\\.1:\\d+: KR\\|K#1\\|KC1\\|KTN\\|RN206\\|"));
    EXPECT_TRUE(Logged("^FIAS sent to 127\\.0\\.0\\.1:\\d+: KA\\|ASOK\\|CT发卡成功\\|"));
    pms.Send("LE|");
}

TEST_P(FiasLink, ADroppedOrSilentLinkIsMadeAgain) {
    Launch("KeepAliveSeconds=1\r\nLinkTimeoutSeconds=2\r\n");
    {
        FiasPeer pms = Link();
        // A PMS that keeps answering keeps the link: LS from Kestavel gets LA.
        const auto until = std::chrono::steady_clock::now() + 2500ms;
        while (std::chrono::steady_clock::now() < until)
            if (auto record = pms.Receive(100ms); record && RecordType(*record) == "LS") pms.Send("LA|");
        EXPECT_FALSE(pms.Closed());
        EXPECT_FALSE(Logged("^FIAS link with .* closed"));
        pms.Close(); // dropped
    }
    {
        FiasPeer pms = Link(); // made again: by Kestavel as client, by the PMS as client
        pms.Send(ExampleKr());
        EXPECT_EQ(Answer(pms), ExpectedKa("OK", "发卡成功", "1"));
        // Now silent: Kestavel drops the link after LinkTimeoutSeconds.
        std::this_thread::sleep_for(3500ms);
        EXPECT_TRUE(Logged("^FIAS link with 127\\.0\\.0\\.1:\\d+ closed: nothing received for 2 s \\(dropped\\)"));
    }
    if (GetParam() == Role::KestavelConnects) {
        FiasPeer pms = Link();
        EXPECT_TRUE(Logged("^FIAS link to 127\\.0\\.0\\.1:\\d+: connecting again in 1 s"));
    }
}

TEST_P(FiasLink, FaultyRecordsAreLoggedAndChangeNothing) {
    Launch();
    FiasPeer pms = Link();
    const std::string kr = ExampleKr();
    struct Case {
        const char* name;
        std::string bytes;
        const char* logLine;
        const char* answer; // the CT of a KA|ASUR, or null for none
    } cases[] = {
        {"no STX and ETX", kr, "bytes outside a record .* dropped; nothing done", nullptr},
        {"broken by the next STX", "\x02" + kr.substr(0, 20) + "\x02", "a record broken off by the next STX", nullptr},
        {"over-long", "\x02KR|GN" + std::string(3000, 'A') + "|\x03", "a record longer than 2048 bytes dropped", nullptr},
        {"a field given twice", "\x02" + kr + "RN207|\x03", "not carried out: 字段重复: RN", "字段重复: RN"},
        {"an unknown encoder", "\x02" + ExampleKr("N", 1, "3") + "\x03", "not carried out: 未知的发卡器: KC3",
         "未知的发卡器: KC3"},
        {"a key type not supported", "\x02" + ExampleKr("M") + "\x03", "不支持的钥匙类型\\(KT\\): M",
         "不支持的钥匙类型(KT): M"},
        {"no room", "\x02KR|K#1|KC1|KTN|RN|GA" + FiasDay(1) + "|GD" + FiasDay(2) + "|\x03", "房间号\\(RN\\)为空",
         "房间号(RN)为空"},
        {"a stay that has ended", "\x02KR|RN206|GA" + FiasDay(-2) + "|GD" + FiasDay(-1) + "|\x03",
         "Room 206: no card issued, its check-out \\(.*\\) has already passed", "离店时间已过，未发卡"},
        {"a departure that is no date", "\x02KR|RN206|GA" + FiasDay(1) + "|GD20261|\x03", "离店日期\\(GD\\)无效: 20261",
         "离店日期(GD)无效: 20261"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pms.SendBytes(c.bytes);
        if (c.answer) {
            const std::string answer = Answer(pms);
            EXPECT_EQ(FieldValue(answer, "AS"), "UR") << answer;
            EXPECT_EQ(FieldValue(answer, "CT"), c.answer) << answer;
        } else {
            EXPECT_FALSE(pms.Receive(500ms));
        }
        EXPECT_TRUE(Logged(c.logLine));
    }
    EXPECT_EQ(Lock("SELECT count(*) FROM CardInfo"), "0");
    EXPECT_EQ(Encoder("Card", "Data"), "") << "the blank card is still blank";

    // A flood of LS ends the link, with nothing written.
    for (int i = 0; i < 40 && !pms.Closed(); ++i) {
        try {
            pms.Send("LS|");
        } catch (const std::exception&) {
            break;
        }
    }
    while (pms.Receive(2s)) {
    }
    EXPECT_TRUE(pms.Closed());
    EXPECT_TRUE(Logged("dropped: more than 20 LS records within 10 s \\(a flood\\); nothing done"));
    EXPECT_EQ(Lock("SELECT count(*) FROM CardInfo"), "0");
}

// A PMS that goes while its keys are made: the card made stays made and
// recorded, the request ends as an XML one whose client has gone does, the
// keys after it are not made, and the next link is served.
// A PMS that closes cleanly (FIN) is as gone as one that resets: its KA was
// never read, and the log says so.
TEST_P(FiasLink, APmsLostDuringItsKeysEndsTheRequestAndTheLink) {
    for (const bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    Launch("", "SaveDoorlockRecord=1\r\n");
    testsupport::EncoderSet(kestavel->Home(), "Slow", "IssueKey", "1000");
    {
        FiasPeer pms = Link();
        pms.Send(ExampleKr("N", 2));
        std::this_thread::sleep_for(300ms); // the first card is being written
        if (reset) pms.Abort();
        else pms.Close();
    }
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (!Logged("^FIAS link with .* closed: ") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(Logged("^FIAS link with 127\\.0\\.0\\.1:\\d+ closed: lost, a record could not be sent \\("))
        << kestavel->LogText();
    EXPECT_TRUE(Logged("^FIAS: the KA to 127\\.0\\.0\\.1:\\d+ could not be sent \\(.+\\), the link is lost: "
                       "KA\\|ASOK\\|CT发卡成功\\|.*\\|\\$21\\|"));
    EXPECT_TRUE(Logged("^FIAS KR from 127\\.0\\.0\\.1:\\d+, room 206: keys 2 to 2 not made, the link to the PMS is lost$"));
    EXPECT_EQ(Lock("SELECT group_concat(CARDNO||':'||STATUS) FROM (SELECT * FROM CardInfo ORDER BY CARDNO)"), "1:1");
    EXPECT_EQ(testsupport::SqliteScalar(kestavel->File("Client.mdb"), "SELECT count(*) FROM T_RequestJournal"), "0")
        << "the request ended, answered or not";
    const auto lines = kestavel->LogLines();
    const auto issued = std::find(lines.begin(), lines.end(), "房间(206)发卡成功");
    ASSERT_NE(issued, lines.end());
    EXPECT_NE(std::find(issued, lines.end(), "完成一次操作"), lines.end()) << kestavel->LogText();

    EXPECT_FALSE(Logged("^FIAS sent to 127\\.0\\.0\\.1:\\d+: KA\\|ASOK")) << "the KA was never delivered";

    testsupport::EncoderSet(kestavel->Home(), "Slow", "IssueKey", "0");
    LayBlankCard();
    FiasPeer pms = Link();
    pms.Send(ExampleKr());
    EXPECT_EQ(Answer(pms), ExpectedKa("OK", "发卡成功", "2"));
    pms.Send("LE|");
    pms.Close();
    EXPECT_EQ(kestavel->Stop(), 0);
    kestavel.reset();
    pmsServer.reset();
    }
}

// While the second key waits for its card the link lives on: LS is answered
// and sent, a record that came meanwhile is carried out after the keys, and
// an LE gives up the key that waits.
TEST_P(FiasLink, TheLinkLivesOnWhileAKeyWaitsForItsCard) {
    Launch("KeepAliveSeconds=1\r\nLinkTimeoutSeconds=2\r\n");
    FiasPeer pms = Link();
    pms.Send(ExampleKr("N", 2));
    EXPECT_EQ(Answer(pms), ExpectedKa("OK", "发卡成功", "1", "1", "1/2"));
    pms.Send("KZ|KC1|WS1|");
    int answered = 0, asked = 0;
    // First the PMS asks, then it only answers: together past LinkTimeoutSeconds.
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < start + 3500ms) {
        if (std::chrono::steady_clock::now() < start + 1500ms) pms.Send("LS|");
        for (auto record = pms.Receive(400ms); record; record = pms.Receive(100ms)) {
            if (RecordType(*record) == "LA") ++answered;
            else if (RecordType(*record) == "LS") ++asked, pms.Send("LA|");
            else if (RecordType(*record) == "LD" || RecordType(*record) == "LR") continue; // the LS's description
            else ADD_FAILURE() << "nothing but LA and LS while the key waits: " << *record;
        }
    }
    EXPECT_GE(answered, 3);
    EXPECT_GE(asked, 1) << "Kestavel keeps the link alive from its side too";
    LayBlankCard();
    EXPECT_EQ(Answer(pms), ExpectedKa("OK", "发卡成功", "2", "1", "2/2"));
    const std::string read = Answer(pms);
    EXPECT_EQ(FieldValue(read, "CT"), "读卡成功") << read;
    EXPECT_EQ(FieldValue(read, "$2"), "2") << "the KZ came after the KR: " << read;
    EXPECT_FALSE(Logged("^FIAS link with .* closed"));

    LayBlankCard();
    pms.Send(ExampleKr("N", 2));
    EXPECT_EQ(Answer(pms), ExpectedKa("OK", "发卡成功", "3", "1", "1/2"));
    pms.Send("LE|");
    const auto ended = std::chrono::steady_clock::now() + 10s;
    while (!Logged("^FIAS link with .* closed: ended by the PMS \\(LE\\)$") && std::chrono::steady_clock::now() < ended)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(Logged("^FIAS KR from 127\\.0\\.0\\.1:\\d+, room 206: keys 2 to 2 not made, the link to the PMS ended$"))
        << kestavel->LogText();
    EXPECT_EQ(Lock("SELECT group_concat(CARDNO||':'||STATUS) FROM (SELECT * FROM CardInfo ORDER BY CARDNO)"), "1:7,2:7,3:1");
}

// A stop while the second key waits for its card: the key is answered at
// once as not made, the link ends with LE, and the service ends cleanly.
TEST_P(FiasLink, AStopGivesUpTheKeyWaitingForItsCard) {
    Launch("NextCardSeconds=120\r\n");
    FiasPeer pms = Link();
    pms.Send(ExampleKr("N", 2));
    EXPECT_EQ(Answer(pms), ExpectedKa("OK", "发卡成功", "1", "1", "1/2"));
    ::kill(kestavel->Pid(), SIGTERM);
    const std::string second = Answer(pms);
    EXPECT_EQ(FieldValue(second, "AS"), "RY") << second;
    EXPECT_EQ(FieldValue(second, "CT"), "第2张钥匙未制作: 接口服务正在停止") << second;
    EXPECT_EQ(RecordType(Answer(pms)), "LE");
    EXPECT_EQ(kestavel->Wait(), 0);
    EXPECT_TRUE(Logged("^FIAS KR from 127\\.0\\.0\\.1:\\d+, room 206: key 2 of 2 not made, the service is going down$"));
    EXPECT_EQ(Lock("SELECT group_concat(CARDNO||':'||STATUS) FROM (SELECT * FROM CardInfo ORDER BY CARDNO)"), "1:1");
    kestavel.reset();
}

TEST_P(FiasLink, TwoEncodersSideBySide) {
    Launch("Encoder1=COM1\r\nEncoder2=COM2\r\n", "PortName=COM1\r\n");
    LayBlankCard("COM2");
    FiasPeer pms = Link();
    pms.Send(ExampleKr("N", 1, "2"));
    EXPECT_EQ(Answer(pms), ExpectedKa("OK", "发卡成功", "1", "2"));
    EXPECT_NE(Encoder("Card2", "Data"), "") << "written on the encoder at COM2";
    EXPECT_EQ(Encoder("Card", "Data"), "") << "the card on COM1 untouched";
    pms.Send(ExampleKr("D", 1, "1"));
    EXPECT_EQ(Answer(pms), ExpectedKa("OK", "发卡成功", "2"));
    EXPECT_NE(Encoder("Card", "Data"), "");
    EXPECT_EQ(Encoder("Issue", "Port"), "1");
}

INSTANTIATE_TEST_SUITE_P(Roles, FiasLink, ::testing::Values(Role::KestavelServes, Role::KestavelConnects),
                         [](const auto& info) {
                             return info.param == Role::KestavelServes ? std::string("KestavelServes")
                                                                        : std::string("KestavelConnects");
                         });

namespace {

// What a run of requests left behind: lock database rows, Client.mdb records
// and the request's log lines (the link's own "FIAS ..." lines and the
// request text after "收到消息:" aside).
struct Traces {
    std::string lock, client;
    std::vector<std::string> log;
};

Traces TracesOf(const KestavelProcess& kestavel) {
    Traces t;
    for (const char* sql : {"SELECT group_concat(CARDNO||'|'||CARDTYPE||'|'||STATUS||'|'||STARTTIME||'|'||ENDTIME||'|'||"
                            "HOLDER||'|'||ISSUER||'|'||ifnull(ERASER,''), ';') FROM (SELECT * FROM CardInfo ORDER BY CARDNO)",
                            "SELECT group_concat(CARDNO||'|'||LOCKNO, ';') FROM (SELECT * FROM CardLock ORDER BY CARDNO, LOCKNO)",
                            "SELECT group_concat(CARDNO||'|'||DOORCODE, ';') FROM (SELECT * FROM CardDoor ORDER BY CARDNO, DOORCODE)"}) {
        const auto column = testsupport::LockDbColumn(kestavel.Home(), sql);
        t.lock += (column.empty() ? std::string() : column.front()) + "\n";
    }
    t.client = testsupport::SqliteScalar(kestavel.File("Client.mdb"),
                                         "SELECT group_concat(RegisterId||'|'||CardNo||'|'||RoomNo||'|'||CardType||'|'||"
                                         "LastCheckInTime||'|'||CheckInTime||'|'||CheckOutTime||'|'||IsCopy||'|'||"
                                         "GuestName, ';') FROM T_IssueCardRecord") +
               "\n" +
               testsupport::SqliteScalar(kestavel.File("Client.mdb"),
                                         "SELECT count(*) FROM T_RequestJournal");
    bool requestText = false, started = false;
    for (const auto& line : kestavel.RequestLogLines()) {
        // From the first request on: the start-up names the program's folder.
        started = started || line == "收到消息: ";
        if (!started) continue;
        if (requestText) {
            requestText = line != "执行操作->";
            if (requestText) continue;
        }
        if (line.rfind("FIAS ", 0) == 0) continue;
        t.log.push_back(line);
        requestText = line == "收到消息: ";
    }
    return t;
}

std::string XmlIssue(bool copy) {
    return "<DoorRequest type=\"IssueCard\"><RequestID/><RegisterId>16400</RegisterId><BuildingCode/><FloorCode/>"
           "<RoomNo>206</RoomNo><GuestName>王五</GuestName><InDate>" + IsoDay(1) + "</InDate><InTime>00:00:00</InTime>"
           "<OutDate>" + IsoDay(2) + "</OutDate><OutTime>12:00</OutTime><IsCopy>" + (copy ? "1" : "0") +
           "</IsCopy></DoorRequest>";
}

} // namespace

// The same stay through both front doors leaves the same traces.
TEST(FiasAndXml, LeaveTheSameRowsRecordsAndLogLines) {
    const std::string options = "[DoorlockOption]\r\nSaveDoorlockRecord=1\r\nDelayMinutes=30\r\nDelayMinutes2=15\r\n";
    auto layBlank = [](const KestavelProcess& k) {
        ASSERT_EQ(testsupport::Run("READER_SIM_DIR='" + k.Home() + "/encoder' " + testsupport::BinDir() +
                                   "/encoder-sim blank >/dev/null"),
                  0);
    };

    KestavelProcess xml(options);
    testsupport::LockDbExec(xml.Home(), "INSERT INTO ROOM VALUES ('206', 6, 2, NULL)");
    xml.Start();
    EXPECT_NE(xml.Send(XmlIssue(false)).find("<ResultCode>200<"), std::string::npos);
    layBlank(xml);
    EXPECT_NE(xml.Send(XmlIssue(true)).find("<ResultCode>200<"), std::string::npos);
    EXPECT_NE(xml.Send("<DoorRequest type=\"ReadCard\"/>").find("<CardNo>2<"), std::string::npos);
    EXPECT_NE(xml.Send("<DoorRequest type=\"EraseCard\"/>").find("<ResultCode>200<"), std::string::npos);
    EXPECT_EQ(xml.Stop(), 0);

    const std::uint16_t fiasPort = testsupport::FreePort();
    KestavelProcess fias(options + "[Fias]\r\nMode=server\r\nPort=" + std::to_string(fiasPort) + "\r\nEncoding=GBK\r\n");
    testsupport::LockDbExec(fias.Home(), "INSERT INTO ROOM VALUES ('206', 6, 2, NULL)");
    fias.Start();
    std::optional<FiasPeer> pms = ConnectTo(fiasPort);
    ASSERT_FALSE(pms->ReceiveUntil("LA", 10s).empty());
    const std::string guest = "\xCD\xF5\xCE\xE5"; // 王五 in GBK
    auto kr = [&](const char* type) {
        return std::string("KR|K#1|KC1|KT") + type + "|RN206|WS1|DA" + FiasDay(0) + "|DT12:00|G#16400|GN" + guest +
               "|GA" + FiasDay(1) + "|GD" + FiasDay(2) + "|TI131253|KO|";
    };
    pms->Send(kr("N"));
    EXPECT_EQ(FieldValue(pms->Receive(20s).value_or(""), "$2"), "1");
    layBlank(fias);
    pms->Send(kr("D"));
    EXPECT_EQ(FieldValue(pms->Receive(20s).value_or(""), "$2"), "2");
    pms->Send("KZ|KC1|");
    EXPECT_EQ(FieldValue(pms->Receive(20s).value_or(""), "$2"), "2");
    pms->Send("KD|KC1|RN206|");
    EXPECT_EQ(FieldValue(pms->Receive(20s).value_or(""), "CT"), "\xD7\xA2\xCF\xFA\xBF\xA8\xB3\xC9\xB9\xA6")
        << "注销卡成功, in GBK";
    pms->Send("LE|");
    EXPECT_EQ(fias.Stop(), 0);

    const Traces a = TracesOf(xml), b = TracesOf(fias);
    EXPECT_EQ(a.lock, b.lock);
    EXPECT_NE(a.lock.find("王五"), std::string::npos) << a.lock;
    EXPECT_EQ(a.client, b.client);
    EXPECT_EQ(a.log, b.log);
}

// A "|" inside a GBK character is not the end of a field, and a text the
// link's encoding cannot carry is still answered.
TEST(FiasEncoding, GbkTrailBytesAndTextsTheEncodingLacks) {
    for (const char* encoding : {"GBK", "ISO-8859-1"}) {
        SCOPED_TRACE(encoding);
        const std::uint16_t port = testsupport::FreePort();
        KestavelProcess kestavel("[DoorlockOption]\r\n[Fias]\r\nMode=server\r\nPort=" + std::to_string(port) +
                                 "\r\nEncoding=" + encoding + "\r\n");
        kestavel.Start();
        std::optional<FiasPeer> pms = ConnectTo(port);
        ASSERT_FALSE(pms->ReceiveUntil("LA", 10s).empty());
        const bool gbk = std::string(encoding) == "GBK";
        // GBK: 亅 is 81 7C, its second byte a "|". Latin-1: a name with "é".
        const std::string name = gbk ? std::string("\x81\x7C") : std::string("Ren\xE9");
        pms->Send("KR|K#1|KC1|KTN|RN0101|GN" + name + "|GA" + FiasDay(0) + "|GD" + FiasDay(2) + "|");
        const std::string answer = pms->Receive(20s).value_or("");
        EXPECT_EQ(FieldValue(answer, "AS"), "OK") << answer;
        EXPECT_EQ(FieldValue(answer, "CT"), gbk ? std::string("\xB7\xA2\xBF\xA8\xB3\xC9\xB9\xA6") : std::string("????"))
            << "发卡成功";
        EXPECT_EQ(testsupport::LockDbColumn(kestavel.Home(), "SELECT HOLDER FROM CardInfo").at(0),
                  gbk ? "亅" : "René");
        pms->Send("LE|");
        EXPECT_EQ(kestavel.Stop(), 0);
    }
}

// A link that cannot run is named in the log; the XML listener serves all the same.
TEST(FiasSettingsAtStart, ALinkThatCannotRunLeavesTheXmlListenerServing) {
    int held = -1;
    std::uint16_t takenPort = 0;
    held = testsupport::ListenLoopback(takenPort);
    ASSERT_GE(held, 0);
    struct Case {
        std::string section;
        std::string logLine;
    } cases[] = {
        {"Mode=server\r\nPort=many\r\n", "FIAS link not started: [Fias] Port=many is not a TCP port (Option.ini)"},
        {"Mode=server\r\nPort=5010\r\nEncoder1=COM9\r\n",
         "FIAS link not started: [Fias] Encoder1=COM9 is not an encoder port (USB, COM1 to COM8) (Option.ini)"},
        {"Mode=server\r\nPort=" + std::to_string(takenPort) + "\r\n",
         "FIAS link not started: the FIAS port " + std::to_string(takenPort) + " cannot be listened on ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        KestavelProcess kestavel("[DoorlockOption]\r\n[Fias]\r\n" + c.section);
        kestavel.Start();
        EXPECT_NE(kestavel.Send("<DoorRequest type=\"ReadCard\"/>").find("<ResultCode>"), std::string::npos);
        const auto lines = kestavel.LogLines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.rfind(c.logLine, 0) == 0; }))
            << kestavel.LogText();
        EXPECT_EQ(kestavel.Stop(), 0);
    }
    ::close(held);
}

// The FIAS door accepts as the XML listener does: refused hosts are logged
// once a minute per address with a count, and when no descriptor is free
// the acceptor pauses instead of spinning, and serves again once one is.
TEST(FiasAccept, RefusalsAreLoggedOnceAMinuteAndADescriptorShortageDoesNotSpin) {
    {
        const std::uint16_t port = testsupport::FreePort();
        KestavelProcess kestavel("[DoorlockOption]\r\n[SysOption]\r\nAllowedClients=10.9.9.9\r\n[Fias]\r\nMode=server\r\n"
                                 "Port=" + std::to_string(port) + "\r\n");
        kestavel.Start(false);
        std::this_thread::sleep_for(1500ms);
        for (int i = 0; i < 30; ++i) {
            const int fd = testsupport::ConnectLoopback(port); // accepted and closed at once: never held back
            if (fd >= 0) ::close(fd);
        }
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(kestavel.Stop(), 0);
        const auto lines = kestavel.LogLines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "FIAS link from 127.0.0.1 refused: not among the allowed clients (AllowedClients)"),
                  1)
            << kestavel.LogText();
    }
    const std::uint16_t port = testsupport::FreePort();
    KestavelProcess kestavel("[DoorlockOption]\r\n[Fias]\r\nMode=server\r\nPort=" + std::to_string(port) + "\r\n");
    kestavel.SetDescriptorLimit(64, 64);
    kestavel.Start();
    // Connections that take up its descriptors, opened without waiting for
    // the ones the full backlog holds back.
    std::vector<int> held;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    for (int i = 0; i < 80; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        held.push_back(fd);
    }
    std::this_thread::sleep_for(1s);
    // CPU time of the program over two seconds while its descriptors are gone.
    const auto cpu = [&] {
        std::ifstream stat("/proc/" + std::to_string(kestavel.Pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoll(field);
            if (i == 15) stime = std::stoll(field);
        }
        return utime + stime;
    };
    std::this_thread::sleep_for(300ms);
    const long long before = cpu();
    std::this_thread::sleep_for(2s);
    const long long used = cpu() - before;
    EXPECT_LT(used, ::sysconf(_SC_CLK_TCK)) << "the acceptor spins: " << used << " ticks in 2 s";
    for (int fd : held) ::close(fd);
    std::this_thread::sleep_for(300ms);
    std::optional<FiasPeer> pms = ConnectTo(port);
    ASSERT_TRUE(pms);
    EXPECT_FALSE(pms->ReceiveUntil("LA", 10s).empty()) << "served again once descriptors are free";
    pms->Send("LE|");
    EXPECT_EQ(kestavel.Stop(), 0);
}

// Records as PMSs write them: the last field without its "|", and empty
// fields, which mean the same as absent ones (their defaults).
TEST(FiasRecordsAsWritten, AnUnendedLastFieldAndEmptyFieldsAreTaken) {
    const std::uint16_t port = testsupport::FreePort();
    KestavelProcess kestavel("[DoorlockOption]\r\n[Fias]\r\nMode=server\r\nPort=" + std::to_string(port) + "\r\n");
    kestavel.Start();
    std::optional<FiasPeer> pms = ConnectTo(port);
    ASSERT_FALSE(pms->ReceiveUntil("LA", 10s).empty());
    pms->Send("KR|K#|KC|KT|RN0101|GN|GA" + FiasDay(0) + "|GD" + FiasDay(2) + "|DT|WS7");
    const std::string answer = pms->Receive(20s).value_or("");
    EXPECT_EQ(FieldValue(answer, "AS"), "OK") << answer;
    EXPECT_EQ(FieldValue(answer, "WS"), "7") << "the unended last field was read";
    EXPECT_EQ(FieldValue(answer, "$2"), "1") << answer;
    pms->Send("LE|");
    EXPECT_EQ(kestavel.Stop(), 0);
}

// Records as PMSs write them, and answers a PMS can act on: a field this
// interface does not use is ignored (and said once a link), dates as yyyymmdd
// and times as hhmmss are read, a refusal of what is no record echoes the
// request's KC, WS and G#, and a failure that asking again cannot mend (an
// unknown room) is UR with its reason, not RY.
TEST_P(FiasLink, FieldsDatesEchoesAndPermanentFailures) {
    Launch();
    FiasPeer pms = Link();
    const std::string day1 = IsoDay(1), day2 = IsoDay(2);
    auto compact = [](std::string iso) { return iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2); };
    for (int i = 0; i < 2; ++i) {
        LayBlankCard();
        pms.Send("KR|KC1|RN206|WS4|GA" + compact(day1) + "|GD" + compact(day2) + "|DT113000|GF1|$1x|G#77|");
        const std::string answer = Answer(pms);
        EXPECT_EQ(FieldValue(answer, "AS"), "OK") << answer;
        EXPECT_EQ(FieldValue(answer, "G#"), "77") << answer;
    }
    EXPECT_EQ(Lock("SELECT STARTTIME||' '||ENDTIME FROM CardInfo WHERE CARDNO=2"),
              day1 + " 00:00:00 " + day2 + " 11:30:00");
    const auto lines = kestavel->LogLines();
    for (const char* field : {"GF", "$1"}) {
        const std::string line = std::string("field ") + field + " of KR is not used by this interface and is ignored";
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(line) != std::string::npos; }), 1)
            << field << ": " << kestavel->LogText();
    }

    // Not a record (a field without its id), and not text of the link's encoding: refused, echoing what can be read.
    pms.Send("KR|KC1|WS4|G#78|X|");
    std::string answer = Answer(pms);
    EXPECT_EQ(FieldValue(answer, "AS"), "UR") << answer;
    EXPECT_EQ(FieldValue(answer, "KC"), "1") << answer;
    EXPECT_EQ(FieldValue(answer, "WS"), "4") << answer;
    EXPECT_EQ(FieldValue(answer, "G#"), "78") << answer;
    EXPECT_EQ(FieldValue(answer, "CT") == "记录格式错误",
              true)
        << "a reason in Chinese, no separator in CT: " << answer;
    pms.SendBytes("\x02KR|KC1|WS5|G#79|GN\xFF\xFE|\x03");
    answer = Answer(pms);
    EXPECT_EQ(FieldValue(answer, "AS"), "UR") << answer;
    EXPECT_EQ(FieldValue(answer, "WS"), "5") << answer;
    EXPECT_EQ(FieldValue(answer, "G#"), "79") << answer;

    // An unknown room: asking again cannot help.
    LayBlankCard();
    pms.Send("KR|KC1|RN999|WS4|GA" + FiasDay(1) + "|GD" + FiasDay(2) + "|");
    answer = Answer(pms);
    EXPECT_EQ(FieldValue(answer, "AS"), "UR") << answer;
    EXPECT_EQ(FieldValue(answer, "CT"), "门锁系统中没有房间 999，未发卡") << answer;
    pms.Send("LE|");
}

// A PMS that names the workstation and no encoder: [Fias] Workstation<WS>
// says which encoder that workstation's records use; a KC given wins.
// A workstation is named as the PMS writes it: WS07 is Workstation7's. KC1
// stays the lock settings' own encoder when only other Encoder<N> are set.
TEST_P(FiasLink, AWorkstationsRecordsUseItsEncoder) {
    Launch("Workstation7=COM2\r\nEncoder2=COM3\r\n", "PortName=COM1\r\n");
    LayBlankCard("COM2");
    FiasPeer pms = Link();
    pms.Send("KR|RN206|WS07|GA" + FiasDay(1) + "|GD" + FiasDay(2) + "|");
    std::string answer = Answer(pms);
    EXPECT_EQ(FieldValue(answer, "AS"), "OK") << answer;
    EXPECT_NE(Encoder("Card2", "Data"), "") << "written on workstation 7's encoder (COM2)";
    EXPECT_EQ(Encoder("Card", "Data"), "") << "the card on COM1 untouched";
    pms.Send("KR|KC1|KTD|RN206|WS7|GA" + FiasDay(1) + "|GD" + FiasDay(2) + "|");
    answer = Answer(pms);
    EXPECT_EQ(FieldValue(answer, "AS"), "OK") << answer;
    EXPECT_NE(Encoder("Card", "Data"), "") << "KC1 names the encoder at PortName";
    pms.Send("LE|");
}

// KD without a card is a check-out; KZ says what the card's record says; KM
// makes the card on the encoder again for a new departure, or for a move.
TEST_P(FiasLink, CheckOutReadAndModify) {
    Launch();
    testsupport::LockDbExec(kestavel->Home(), "INSERT INTO ROOM VALUES ('207', 7, 2, NULL)");
    FiasPeer pms = Link();
    pms.Send("KR|KC1|RN206|WS1|GN张三|GA" + FiasDay(1) + "|GD" + FiasDay(2) + "|DT11:00|G#5|");
    ASSERT_EQ(FieldValue(Answer(pms), "AS"), "OK");

    // KZ: the card, its room, stay, guest and whether it is valid.
    pms.Send("KZ|KC1|WS1|");
    std::string answer = Answer(pms);
    EXPECT_EQ(FieldValue(answer, "$2"), "1") << answer;
    EXPECT_EQ(FieldValue(answer, "RN"), "206") << answer;
    EXPECT_EQ(FieldValue(answer, "GA"), FiasDay(1)) << answer;
    EXPECT_EQ(FieldValue(answer, "GD"), FiasDay(2)) << answer;
    EXPECT_EQ(FieldValue(answer, "DT"), "1100") << answer;
    EXPECT_EQ(FieldValue(answer, "GN"), "张三") << answer;
    EXPECT_EQ(FieldValue(answer, "$4"), "valid") << answer;

    // KM with a later departure: the card made again for the same stay.
    pms.Send("KM|KC1|RN206|WS1|GN张三|GA" + FiasDay(1) + "|GD" + FiasDay(3) + "|DT10:00|G#5|");
    answer = Answer(pms);
    EXPECT_EQ(FieldValue(answer, "AS"), "OK") << answer;
    EXPECT_EQ(FieldValue(answer, "$2"), "2") << answer;
    EXPECT_EQ(Lock("SELECT group_concat(CARDNO||':'||STATUS||':'||ENDTIME) FROM (SELECT * FROM CardInfo ORDER BY CARDNO)"),
              "1:3:" + IsoDay(2) + " 11:00:00,2:1:" + IsoDay(3) + " 10:00:00")
        << "the old card erased as it was made again, the new one valid to the new departure";

    // KM acts on its room's card alone: room 206's card on the encoder is not
    // made again for 205, nor moved out of 204, and stays as it is.
    const std::string before = Encoder("Card", "Data");
    for (const std::string km : {"KM|KC1|RN205|WS1|GN李四|GA", "KM|KC1|RN205|RO204|WS1|GN李四|GA"}) {
        pms.Send(km + FiasDay(1) + "|GD" + FiasDay(3) + "|G#6|");
        answer = Answer(pms);
        EXPECT_EQ(FieldValue(answer, "AS"), "UR") << km << ": " << answer;
        EXPECT_NE(FieldValue(answer, "CT").value_or("").find("属于房间 206"), std::string::npos) << answer;
    }
    EXPECT_EQ(Encoder("Card", "Data"), before) << "another room's card was touched";
    // A KM that names no guest keeps the card's.
    pms.Send("KM|KC1|RN206|WS1|GA" + FiasDay(1) + "|GD" + FiasDay(3) + "|DT10:00|G#5|");
    answer = Answer(pms);
    ASSERT_EQ(FieldValue(answer, "AS"), "OK") << answer;
    EXPECT_EQ(Lock("SELECT HOLDER FROM CardInfo WHERE CARDNO=" + FieldValue(answer, "$2").value_or("0")), "张三");

    // KM with RO: a move to 207; 206's cards checked out.
    pms.Send("KM|KC1|RN207|RO206|WS1|GN张三|GA" + FiasDay(1) + "|GD" + FiasDay(3) + "|G#5|");
    answer = Answer(pms);
    EXPECT_EQ(FieldValue(answer, "AS"), "OK") << answer;
    const std::string moved = FieldValue(answer, "$2").value_or("");
    EXPECT_EQ(Lock("SELECT group_concat(LOCKNO) FROM CardLock WHERE CARDNO=" + moved), "207");
    EXPECT_EQ(Lock("SELECT count(*) FROM CardInfo WHERE STATUS=1 AND CARDNO IN (SELECT CARDNO FROM CardLock WHERE "
                   "LOCKNO='206')"),
              "0")
        << "the old room's cards are checked out";

    // KD with no card on the encoder: the room is checked out in the lock database.
    testsupport::Run("READER_SIM_DIR='" + kestavel->Home() + "/encoder' " + testsupport::BinDir() +
                     "/encoder-sim remove >/dev/null");
    pms.Send("KD|KC1|RN207|WS1|G#5|");
    answer = Answer(pms);
    EXPECT_EQ(FieldValue(answer, "AS"), "OK") << answer;
    EXPECT_EQ(FieldValue(answer, "CT"), "退房成功") << answer;
    EXPECT_EQ(Lock("SELECT STATUS FROM CardInfo WHERE CARDNO=" + moved), "8") << "checked out";
    EXPECT_TRUE(Logged("房间\\(207\\)退房成功"));
    pms.Send("KD|KC1|RN207|WS1|G#5|");
    answer = Answer(pms);
    EXPECT_EQ(FieldValue(answer, "AS"), "OK") << answer;
    EXPECT_EQ(FieldValue(answer, "CT"), "房间没有有效的客人卡，无需退房") << answer;
    // A room the lock database does not know is no check-out done: UR, and why.
    for (const char* room : {"9999", "101"}) {
        pms.Send(std::string("KD|KC1|RN") + room + "|WS1|G#5|");
        answer = Answer(pms);
        EXPECT_EQ(FieldValue(answer, "AS"), "UR") << room << ": " << answer;
        EXPECT_EQ(FieldValue(answer, "CT"), std::string("门锁数据库中没有房间 ") + room) << answer;
    }
    pms.Send("LE|");
}

// Several workstations on one link: while one clerk's KR waits for its next
// blank card, another encoder's records are carried out; a request for the
// waiting encoder (an XML IssueCard here) waits until that KR has made its
// keys, so the card reported as key 1 is not written over.
TEST_P(FiasLink, AKeyWaitingForItsCardHoldsUpItsEncoderAlone) {
    Launch("Encoder1=COM1\r\nEncoder2=COM2\r\n", "PortName=COM1\r\nSaveDoorlockRecord=1\r\n");
    testsupport::LockDbExec(kestavel->Home(), "INSERT INTO ROOM VALUES ('207', 7, 2, NULL)");
    FiasPeer pms = Link();
    pms.Send(ExampleKr("N", 2));
    EXPECT_EQ(Answer(pms), ExpectedKa("OK", "发卡成功", "1", "1", "1/2"));
    const std::string keyOne = Encoder("Card", "Data");

    // An XML IssueCard for the encoder the KR waits on: it waits.
    const std::string checkIn = IsoDay(0) + " 00:00";
    std::future<std::string> xml = std::async(std::launch::async, [&] {
        return kestavel->Send(IssueRequest("0101", checkIn, IsoDay(2) + " 12:00", false, "李四"));
    });
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(xml.wait_for(0ms), std::future_status::timeout) << "the XML issue must wait for the KR's keys";
    EXPECT_EQ(Encoder("Card", "Data"), keyOne) << "key 1 was written over while its KR waited";

    // Workstation 2's key on encoder 2 is made meanwhile.
    LayBlankCard("COM2");
    pms.Send("KR|KC2|RN207|WS2|GA" + FiasDay(1) + "|GD" + FiasDay(2) + "|G#2|");
    const std::string other = Answer(pms);
    EXPECT_EQ(FieldValue(other, "AS"), "OK") << other;
    EXPECT_EQ(FieldValue(other, "WS"), "2") << "encoder 2's key came before encoder 1's second: " << other;

    LayBlankCard(); // encoder 1's card (COM1 has none of its own)
    EXPECT_EQ(Answer(pms), ExpectedKa("OK", "发卡成功", FieldValue(other, "$2") == "3" ? "4" : "3", "1", "2/2"));
    EXPECT_NE(xml.get().find("<ResultCode>200</ResultCode>"), std::string::npos) << "the XML issue once the KR ended";
    EXPECT_TRUE(Logged("^The encoder COM1 is kept by a request between its cards"));
    pms.Send("LE|");
}

// A second PMS peer, written apart from Kestavel's own from the public
// protocol (tests/e2e/fias_pms.py), runs the handshake and every key record
// over a GBK link, and agrees with what docs/fias.md promises.
TEST(FiasSecondPeer, AnIndependentPmsAgreesWithTheInterface) {
    const std::uint16_t port = testsupport::FreePort();
    KestavelProcess kestavel("[DoorlockOption]\r\n[Fias]\r\nMode=server\r\nEncoding=GBK\r\nPort=" +
                             std::to_string(port) + "\r\n");
    testsupport::LockDbExec(kestavel.Home(), "INSERT INTO ROOM VALUES ('206', 6, 2, NULL)");
    kestavel.Start();
    testsupport::TempDir scratch;
    const int status = testsupport::Run("/usr/bin/python3 " + std::string(KESTAVEL_SOURCE_DIR) + "/tests/e2e/fias_pms.py " +
                                        std::to_string(port) + " '" + kestavel.Home() + "' '" + testsupport::BinDir() +
                                        "' > " + scratch.File("out") + " 2>&1");
    const std::string out = testsupport::ReadFile(scratch.File("out"));
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("the second FIAS peer: ok"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 14) << "every check ran: " << out;
    EXPECT_EQ(kestavel.Stop(), 0);
}
