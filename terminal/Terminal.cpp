// The parser, the dispatch of control functions, the output queue and logging.

#include "terminal/Terminal.h"

#include "MotLogManager.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace terminal {

namespace {

using Level = MotLogger::Level;
using State = ParseState::State;

// Packs one colour with red in bits 0-7, green in 8-15 and blue in 16-23, the layout
// Attr::Foreground reads back.
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b)
{
    return r | (g << 8) | (b << 16);
}

constexpr std::array<uint32_t, 256> MakeColormap()
{
    // Only the first 16 entries are filled; the map starts zeroed, so the other 240 stay 0.
    std::array<uint32_t, 256> map{};
    const uint32_t first16[16] = {
        Rgb(0, 0, 0),     Rgb(205, 0, 0),     Rgb(0, 205, 0),     Rgb(205, 205, 0),   Rgb(0, 0, 238), Rgb(205, 0, 205),
        Rgb(0, 205, 205), Rgb(229, 229, 229), Rgb(127, 127, 127), Rgb(255, 0, 0),     Rgb(0, 255, 0), Rgb(255, 255, 0),
        Rgb(92, 92, 255), Rgb(255, 0, 255),   Rgb(0, 255, 255),   Rgb(255, 255, 255),
    };
    for (int i = 0; i < 16; ++i)
        map[i] = first16[i];
    return map;
}

// How a C0 or C1 control is executed.
enum class Kind : uint8_t {
    Effect,     // a member function does the work and logs
    Silent,     // accepted, logged at Debug
    Unhandled,  // logged at Debug, reported as not handled (the parser then warns)
    Print,      // a C1 byte without a function: printed
    Transition, // handled by the parser's state changes, never executed
};

struct Control {
    const char* name;
    Kind kind;
};

// Indexed by the C0 byte value; execute reads the kind to choose between logging, printing and
// calling a member function.
constexpr Control kC0[32] = {
    {"NUL", Kind::Silent},    {"SOH", Kind::Unhandled}, {"STX", Kind::Silent},    {"ETX", Kind::Silent},
    {"EOT", Kind::Silent},    {"ENQ", Kind::Unhandled}, {"ACK", Kind::Silent},    {"BEL", Kind::Unhandled},
    {"BS", Kind::Effect},     {"HT", Kind::Effect},     {"LF", Kind::Effect},     {"VT", Kind::Effect},
    {"FF", Kind::Effect},     {"CR", Kind::Effect},     {"LS1", Kind::Unhandled}, {"LS0", Kind::Unhandled},
    {"DLE", Kind::Silent},    {"DC1", Kind::Unhandled}, {"DC2", Kind::Unhandled}, {"DC3", Kind::Unhandled},
    {"DC4", Kind::Unhandled}, {"NAK", Kind::Silent},    {"SYN", Kind::Silent},    {"ETB", Kind::Silent},
    {"CAN", Kind::Unhandled}, {"EM", Kind::Silent},     {"SUB", Kind::Unhandled}, {"ESC", Kind::Transition},
    {"IS4", Kind::Silent},    {"IS3", Kind::Silent},    {"IS2", Kind::Silent},    {"IS1", Kind::Silent},
};

// Indexed by the C1 byte minus 0x80; the Transition entries are the introducers that write handles
// itself before execute could be reached.
constexpr Control kC1[32] = {
    {"PAD", Kind::Print},      {"HOP", Kind::Print},      {"BPH", Kind::Unhandled}, {"NBH", Kind::Unhandled},
    {"IND", Kind::Effect},     {"NEL", Kind::Effect},     {"SSA", Kind::Unhandled}, {"ESA", Kind::Unhandled},
    {"HTS", Kind::Effect},     {"HTJ", Kind::Unhandled},  {"VTS", Kind::Unhandled}, {"PLD", Kind::Unhandled},
    {"PLU", Kind::Unhandled},  {"RI", Kind::Effect},      {"SS2", Kind::Unhandled}, {"SS3", Kind::Unhandled},
    {"DCS", Kind::Transition}, {"PU1", Kind::Silent},     {"PU2", Kind::Silent},    {"STS", Kind::Unhandled},
    {"CCH", Kind::Unhandled},  {"MW", Kind::Unhandled},   {"SPA", Kind::Unhandled}, {"EPA", Kind::Unhandled},
    {"SOS", Kind::Transition}, {"SGCI", Kind::Print},     {"SCI", Kind::Unhandled}, {"CSI", Kind::Transition},
    {"ST", Kind::Unhandled},   {"OSC", Kind::Transition}, {"PM", Kind::Transition}, {"APC", Kind::Transition},
};

