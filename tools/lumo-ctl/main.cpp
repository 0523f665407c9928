// lumo-ctl: sends one command to a running MorvalenLumo through its control
// socket and prints the answer.
//
//   lumo-ctl [--socket PATH] [--timeout SECONDS] COMMAND [ARGS...]
//
// Exit codes: 0 success, 1 the client answered with an error (the text goes
// to standard error), 2 a usage error or no client answering at the socket.

#include "MocControlProtocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

// The wait for the answer when neither --timeout nor a timeout argument of the command raises it.
constexpr double kDefaultTimeoutSeconds = 60.0;
// One hour, used for paste and macro when --timeout was not given.
constexpr double kTypingTimeoutSeconds = 3600.0;
// ReadLine gives up once this many bytes (16 MiB) have arrived without a newline.
constexpr size_t kMaxReplyBytes = 16 * 1024 * 1024;

// kUsage also covers a missing socket, a failed send or read, and an answer that is not valid
// JSON, not only bad arguments.
enum Exit { kOk = 0, kCommandFailed = 1, kUsage = 2 };

// The command list comes from the protocol's table, in its order, so new commands show up here
// without editing this text.
void PrintHelp(std::ostream& out)
{
    out << "usage: lumo-ctl [--socket PATH] [--timeout SECONDS] COMMAND [ARGS...]\n"
           "\n"
           "Sends COMMAND to a MorvalenLumo started with --control-socket and prints the\n"
           "result as JSON (wait-status prints the status number).\n"
           "\n"
           "options:\n"
           "  --socket PATH      the socket (default $XDG_RUNTIME_DIR/morvalen-lumo/control.sock)\n"
           "  --timeout SECONDS  how long to wait for the answer (default 60)\n"
           "  --help             this text\n"
           "\n"
           "commands:\n";
    for (const auto& spec : MocControlProtocol::Commands()) {
        // An empty synopsis adds no trailing space after the name.
        std::string head = std::string("  ") + spec.name + (spec.synopsis[0] ? " " : "") + spec.synopsis;
        out << head << "\n      " << spec.summary << "\n";
    }
    out << "\n"
           "key names (keys): a-z 0-9 f1-f24 enter esc tab space backspace insert delete home end\n"
           "  pageup pagedown up down left right capslock printscreen scrolllock pause menu minus\n"
           "  equal leftbracket rightbracket backslash semicolon apostrophe grave comma period slash;\n"
           "  modifiers ctrl shift alt gui, with l/r or left/right forms (rctrl, leftalt)\n"
           "\n"
           "exit status: 0 success, 1 the client answered with an error, 2 usage error or no\n"
           "client answering at the socket. See docs/control.md.\n";
}

// Returns kUsage so that callers can write return Usage(...) directly.
int Usage(const std::string& error)
{
    std::cerr << "lumo-ctl: " << error << "\n(lumo-ctl --help lists the commands)\n";
    return kUsage;
}

// The whole text must be a finite number above 0: "2.5" passes, "2.5s" fails because from_chars
// stops at 's', and "0", "-1" and "inf" fail too.
bool ParseSeconds(const std::string& text, double& out)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty() && std::isfinite(out) && out > 0;
}

