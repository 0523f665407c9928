// Text typing on the target: the road table, the pacing settings and their
// clamps, the host road's line ends and report packing (decoded by the
// simulator's target computer), and the typing worker over a real link to a
// simulated Lumo: chunks on the wire, the 1000-byte cut, the final Enter,
// pastes queued behind each other, a stop in the middle. The host road over
// the link translates with the keymap of a private Xvfb set to "us".

#include "LinkTestFixture.h"
#include "LumoSimTarget.h"
#include "MocHidCapture.h"
#include "MocHidKeyMap.h"
#include "MocTextPaste.h"
#include "PrivateXServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <string>
#include <vector>

using linktest::LinkFixture;
using MocUtils::Os::KeyboardLayout;
using Road = MocTextPaste::Road;
using Step = MocTextPaste::HostTyping::Step;

namespace {

void StartLog()
{
    if (!MocLog::mApplicationLog) {
        ASSERT_TRUE(test_support::ProcessLog::Start("textpaste"));
    }
}

std::string PrintableAscii()
{
    std::string all;
    for (int c = 0x20; c <= 0x7E; ++c)
        all.push_back(static_cast<char>(c));
    return all;
}

// What a target with a US layout shows for a text typed on either road:
// every line end (CR LF, LF, CR) is one Enter, a new line.
std::string AsTyped(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

TEST(TextPasteRoad, FollowsTheLayoutAndTheMode)
{
    StartLog();
    using L = KeyboardLayout;
    const auto D = Road::Device, H = Road::Host;
    const struct {
        int32_t mode;
        Road unsupported, us, uk, german, french;
    } rows[] = {
        {0, H, D, H, H, H},
        {1, D, D, H, H, H},
        {2, D, D, D, D, D},
        {3, H, D, H, H, H}, // unknown modes act as 0
        {-1, H, D, H, H, H},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("mode " + std::to_string(row.mode));
        EXPECT_EQ(MocTextPaste::ChooseRoad(L::Unsupported, row.mode), row.unsupported);
        EXPECT_EQ(MocTextPaste::ChooseRoad(L::EnglishUs, row.mode), row.us);
        EXPECT_EQ(MocTextPaste::ChooseRoad(L::EnglishUk, row.mode), row.uk);
        EXPECT_EQ(MocTextPaste::ChooseRoad(L::German, row.mode), row.german);
        EXPECT_EQ(MocTextPaste::ChooseRoad(L::French, row.mode), row.french);
    }
    EXPECT_NE(test_support::ProcessLog::Text().find("Unknown text paste mode: 3"), std::string::npos);
    EXPECT_NE(test_support::ProcessLog::Text().find("Unknown text paste mode: -1"), std::string::npos);
}

TEST(TextPastePacing, SpeedAndDelayAreClampedToTheirRanges)
{
    const struct {
        int32_t speed;
        int chunk, keys;
    } speeds[] = {{INT_MIN, 1, 1}, {-5, 1, 1},   {0, 1, 1},    {1, 1, 1},     {33, 33, 1},  {34, 34, 2},
                  {49, 49, 2},     {50, 50, 3},  {66, 66, 3},  {67, 67, 4},   {83, 83, 4},  {84, 84, 5},
                  {99, 99, 5},     {100, 100, 6}, {101, 100, 6}, {INT_MAX, 100, 6}};
    for (const auto& s : speeds) {
        SCOPED_TRACE("speed " + std::to_string(s.speed));
        EXPECT_EQ(MocTextPaste::ChunkBytes(s.speed), s.chunk);
        EXPECT_EQ(MocTextPaste::MaxKeysPerReport(s.speed), s.keys);
    }
    const struct {
        int32_t setting;
        int used;
    } delays[] = {{INT_MIN, 0}, {-1, 0}, {0, 0}, {30, 30}, {1000, 1000}, {1001, 1000}, {INT_MAX, 1000}};
    for (const auto& d : delays)
        EXPECT_EQ(MocTextPaste::DelayMs(d.setting), d.used) << d.setting;
}

TEST(TextPasteHostRoad, LineEndsBecomeOneCarriageReturnEach)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"x\ny", "x\ry"},          {"x\r\ny", "x\ry"},   {"x\ry", "x\ry"},
        {"\n\n", "\r\r"},          {"\r\r\n\n", "\r\r\r"}, {"\n\r", "\r\r"},
        {std::string("a\0b", 3), "a"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MocTextPaste::ConvertLineEnds(c.in), c.out) << testing::PrintToString(c.in);
}