// Target bytes shown in a log line: printable ASCII as it is, the rest as
// \xNN, so nothing the target sends can forge lines or escape sequences in the log.
std::string Printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Example: the bytes 'a', 0x0A, 0xFF come out as a\x0A\xFF, four characters for each hidden
    // byte.
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(char(c));
        } else {
            // Four characters plus the terminating NUL.
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

bool IsDigit(uint8_t c)
{
    return c >= '0' && c <= '9';
}

} // namespace

constinit const std::array<uint32_t, 256> Terminal::s_colormap = MakeColormap();
// Ties the default attributes to colormap entry 7 as foreground and entry 0 as background, so
// changing either side without the other fails the build.
static_assert(Terminal::kDefaultAttributes ==
              (uint64_t(MakeColormap()[7]) | (uint64_t(MakeColormap()[0]) << Attr::kBackgroundShift)));

// The logger starts at Info; reset then runs RIS and sets the default title.
Terminal::Terminal() : mLog(MotLogManager::Instance()->GetLogger("Terminal", MotLogger::Level::Info))
{
    reset();
}

void Terminal::reset()
{
    RIS();
    title("Terminal");
}

void Terminal::title(std::string_view text)
{
    mTitle.assign(text);
    // The suffix is appended to every title, including the one reset sets.
    mTitle += "###Terminal";
}

// ---------------------------------------------------------------------------
// Logging

bool Terminal::logs(Level level) const
{
    // A missing logger disables all logging; the level is read through atomic_ref with relaxed
    // order, and a message passes when its level is at or above the logger's.
    return mLog && level >= std::atomic_ref<Level>(mLog->mLevel).load(std::memory_order_relaxed);
}

void Terminal::logLine(Level level, const char* format, ...)
{
    if (!logs(level))
        return;
    va_list args;
    va_start(args, format);
    mLog->LogV(level, format, args);
    va_end(args);
}

void Terminal::logParse(State before, uint8_t byte)
{
    if (!logs(Level::Warn))
        return;
    // Only the byte itself uses this one-character form; collected intermediates and string bytes
    // are escaped by Printable.
    const char shown = byte >= 0x20 && byte < 0x7F ? char(byte) : '?';
    logLine(Level::Warn, "PARSE: state=%d c=0x%02X(%c) int=[%s] str=[%s] #p=%u", int(before), byte, shown,
            Printable(mParse.intermediates).c_str(), Printable(mParse.controlString).c_str(),
            unsigned(mParse.parameters.size()));
}

// ---------------------------------------------------------------------------
// Output queue

void Terminal::output(uint8_t byte)
{
    // Once the queue holds kMaxOutputQueue bytes, further bytes are only counted in
    // mOutputDropped, so the queue stays bounded when nothing calls read.
    if (mOutput.size() >= kMaxOutputQueue) {
        ++mOutputDropped;
        return;
    }
    mOutput.push_back(byte);
}

void Terminal::output(const char* format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the full formatted length even when it did not fit; e.g. a 300-character
    // reply gives n 300, but only 255 bytes are queued, the 256th slot holding the NUL.
    const int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n <= 0)
        return;
    const size_t length = std::min<size_t>(size_t(n), sizeof buffer - 1);
    for (size_t i = 0; i < length; ++i)
        output(uint8_t(buffer[i]));
}

size_t Terminal::read(uint8_t* buffer, size_t capacity)
{
    // Takes from the front, so bytes come out in the order queued; zero capacity, a null buffer or
    // an empty queue leaves the queue untouched.
    const size_t n = std::min(capacity, mOutput.size());
    if (n == 0 || !buffer)
        return 0;
    std::copy_n(mOutput.begin(), n, buffer);
    mOutput.erase(mOutput.begin(), mOutput.begin() + ptrdiff_t(n));
    return n;
}

