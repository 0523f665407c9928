// lumo-vt-replay end to end: the program run on a small console capture.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

struct Result {
    int status = -1;
    std::string out;
};

Result Replay(const std::string& args)
{
    Result r;
    const std::string command = std::string(LUMO_VT_REPLAY) + " " + args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.out.append(buffer, n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string Padded(const std::string& row, size_t width)
{
    return row + std::string(width - row.size(), ' ') + "\n";
}

TEST(VtReplay, ReplaysABootCapture)
{
    // Boot messages with a carriage-return progress line, a line longer than
    // the screen, colours, backspaces over a typed name, a title string and
    // two status requests, on a 40 x 6 screen that scrolls three times.
    const Result r = Replay(std::string(LUMO_TEST_DATA) + "/boot-console.cap --cols 40 --rows 6");
    ASSERT_EQ(r.status, 0);
    const std::string expected = Padded("Loading kernel... 100%", 40) +
                                 Padded("Kernel command line: console=ttyS0,11520", 40) + Padded("0 quiet", 40) +
                                 Padded("[  OK  ] Started Journal.", 40) + Padded("login: abct", 40) + Padded("$", 40) +
                                 "cursor: 6 3\n" + "reply: 9b 36 3b 33 52 9b 30 6e\n";
    EXPECT_EQ(r.out, expected);
}

TEST(VtReplay, DefaultSizeIs80By24)
{
    const Result r = Replay(std::string(LUMO_TEST_DATA) + "/boot-console.cap");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("U-Boot 2023.01" + std::string(66, ' ') + "\n"), 0u);
    EXPECT_NE(r.out.find("cursor: 8 3\n"), std::string::npos);
}

TEST(VtReplay, HelpAndErrors)
{
    const Result help = Replay("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: lumo-vt-replay FILE"), std::string::npos);
    EXPECT_EQ(Replay("").status, 2);
    EXPECT_EQ(Replay("x --cols 0").status, 2);
    EXPECT_EQ(Replay("x --rows 1025").status, 2);
    EXPECT_EQ(Replay("x --cols").status, 2);
    EXPECT_EQ(Replay("x --bogus").status, 2);
    EXPECT_EQ(Replay("/nonexistent/capture.bin").status, 1);
}

} // namespace
