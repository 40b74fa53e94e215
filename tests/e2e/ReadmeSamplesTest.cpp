// The settings samples of the README, copied as a reader copies them.
#include "KestavelProcess.h"

#include "common/IniDocument.h"

#include <gtest/gtest.h>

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
                           Replaced(wardlen, "Port=1433", "Port=" + std::to_string(testsupport::FreePort())));
    const auto ini = common::IniDocument::LoadFile(kestavel.File("Option.ini"));
    EXPECT_EQ(ini.GetInteger("DoorlockOption", "SaveDoorlockRecord", -1), 0);
    EXPECT_EQ(ini.GetString("DoorlockOption", "PortName", ""), "COM1");

    kestavel.Start();
    const std::string answer =
        kestavel.Send(IssueRequest("0101", "2026-01-05 14:00", "2030-01-07 12:00"));
    EXPECT_NE(answer.find("<ResultCode>500</ResultCode>"), std::string::npos) << "no SQL Server here";
    EXPECT_EQ(kestavel.Stop(), 0);
    const std::string log = kestavel.LogText();
    EXPECT_NE(log.find("allowed clients 127.0.0.1, code page"), std::string::npos) << log;
    EXPECT_EQ(log.find("Password"), std::string::npos) << "the sample has a password: " << log;
    EXPECT_NE(log.find("FFFF3001: the lock database could not be reached"), std::string::npos)
        << "the sample's ODBC engine was used: " << log;
}