void Terminal::resize(uint32_t columns, uint32_t rows)
{
    mScreen.resize(columns, rows);
}

// ---------------------------------------------------------------------------
// Parser

void Terminal::write(const char* text, long length)
{
    if (!text)
        return;
    // A negative length means the text is NUL-terminated; with a length, embedded NULs reach the
    // parser like any byte.
    if (length < 0) {
        for (; *text; ++text)
            write(uint8_t(*text));
        return;
    }
    for (long i = 0; i < length; ++i)
        write(uint8_t(text[i]));
}

void Terminal::write(const uint8_t* data, size_t length)
{
    if (!data)
        return;
    for (size_t i = 0; i < length; ++i)
        write(data[i]);
}

void Terminal::write(uint8_t c)
{
    if (logs(Level::Debug))
        logLine(Level::Debug, "write(0x%02X)", c);
    // Bytes are handled in a fixed order: printable text in Ground, then bytes that act in every
    // state (0xA0 and above, C1, CAN and SUB, ESC), then the per-state switch below.
    const State s = mParse.state;

    // The common case first: text in the ground state.
    if (s == State::Ground && c >= 0x20 && c < 0x80) {
        print(c);
        return;
    }

    // Transitions from every state.
    if (c >= 0xA0)
        return;
    // A C1 introducer switches state directly; any other C1 byte, the string terminator among
    // them, is executed and ends the current sequence, and the move to Ground is what dispatches a
    // collected OSC or DCS string.
    if (c >= 0x80) {
        State target;
        switch (c) {
        case 0x90: target = State::DcsEntry; break;
        case 0x98:
        case 0x9E:
        case 0x9F: target = State::SosPmApcString; break;
        case 0x9B: target = State::CsiEntry; break;
        case 0x9D: target = State::OscString; break;
        default:
            if (!execute(c))
                logParse(s, c);
            transition(State::Ground, s, c);
            return;
        }
        if (s != target)
            transition(target, s, c);
        return;
    }
    // execute reports CAN and SUB as not handled, so a parse warning follows; then the sequence in
    // progress is abandoned.
    if (c == 0x18 || c == 0x1A) {
        if (!execute(c))
            logParse(s, c);
        transition(State::Ground, s, c);
        return;
    }
    // ESC restarts a sequence from any state; leaving an OSC string or DCS passthrough this way
    // dispatches the string first, inside transition.
    if (c == 0x1B) {
        if (s != State::Escape)
            transition(State::Escape, s, c);
        return;
    }

    const bool c0 = c < 0x20;
    // Executing a C0 control inside a sequence does not change the parser state, so the sequence
    // goes on with the next byte.
    auto run = [&](uint8_t byte) {
        if (!execute(byte))
            logParse(s, byte);
    };
    auto escDispatchToGround = [&] {
        if (!escDispatch(c))
            logParse(s, c);
        transition(State::Ground, s, c);
    };
    auto csiDispatchToGround = [&] {
        if (!csiDispatch(c))
            logParse(s, c);
        transition(State::Ground, s, c);
    };

    switch (s) {
    case State::Ground:
        run(c); // only C0 gets here
        break;
    case State::Escape:
        if (c0) {
            run(c);
        } else if (c < 0x30) {
            collect(c);
            transition(State::EscapeIntermediate, s, c);
        } else if (c < 0x40) {
            escDispatchToGround();
        } else if (c < 0x7F) {
            // These finals are the 7-bit forms of the introducers handled above for C1.
            switch (c) {
            case 'P': transition(State::DcsEntry, s, c); break;
            case 'X':
            case '^':
            case '_': transition(State::SosPmApcString, s, c); break;
            case '[': transition(State::CsiEntry, s, c); break;
            case ']': transition(State::OscString, s, c); break;
            default: escDispatchToGround(); break;
            }
        }
        break;
    case State::EscapeIntermediate:
        if (c0)
            run(c);
        else if (c < 0x30)
            collect(c);
        else if (c < 0x7F)
            escDispatchToGround();
        break;
    case State::CsiEntry:
    case State::CsiParam:
    case State::CsiIntermediate:
        if (c0)
            run(c);
        else if (c < 0x40)
            sequenceByte(c, kCsiStates);
        else if (c < 0x7F)
            csiDispatchToGround();
        break;
    // Swallows parameter and intermediate bytes until a final byte, which ends the sequence
    // without dispatching it.
    case State::CsiIgnore:
        if (c0)
            run(c);
        else if (c >= 0x40 && c < 0x7F)
            transition(State::Ground, s, c);
        break;
    case State::DcsEntry:
    case State::DcsParam:
    case State::DcsIntermediate:
        // C0 controls inside a DCS header are ignored, not executed.
        if (c0)
            break;
        if (c < 0x40)
            sequenceByte(c, kDcsStates);
        else if (c < 0x7F)
            transition(State::DcsPassthrough, s, c);
        break;
    // Everything reaching these states is discarded until CAN, SUB, ESC or a C1 byte that leads
    // elsewhere, all handled above, moves the parser on.
    case State::DcsIgnore:
    case State::SosPmApcString: break;
    // Every byte except 0x7F, C0 controls included, becomes part of the DCS string.
    case State::DcsPassthrough:
        if (c != 0x7F)
            put(c);
        break;
    // C0 bytes, BEL included, are dropped here and do not end the string; only the exits handled
    // above do.
    case State::OscString:
        if (!c0)
            put(c);
        break;
    }
}

