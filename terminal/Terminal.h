#pragma once
// A byte-oriented character-cell terminal in the DEC VT / ECMA-48 tradition.
//
// Data flow: bytes from the target's serial console go in through write(),
// one parser step each (ParseState). Printable bytes land in the grid
// (ScreenState); control functions act on it through the members named after
// their mnemonics. Replies (DA, DSR) and, through Draw(), the user's typing
// are appended to the output queue, which the owner drains with read() and
// sends to the target. Draw() (TerminalDraw.h) paints the grid into the
// current Dear ImGui window; this header and the emulator behind it need
// neither Dear ImGui nor SDL.
//
// The input is hostile: every parameter is saturated, parameter counts and
// control strings are capped (ParseState.h), every position is clamped into the
// grid, and the output queue has a ceiling. Nothing here ends the process.
//
// Threads: none of its own and no lock. The owner serialises every call
// (bytes from the link and drawing run under the owner's mutex).
//
// Logging goes to the logger "Terminal": a Debug line per byte and one Debug
// line per control function, so that logger's level decides what tracing
// costs. Input it does not handle (the "PARSE:" line, OSC and DCS strings) is
// logged at Warn. Nothing the target sends is logged at Error: a chatty
// console must not fill the rotated log file and push other channels' lines
// out of it.

#include "MotLogger.h"
#include "terminal/ParseState.h"
#include "terminal/ScreenState.h"

#include <array>
#include <bitset>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace terminal {

// Set or reset state of every mode number a parameter can carry; a number
// never set reads as reset. Numbers above kMaxParameterValue cannot come from
// the parser; they read as reset and are not stored.
class ModeTable {
public:
    bool get(uint32_t number) const { return number <= kMaxParameterValue && mBits[number]; }
    void set(uint32_t number, bool value)
    {
        if (number <= kMaxParameterValue)
            mBits[number] = value;
    }
    void clear() { mBits.reset(); }

private:
    std::bitset<kMaxParameterValue + 1> mBits;
};

using mode_t = ModeTable;     // ANSI modes, set by SM and reset by RM
using dec_mode_t = ModeTable; // DEC private modes, DECSET and DECRST

// Mode numbers with an effect.
namespace Mode {
inline constexpr uint32_t IRM = 4;  // insert on print
inline constexpr uint32_t LNM = 20; // stored only
} // namespace Mode
namespace DecMode {
inline constexpr uint32_t DECCKM = 1;
inline constexpr uint32_t DECCOLM = 3; // 132 / 80 columns
inline constexpr uint32_t DECSCLM = 4;
inline constexpr uint32_t DECSCNM = 5; // screen reverse video (drawing)
inline constexpr uint32_t DECOM = 6;
inline constexpr uint32_t DECAWM = 7; // auto-wrap
inline constexpr uint32_t DECARM = 8;
inline constexpr uint32_t DECTCEM = 25; // cursor visible (drawing)
inline constexpr uint32_t DECLRMM = 69; // suppresses DECDHL and DECDWL
} // namespace DecMode

// Most bytes the output queue holds; replies and typing beyond it are dropped
// and counted (a target that floods DSR requests cannot grow it further).
inline constexpr size_t kMaxOutputQueue = 16384;

class Terminal {
public:
    using Params = std::vector<uint32_t>;

    // Colours as 0xBBGGRR (red in the low byte); entries 16-255 are black.
    static const std::array<uint32_t, 256> s_colormap;
    // Foreground entry 7 (229, 229, 229), background entry 0 (black), no flags.
    static constexpr uint64_t kDefaultAttributes = 0xE5E5E5ull;

    // An 80 × 24 grid after reset().
    Terminal();

    // RIS, then the title "Terminal".
    void reset();
    // Stores text followed by "###Terminal" (a Dear ImGui window id suffix).
    void title(std::string_view text);
    const std::string& title() const { return mTitle; }

    // Feeds one byte to the parser.
    void write(uint8_t byte);
    // Feeds length bytes, or up to the terminating zero when length is negative.
    void write(const char* text, long length);
    // Feeds length bytes as they came from the link.
    void write(const uint8_t* data, size_t length);

