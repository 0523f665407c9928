// Input the target controls cannot make the emulator's buffers grow without
// bound or move anything outside the grid. Checked through the buffer sizes
// the emulator reports, never through time.

#include "TerminalTestUtil.h"

#include <gtest/gtest.h>

#include <random>

namespace terminal {
namespace {

using testing::Feed;
using testing::MakeTerminal;
using testing::ReadAll;
using testing::Rows;

// Filler fed per string case: 4 × 1024 × 1024 bytes, which the 64 KiB chunks below reach in 64
// Feed calls.
constexpr size_t kMegabytes = 4 * 1024 * 1024;

struct StringCase {
    const char* name;
    std::string introducer; // starts the string
    uint8_t filler;         // repeated, never ends it
};

class UnterminatedStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(UnterminatedStringTest, StaysBoundedAndEndsNormally)
{
    const StringCase& c = GetParam();
    auto t = MakeTerminal(20, 4);
    Feed(*t, c.introducer);
    const std::string chunk(64 * 1024, char(c.filler));
    // Size and capacity are sampled after every chunk rather than once at the end; size may reach
    // the cap, capacity up to twice the cap.
    size_t largest = 0, largestCapacity = 0;
    for (size_t fed = 0; fed < kMegabytes; fed += chunk.size()) {
        Feed(*t, chunk);
        largest = std::max(largest, t->parser().controlString.size());
        largestCapacity = std::max(largestCapacity, t->parser().controlString.capacity());
    }
    EXPECT_LE(largest, kMaxControlString);
    EXPECT_LE(largestCapacity, 2 * kMaxControlString);
    EXPECT_LE(t->parser().intermediates.size(), kMaxIntermediates);
    EXPECT_LE(t->parser().parameters.size(), kMaxParameters);
    // Nothing leaked onto the screen, and the string ends with ST as usual.
    EXPECT_EQ(Rows(*t)[0], "");
    Feed(*t, "\x1b\\ok");
    EXPECT_EQ(Rows(*t)[0], "ok");
    EXPECT_EQ(t->parser().state, ParseState::Ground);
}

// Introducers come in 7-bit (ESC ], ESC P, ESC _) and 8-bit (0x9D, 0x90, 0x98) form; the fillers
// check that BEL does not end an OSC, that LF stays inside a DCS passthrough, and that a space or
// a digit keeps a DCS collecting intermediates or parameters.
const StringCase kStrings[] = {
    {"osc_7bit", "\x1b]0;", 'x'},
    {"osc_8bit_with_bel", "\x9D", 0x07},
    {"osc_8bit", "\x9D", 'y'},
    {"dcs_passthrough", "\x1bPq", 'z'},
    {"dcs_passthrough_c0",
     "\x90"
     "1;2|",
     0x0A},
    {"dcs_intermediates", "\x1bP ", ' '},
    {"dcs_parameters", "\x1bP", '9'},
    {"sos", "\x98", 'a'},
    {"apc", "\x1b_", 'b'},
};

INSTANTIATE_TEST_SUITE_P(Hostile, UnterminatedStringTest, ::testing::ValuesIn(kStrings),
                         [](const ::testing::TestParamInfo<StringCase>& info) { return std::string(info.param.name); });

// The 100000 parameters must stop at exactly the cap, with capacity bounded too, and a later final
// byte must still dispatch the kept ones.
TEST(TerminalHostile, ThousandsOfParametersAreCapped)
{
    auto t = MakeTerminal(20, 4);
    std::string csi = "\x1b[";
    for (int i = 0; i < 100000; ++i)
        csi += "4;";
    Feed(*t, csi);
    EXPECT_EQ(t->parser().parameters.size(), kMaxParameters);
    EXPECT_LE(t->parser().parameters.capacity(), 2 * kMaxParameters);
    Feed(*t, "m"); // SGR with the first 32 parameters: underline
    Feed(*t, "A");
    EXPECT_TRUE(t->screen().attribute(1, 1) & Attr::kUnderline);
}

// The last kept slot receives the 2; the next value must be dropped rather than written over it,
// so back() stays 2 and not 7.
TEST(TerminalHostile, DroppedParametersDoNotChangeKeptOnes)
{
    auto t = MakeTerminal(20, 4);
    std::string csi = "\x1b[";
    for (size_t i = 0; i < kMaxParameters - 1; ++i)
        csi += "0;";
    csi += "2;7H"; // parameter 32 is 2, parameter 33 (dropped) is 7
    Feed(*t, csi);
    EXPECT_EQ(t->parser().parameters.back(), 2u);
}

// A million nines saturate one parameter at kMaxParameterValue instead of wrapping; CUF by that
// count then stops at column 20 of the 20-column grid, so the star follows 19 blanks.
TEST(TerminalHostile, LongDigitRunsSaturate)
{
    auto t = MakeTerminal(20, 4);
    Feed(*t, "\x1b[" + std::string(1000000, '9'));
    ASSERT_EQ(t->parser().parameters.size(), 1u);
    EXPECT_EQ(t->parser().parameters[0], kMaxParameterValue);
    Feed(*t, "C*");
    EXPECT_EQ(Rows(*t)[0], std::string(19, ' ') + "*");
}

// Both the CSI state and the escape state collect intermediates; a million of either must stay
// within the cap.
TEST(TerminalHostile, IntermediatesAreCappedAndNotDispatched)
{
    auto t = MakeTerminal(20, 4);
    Feed(*t, "\x1b[" + std::string(1000000, '$'));
    EXPECT_LE(t->parser().intermediates.size(), kMaxIntermediates);
    Feed(*t, "\x1b" + std::string(1000000, '#'));
    EXPECT_LE(t->parser().intermediates.size(), kMaxIntermediates);
    // ESC #...# 8 with overflowed intermediates must not act as DECALN.
    Feed(*t, "8");
    EXPECT_EQ(Rows(*t)[0], "");
}

// Each ESC[6n queues a 5-byte cursor report, so 100000 of them overrun the queue; it must stop at
// exactly kMaxOutputQueue and count what it refused.
TEST(TerminalHostile, ReplyFloodIsCappedAndCounted)
{
    auto t = MakeTerminal(20, 4);
    std::string flood;
    for (int i = 0; i < 100000; ++i)
        flood += "\x1b[6n";
    Feed(*t, flood);
    EXPECT_EQ(t->outputSize(), kMaxOutputQueue);
    EXPECT_GT(t->outputDropped(), 0u);
    // Draining makes room again.
    std::string drained = ReadAll(*t);
    // The queue keeps its oldest replies, so the first report is still whole at the front.
    EXPECT_EQ(drained.substr(0, 5), "\x9B"
                                    "1;1R");
    Feed(*t, "\x1b[5n");
    EXPECT_EQ(ReadAll(*t), "\x9B"
                           "0n");
}

// Both 70000 and 99999999 saturate to kMaxParameterValue before reaching the mode tables, so that
// is the mode set and 70000 reads false.
TEST(TerminalHostile, ModeNumbersSaturateLikeEveryParameter)
{
    auto t = MakeTerminal(20, 4);
    Feed(*t, "\x1b[?70000h\x1b[99999999h");
    EXPECT_TRUE(t->dec_mode(kMaxParameterValue));
    EXPECT_TRUE(t->mode(kMaxParameterValue));
    EXPECT_FALSE(t->dec_mode(70000));
    t->dec_mode(70000, true); // beyond the table: not stored
    EXPECT_FALSE(t->dec_mode(70000));
}

// Random mixes of the sequences that move, scroll, copy and resize, at many
// sizes: after every step every invariant of the screen must hold.
TEST(TerminalHostile, RandomSequencesKeepTheScreenConsistent)
{
    // A fixed seed makes a failing round and step reproduce on every run.
    std::mt19937 rng(20240611);
    const char* finals = "@ABCDEFGHIJKLMPSTXZ`abcdefghjklmnqrsv{xz";
    // The empty entries make three in eight sequences plain; "?" goes before the parameters, the
    // others after them.
    const char* inters[] = {"", "", "", "?", " ", "$", "\"", ">"};
    for (int round = 0; round < 200; ++round) {
        auto t = MakeTerminal(1 + rng() % 40, 1 + rng() % 12);
        for (int step = 0; step < 300; ++step) {
            std::string s;
            switch (rng() % 6) {
            case 0: s = std::string(1 + rng() % 30, char(0x20 + rng() % 0x60)); break;
            case 1: s = std::string(1, char(rng() % 0x20)); break;
            case 2: s = std::string("\x1b") + "DEHM6789c"[rng() % 9]; break;
            case 3: s = std::string("\x1b#") + "34568"[rng() % 5]; break;
            default: {
                const char* in = inters[rng() % 8];
                s = "\x1b[";
                if (*in == '?')
                    s += '?';
                const int n = int(rng() % 9);
                for (int i = 0; i < n; ++i) {
                    // The kinds cover the default 0, small counts, 65535 and 4000000000, which
                    // must saturate.
                    const uint32_t kinds[] = {0, 1, 2, 3, uint32_t(rng() % 200), 65535, 4000000000u};
                    s += std::to_string(kinds[rng() % 7]);
                    if (i + 1 < n)
                        s += ';';
                }
                if (*in && *in != '?')
                    s += in;
                s += finals[rng() % 40];
                break;
            }
            }
            // About one step in fifty resizes to 0–49 columns and 0–14 rows, zero included, before
            // the bytes are fed.
            if (rng() % 50 == 0)
                t->resize(rng() % 50, rng() % 15);
            Feed(*t, s);
            // The message names round and step, so the fixed seed replays the failure.
            ASSERT_TRUE(t->screen().consistent()) << "round " << round << " step " << step;
        }
    }
}

} // namespace
} // namespace terminal
