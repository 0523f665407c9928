// Version values: construction from numbers and from the two A/V digits of a
// device identifier, and the firmware comparison over the device record.

#include "MocGlobals.h"
#include "MocLumoMsg.h"
#include "MocVersion.h"

#include <gtest/gtest.h>

namespace {

// Tests MocVersion built from numbers or from two identifier characters, its text form, and
// IsFirmwareLessThan, which reads the firmware numbers set through MocLumoMsg's device record;
// that test resets the record at the end.
struct DigitCase {
    char major, minor;
    int32_t majorValue, minorValue;
    const char* text;
};

class VersionDigits : public ::testing::TestWithParam<DigitCase> {};

TEST_P(VersionDigits, TwoCharacters)
{
    const MocVersion version(GetParam().major, GetParam().minor);
    EXPECT_EQ(version.major, GetParam().majorValue);
    EXPECT_EQ(version.minor, GetParam().minorValue);
    EXPECT_EQ(version.patch, 0);
    EXPECT_EQ(version.text, GetParam().text);
}

// Per these cases, '0'-'9' give 0-9, letters of either case give 10-35, and other characters give
// 0.
INSTANTIATE_TEST_SUITE_P(Digits, VersionDigits,
                         ::testing::Values(DigitCase{'1', '9', 1, 9, "1.9"}, DigitCase{'2', '0', 2, 0, "2.0"},
                                           DigitCase{'a', 'z', 10, 35, "10.35"}, DigitCase{'A', 'Z', 10, 35, "10.35"},
                                           DigitCase{'-', '~', 0, 0, "0.0"}));

TEST(Version, NumbersAndTexts)
{
    EXPECT_EQ(MocVersion::AppVersion.text, "1.6.4");
    EXPECT_EQ(MocVersion(2, 9).text, "2.9");
    // A patch number appears in the text only when one is given.
    EXPECT_EQ(MocVersion(3, 10, 7).text, "3.10.7");
}

TEST(Version, FirmwareComparisonReadsTheDeviceRecord)
{
    MocLumoMsg::UpdateDeviceInfo([](MoMsg::Body::LumoInfo& info) {
        info.firmwareMajor = 2;
        info.firmwareMinor = 9;
    });
    // The comparison is by major, then minor: 2.9 is below 2.10 and 3.0, but not below 1.99.
    EXPECT_FALSE(MocVersion::IsFirmwareLessThan(2, 9));
    EXPECT_TRUE(MocVersion::IsFirmwareLessThan(2, 10));
    EXPECT_TRUE(MocVersion::IsFirmwareLessThan(3, 0));
    EXPECT_FALSE(MocVersion::IsFirmwareLessThan(1, 99));
    MocLumoMsg::ResetDeviceRecords();
    // After the reset, the firmware compares below 1.0.
    EXPECT_TRUE(MocVersion::IsFirmwareLessThan(1, 0));
}

} // namespace