// The US keyboard from its key legends, apart from the simulator's tables.
std::map<char, std::pair<uint8_t, uint8_t>> UsKeycaps()
{
    std::map<char, std::pair<uint8_t, uint8_t>> keys;
    for (int i = 0; i < 26; ++i) {
        keys[static_cast<char>('a' + i)] = {static_cast<uint8_t>(0x04 + i), 0};
        keys[static_cast<char>('A' + i)] = {static_cast<uint8_t>(0x04 + i), 0x02};
    }
    const char* plain = "1234567890-=[]\\;'`,./";
    const char* shifted = "!@#$%^&*()_+{}|:\"~<>?";
    const uint8_t usages[] = {0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2D,
                              0x2E, 0x2F, 0x30, 0x31, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38};
    for (size_t i = 0; i < sizeof(usages); ++i) {
        keys[plain[i]] = {usages[i], 0};
        keys[shifted[i]] = {usages[i], 0x02};
    }
    keys[' '] = {0x2C, 0};
    keys['\r'] = {0x28, 0};
    keys['\t'] = {0x2B, 0};
    return keys;
}

// A translator over the keycaps: one byte per character; 0x01 stands for a
// character whose key code has no key (usage 0, "translated"); every other
// byte has no key at all.
MocTextPaste::HostTyping::Translator UsTranslator()
{
    return [keys = UsKeycaps()](const char*& cursor, size_t& remaining, uint8_t& usage, uint8_t& modifiers) {
        const char c = *cursor++;
        --remaining;
        if (c == '\x01') {
            usage = 0;
            modifiers = 0;
            return true;
        }
        const auto it = keys.find(c);
        if (it == keys.end())
            return false;
        usage = it->second.first;
        modifiers = it->second.second;
        return true;
    };
}

struct Packed {
    std::vector<MoMsg::Body::Keyboard> reports;
    size_t skipped = 0;
};

Packed Pack(const std::string& text, int maxKeys)
{
    MocTextPaste::HostTyping typing(MocTextPaste::ConvertLineEnds(text), KeyboardLayout::EnglishUs, UsTranslator());
    Packed packed;
    MoMsg::Body::Keyboard report;
    Step step;
    while ((step = typing.Next(maxKeys, report)) != Step::Done) {
        packed.reports.push_back(report);
        EXPECT_TRUE(step == Step::Flush || step == Step::Last);
        if (step == Step::Last) {
            EXPECT_EQ(typing.Next(maxKeys, report), Step::Done);
        }
    }
    packed.skipped = typing.Skipped();
    return packed;
}

size_t KeyCount(const MoMsg::Body::Keyboard& r)
{
    return static_cast<size_t>(std::count_if(std::begin(r.keys), std::end(r.keys), [](uint8_t k) { return k != 0; }));
}

TEST(TextPasteHostRoad, PackedReportsTypeTheTextOnTheSimulatedTarget)
{
    StartLog();
    const struct {
        std::string text;
        size_t skipped;
    } texts[] = {
        {PrintableAscii(), 0},
        {"aaa bbb  mississippi bookkeeper", 0},
        {"Hello, World!\nLine two\r\nthree\rfour\n\n\tend", 0},
        {"AbCdEfGHij KLmn", 0},
        {"x\x01y\xC3\xA9z", 3}, // no key: the usage-0 character and both bytes of the e-acute
    };
    for (const auto& t : texts) {
        for (int speed : {1, 34, 50, 67, 84, 100}) {
            const int maxKeys = MocTextPaste::MaxKeysPerReport(speed);
            SCOPED_TRACE(testing::Message() << "text of " << t.text.size() << " bytes, " << maxKeys << " keys");
            const Packed packed = Pack(t.text, maxKeys);
            EXPECT_EQ(packed.skipped, t.skipped);
            lumosim::TargetComputer target;
            size_t keys = 0;
            for (const auto& report : packed.reports) {
                // Each report: at most maxKeys distinct, non-empty keys in its first slots.
                const size_t n = KeyCount(report);
                keys += n;
                EXPECT_LE(n, static_cast<size_t>(maxKeys));
                for (size_t i = 0; i < n; ++i) {
                    EXPECT_NE(report.keys[i], 0);
                    EXPECT_EQ(std::count(report.keys, report.keys + n, report.keys[i]), 1);
                }
                // Sent with its release, as the worker does.
                const MoMsg::Body::Keyboard release{};
                target.OnKeyboard(reinterpret_cast<const uint8_t*>(&report), sizeof(report));
                target.OnKeyboard(reinterpret_cast<const uint8_t*>(&release), sizeof(release));
            }
            std::string expected = AsTyped(t.text);
            expected.erase(std::remove_if(expected.begin(), expected.end(),
                                          [](char c) { return c == '\x01' || static_cast<unsigned char>(c) >= 0x80; }),
                           expected.end());
            EXPECT_EQ(target.State().text, expected);
            EXPECT_EQ(keys, expected.size());
            EXPECT_TRUE(target.State().keysDown.empty());
        }
    }
}

