/*
 * Checks how the [Fias] section of Option.ini becomes Settings. Load does not throw on a bad value
 * but adds a sentence to faults, so a caller has to look there before using the link. With the
 * mode off, the other keys are not judged.
 */
#include "fias/FiasSettings.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace kestavel::fias;

namespace {

// The folder goes away on return, so the result must not depend on the file any more.
Settings Read(const std::string& section) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("Option.ini"), "[Fias]\r\n" + section);
    return Settings::Load(dir.File("Option.ini"));
}

} // namespace

TEST(FiasSettings, ReadsTheSectionAndNamesWhatItCannotUse) {
    const auto server = Read("Mode=Server\r\nPort=5010\r\nEncoder1=COM1\r\nEncoder12=USB\r\nEncoding=GBK\r\n"
                             "KeepAliveSeconds=30\r\n");
    EXPECT_EQ(server.mode, Settings::Mode::Server);
    EXPECT_EQ(server.port, 5010);
    // The number in the key becomes the map key, and gaps between numbers are allowed.
    EXPECT_EQ(server.encoders, (std::map<int, std::string>{{1, "COM1"}, {12, "USB"}}));
    EXPECT_EQ(server.keepAliveSeconds, 30);
    // Not set in the section, so this is the default.
    EXPECT_EQ(server.linkTimeoutSeconds, 180);
    EXPECT_TRUE(server.faults.empty());

    EXPECT_EQ(Read("").mode, Settings::Mode::Off);
    EXPECT_TRUE(Read("Port=bad\r\n").faults.empty()) << "an unused link is not checked";

    struct Case {
        const char* section;
        const char* fault;
    } cases[] = {
        {"Mode=both\r\n", "Mode=both is none of off, server and client"},
        {"Mode=server\r\n", "no Port is set"},
        {"Mode=server\r\nPort=70000\r\n", "Port=70000 is not a TCP port"},
        {"Mode=client\r\nPort=0\r\nHost=pms\r\n", "Port=0 is not a TCP port"},
        {"Mode=client\r\nPort=5010\r\n", "no Host is set for the client link"},
        {"Mode=server\r\nPort=5010\r\nEncoder2=COM9\r\n", "Encoder2=COM9 is not an encoder port (USB, COM1 to COM8)"},
        {"Mode=server\r\nPort=5010\r\nEncoding=UTF-16\r\n",
         "Encoding=UTF-16 is not a character set this system knows that keeps ASCII as it is"},
        {"Mode=server\r\nPort=5010\r\nEncoding=NO-SUCH-SET\r\n",
         "Encoding=NO-SUCH-SET is not a character set this system knows that keeps ASCII as it is"},
        {"Mode=server\r\nPort=5010\r\nLinkTimeoutSeconds=0\r\n",
         "LinkTimeoutSeconds=0 is not a number of seconds from 1 to 36000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        const auto s = Read(c.section);
        // Has to stop the case here, because front() on an empty vector is undefined.
        ASSERT_EQ(s.faults.size(), 1u);
        EXPECT_EQ(s.faults.front(), c.fault);
    }
}
