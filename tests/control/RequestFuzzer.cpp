// libFuzzer target: random and mutated request lines through the control
// socket's request parser, the key-combination parser and the reply writer.
// Nothing may throw, crash or recurse without bound; a parsed request must
// be an object-shaped request whose reply is one line of JSON.

#include "MocControlProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const MocControlProtocol::Request request = MocControlProtocol::ParseRequest(line);
    std::string reply;
    if (request.valid) {
        if (!request.args.is_object() || !(request.id.is_null() || request.id.is_number_integer()))
            std::abort();
        reply = MocControlProtocol::OkReply(request.id, request.args);
        // Arguments as the commands read them.
        int64_t number = 0;
        std::optional<double> seconds;
        std::optional<std::string> text;
        std::string error;
        MocControlProtocol::GetInt(request.args, "x", 0, 32767, false, number, error);
        MocControlProtocol::GetNumber(request.args, "timeout", 0.0, 86400.0, false, seconds, error);
        MocControlProtocol::GetString(request.args, "device", false, text, error);
        MocControlProtocol::KeyReport report;
        MocControlProtocol::ParseKeyCombo(request.cmd, report, error);
    } else {
        if (request.error.empty())
            std::abort();
        reply = MocControlProtocol::ErrorReply(request.id, request.error);
    }
    if (reply.empty() || reply.back() != '\n' || reply.find('\n') != reply.size() - 1)
        std::abort();
    MocControlProtocol::KeyReport report;
    std::string error;
    MocControlProtocol::ParseKeyCombo(line.substr(0, 64), report, error);
    return 0;
}