TEST(TextPasteHostRoad, RepeatedKeysAndShiftChangesStartANewReport)
{
    StartLog();
    // The number of reports that carry keys, at six keys per report.
    const struct {
        const char* text;
        size_t reports;
    } cases[] = {{"abc", 1}, {"aa", 2}, {"Ab", 2}, {"ABC", 1}, {"abcdefgh", 2}, {"a\nb", 1}, {"abA", 2}};
    for (const auto& c : cases) {
        const Packed packed = Pack(c.text, MocTextPaste::kMaxKeysPerReport);
        const size_t withKeys = static_cast<size_t>(std::count_if(
            packed.reports.begin(), packed.reports.end(), [](const auto& r) { return KeyCount(r) != 0; }));
        EXPECT_EQ(withKeys, c.reports) << c.text;
    }
    // One key per report at speed 1: every character its own report.
    EXPECT_EQ(Pack("abc", 1).reports.size(), 3u);
}

// ---------------------------------------------------------------------------
// The worker over a real link.

class TextPasteLink : public LinkFixture {
protected:
    void SetUp() override
    {
        LinkFixture::SetUp();
        MocSettings::Get() = MocSettings();
        auto& hid = MocSettings::Get().hidCapture;
        hid.pastingBatchDelayMs = 0;
        hid.pastingBatchSpeedPct = 100;
        StartLink();
    }
    void TearDown() override
    {
        MocTextPaste::Shutdown();
        LinkFixture::TearDown();
    }

    // Waits until paste `id` has ended and everything it sent has arrived.
    MocTextPaste::Outcome Finish(uint64_t id)
    {
        EXPECT_TRUE(test_support::WaitUntil([&] { return MocTextPaste::GetOutcome(id).finished; }, 60000));
        SyncOutput();
        return MocTextPaste::GetOutcome(id);
    }

    std::vector<std::string> Batches() const
    {
        std::vector<std::string> batches;
        for (const auto& m : sim->Messages())
            if (m.frame.type == lumosim::kTextBatch)
                batches.emplace_back(m.frame.body.begin(), m.frame.body.end());
        return batches;
    }
};

TEST_F(TextPasteLink, DeviceRoadSendsTheBytesInChunksOfTheSpeed)
{
    std::string text;
    for (int i = 0; i < 250; ++i)
        text.push_back(static_cast<char>('a' + i % 26));
    const struct {
        int speed;
        std::vector<size_t> sizes;
    } cases[] = {{100, {100, 100, 50}}, {0, std::vector<size_t>(250, 1)}, {120, {100, 100, 50}}, {40, {40, 40, 40, 40, 40, 40, 10}}};
    for (const auto& c : cases) {
        SCOPED_TRACE("speed " + std::to_string(c.speed));
        sim->ClearRecord();
        sim->ClearTarget();
        MocSettings::Get().hidCapture.pastingBatchSpeedPct = c.speed;
        const auto outcome = Finish(MocTextPaste::Queue(text, false, Road::Device, KeyboardLayout::EnglishUs));
        EXPECT_FALSE(outcome.stopped);
        const auto batches = Batches();
        std::vector<size_t> sizes;
        std::string joined;
        for (const auto& b : batches) {
            sizes.push_back(b.size());
            joined += b;
        }
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(joined, text);
        EXPECT_EQ(sim->Target().text, text);
    }
}

TEST_F(TextPasteLink, TheThousandAndFirstByteIsCut)
{
    std::string text;
    for (int i = 0; i < 1001; ++i)
        text.push_back(static_cast<char>('a' + i % 26));
    text[1000] = 'Z';
    const uint64_t id = MocTextPaste::Queue(text, false, Road::Device, KeyboardLayout::EnglishUs);
    const auto outcome = Finish(id);
    EXPECT_TRUE(outcome.cut);
    EXPECT_EQ(outcome.bytes, 1000u);
    EXPECT_EQ(sim->Target().text, text.substr(0, 1000));
    EXPECT_EQ(sim->Target().textBatchBytes, 1000u);
}