// A parameter, private-marker or intermediate byte (0x20-0x3F) of a CSI or
// DCS header; the two kinds follow the same rules in their own states. An
// intermediate ends the parameters. A private marker counts only as the first
// byte; a colon (sub-parameters), a later private marker or a parameter byte
// after an intermediate sends the rest of the sequence to the ignore state.
void Terminal::sequenceByte(uint8_t c, const SequenceStates& states)
{
    // Example CSI ? 2 5 h: '?' in CsiEntry is collected as a marker and moves to CsiParam, the
    // digits build parameter 25, and 'h' dispatches with intermediates "?". In CSI 1 ? h the '?'
    // arrives in CsiParam and sends the sequence to CsiIgnore.
    const State s = mParse.state;
    if (c < 0x30) {
        collect(c);
        transition(states.intermediate, s, c);
    } else if (s == states.intermediate) {
        transition(states.ignore, s, c);
    } else if (IsDigit(c) || c == ';') {
        param(c);
        transition(states.param, s, c);
    } else if (s == states.entry && c != ':') {
        collect(c);
        transition(states.param, s, c);
    } else {
        transition(states.ignore, s, c);
    }
}

void Terminal::transition(State next, State before, uint8_t byte)
{
    // The state being left is still current here; before and byte only feed the parse warning.
    const State current = mParse.state;
    if (next == current)
        return;
    bool handled = true;
    // A collected OSC or DCS string is dispatched on the way out of its state, whatever the exit
    // byte; a false result becomes a parse warning.
    if (current == State::OscString)
        handled = oscDispatch();
    else if (current == State::DcsPassthrough)
        handled = dcsUnhook();
    if (!handled)
        logParse(before, byte);
    mParse.state = next;
    // Escape, CsiEntry, DcsEntry and OscString start a fresh sequence, so intermediates,
    // parameters, string and both overflow flags are cleared; entering passthrough calls the DCS
    // hook.
    switch (next) {
    case State::Escape:
    case State::CsiEntry:
    // The 8-bit introducers reach these two without passing Escape; a string
    // or parameters left from an earlier sequence must not leak into them.
    case State::DcsEntry:
    case State::OscString: mParse.clear(); break;
    case State::DcsPassthrough: dcsHook(); break;
    default: break;
    }
}

void Terminal::print(uint8_t c)
{
    ScreenState& s = mScreen;
    const bool autoWrap = mDecModes.get(DecMode::DECAWM);
    // Deferred wrap: a byte printed in the right margin column leaves the cursor there with
    // pendingWrap set, and the next printed byte first moves to the left margin and calls index().
    // E.g. with right 80, one byte lands in column 80 and the next at the left margin after
    // index().
    if (s.pendingWrap && autoWrap) {
        s.pendingWrap = false;
        s.cursor.column = s.left;
        index();
    }
    if (mModes.get(Mode::IRM))
        insertCharacters(1);
    const size_t i = s.index(s.cursor.row, s.cursor.column);
    s.characters[i] = c;
    s.attributes[i] = s.cursor.attributes;
    // Without auto-wrap the cursor stays at the right margin and each later byte overwrites that
    // cell.
    if (s.cursor.column < s.right)
        ++s.cursor.column;
    else if (autoWrap)
        s.pendingWrap = true;
}

