// Differential fuzz target: the client's ring parser and the simulator's
// independent decoder must agree on every frame in any byte stream, whatever
// pieces it arrives in. The first input byte picks the piece size.

#include "LumoSimFrame.h"
#include "MoMsgInBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const size_t piece = 1 + data[0] % 512;
    ++data;
    --size;

    // A small ring so that frames wrap around its end all the time.
    MoMsgInBuffer in(2048, "fuzz");
    lumosim::Decoder reference;
    std::vector<lumosim::Frame> expected;
    std::vector<std::pair<MoMsg::Head, std::vector<uint8_t>>> got;
    for (size_t pos = 0; pos < size; pos += piece) {
        const size_t n = std::min(piece, size - pos);
        if (!in.Append(data + pos, n)) {
            std::abort(); // cannot happen: the parser keeps at most one frame
        }
        MoMsg::Head head;
        std::vector<uint8_t> body;
        while (in.PopMessage(head, body)) {
            if (head.size != body.size())
                std::abort();
            got.emplace_back(head, body);
        }
        reference.Feed(data + pos, n);
        lumosim::Frame frame;
        while (reference.Next(frame))
            expected.push_back(frame);
    }
    if (got.size() != expected.size())
        std::abort();
    for (size_t i = 0; i < got.size(); ++i) {
        const auto& [head, body] = got[i];
        if (head.type != expected[i].type || head.seq != expected[i].seq || head.crc != expected[i].crc ||
            head.revision != expected[i].revision || body != expected[i].body) {
            std::abort();
        }
    }
    if (in.MessagesDelivered() != got.size())
        std::abort();
    return 0;
}