TEST_F(TextPasteLink, PastesQueuedTogetherArriveOneAfterTheOtherWithTheirEnter)
{
    auto& hid = MocSettings::Get().hidCapture;
    hid.pastingBatchSpeedPct = 1;
    hid.pastingBatchDelayMs = 1;
    const std::string first(120, 'x');
    const std::string second(80, 'y');
    const uint64_t a = MocTextPaste::Queue(first, true, Road::Device, KeyboardLayout::EnglishUs);
    const uint64_t b = MocTextPaste::Queue(second, false, Road::Device, KeyboardLayout::EnglishUs);
    EXPECT_GT(b, a);
    EXPECT_FALSE(Finish(b).stopped);
    EXPECT_TRUE(MocTextPaste::GetOutcome(a).finished);
    EXPECT_EQ(sim->Target().text, first + "\n" + second);
    // The Enter (a report and its release) between the two texts on the wire.
    std::string order;
    for (const auto& m : sim->Messages()) {
        if (m.frame.type == lumosim::kTextBatch)
            order += m.frame.body.at(0) == 'x' ? 'x' : 'y';
        else if (m.frame.type == lumosim::kKeyboard)
            order += m.frame.body.at(2) == 0x28 ? 'E' : '0';
    }
    EXPECT_EQ(order, std::string(120, 'x') + "E0" + std::string(80, 'y'));
}

TEST_F(TextPasteLink, StopInTheMiddleEndsTheTypingAndDropsTheWaitingPastes)
{
    auto& hid = MocSettings::Get().hidCapture;
    hid.pastingBatchSpeedPct = 1;
    hid.pastingBatchDelayMs = 20;
    const uint64_t running = MocTextPaste::Queue(std::string(500, 'q'), true, Road::Device, KeyboardLayout::EnglishUs);
    const uint64_t waiting = MocTextPaste::Queue("never", false, Road::Device, KeyboardLayout::EnglishUs);
    ASSERT_TRUE(sim->WaitForTarget([](const lumosim::TargetState& s) { return s.text.size() >= 5; }, 20000));
    MocTextPaste::StopAll();
    // StopAll returns once the worker has let go: nothing follows.
    SyncOutput();
    const size_t typed = sim->Target().text.size();
    EXPECT_LT(typed, 500u);
    EXPECT_TRUE(MocTextPaste::GetOutcome(running).stopped);
    EXPECT_TRUE(MocTextPaste::GetOutcome(waiting).stopped);
    SyncOutput();
    EXPECT_EQ(sim->Target().text, std::string(typed, 'q')); // no Enter, nothing of the second
    EXPECT_TRUE(sim->Target().keysDown.empty());
    // A later paste types again.
    EXPECT_FALSE(Finish(MocTextPaste::Queue("ok", false, Road::Device, KeyboardLayout::EnglishUs)).stopped);
    EXPECT_EQ(sim->Target().text, std::string(typed, 'q') + "ok");
}

// The host road through the real key map of a private X server ("us").
class TextPasteHostLink : public TextPasteLink {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(mServer.Start(&error)) << error;
        ASSERT_TRUE(mServer.SetKeyboardMap("us"));
        TextPasteLink::SetUp();
    }
    void TearDown() override
    {
        TextPasteLink::TearDown();
        mServer.Stop();
        MocHidKeyMap::RefreshHostKeymap(); // forget the server's map
    }
    test_support::PrivateXServer mServer;
};

TEST_F(TextPasteHostLink, ReportsOnTheWireTypeTheTextAtEverySpeed)
{
    const std::string text = PrintableAscii() + "\nsecond line\r\nthird\rfourth\n\nbookkeeper  AAbbCC";
    MocLog::mKeyboardLog->mLevel = MotLogger::Level::Trace;
    const size_t logStart = test_support::ProcessLog::Size();
    for (int speed : {1, 50, 100}) {
        SCOPED_TRACE("speed " + std::to_string(speed));
        sim->ClearRecord();
        sim->ClearTarget();
        MocSettings::Get().hidCapture.pastingBatchSpeedPct = speed;
        const auto outcome = Finish(MocTextPaste::Queue(text, true, Road::Host, KeyboardLayout::Unsupported));
        EXPECT_FALSE(outcome.stopped);
        EXPECT_EQ(outcome.skipped, 0u);
        const lumosim::TargetState target = sim->Target();
        EXPECT_EQ(target.text, AsTyped(text) + "\n");
        EXPECT_TRUE(target.keysDown.empty());
        EXPECT_EQ(target.textBatchCount, 0u);
        // The first report clears the target; then every report with keys
        // is followed by its release; the most keys the speed allows.
        std::vector<std::vector<uint8_t>> reports;
        for (const auto& m : sim->Messages())
            if (m.frame.type == lumosim::kKeyboard)
                reports.push_back(m.frame.body);
        ASSERT_GE(reports.size(), 3u);
        EXPECT_EQ(reports.front(), std::vector<uint8_t>(8, 0));
        const size_t maxKeys = static_cast<size_t>(MocTextPaste::MaxKeysPerReport(speed));
        for (size_t i = 1; i + 1 < reports.size(); i += 2) {
            const size_t keys = static_cast<size_t>(
                std::count_if(reports[i].begin() + 2, reports[i].end(), [](uint8_t k) { return k != 0; }));
            EXPECT_LE(keys, maxKeys);
            EXPECT_EQ(reports[i + 1], std::vector<uint8_t>(8, 0)) << "report " << i + 1;
        }
    }
    // The text never reaches the log, its length does.
    const std::string log = test_support::ProcessLog::Text().substr(logStart);
    EXPECT_EQ(log.find("bookkeeper"), std::string::npos);
    EXPECT_NE(log.find("Typing paste"), std::string::npos);
    MocLog::mKeyboardLog->mLevel = MotLogger::Level::Info;
}