void Terminal::collect(uint8_t c)
{
    // Past kMaxIntermediates the byte is dropped and the flag set; escDispatch and csiDispatch
    // then reject the whole sequence.
    if (mParse.intermediates.size() >= kMaxIntermediates) {
        mParse.intermediatesOverflow = true;
        return;
    }
    mParse.intermediates.push_back(char(c));
}

void Terminal::param(uint8_t c)
{
    std::vector<uint32_t>& params = mParse.parameters;
    // The first byte creates parameter 0, so an empty field stays 0 and a leading ';' yields two
    // parameters: CSI ;5H collects [0, 5].
    if (params.empty())
        params.push_back(0);
    if (c == ';') {
        // Once at kMaxParameters the flag is set and stays set, so the digits of every later field
        // are dropped too.
        if (params.size() < kMaxParameters)
            params.push_back(0);
        else
            mParse.parametersOverflow = true;
        return;
    }
    if (mParse.parametersOverflow)
        return; // digits of a dropped parameter
    uint32_t& value = params.back();
    // value is at most 65535 before this step, so value * 10 + 9 cannot overflow; e.g. the digits
    // 70000 go 7, 70, 700, 7000, then 70000 saturates to 65535.
    value = std::min<uint32_t>(value * 10 + uint32_t(c - '0'), kMaxParameterValue);
}

void Terminal::put(uint8_t c)
{
    // Bytes beyond kMaxControlString are dropped silently; the string keeps what came before.
    if (mParse.controlString.size() < kMaxControlString)
        mParse.controlString.push_back(char(c));
}

bool Terminal::oscDispatch()
{
    // Nothing in an OSC string is applied (the title stays); it is only logged.
    if (logs(Level::Warn))
        logLine(Level::Warn, "OSC[%s]", Printable(mParse.controlString).c_str());
    // Returning false makes transition log a parse warning for every OSC string too.
    return false;
}

void Terminal::dcsHook()
{
    logLine(Level::Debug, "p_hook");
}

bool Terminal::dcsUnhook()
{
    if (logs(Level::Debug))
        logLine(Level::Debug, "p_unhook str=[%s]", Printable(mParse.controlString).c_str());
    if (logs(Level::Warn))
        logLine(Level::Warn, "DCS[%s]", Printable(mParse.controlString).c_str());
    // As with OSC, false makes transition log a parse warning for every DCS string.
    return false;
}

// ---------------------------------------------------------------------------
// Dispatch

bool Terminal::execute(uint8_t c)
{
    // Only C0 bytes and 0x80-0x9F reach here: write calls this from its C1 branch, for CAN and
    // SUB, and through run, which gets only C0 bytes; so both indexes stay within 0..31.
    const Control& control = c < 0x20 ? kC0[c] : kC1[c - 0x80];
    switch (control.kind) {
    case Kind::Silent: logLine(Level::Debug, "%s", control.name); return true;
    case Kind::Unhandled:
    case Kind::Transition: logLine(Level::Debug, "%s", control.name); return false;
    // Print C1 bytes go through print like text, taking the cursor attributes.
    case Kind::Print: print(c); return true;
    case Kind::Effect: break;
    }
    // Each Effect entry has a case here; the member's return value becomes the handled flag.
    switch (c) {
    case 0x08: return BS();
    case 0x09: return HT();
    case 0x0A: return LF();
    case 0x0B: return VT();
    case 0x0C: return FF();
    case 0x0D: return CR();
    case 0x84: return IND();
    case 0x85: return NEL();
    case 0x88: return HTS();
    case 0x8D: return RI();
    default: return false;
    }
}

