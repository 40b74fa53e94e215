// The settings samples of the README, copied as a reader copies them.
#include "KestavelProcess.h"

#include "common/IniDocument.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>

namespace {

// The ```ini block that follows `heading` in the README.
std::string IniSampleAfter(const std::string& heading) {
    const std::string readme = testsupport::ReadFile(std::string(KESTAVEL_SOURCE_DIR) + "/README.md");
    const auto at = readme.find(heading);
    if (at == std::string::npos) throw std::runtime_error("README has no " + heading);
    const auto open = readme.find("```ini\n", at);
    const auto close = readme.find("```", open + 7);
    return readme.substr(open + 7, close - open - 7);
}

// Every value as the settings reader sees it: a comment after a value would be part of it.
void ExpectNoCommentInAValue(const std::string& sample) {
    for (const auto& line : testsupport::SplitLines(sample, "\n")) {
        if (line.empty() || line[0] == ';' || line[0] == '[') continue;
        EXPECT_EQ(line.find(';'), std::string::npos) << "a comment after a value is part of the value: " << line;
    }
}

std::string Replaced(std::string text, const std::string& line, const std::string& by) {
    const auto at = text.find(line);
    if (at == std::string::npos) throw std::runtime_error("the sample has no " + line);
    return text.replace(at, line.size(), by);
}

} // namespace

TEST(ReadmeSamples, TheServiceStartsWithTheSampleSettingsAsTheyStand) {
    const std::string option = IniSampleAfter("### Kestavel: `Option.ini`");
    const std::string wardlen = IniSampleAfter("### Wardlen: `Wardlen.ini`");
    ExpectNoCommentInAValue(option);
    ExpectNoCommentInAValue(wardlen);

    KestavelProcess kestavel("", false);
    // Only the port changes, so the test runs beside anything on 8886; and a
    // closed loopback port stands in for the SQL Server.
    testsupport::WriteFile(kestavel.File("Option.ini"),
                           Replaced(option, "DoorlockPortNo=8886", "DoorlockPortNo=" + std::to_string(kestavel.Port())));
    testsupport::WriteFile(kestavel.File("Wardlen.ini"),
                           Replaced(wardlen, "\nPort=\n", "\nPort=" + std::to_string(testsupport::FreePort()) + "\n"));
    const auto ini = common::IniDocument::LoadFile(kestavel.File("Option.ini"));
    EXPECT_EQ(ini.GetInteger("DoorlockOption", "SaveDoorlockRecord", -1), 0);
    EXPECT_EQ(ini.GetString("DoorlockOption", "PortName", ""), "COM1");

    kestavel.Start();
    const std::string answer =
        kestavel.Send(IssueRequest("0101", "2026-01-05 14:00", "2040-01-07 12:00"));
    EXPECT_NE(answer.find("<ResultCode>500</ResultCode>"), std::string::npos) << "no SQL Server here";
    EXPECT_EQ(kestavel.Stop(), 0);
    const std::string log = kestavel.LogText();
    EXPECT_NE(log.find("allowed clients 127.0.0.1, code page"), std::string::npos) << log;
    EXPECT_EQ(log.find("Password"), std::string::npos) << "the sample has a password: " << log;
    EXPECT_NE(log.find("FFFF3001: the lock database could not be reached"), std::string::npos)
        << "the sample's ODBC engine was used: " << log;
}

namespace {

// The settings ./run writes for its demo front desk, as they stand in the script.
std::string RunScriptOptionIni() {
    const std::string run = testsupport::ReadFile(std::string(KESTAVEL_SOURCE_DIR) + "/run");
    const std::string open = "<<'INI'\n";
    const auto from = run.find(open);
    const auto to = run.find("\nINI\n", from);
    if (from == std::string::npos || to == std::string::npos) throw std::runtime_error("run writes no Option.ini");
    return run.substr(from + open.size(), to + 1 - from - open.size());
}

// The ```sh block that follows `heading` in a document.
std::string ShellSampleAfter(const std::string& document, const std::string& heading) {
    const std::string text = testsupport::ReadFile(std::string(KESTAVEL_SOURCE_DIR) + "/" + document);
    const auto at = text.find(heading);
    if (at == std::string::npos) throw std::runtime_error(document + " has no " + heading);
    const auto open = text.find("```sh\n", at);
    const auto close = text.find("```", open + 6);
    return text.substr(open + 6, close - open - 6);
}

std::string ReplacedAll(std::string text, const std::string& what, const std::string& by) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size()))
        text.replace(at, what.size(), by);
    return text;
}

// ./run's demo front desk, with only the port changed.
class RunDemo : public ::testing::Test {
protected:
    void SetUp() override {
        kestavel.emplace("", false);
        testsupport::WriteFile(kestavel->File("Option.ini"),
                               Replaced(RunScriptOptionIni(), "DoorlockPortNo=8886",
                                        "DoorlockPortNo=" + std::to_string(kestavel->Port())));
        kestavel->Start();
    }
    std::optional<KestavelProcess> kestavel;
};

} // namespace

