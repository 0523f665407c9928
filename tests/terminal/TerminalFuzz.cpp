// libFuzzer driver: arbitrary bytes from a target, interleaved with resizes,
// direct calls of the control functions with any 32-bit arguments, draining
// of the output queue and drawing steps (TerminalFuzz.h: headless draws in
// terminal_draw_fuzzer, typed input only in terminal_fuzzer). Any broken
// invariant traps.
//
// Input layout: a sequence of operations, each one opcode byte and its data.

#include "TerminalFuzz.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

using terminal::fuzz::Reader;

void Call(terminal::Terminal& t, Reader& in)
{
    const uint8_t which = in.byte();
    const uint32_t a = in.word(), b = in.word();
    const terminal::Terminal::Params params{a, b, in.word(), in.word(), in.word(), in.word()};
    switch (which % 24) {
    case 0: t.CUP(a, b); break;
    case 1: t.DECSTBM(a, b); break;
    case 2: t.DECSLRM(a, b); break;
    case 3: t.ICH(a); break;
    case 4: t.DCH(a); break;
    case 5: t.IL(a); break;
    case 6: t.DL(a); break;
    case 7: t.ECH(a); break;
    case 8: t.SU(a); break;
    case 9: t.SD(a); break;
    case 10: t.SL(a); break;
    case 11: t.SR(a); break;
    case 12: t.CHT(a); break;
    case 13: t.CBT(a); break;
    case 14: t.CNL(a); break;
    case 15:
        t.CUD(a);
        t.CUF(b);
        break;
    case 16:
        t.VPR(a);
        t.HPR(b);
        break;
    case 17: t.DECCRA(params); break;
    case 18: t.DECFRA(params); break;
    case 19: t.DECERA(params); break;
    case 20: t.DECSET(params); break;
    case 21:
        t.mode(a, b & 1);
        t.dec_mode(b, a & 1);
        break;
    case 22:
        t.DECSC();
        t.DECRC();
        break;
    default:
        t.ED(a % 3);
        t.EL(b % 3);
        break;
    }
}

void Check(const terminal::Terminal& t)
{
    const terminal::ParseState& p = t.parser();
    if (!t.screen().consistent() || t.outputSize() > terminal::kMaxOutputQueue ||
        p.controlString.size() > terminal::kMaxControlString || p.parameters.size() > terminal::kMaxParameters ||
        p.intermediates.size() > terminal::kMaxIntermediates)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    terminal::Terminal t;
    Reader in{data, size};
    while (in.more()) {
        const uint8_t op = in.byte();
        switch (op >> 5) {
        case 0: {
            const uint32_t cols = in.byte(), rows = in.byte();
            t.resize(cols % 200, rows % 80);
            break;
        }
        case 1: Call(t, in); break;
        case 2: terminal::fuzz::DrawStepRun(t, terminal::fuzz::ReadDrawStep(in)); break;
        case 3: {
            uint8_t buffer[256];
            t.read(buffer, in.byte());
            break;
        }
        default: {
            // Raw bytes: the common case.
            const size_t n = std::min<size_t>(size_t(op & 0x1F) * 8 + 1, in.size - in.pos);
            t.write(reinterpret_cast<const char*>(in.data + in.pos), long(n));
            in.pos += n;
            break;
        }
        }
        Check(t);
    }
    return 0;
}
