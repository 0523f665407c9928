// The control socket's words: request lines, replies, key names, the
// arguments lumo-ctl builds, the socket path and the program's command line.
// Key usages are checked against SDL's scancodes, which are the USB HID
// usage IDs of the Keyboard/Keypad page (an independent table).

#include "MocControlProtocol.h"

#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using P = MocControlProtocol;
using nlohmann::json;

// Wraps inner in depth brackets, so Nested(3) is "[[[1]]]" with depth 3.
std::string Nested(int depth, const std::string& inner = "1")
{
    return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

// Accepted lines keep their id exactly, including negative ids and the largest uint64. A missing
// id becomes null, and a missing or null args becomes an empty object.
TEST(ControlProtocol, ValidRequestsKeepIdCommandAndArguments)
{
    struct Case {
        std::string line;
        json id;
        std::string cmd;
        json args;
    };
    // The cases also cover a trailing carriage return, an empty cmd, and unknown keys that are
    // ignored even when they hold bracket characters inside strings.
    const Case cases[] = {
        {R"({"id": 7, "cmd": "status"})", 7, "status", json::object()},
        {R"({"id": -3, "cmd": "keys", "args": {"combos": ["a"]}})", -3, "keys", {{"combos", {"a"}}}},
        {R"({"cmd": "status", "args": null})", nullptr, "status", json::object()},
        {"{\"id\": 18446744073709551615, \"cmd\": \"x\"}\r", 18446744073709551615ull, "x", json::object()},
        {R"({"id": null, "cmd": "", "args": {}, "extra": [1, {"a": "]]]"}]})", nullptr, "", json::object()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const P::Request request = P::ParseRequest(c.line);
        ASSERT_TRUE(request.valid) << request.error;
        EXPECT_EQ(request.id, c.id);
        EXPECT_EQ(request.cmd, c.cmd);
        EXPECT_EQ(request.args, c.args);
    }
}

// A rejected line gives a reason found as a substring of the error. Its id is kept only when the
// id was read before the fault, as in the cmd and args cases, and is otherwise null.
TEST(ControlProtocol, HostileAndMalformedLinesAreRefusedWithAReason)
{
    struct Case {
        std::string line;
        std::string reason; // part of the error text
        json id = nullptr;  // kept when it was read before the fault
    };
    // The NUL put at index 3 breaks the object in the middle, so the whole line must be refused as
    // malformed rather than read up to the NUL.
    std::string binary = "{\"cmd\":\"status\"}";
    binary[3] = '\0';
    // 1e999 does not fit a double and fails as malformed JSON. 1.5 and a 30-digit number, which is
    // past uint64 and so parsed as a float, are valid JSON but fail the integer check.
    const Case cases[] = {
        {"{\"id\": 1, \"cmd\": ", "malformed JSON"},
        {"not json at all", "malformed JSON"},
        {binary, "malformed JSON"},
        {"{\"id\": 1, \"cmd\": \"\xff\xfe\"}", "malformed JSON"}, // not UTF-8
        {R"({"id": 1e999, "cmd": "status"})", "malformed JSON"},  // number out of range
        {R"({"id": 1.5, "cmd": "status"})", "id must be an integer"},
        {R"({"id": 123456789012345678901234567890, "cmd": "status"})", "id must be an integer"},
        {R"({"id": "7", "cmd": "status"})", "id must be an integer"},
        {R"([1, 2])", "a request is a JSON object"},
        {R"("status")", "a request is a JSON object"},
        {R"({"id": 1})", "cmd is missing", 1},
        {R"({"id": 2, "cmd": 5})", "cmd must be a string", 2},
        {R"({"id": 3, "cmd": "keys", "args": ["a"]})", "args must be an object", 3},
        {Nested(P::kMaxDepth + 1), "nested deeper than 64"},
        {Nested(30000), "nested deeper than 64"},
        {std::string(P::kMaxLineBytes + 1, ' '), "longer than 65536"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 60));
        const P::Request request = P::ParseRequest(c.line);
        EXPECT_FALSE(request.valid);
        EXPECT_NE(request.error.find(c.reason), std::string::npos) << request.error;
        EXPECT_EQ(request.id, c.id);
    }
}