    // Appends to the output queue; the formatted form is cut to 255 bytes.
    void output(uint8_t byte);
    void output(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Moves up to capacity bytes from the front of the output queue.
    size_t read(uint8_t* buffer, size_t capacity);
    size_t outputSize() const { return mOutput.size(); }
    uint64_t outputDropped() const { return mOutputDropped; }

    // Resizes the grid (see ScreenState::resize); margins are kept inside it.
    void resize(uint32_t columns, uint32_t rows);

    bool mode(uint32_t number) const { return mModes.get(number); }
    void mode(uint32_t number, bool value) { mModes.set(number, value); }
    bool dec_mode(uint32_t number) const { return mDecModes.get(number); }
    void dec_mode(uint32_t number, bool value) { mDecModes.set(number, value); }

    const ScreenState& screen() const { return mScreen; }
    const ParseState& parser() const { return mParse; }

    // State kept for the drawing (TerminalDraw.h), which updates it each
    // frame: the blink clock in seconds and the size of the content drawn
    // last, in pixels.
    float blinkPeriod() const { return mBlinkPeriod; }
    void blinkPeriod(float seconds) { mBlinkPeriod = seconds; }
    float blinkPhase() const { return mBlinkPhase; }
    void blinkPhase(float seconds) { mBlinkPhase = seconds; }
    int contentWidth() const { return mContentWidth; }
    int contentHeight() const { return mContentHeight; }
    void contentSize(int width, int height)
    {
        mContentWidth = width;
        mContentHeight = height;
    }

    // Control functions. Each returns whether it handled the request; counts
    // of 0 mean 1, and positions are relative to the margins.
    bool BS();
    bool HT();
    bool LF();
    bool VT();
    bool FF();
    bool CR();
    bool IND();
    bool NEL();
    bool HTS();
    bool RI();
    bool DECSC();
    bool DECRC();
    bool DECBI();
    bool DECFI();
    bool DECALN();
    bool DECDHL(bool topHalf);
    bool DECDWL();
    bool DECSWL();
    bool RIS();
    bool ICH(uint32_t n);
    bool CUU(uint32_t n);
    bool CUD(uint32_t n);
    bool CUF(uint32_t n);
    bool CUB(uint32_t n);
    bool CNL(uint32_t n);
    bool CPL(uint32_t n);
    bool CHA(uint32_t n);
    bool HPA(uint32_t n);
    bool CUP(uint32_t row, uint32_t column);
    bool HVP(uint32_t row, uint32_t column);
    bool CHT(uint32_t n);
    bool ED(uint32_t n);
    bool EL(uint32_t n);
    bool IL(uint32_t n);
    bool DL(uint32_t n);
    bool DCH(uint32_t n);
    bool SU(uint32_t n);
    bool SD(uint32_t n);
    bool ECH(uint32_t n);
    bool CBT(uint32_t n);
    bool HPR(uint32_t n);
    bool VPR(uint32_t n);
    bool HPB(uint32_t n);
    bool VPB(uint32_t n);
    bool VPA(uint32_t n);
    bool DA(const Params& params);
    bool TBC(uint32_t n);
    bool SM(const Params& params);
    bool RM(const Params& params);
    bool SGR(const Params& params);
    bool DSR(uint32_t n);
    bool DECSTBM(uint32_t top, uint32_t bottom);
    bool DECSLRM(uint32_t left, uint32_t right);
    bool SL(uint32_t n);
    bool SR(uint32_t n);
    bool DECST8C();
    bool DECSED(uint32_t n);
    bool DECSEL(uint32_t n);
    bool DECSET(const Params& params);
    bool DECRST(const Params& params);
    bool DECSCA(uint32_t n);
    bool DECCRA(const Params& params);
    bool DECFRA(const Params& params);
    bool DECERA(const Params& params);
    bool DECSERA(const Params& params);

private:
    using State = ParseState::State;

    bool logs(MotLogger::Level level) const;
    void logLine(MotLogger::Level level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void logParse(State before, uint8_t byte);

    // Parser actions.
    void transition(State next, State before, uint8_t byte);
    bool execute(uint8_t byte);
    void print(uint8_t byte);
    void collect(uint8_t byte);
    void param(uint8_t byte);
    void put(uint8_t byte);
    bool escDispatch(uint8_t final);
    bool csiDispatch(uint8_t final);
    // The states a CSI or a DCS header passes through; both kinds share the
    // rules for their parameter and intermediate bytes (sequenceByte).
    struct SequenceStates {
        State entry, param, intermediate, ignore;
    };
    static constexpr SequenceStates kCsiStates{State::CsiEntry, State::CsiParam, State::CsiIntermediate,
                                               State::CsiIgnore};
    static constexpr SequenceStates kDcsStates{State::DcsEntry, State::DcsParam, State::DcsIntermediate,
                                               State::DcsIgnore};
    void sequenceByte(uint8_t byte, const SequenceStates& states);
    bool csiNoEffect(const char* name, int wantedCount);
    bool oscDispatch();
    void dcsHook();
    bool dcsUnhook();
    uint32_t p(size_t i) const { return i < mParse.parameters.size() ? mParse.parameters[i] : 0; }

    // Screen work shared by several functions; no logging.
    void index();
    void reverseIndex();
    void nextLine(uint32_t n);
    void tabForward(uint32_t n);
    void tabBackward(uint32_t n);
    void insertCharacters(uint32_t n);
    void setTopBottom(uint32_t top, uint32_t bottom);
    void setLeftRight(uint32_t left, uint32_t right);
    bool eraseDisplay(uint32_t n, bool selective);
    bool eraseLine(uint32_t n, bool selective);
    bool setModes(const Params& params, bool dec, bool value);
    void resetTabStops();

    ScreenState mScreen;
    ParseState mParse;
    mode_t mModes;
    dec_mode_t mDecModes;
    std::string mTitle;
    std::vector<uint8_t> mOutput;
    uint64_t mOutputDropped = 0;
    float mBlinkPeriod = 1.0f;
    float mBlinkPhase = 0.0f;
    int mContentWidth = 0;
    int mContentHeight = 0;
    std::shared_ptr<MotLogger> mLog;
};

} // namespace terminal