bool Terminal::escDispatch(uint8_t final)
{
    // A sequence with too many intermediates is rejected whole, before any lookup.
    if (mParse.intermediatesOverflow)
        return false;
    const std::string& in = mParse.intermediates;
    const char* noEffect = nullptr;
    if (in.empty()) {
        switch (final) {
        case 'D': return IND();
        case 'E': return NEL();
        case 'H': return HTS();
        case 'M': return RI();
        case '7': return DECSC();
        case '8': return DECRC();
        case '6': return DECBI();
        case '9': return DECFI();
        case 'c': return RIS();
        // These finals are recognised only by name: they are logged at Debug and still return
        // false, so write also logs a parse warning.
        case 'N': noEffect = "SS2"; break;
        case 'O': noEffect = "SS3"; break;
        case '`': noEffect = "DMI"; break;
        case 'a': noEffect = "INT"; break;
        case 'b': noEffect = "EMI"; break;
        case 'd': noEffect = "CMD"; break;
        case 'n': noEffect = "LS2"; break;
        case 'o': noEffect = "LS3"; break;
        case '|': noEffect = "LS3R"; break;
        case '}': noEffect = "LS2R"; break;
        case '~': noEffect = "LS1R"; break;
        default: break;
        }
    } else if (in == "#") {
        switch (final) {
        case '8': return DECALN();
        case '3': return DECDHL(true);
        case '4': return DECDHL(false);
        case '6': return DECDWL();
        case '5': return DECSWL();
        default: break;
        }
    } else if (in == ")") {
        if (final == '1')
            noEffect = "DDD1";
        else if (final == 'B')
            noEffect = "DDD2";
    } else if (in == "(" && final == '1') {
        noEffect = "DDD3";
    }
    if (noEffect)
        logLine(Level::Debug, "%s", noEffect);
    return false;
}

// wantedCount: -1 any number of parameters, -2 at least one, otherwise exactly that many.
bool Terminal::csiNoEffect(const char* name, int wantedCount)
{
    const size_t count = mParse.parameters.size();
    logLine(Level::Debug, "%s", name);
    if (wantedCount == -1)
        return true;
    if (wantedCount == -2)
        return count >= 1;
    return count == size_t(wantedCount);
}

