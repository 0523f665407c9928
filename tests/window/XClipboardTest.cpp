// The X clipboard helper the paste tests stand on, on a private X server:
// what one connection puts on CLIPBOARD another one reads back byte for byte
// (UTF-8 included), a new owner takes the selection over, and with no owner
// there is nothing to read.

#include "PrivateXServer.h"
#include "TestSupport.h"
#include "XClipboard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using test_support::XClipboard;

class XClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(mServer.Start(&error)) << error;
    }

    test_support::PrivateXServer mServer;
};

TEST_F(XClipboardTest, TextSetByOneOwnerIsReadBackByAnotherConnection)
{
    XClipboard reader(mServer.DisplayName());
    std::string text = "left over";
    EXPECT_FALSE(reader.Get(text, 1000)) << "nobody owns CLIPBOARD yet";
    EXPECT_EQ(text, "left over");

    const std::string cases[] = {"plain ASCII 0123456789", "Grüße, ½ € ✓ 日本語\nsecond line\ttab",
                                 std::string(20000, 'x')};
    XClipboard owner(mServer.DisplayName());
    for (const std::string& expected : cases) {
        ASSERT_TRUE(owner.Set(expected));
        EXPECT_TRUE(owner.Owned());
        std::string got;
        ASSERT_TRUE(reader.Get(got)) << expected.substr(0, 40);
        EXPECT_EQ(got, expected);
    }
}

TEST_F(XClipboardTest, ANewOwnerTakesTheSelectionOver)
{
    XClipboard first(mServer.DisplayName());
    XClipboard second(mServer.DisplayName());
    ASSERT_TRUE(first.Set("from the first"));
    ASSERT_TRUE(second.Set("from the second"));
    std::string got;
    ASSERT_TRUE(first.Get(got));
    EXPECT_EQ(got, "from the second");
    // The first one learns it lost the selection (SelectionClear).
    EXPECT_TRUE(test_support::WaitUntil([&] { return !first.Owned(); }, 5000));
    EXPECT_TRUE(second.Owned());
}

} // namespace
