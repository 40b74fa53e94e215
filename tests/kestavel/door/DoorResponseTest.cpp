/*
 * Checks the XML of a door response byte for byte, including the zero byte that ends it on the
 * wire.
 */
#include "door/DoorResponse.h"

#include <gtest/gtest.h>

using namespace kestavel;

TEST(DoorResponse, ExactBytes) {
    TResponse r;
    r.ResultCode = "200";
    r.ResultMessage = "发卡成功";
    r.CardNo = 1234;
    EXPECT_EQ(EncodeForWire(r),
              std::string("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>"
                          "\xE5\x8F\x91\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F</ResultMessage><CardNo>1234</CardNo>"
                          "</DoorResponse>") +
                  '\0');
    // Reuses the object; the blank at the end of the message must survive.
    r.ResultCode = "500";
    r.ResultMessage = "注销卡失败 ";
    r.CardNo = 0;
    EXPECT_NE(ToXml(r).find("注销卡失败 </ResultMessage><CardNo>0</CardNo>"), std::string::npos);
    // Above 2147483647, so the number must stay 64 bits wide up to the text.
    r.CardNo = 3000000000LL;
    EXPECT_NE(ToXml(r).find("<CardNo>3000000000</CardNo>"), std::string::npos);
    r.CardNo = -5;
    EXPECT_NE(ToXml(r).find("<CardNo>-5</CardNo>"), std::string::npos);
}