TEST(ControlProtocol, NestingUpToTheLimitIsParsed)
{
    // The outer object gives depth 1, args gives 2, and Nested(kMaxDepth - 2) adds the rest: with
    // a limit of 64 that is 2 + 62 = 64, exactly the limit.
    const std::string line = R"({"cmd": "x", "args": {"deep": )" + Nested(P::kMaxDepth - 2) + "}}";
    // The second argument is the limit passed to NestingDepth. Nested(30000) above is refused with
    // the nesting message, not a parser failure.
    ASSERT_EQ(P::NestingDepth(line, P::kMaxDepth), P::kMaxDepth);
    EXPECT_TRUE(P::ParseRequest(line).valid);
    // Brackets inside strings (escaped quotes included) do not count.
    EXPECT_EQ(P::NestingDepth(R"({"a": "[[[\"[[[", "b": [1]})", 10), 2);
}

TEST(ControlProtocol, RepliesAreSingleLinesThatParseBack)
{
    // An ok reply is an object with id, ok and result, and its only newline is the final one.
    const std::string ok = P::OkReply(42, {{"connected", true}});
    ASSERT_EQ(ok.back(), '\n');
    EXPECT_EQ(ok.find('\n'), ok.size() - 1);
    const json okJson = json::parse(ok);
    EXPECT_EQ(okJson, json({{"id", 42}, {"ok", true}, {"result", {{"connected", true}}}}));

    // An error text carrying bytes that are not UTF-8 still makes a reply.
    const std::string error = P::ErrorReply(nullptr, "bad \xff line\nsecond");
    // The newline inside the error text must be escaped rather than ending the line, because
    // "second" is found in the parsed error. The 0xFF byte must not stop the reply from being
    // built.
    EXPECT_EQ(error.find('\n'), error.size() - 1);
    const json errorJson = json::parse(error);
    EXPECT_TRUE(errorJson["id"].is_null());
    EXPECT_FALSE(errorJson["ok"].get<bool>());
    EXPECT_NE(errorJson["error"].get<std::string>().find("second"), std::string::npos);
}

// Names are matched without regard to case ("Z", "F12"). gui and leftgui are both the left GUI
// key.
TEST(ControlProtocol, KeyNamesAreTheHidUsagesSdlUsesForScancodes)
{
    struct Case {
        const char* name;
        int scancode;
    };
    const Case cases[] = {
        {"a", SDL_SCANCODE_A},
        {"Z", SDL_SCANCODE_Z},
        {"1", SDL_SCANCODE_1},
        {"9", SDL_SCANCODE_9},
        {"0", SDL_SCANCODE_0},
        {"f1", SDL_SCANCODE_F1},
        {"F12", SDL_SCANCODE_F12},
        {"f13", SDL_SCANCODE_F13},
        {"f24", SDL_SCANCODE_F24},
        {"enter", SDL_SCANCODE_RETURN},
        {"esc", SDL_SCANCODE_ESCAPE},
        {"tab", SDL_SCANCODE_TAB},
        {"space", SDL_SCANCODE_SPACE},
        {"backspace", SDL_SCANCODE_BACKSPACE},
        {"insert", SDL_SCANCODE_INSERT},
        {"delete", SDL_SCANCODE_DELETE},
        {"home", SDL_SCANCODE_HOME},
        {"end", SDL_SCANCODE_END},
        {"pageup", SDL_SCANCODE_PAGEUP},
        {"pagedown", SDL_SCANCODE_PAGEDOWN},
        {"up", SDL_SCANCODE_UP},
        {"down", SDL_SCANCODE_DOWN},
        {"left", SDL_SCANCODE_LEFT},
        {"right", SDL_SCANCODE_RIGHT},
        {"capslock", SDL_SCANCODE_CAPSLOCK},
        {"printscreen", SDL_SCANCODE_PRINTSCREEN},
        {"menu", SDL_SCANCODE_APPLICATION},
        {"grave", SDL_SCANCODE_GRAVE},
        {"slash", SDL_SCANCODE_SLASH},
        {"minus", SDL_SCANCODE_MINUS},
        {"ctrl", SDL_SCANCODE_LCTRL},
        {"rctrl", SDL_SCANCODE_RCTRL},
        {"shift", SDL_SCANCODE_LSHIFT},
        {"rightshift", SDL_SCANCODE_RSHIFT},
        {"alt", SDL_SCANCODE_LALT},
        {"ralt", SDL_SCANCODE_RALT},
        {"gui", SDL_SCANCODE_LGUI},
        {"rgui", SDL_SCANCODE_RGUI},
        {"leftgui", SDL_SCANCODE_LGUI},
    };
    for (const Case& c : cases)
        EXPECT_EQ(P::KeyUsage(c.name), c.scancode) << c.name;
    // Unknown names give 0. This covers the empty name, function keys outside 1–24, a leading zero
    // as in "f01", and digits beyond a single one.
    for (const char* unknown : {"", "f0", "f25", "f01", "ctl", "aa", "10", "lumo", "+", "fx"})
        EXPECT_EQ(P::KeyUsage(unknown), 0) << unknown;
}

// modifiers holds one bit per modifier. keys lists the modifier usages first, in ascending order,
// then the other keys. keyCount counts only the other keys.
TEST(ControlProtocol, CombinationsBecomeTheReportAHotkeySends)
{
    struct Case {
        const char* combo;
        uint8_t modifiers;
        std::array<uint8_t, 6> keys;
        int keyCount;
    };
    // For example, ctrl+alt+delete gives 0x01 | 0x04 = 0x05 and keys E0 E2 4C. rctrl+lctrl gives
    // 0x11, with E0 placed before E4. A repeated key is sent once. shift alone leaves keyCount at
    // 0.
    const Case cases[] = {
        {"ctrl+alt+delete", 0x05, {0xE0, 0xE2, 0x4C}, 1},
        {"delete+alt+ctrl", 0x05, {0xE0, 0xE2, 0x4C}, 1}, // modifiers first, whatever the order
        {"alt+tab", 0x04, {0xE2, 0x2B}, 1},
        {"a", 0x00, {0x04}, 1},
        {"shift", 0x02, {0xE1}, 0},
        {"rctrl+lctrl+F24", 0x11, {0xE0, 0xE4, 0x73}, 1},
        {"gui+shift+ctrl+alt+q", 0x0F, {0xE0, 0xE1, 0xE2, 0xE3, 0x14}, 1},
        {"ctrl+a+b+c+d+e", 0x01, {0xE0, 0x04, 0x05, 0x06, 0x07, 0x08}, 5},
        {"a+a", 0x00, {0x04}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.combo);
        P::KeyReport report;
        std::string error;
        ASSERT_TRUE(P::ParseKeyCombo(c.combo, report, error)) << error;
        EXPECT_EQ(report.modifiers, c.modifiers);
        EXPECT_EQ(report.keys, c.keys);
        EXPECT_EQ(report.keyCount, c.keyCount);
    }
    // Six slots are the limit and modifiers fill them too. ctrl+a+b+c+d+e fits exactly, but
    // ctrl+shift+a+b+c+d+e needs seven and is refused. Empty parts and unknown names are refused
    // with an error text.
    for (const char* bad : {"", "ctrl+", "+a", "ctrl++a", "ctrl+foo", "a+b+c+d+e+f+g", "ctrl+shift+a+b+c+d+e"}) {
        P::KeyReport report;
        std::string error;
        EXPECT_FALSE(P::ParseKeyCombo(bad, report, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// A null args in a case means refused with an error text. Afterwards, each entry of Commands()
// must be found by its own name as that same element.
TEST(ControlProtocol, LumoCtlWordsBecomeArguments)
{
    struct Case {
        std::string cmd;
        std::vector<std::string> words;
        json args; // null: refused
    };
    // mouse move takes signed values up to 32767, with a leading plus allowed, while abs refuses
    // negatives. click defaults to left. wait-status takes 1 to 6 and a positive, finite timeout
    // that is always stored as a number. "--" makes the next word text. macro takes 1 to 5.
    const Case cases[] = {
        {"status", {}, json::object()},
        {"status", {"x"}, nullptr},
        {"connect", {}, json::object()},
        {"connect", {"--device", "0123ABCD6789"}, {{"device", "0123ABCD6789"}}},
        {"connect", {"--device=XY"}, {{"device", "XY"}}},
        {"connect", {"--device"}, nullptr},
        {"disconnect", {}, json::object()},
        {"keys", {"ctrl+alt+delete", "a"}, {{"combos", {"ctrl+alt+delete", "a"}}}},
        {"keys", {}, nullptr},
        {"keys", {"ctrl+nokey"}, nullptr},
        {"mouse", {"move", "-10", "+300"}, {{"action", "move"}, {"dx", -10}, {"dy", 300}}},
        {"mouse", {"move", "1", "32768"}, nullptr},
        {"mouse", {"move", "1"}, nullptr},
        {"mouse", {"abs", "0", "32767"}, {{"action", "abs"}, {"x", 0}, {"y", 32767}}},
        {"mouse", {"abs", "-1", "0"}, nullptr},
        {"mouse", {"abs", "1x", "0"}, nullptr},
        {"mouse", {"click"}, {{"action", "click"}, {"button", "left"}}},
        {"mouse", {"click", "middle"}, {{"action", "click"}, {"button", "middle"}}},
        {"mouse", {"click", "fourth"}, nullptr},
        {"mouse", {"wiggle"}, nullptr},
        {"wait-status", {"1"}, {{"status", 1}}},
        {"wait-status", {"2", "--timeout", "1.5"}, {{"status", 2}, {"timeout", 1.5}}},
        {"wait-status", {"6", "--timeout=3"}, {{"status", 6}, {"timeout", 3.0}}},
        {"wait-status", {"7"}, nullptr},
        {"wait-status", {"1", "--timeout", "0"}, nullptr},
        {"wait-status", {"1", "--timeout", "nan"}, nullptr},
        {"vdisk", {"status"}, {{"action", "status"}}},
        {"vdisk", {"mount"}, {{"action", "mount"}}},
        {"vdisk", {"unmount"}, {{"action", "unmount"}}},
        {"vdisk", {"mount", "x"}, nullptr},
        {"vdisk", {"ls"}, {{"action", "ls"}}},
        {"vdisk", {"ls", "/docs"}, {{"action", "ls"}, {"path", "/docs"}}},
        {"vdisk", {"ls", "a", "b"}, nullptr},
        {"vdisk", {"put", "/h/a.txt"}, {{"action", "put"}, {"host", "/h/a.txt"}}},
        {"vdisk", {"put", "/h/a.txt", "/docs"}, {{"action", "put"}, {"host", "/h/a.txt"}, {"path", "/docs"}}},
        {"vdisk", {"put"}, nullptr},
        {"vdisk", {"get", "/a.txt", "/h/a.txt"}, {{"action", "get"}, {"path", "/a.txt"}, {"host", "/h/a.txt"}}},
        {"vdisk", {"get", "/a.txt"}, nullptr},
        {"vdisk", {"format"}, nullptr},
        {"vdisk", {}, nullptr},
        {"paste", {"echo hi"}, {{"text", "echo hi"}}},
        {"paste", {"--", "--file"}, {{"text", "--file"}}},
        {"paste", {"--file", "a.txt"}, {{"file", "a.txt"}}},
        {"paste", {"--file=b.txt"}, {{"file", "b.txt"}}},
        {"paste", {"--file"}, nullptr},
        {"paste", {}, nullptr},
        {"paste", {"two", "words"}, nullptr},
        {"macro", {"1"}, {{"number", 1}}},
        {"macro", {"5"}, {{"number", 5}}},
        {"macro", {"0"}, nullptr},
        {"macro", {"6"}, nullptr},
        {"macro", {}, nullptr},
        {"reboot", {}, nullptr},
    };
    // The trace shows the command and its first word, because several cases share a command.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd + " " + (c.words.empty() ? "" : c.words[0]));
        json args;
        std::string error;
        const bool built = P::BuildArguments(c.cmd, c.words, args, error);
        if (c.args.is_null()) {
            EXPECT_FALSE(built);
            EXPECT_FALSE(error.empty());
        } else {
            ASSERT_TRUE(built) << error;
            EXPECT_EQ(args, c.args);
        }
    }
    // Every command lumo-ctl offers can be built.
    for (const auto& spec : P::Commands())
        EXPECT_EQ(P::FindCommand(spec.name), &spec);
}

TEST(ControlProtocol, SocketPathFollowsTheRuntimeFolder)
{
    std::string error;
    // An explicit path is returned unchanged, even with no runtime folder. A trailing slash on the
    // folder is not doubled.
    EXPECT_EQ(P::SocketPath("/tmp/x.sock", nullptr, error), "/tmp/x.sock");
    EXPECT_EQ(P::SocketPath("", "/run/user/1000", error), "/run/user/1000/morvalen-lumo/control.sock");
    EXPECT_EQ(P::SocketPath("", "/run/user/1000/", error), "/run/user/1000/morvalen-lumo/control.sock");
    // A null, empty or relative runtime folder gives an empty path and an error that names
    // XDG_RUNTIME_DIR.
    for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
        error.clear();
        EXPECT_EQ(P::SocketPath("", unusable, error), "");
        EXPECT_NE(error.find("XDG_RUNTIME_DIR"), std::string::npos);
    }
}

TEST(ControlProtocol, CommandLineOptsInAndListsIgnoredOptions)
{
    struct Case {
        std::vector<const char*> argv;
        bool socket;
        std::string path;
        std::vector<std::string> ignored;
    };
    // argv[0] and plain words are skipped without being listed, and dash words are listed as
    // ignored. --control-socket takes the next word as its path unless it starts with a dash, as
    // --fast does. The "=" form keeps spaces, and relative paths are accepted.
    const Case cases[] = {
        {{"MorvalenLumo"}, false, "", {}},
        {{"MorvalenLumo", "file.txt", "--verbose"}, false, "", {"--verbose"}},
        {{"MorvalenLumo", "--control-socket"}, true, "", {}},
        {{"MorvalenLumo", "--control-socket", "/tmp/s"}, true, "/tmp/s", {}},
        {{"MorvalenLumo", "--control-socket", "--fast"}, true, "", {"--fast"}},
        {{"MorvalenLumo", "--control-socket=/a b"}, true, "/a b", {}},
        {{"MorvalenLumo", "-x", "--control-socket", "rel.sock", "y"}, true, "rel.sock", {"-x"}},
    };
    for (const Case& c : cases) {
        const auto line = P::ParseCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
        EXPECT_EQ(line.controlSocket, c.socket);
        EXPECT_EQ(line.socketPath, c.path);
        EXPECT_EQ(line.ignoredOptions, c.ignored);
    }
}

} // namespace