// The road and the keys follow the host's layout: English (US) types on the
// device; English (UK), German and French with reports of the keys that
// carry the characters on those keyboards (the per-layout table for the
// accented ones, the X key map for the rest).
TEST_F(TextPasteHostLink, TheHostLayoutChoosesTheRoadAndTheKeys)
{
    using Keys = std::vector<std::pair<uint8_t, uint8_t>>; // usage, modifiers
    constexpr uint8_t S = 0x02;
    const struct {
        const char* layout;
        std::string text;
        Road road;
        Keys keys;
    } cases[] = {
        {"us", "zq@", Road::Device, {}},
        // '#' on the key beside Enter: X names it by the backslash key's
        // code, so it goes out as 0x31, which hosts take as that key.
        {"gb", "@\"\xC2\xA3#", Road::Host, {{0x34, S}, {0x1F, S}, {0x20, S}, {0x31, 0}}},
        {"de", "zy\xC3\xBC\xC3\x9F", Road::Host, {{0x1C, 0}, {0x1D, 0}, {0x2F, 0}, {0x2D, 0}}},
        {"fr", "aq\xC3\xA9\xC3\xA0", Road::Host, {{0x14, 0}, {0x04, 0}, {0x1F, 0}, {0x27, 0}}},
    };
    MocSettings::Get().hidCapture.pastingBatchSpeedPct = 1; // one key per report
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        ASSERT_TRUE(mServer.SetKeyboardMap(c.layout));
        sim->ClearRecord();
        sim->ClearTarget();
        const uint64_t id = MocTextPaste::Send(c.text, false);
        const auto outcome = Finish(id);
        EXPECT_EQ(outcome.road, c.road);
        EXPECT_EQ(outcome.skipped, 0u);
        Keys keys;
        std::string batches;
        for (const auto& m : sim->Messages()) {
            if (m.frame.type == lumosim::kKeyboard && m.frame.body.at(2) != 0)
                keys.emplace_back(m.frame.body[2], m.frame.body[0]);
            if (m.frame.type == lumosim::kTextBatch)
                batches.append(m.frame.body.begin(), m.frame.body.end());
        }
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(batches, c.road == Road::Device ? c.text : "");
    }
}

TEST_F(TextPasteHostLink, StoppedHostTypingLeavesNoKeyHeld)
{
    auto& hid = MocSettings::Get().hidCapture;
    hid.pastingBatchSpeedPct = 1;
    hid.pastingBatchDelayMs = 15;
    const uint64_t id = MocTextPaste::Queue(std::string(400, 'W'), false, Road::Host, KeyboardLayout::Unsupported);
    ASSERT_TRUE(sim->WaitForTarget([](const lumosim::TargetState& s) { return s.text.size() >= 3; }, 20000));
    MocTextPaste::Shutdown();
    SyncOutput();
    EXPECT_TRUE(MocTextPaste::GetOutcome(id).stopped);
    const lumosim::TargetState target = sim->Target();
    EXPECT_TRUE(target.keysDown.empty());
    EXPECT_EQ(target.modifiers, 0);
    EXPECT_EQ(target.text, std::string(target.text.size(), 'W'));
    // The last report on the wire is all keys up.
    std::vector<uint8_t> last;
    for (const auto& m : sim->Messages())
        if (m.frame.type == lumosim::kKeyboard)
            last = m.frame.body;
    EXPECT_EQ(last, std::vector<uint8_t>(8, 0));
}

} // namespace
