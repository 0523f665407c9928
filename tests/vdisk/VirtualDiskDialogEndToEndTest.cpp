// The virtual disk dialog in the real program: MorvalenLumo on a private X
// server, connected to the simulated Lumo through lumo-ctl, the dialog opened
// with the real pointer through the side menu (toolbar "menu", "Advanced",
// "File Sharing (Virtual Disk)"), then "Mount to Target" and "Unmount from
// Target" clicked, and the result read back with `lumo-ctl vdisk status`.
// The program logs where it drew the menu items and the mount button (at
// Debug level, enabled by the settings below).

#include "ChildProcess.h"
#include "LiveClient.h"
#include "LumoCtl.h"
#include "LumoSim.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using window_test::LiveClient;

// Application channel at Debug: the control socket's lines and the rectangles.
const char* const kSettings = R"({"settings": {"logging": {"category.Application.level": 1}}})";

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    int CentreX() const { return x + w / 2; }
    int CentreY() const { return y + h / 2; }
    bool operator==(const Rect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

// The latest "<marker> x y w h<suffix>" line of the log.
bool LatestRect(const std::string& log, const std::string& marker, const std::string& suffix, Rect& rect)
{
    size_t at = log.size();
    while (at > 0) {
        const size_t found = log.rfind(marker, at - 1);
        if (found == std::string::npos)
            return false;
        const size_t end = log.find('\n', found);
        const std::string line = log.substr(found + marker.size(), end - found - marker.size());
        if (line.size() >= suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            std::sscanf(line.c_str(), "%d %d %d %d", &rect.x, &rect.y, &rect.w, &rect.h) == 4)
            return true;
        at = found;
    }
    return false;
}

class VirtualDiskDialogEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(mClient.StartServer(&error)) << error;
        mDir = mTmp.Path();
        ASSERT_FALSE(mDir.empty());
        mSocket = mDir + "/control.sock";
    }
    void TearDown() override { mClient.StopClient(); }

    json Ctl(std::vector<std::string> words)
    {
        const test_support::CtlResult result = test_support::RunLumoCtl(mSocket, words, mDir, 70000,
                                                                        {"--timeout", "60"});
        EXPECT_EQ(result.exitCode, 0) << words[0] << ": " << result.err;
        return result.Json();
    }

    // Waits for the rectangle to be logged and to stay put for a while (a
    // new window is placed over its first frames).
    bool SettledRect(const std::string& marker, const std::string& suffix, Rect& rect)
    {
        Rect last;
        int same = 0;
        return LiveClient::WaitFor(
            [&] {
                Rect now;
                if (!LatestRect(mClient.Log(), marker, suffix, now))
                    return false;
                same = now == last ? same + 1 : 0;
                last = now;
                rect = now;
                return same >= 3;
            },
            20000);
    }

    LiveClient mClient;
    test_support::TempDir mTmp{"vdisk-dialog-e2e"};
    std::string mDir;
    std::string mSocket;
};

TEST_F(VirtualDiskDialogEndToEnd, TheDialogsMountButtonMountsAndUnmounts)
{
    mClient.SetSettings(kSettings);
    mClient.SetExtraArguments({"--control-socket", mSocket});
    std::string error;
    ASSERT_TRUE(mClient.StartClient(&error)) << error << "\n" << mClient.Log();
    ASSERT_TRUE(LiveClient::WaitFor([&] { return mClient.CountInLog("Control socket listening at") > 0; }, 10000))
        << mClient.Log();
    ASSERT_TRUE(mClient.StartSimulator(&error)) << error;
    Ctl({"wait-status", "1", "--timeout", "30"});
    Ctl({"connect"});
    ASSERT_EQ(Ctl({"vdisk", "status"})["mounted"], false);

    // Toolbar "menu", then "Advanced", then the item.
    int menuX = 0, menuY = 0;
    ASSERT_TRUE(LiveClient::WaitFor([&] { return mClient.ToolbarButton("menu", menuX, menuY); }, 10000))
        << mClient.Log();
    ASSERT_TRUE(mClient.Click(menuX, menuY));
    Rect advanced;
    ASSERT_TRUE(SettledRect("Menu item at ", ": Advanced", advanced)) << mClient.Log();
    ASSERT_TRUE(mClient.MoveTo(advanced.CentreX(), advanced.CentreY()));
    Rect item;
    ASSERT_TRUE(SettledRect("Menu item at ", ": File Sharing (Virtual Disk)", item)) << mClient.Log();
    // Along the row into the submenu, so the pointer never crosses another item.
    ASSERT_TRUE(mClient.MoveTo(item.x + 4, advanced.CentreY()));
    ASSERT_TRUE(mClient.Click(item.CentreX(), item.CentreY()));

    // "Mount to Target".
    Rect mount;
    ASSERT_TRUE(SettledRect("Virtual disk dialog: mount button at ", "", mount)) << mClient.Log();
    ASSERT_TRUE(mClient.Click(mount.CentreX(), mount.CentreY()));
    json status;
    ASSERT_TRUE(LiveClient::WaitFor(
        [&] {
            status = Ctl({"vdisk", "status"});
            return status["mounted"] == true && status["busy"] == false;
        },
        30000))
        << status.dump() << "\n"
        << mClient.Log();
    EXPECT_GT(status["volumeSize"].get<uint64_t>(), 0u) << status.dump();
    EXPECT_TRUE(status["freeBytes"].is_null()) << "the host view stays closed while the target has the disk";

    // "Unmount from Target" (the button is wider now): the host view comes back.
    Rect unmount;
    ASSERT_TRUE(LiveClient::WaitFor(
        [&] {
            return LatestRect(mClient.Log(), "Virtual disk dialog: mount button at ", "", unmount) &&
                   !(unmount == mount);
        },
        20000));
    ASSERT_TRUE(SettledRect("Virtual disk dialog: mount button at ", "", unmount));
    ASSERT_TRUE(mClient.Click(unmount.CentreX(), unmount.CentreY()));
    ASSERT_TRUE(LiveClient::WaitFor(
        [&] {
            status = Ctl({"vdisk", "status"});
            return status["mounted"] == false && status["busy"] == false && status["freeBytes"].is_number();
        },
        30000))
        << status.dump() << "\n"
        << mClient.Log();
}

} // namespace
