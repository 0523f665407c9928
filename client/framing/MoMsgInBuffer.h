#pragma once
// The input ring of the link and its resumable frame parser. The serial read
// thread appends every received piece (Append) and then pops messages until
// PopMessage returns false, which means "no complete frame stored yet". The
// parser keeps its place between calls, so frames may arrive in any pieces.
//
// Noise is not an error: garbage before a preamble is skipped, and a frame
// whose head is oversized, whose postamble is wrong or whose CRC does not
// match is dropped silently, after which parsing simply continues with the
// bytes behind it. Only the two counters show the losses.

#include "MoMsg.h"
#include "MoRingBuffer.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class MoMsgInBuffer : public MoRingBuffer {
public:
    enum State : uint32_t { SeekPreamble = 0, ReadHead = 1, ReadBody = 2, ReadPostamble = 3 };

    MoMsgInBuffer(size_t capacity, const char* name);

    // Appends the whole piece or, when it does not fit, nothing (false).
    bool Append(const uint8_t* bytes, size_t n);

    // True with a complete, valid message in head and body; false when more
    // bytes are needed. The mutex is not held while the caller uses the result.
    bool PopMessage(MoMsg::Head& head, std::vector<uint8_t>& body);

    // Counted since construction; read from any thread.
    uint32_t MessagesDelivered() const { return messagesDelivered.load(std::memory_order_relaxed); }
    uint32_t PreamblesFound() const { return preamblesFound.load(std::memory_order_relaxed); }

protected:
    std::mutex mutex;

private:
    bool ParseLocked(MoMsg::Head& outHead, std::vector<uint8_t>& outBody);

    uint32_t state = SeekPreamble;
    std::atomic<uint32_t> messagesDelivered{0};
    std::atomic<uint32_t> preamblesFound{0};
    MoMsg::Head head;
    std::vector<uint8_t> body;
    uint32_t matched = 0; // preamble bytes matched so far (state 0)
};