// Returns a connected descriptor that the caller must close, or -1 with error set.
int Connect(const std::string& path, std::string& error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path also has to hold the terminating NUL, so a path as long as the array is rejected.
    if (path.size() >= sizeof(address.sun_path)) {
        error = "socket path too long: " + path;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot create a socket: ") + std::strerror(errno);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        error = "no client answers at " + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// send may write only part of the data, so this loops until everything is out. MSG_NOSIGNAL turns
// a closed peer into an error instead of a SIGPIPE. EINTR is retried, and a return of 0 counts as
// failure.
bool SendAll(int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// One line from fd within timeoutSeconds; false with error set otherwise.
bool ReadLine(int fd, double timeoutSeconds, std::string& line, std::string& error)
{
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so the whole wait stays bounded however many polls and reads
    // happen.
    const auto deadline = Clock::now() +
                          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    std::string buffer;
    char chunk[4096];
    while (true) {
        // The answer is the first line without its newline; any bytes after it are dropped.
        const size_t newline = buffer.find('\n');
        if (newline != std::string::npos) {
            line = buffer.substr(0, newline);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            error = "no answer within " + MocControlProtocol::Dump(timeoutSeconds) + " s";
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        // Each poll lasts at most one second, so the deadline is checked again at least that
        // often.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR) {
            error = std::string("waiting for the answer failed: ") + std::strerror(errno);
            return false;
        }
        // A poll that timed out or was interrupted goes back to the deadline check.
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        // 0 means the peer closed before a full line arrived.
        if (n <= 0) {
            error = "the client closed the connection without answering";
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
        // The check runs after appending, so the buffer can pass the cap by at most one 4096-byte
        // chunk.
        if (buffer.size() > kMaxReplyBytes) {
            error = "the answer is too long";
            return false;
        }
    }
}

} // namespace

// Options are read until the first word that is not an option. That word is the command, and every
// word after it goes to the command, even ones that start with a dash.
int main(int argc, char** argv)
{
    std::string socketPath;
    double timeout = kDefaultTimeoutSeconds;
    bool timeoutGiven = false;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        // --help is honoured anywhere before the command, even after other options.
        if (arg == "--help" || arg == "-h") {
            PrintHelp(std::cout);
            return kOk;
        }
        if (arg == "--socket" || arg == "--timeout") {
            if (i + 1 >= argc)
                return Usage(arg + " needs a value");
            value = argv[++i];
        } else if (arg.rfind("--socket=", 0) == 0 || arg.rfind("--timeout=", 0) == 0) {
            value = arg.substr(arg.find('=') + 1);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage("unknown option " + arg);
        } else {
            break;
        }
        // Only the socket and timeout forms reach this point, so the prefix tells the two apart.
        if (arg.rfind("--socket", 0) == 0) {
            socketPath = value;
        } else {
            // A later --timeout replaces an earlier one. timeoutGiven stops the automatic raises
            // below.
            if (!ParseSeconds(value, timeout))
                return Usage("--timeout needs a number of seconds above 0");
            timeoutGiven = true;
        }
    }
    if (i >= argc)
        return Usage("no command given");
    const std::string cmd = argv[i++];
    const std::vector<std::string> words(argv + i, argv + argc);

    json args;
    std::string error;
    // Errors in the command's own words are reported as usage errors.
    if (!MocControlProtocol::BuildArguments(cmd, words, args, error))
        return Usage(error);
    // Host files are named from here; the client runs elsewhere.
    for (const char* key : {"host", "file"}) {
        // Only string values are rewritten; other types are sent as given.
        if (!args.contains(key) || !args[key].is_string())
            continue;
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(args[key].get<std::string>(), ec);
        if (ec)
            return Usage("cannot make the host path absolute: " + ec.message());
        // Relative paths are resolved against lumo-ctl's working directory and normalised without
        // touching the disk: from /home/u, "../x/./f" becomes /home/x/f.
        args[key] = absolute.lexically_normal().string();
    }
    // A wait with its own time-out is answered within it.
    if (!timeoutGiven && args.contains("timeout") && args["timeout"].is_number())
        timeout = std::max(timeout, args["timeout"].get<double>() + 5.0);
    // Typing is answered once the text has gone out: at the slowest settings
    // (1 byte per second) and behind other pastes, that takes a while.
    if (!timeoutGiven && (cmd == "paste" || cmd == "macro"))
        timeout = kTypingTimeoutSeconds;

    // An empty result means no path could be formed from --socket or the environment.
    const std::string path = MocControlProtocol::SocketPath(socketPath, std::getenv("XDG_RUNTIME_DIR"), error);
    if (path.empty())
        return Usage("XDG_RUNTIME_DIR is not set (or not absolute); give the socket with --socket PATH");
    const int fd = Connect(path, error);
    if (fd < 0) {
        std::cerr << "lumo-ctl: " << error << "\n";
        return kUsage;
    }
    // The id is always 1 because each connection carries one request.
    const json request = {{"id", 1}, {"cmd", cmd}, {"args", args}};
    std::string line;
    // SendAll sets no error text, so an empty error here means the send failed.
    if (!SendAll(fd, MocControlProtocol::Dump(request) + "\n") || !ReadLine(fd, timeout, line, error)) {
        if (error.empty())
            error = "cannot send the request";
        std::cerr << "lumo-ctl: " << error << "\n";
        ::close(fd);
        return kUsage;
    }
    ::close(fd);

    json reply;
    try {
        reply = json::parse(line);
    } catch (const std::exception& e) {
        std::cerr << "lumo-ctl: the client's answer is not JSON: " << e.what() << "\n";
        return kUsage;
    }
    // Anything without a boolean "ok" is treated as a broken answer, not as a command failure.
    if (!reply.is_object() || !reply.contains("ok") || !reply["ok"].is_boolean()) {
        std::cerr << "lumo-ctl: the client's answer has no \"ok\"\n";
        return kUsage;
    }
    if (!reply["ok"].get<bool>()) {
        // A missing error gives "unknown error". An error that is not a string is printed as JSON.
        const json& text = reply.contains("error") ? reply["error"] : json("unknown error");
        std::cerr << "lumo-ctl: " << (text.is_string() ? text.get<std::string>() : MocControlProtocol::Dump(text))
                  << "\n";
        return kCommandFailed;
    }
    // A reply without a result prints as an empty object.
    const json result = reply.contains("result") ? reply["result"] : json::object();
    // wait-status prints only the status value, compact; everything else is printed as JSON
    // indented by 2.
    if (cmd == "wait-status" && result.contains("status"))
        std::cout << MocControlProtocol::Dump(result["status"]) << "\n";
    else
        std::cout << MocControlProtocol::Dump(result, 2) << "\n";
    return kOk;
}
