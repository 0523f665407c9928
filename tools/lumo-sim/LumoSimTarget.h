#pragma once
// The computer behind the simulated Lumo: it receives the keyboard, mouse and
// absolute-pointer reports the device replays over USB and keeps what a
// target would make of them:
//
//   keyboard   the keys down, the modifier bits, the key events in order and
//              the text typed, decoded with a US layout
//   mouse      every relative and absolute report, the pointer position in
//              picture pixels and the buttons held
//
// The simulator's reader thread feeds it one report body at a time; tests and
// the camera read snapshots from other threads. Every list is bounded (the
// client decides how much arrives, the simulator must not grow without limit
// in a long demo).
//
// Threads: every public method may be called from any thread.

#include "LumoSimPicture.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace lumosim {

// Modifier bits of a keyboard report; bit i is also usage 0xE0 + i.
enum KeyModifier : uint8_t {
    kLeftCtrl = 0x01,
    kLeftShift = 0x02,
    kLeftAlt = 0x04,
    kLeftGui = 0x08,
    kRightCtrl = 0x10,
    kRightShift = 0x20,
    kRightAlt = 0x40,
    kRightGui = 0x80,
};

struct KeyEvent {
    uint8_t usage = 0; // USB HID Keyboard/Keypad page
    bool down = false;
    uint8_t modifiers = 0; // modifier keys down after this report
};

struct MouseReport {
    uint8_t buttons = 0; // bit 0 left, bit 1 right, bit 2 middle
    int8_t deltaX = 0, deltaY = 0, wheel = 0, pan = 0;
};

struct AbsReport {
    uint8_t buttons = 0;
    uint16_t x = 0, y = 0; // 0 .. 32767 across the picture
    int8_t wheel = 0, pan = 0;
};

struct TargetState {
    std::string text;              // typed text, at most the text limit (oldest dropped)
    std::vector<uint8_t> keysDown; // usages down, ascending; modifiers as 0xE0..0xE7
    uint8_t modifiers = 0;         // modifier keys down: the report's bits and any 0xE0..0xE7 in its slots
    std::deque<KeyEvent> keyEvents;
    std::deque<MouseReport> mouseReports;
    std::deque<AbsReport> absReports;
    int pointerX = -1; // picture pixels; -1 until the first mouse report
    int pointerY = -1;
    uint8_t buttons = 0;                     // of the last mouse or absolute report
    int pictureWidth = 0, pictureHeight = 0; // the space the pointer lives in
    // Reports taken in (the lists above keep only the newest).
    uint64_t keyboardReportCount = 0;
    uint64_t mouseReportCount = 0;
    uint64_t absReportCount = 0;
    uint64_t ignoredReports = 0; // bodies too short to decode
    // TextBatch messages the device typed, their bytes, and the bytes a US
    // keyboard has no key for (not typed).
    uint64_t textBatchCount = 0;
    uint64_t textBatchBytes = 0;
    uint64_t textBatchUntyped = 0;
};

class TargetComputer {
public:
    struct Limits {
        size_t events = 100000;      // per list: key events, mouse and absolute reports
        size_t textBytes = 1u << 20; // typed text kept
    };

    static constexpr size_t kKeyboardSize = 8;
    static constexpr size_t kMouseSize = 5;
    static constexpr size_t kAbsMouseSize = 7;
    // Typed text handed to the picture: enough for the lines any field shows.
    static constexpr size_t kViewTextBytes = 64 * 1024;

    TargetComputer() : TargetComputer(Limits{}) {}
    explicit TargetComputer(Limits limits);

    // The picture the pointer moves on (at least 1 x 1). A change rescales a
    // known pointer to the new size.
    void SetPictureSize(int width, int height);

    // One report body each. Bodies longer than the layout are decoded from
    // their leading bytes; shorter ones are counted in ignoredReports. log,
    // when given, receives readable lines (each ending in '\n') describing
    // what the report did. True when the state changed.
    bool OnKeyboard(const uint8_t* body, size_t size, std::string* log = nullptr);
    bool OnMouse(const uint8_t* body, size_t size, std::string* log = nullptr);
    bool OnAbsMouse(const uint8_t* body, size_t size, std::string* log = nullptr);
    // A TextBatch body: the device types its bytes itself, as a US keyboard
    // would, each character a press and a release: printable ASCII, tab,
    // and LF, CR or a CR LF pair (also split across two messages) as one
    // Enter. Other bytes are counted in textBatchUntyped and typed as
    // nothing. The key state it leaves is all keys up.
    bool OnTextBatch(const uint8_t* body, size_t size, std::string* log = nullptr);

    TargetState State() const;
    // What the camera draws: the newest part of the text, pointer, buttons.
    TargetView View() const;
    // Forgets everything received; the picture size stays.
    void Clear();
    // Waits until pred(state) holds or timeoutMs passes; returns pred's last value.
    bool WaitFor(const std::function<bool(const TargetState&)>& pred, int timeoutMs) const;

    // The character a usage types on a US layout; 0 when it types none
    // (Backspace included: it removes instead).
    static char UsAscii(uint8_t usage, bool shift);

    // The key and Shift that type printable ASCII `c` on a US layout; false
    // when none does.
    static bool UsKeyFor(char c, uint8_t& usage, bool& shift);

private:
    // OnKeyboard's work with the lock held (a full 8-byte body).
    bool ApplyKeyboardLocked(const uint8_t* body, std::string* log);
    void AddKeyEvent(const KeyEvent& event);
    void AppendText(char c);
    void MovePointer(int x, int y);
    template <typename T>
    void Push(std::deque<T>& list, const T& item);

    const Limits mLimits;
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    TargetState mState;
    bool mTextBatchAfterCr = false; // the last TextBatch byte was a CR
};

} // namespace lumosim
