/*
 * Checks the version parser against a table of texts, then the removal of a serial number's first
 * word, alone and followed by the parser.
 */
#include "appdetect/exchange_version.h"

#include <gtest/gtest.h>

namespace {

using namespace MsExchangeBackup;

TEST(ExchangeVersion, RegistryAndDirectoryTextsNameTheirRelease)
{
    struct Case {
        const wchar_t* text;
        ExchangeVersion expected;
    };
    const Case cases[] = {
        {L"15.1.2507.6", Exchange2016},
        {L"15.2.221.12", Exchange2019},
        {L"15.0.1497.2", Exchange2013},
        {L"8.3.83.6", Exchange2007},
        {L"14.3.123.4", Exchange2010},
        {L"15.1 (Build 32507.6)", Exchange2016},
        {L"15", MsExchangeBackup::Unknown},            // no dot
        {L"15.1", MsExchangeBackup::Unknown},          // nothing after the minor number
        {L"15.3.1.1", MsExchangeBackup::Unknown},      // a minor number of no release
        {L"16.0.1.1", MsExchangeBackup::Unknown},      // a major number of no release
        {L"x.1.2", MsExchangeBackup::Unknown},         // not a number
        {L"15.x.2", MsExchangeBackup::Unknown},
        {L".1.2", MsExchangeBackup::Unknown},          // an empty major number
        {L"15..2", MsExchangeBackup::Unknown},         // an empty minor number
        {L"99999999999999999999.0.1", MsExchangeBackup::Unknown},  // beyond 64 bits
        {L"", MsExchangeBackup::Unknown},
    };
    // EXPECT_EQ does not stop the loop, so one run reports each failing row, and the streamed text
    // tells which row it was.
    for (const auto& c : cases)
        EXPECT_EQ(GetExchangeVersionFromString(c.text), c.expected) << c.text;
}

TEST(ExchangeVersion, SerialNumbersLoseTheirFirstWord)
{
    EXPECT_EQ(StripSerialNumberPrefix(L"Version 14.3 (Build 123.4)"), L"14.3 (Build 123.4)");
    EXPECT_EQ(StripSerialNumberPrefix(L"14.3.123.4"), L"");
    // The blank at index 7 is the last character; substr(8) starts exactly at the end, which is
    // allowed and gives an empty text.
    EXPECT_EQ(StripSerialNumberPrefix(L"Version "), L"");
    EXPECT_EQ(GetExchangeVersionFromSerialNumber(L"Version 14.3 (Build 123.4)"), Exchange2010);
    EXPECT_EQ(GetExchangeVersionFromSerialNumber(L"Version 15.2 (Build 1118.7)"), Exchange2019);
    // The parser alone would answer Exchange2010 here; the missing first word makes it Unknown.
    EXPECT_EQ(GetExchangeVersionFromSerialNumber(L"14.3.123.4"), MsExchangeBackup::Unknown);
}

}  // namespace