bool Terminal::csiDispatch(uint8_t final)
{
    if (mParse.intermediatesOverflow)
        return false;
    const std::string& in = mParse.intermediates;
    const Params& params = mParse.parameters;
    if (in.empty()) {
        switch (final) {
        case '@': return ICH(p(0));
        case 'A': return CUU(p(0));
        case 'B': return CUD(p(0));
        case 'C': return CUF(p(0));
        case 'D': return CUB(p(0));
        case 'E': return CNL(p(0));
        case 'F': return CPL(p(0));
        case 'G': return CHA(p(0));
        case 'H': return CUP(p(0), p(1));
        case 'I': return CHT(p(0));
        case 'J': return ED(p(0));
        case 'K': return EL(p(0));
        case 'L': return IL(p(0));
        case 'M': return DL(p(0));
        case 'P': return DCH(p(0));
        case 'S': return SU(p(0));
        case 'T': return SD(p(0));
        case 'X': return ECH(p(0));
        case 'Z': return CBT(p(0));
        case '`': return HPA(p(0));
        case 'a': return HPR(p(0));
        case 'c': return DA(params);
        case 'd': return VPA(p(0));
        case 'e': return VPR(p(0));
        case 'f': return HVP(p(0), p(1));
        case 'g': return TBC(p(0));
        case 'h': return SM(params);
        case 'j': return HPB(p(0));
        case 'k': return VPB(p(0));
        case 'l': return RM(params);
        case 'm': return SGR(params);
        case 'n': return DSR(p(0));
        case 'r': return DECSTBM(p(0), p(1));
        case 's': return DECSLRM(p(0), p(1));
        case 'N': return csiNoEffect("EF", -1);
        case 'O': return csiNoEffect("EA", -1);
        case 'Q': return csiNoEffect("SEE", -1);
        case 'R': return csiNoEffect("CPR", -1);
        case 'U': return csiNoEffect("NP", -1);
        case 'V': return csiNoEffect("PP", -1);
        case 'W': return csiNoEffect("CTC", -1);
        case 'Y': return csiNoEffect("CVT", -1);
        case '[': return csiNoEffect("SRS", -1);
        case '\\': return csiNoEffect("PTX", -1);
        case ']': return csiNoEffect("SDS", -1);
        case '^': return csiNoEffect("SIMD", -1);
        case 'b': return csiNoEffect("REP", -1);
        case 'i': return csiNoEffect("MC", -1);
        case 'o': return csiNoEffect("DAQ", -1);
        default: return false;
        }
    }
    // Private markers are stored as intermediates, so CSI ? 25 h arrives here with "?"; any
    // two-byte combination, such as "?$", is not handled.
    if (in.size() != 1)
        return false;
    switch (in[0]) {
    case ' ':
        switch (final) {
        case '@': return SL(p(0));
        case 'A': return SR(p(0));
        case 'B': return csiNoEffect("GSM", -1);
        case 'C': return csiNoEffect("GSS", 1);
        case 'D': return csiNoEffect("FNT", -1);
        case 'E': return csiNoEffect("TSS", 1);
        case 'F': return csiNoEffect("JFY", -1);
        case 'G': return csiNoEffect("SPI", 2);
        case 'H': return csiNoEffect("QUAD", -1);
        case 'I': return csiNoEffect("SSU", -1);
        case 'J': return csiNoEffect("PFS", -1);
        case 'K': return csiNoEffect("SHS", -1);
        case 'L': return csiNoEffect("SVS", -1);
        case 'M': return csiNoEffect("IGS", 1);
        case 'O': return csiNoEffect("IDCS", 1);
        case 'P': return csiNoEffect("PPA", -1);
        case 'Q': return csiNoEffect("PPR", -1);
        case 'R': return csiNoEffect("PPB", -1);
        case 'S': return csiNoEffect("SPD", -1);
        case 'T': return csiNoEffect("DTA", 2);
        case 'U': return csiNoEffect("SLH", 1);
        case 'V': return csiNoEffect("SLL", 1);
        case 'W': return csiNoEffect("FNK", 1);
        case 'X': return csiNoEffect("SPQR", -1);
        case 'Y': return csiNoEffect("SEF", -1);
        case 'Z': return csiNoEffect("PEC", -1);
        case '[': return csiNoEffect("SSW", 1);
        case '\\': return csiNoEffect("SACS", -1);
        case ']': return csiNoEffect("SAPV", -1);
        case '^': return csiNoEffect("STAB", 1);
        case '_': return csiNoEffect("GCC", -1);
        case '`': return csiNoEffect("TATE", 1);
        case 'a': return csiNoEffect("TALE", 1);
        case 'b': return csiNoEffect("TAC", 1);
        case 'c': return csiNoEffect("TCC", -2);
        case 'd': return csiNoEffect("TSR", 1);
        case 'e': return csiNoEffect("SCO", -1);
        case 'f': return csiNoEffect("SRCS", -1);
        case 'g': return csiNoEffect("SCS", 1);
        case 'h': return csiNoEffect("SLS", 1);
        case 'i': return csiNoEffect("SPH", 1);
        case 'j': return csiNoEffect("SPL", 1);
        case 'k': return csiNoEffect("SCP", 1);
        default: return false;
        }
    case '?':
        switch (final) {
        case 'W': return DECST8C();
        case 'J': return DECSED(p(0));
        case 'K': return DECSEL(p(0));
        case 'h': return DECSET(params);
        case 'l': return DECRST(params);
        default: return false;
        }
    // The && calls DECSCA only for final 'q'; any other final after '"' is not handled, and DA2,
    // DA3 below follow the same pattern.
    case '"': return final == 'q' && DECSCA(p(0));
    case '$':
        switch (final) {
        case 'v': return DECCRA(params);
        case 'x': return DECFRA(params);
        case 'z': return DECERA(params);
        case '{': return DECSERA(params);
        default: return false;
        }
    case '>': return final == 'c' && csiNoEffect("DA2", -1);
    case '=': return final == 'c' && csiNoEffect("DA3", -1);
    case ',':
        if (final == '|')
            return csiNoEffect("DECAC", -1);
        if (final == '}')
            return csiNoEffect("DECATC", -1);
        return false;
    default: return false;
    }
}

} // namespace terminal