// Copied into a shell as a reader copies them, on any day: the README's
// front-desk commands issue, read and erase a card.
TEST_F(RunDemo, TheReadmeCommandsWorkAsTheyStand) {
    std::string script = ShellSampleAfter("README.md", "## Trying it");
    script = ReplacedAll(script, "$PWD/.run", kestavel->Home());
    script = ReplacedAll(script, " .run", " " + kestavel->Home());
    script = ReplacedAll(script, "kestavel-client ", "kestavel-client --port " + std::to_string(kestavel->Port()) + " ");
    script = ReplacedAll(script, "build/bin/", testsupport::BinDir() + "/");
    testsupport::TempDir scratch;
    testsupport::WriteFile(scratch.File("sample.sh"), "set -e\n" + script);
    EXPECT_EQ(testsupport::Run("bash " + scratch.File("sample.sh") + " >" + scratch.File("out") + " 2>&1"), 0)
        << testsupport::ReadFile(scratch.File("out"));
    const std::string out = testsupport::ReadFile(scratch.File("out"));
    EXPECT_NE(out.find("<ResultMessage>发卡成功</ResultMessage><CardNo>1</CardNo>"), std::string::npos) << out;
    EXPECT_NE(out.find("<ResultMessage>读卡成功</ResultMessage><CardNo>1</CardNo>"), std::string::npos) << out;
    EXPECT_NE(out.find("<ResultMessage>注销卡成功 </ResultMessage>"), std::string::npos) << out;
}

// The protocol reference's samples, sent as they are, get the answers it shows.
TEST_F(RunDemo, TheProtocolSamplesGetTheDocumentedAnswers) {
    const std::string protocol = testsupport::ReadFile(std::string(KESTAVEL_SOURCE_DIR) + "/docs/protocol.md");
    for (const std::string name : {"issue-card", "read-card", "erase-card"}) {
        std::string answer =
            kestavel->Send(testsupport::ReadFile(std::string(KESTAVEL_SOURCE_DIR) + "/docs/samples/" + name + ".xml"));
        ASSERT_TRUE(!answer.empty() && answer.back() == '\0') << name << " got no answer";
        answer.pop_back();
        EXPECT_NE(protocol.find(answer), std::string::npos) << name << " got " << answer;
    }
}

namespace {

// The record of a transcript line ("< LS|DA261215|TI131250|"), with the
// date and time Kestavel stamps on its own link records made neutral.
std::string Comparable(std::string line) {
    if (line.size() > 4 && (line.compare(2, 2, "LS") == 0 || line.compare(2, 2, "LD") == 0 || line.compare(2, 2, "LA") == 0))
        line = std::regex_replace(line, std::regex(R"(\|DA\d{6}\|TI\d{6}\|)"), "|DA…|TI…|");
    return line;
}

} // namespace

// The FIAS reference's sample, run as it stands against a Kestavel serving
// the link, shows the transcript the reference shows.
TEST(FiasReferenceSample, GetsTheDocumentedTranscript) {
    const std::string fias = testsupport::ReadFile(std::string(KESTAVEL_SOURCE_DIR) + "/docs/fias.md");
    const auto at = fias.find("    kestavel-client --port 5010 fias \\\n");
    ASSERT_NE(at, std::string::npos);
    const auto recordLine = fias.find('\n', at) + 1;
    const std::string record = fias.substr(recordLine, fias.find('\n', recordLine) - recordLine);
    std::vector<std::string> documented;
    for (const auto& line : testsupport::SplitLines(fias.substr(fias.find('\n', recordLine) + 1), "\n")) {
        if (line.rfind("    < ", 0) == 0 || line.rfind("    > ", 0) == 0) documented.push_back(Comparable(line.substr(4)));
        else if (!documented.empty()) break;
    }
    ASSERT_FALSE(documented.empty());

    const std::uint16_t port = testsupport::FreePort();
    KestavelProcess kestavel("[DoorlockOption]\r\n[Fias]\r\nMode=server\r\nPort=" + std::to_string(port) + "\r\n");
    kestavel.Start();
    testsupport::TempDir scratch;
    const int status = testsupport::Run(testsupport::BinDir() + "/kestavel-client --port " + std::to_string(port) +
                                        " fias" + record + " >" + scratch.File("out") + " 2>&1");
    const std::string out = testsupport::ReadFile(scratch.File("out"));
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> shown;
    for (const auto& line : testsupport::SplitLines(out, "\n"))
        if (line.rfind("< ", 0) == 0 || line.rfind("> ", 0) == 0) shown.push_back(Comparable(line));
    EXPECT_EQ(shown, documented) << out;
    EXPECT_EQ(kestavel.Stop(), 0);
}
