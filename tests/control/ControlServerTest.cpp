// The control socket server and the dispatcher with real sockets and fake
// peers: replies in request order, slow commands holding only their own
// connection, hostile lines, the line and connection limits, the peer's user
// id, and the files the server makes and replaces.

#include "MocControlDispatcher.h"
#include "MocControlServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using P = MocControlProtocol;

constexpr int kWaitMs = 10000;

// A private folder, removed with everything in it.
class Folder {
public:
    // The base is TMPDIR when it is set, else /tmp. mkdtemp replaces the six X's in place in
    // pattern's own buffer and returns null on failure; mPath then stays empty, and SetUp asserts
    // on that before any socket path is built from it.
    explicit Folder(std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp")
    {
        std::string pattern = base + "/lumo-ctl-XXXXXX";
        mPath = mkdtemp(pattern.data()) ? pattern : "";
    }
    ~Folder()
    {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing when the folder is already
        // gone or mPath is empty.
        std::filesystem::remove_all(mPath, ignored);
    }
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

// Returns a connected stream socket to the Unix socket at path, or -1 if either socket or connect
// fails. strncpy stops one byte short of sun_path, so the zeroed last byte keeps the path
// terminated; a longer path is cut rather than overflowing.
int Connect(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
        return fd;
    // A failed connect still closes the descriptor, so a refused connection does not leak it.
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of SIGPIPE, which would kill the whole test process. Returns false
// on the first error or zero-byte send; bytes already sent stay sent.
bool SendAll(int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// A peer: writes lines, reads reply lines, notices the end.
class Peer {
public:
    // mFd is -1 when the connection failed; Connected() reports that, and Send then fails on the
    // invalid descriptor.
    explicit Peer(const std::string& path) : mFd(Connect(path)) {}
    ~Peer()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    bool Connected() const { return mFd >= 0; }
    bool Send(const std::string& bytes) { return SendAll(mFd, bytes); }
    // The server frames requests by line, so each request is one Dump of id, cmd and args followed
    // by a newline.
    bool Request(int id, const std::string& cmd, const json& args = json::object())
    {
        return Send(P::Dump(json{{"id", id}, {"cmd", cmd}, {"args", args}}) + "\n");
    }

    // The next reply line parsed; null on time-out or end of stream.
    json Next(int timeoutMs = kWaitMs)
    {
        std::string line;
        if (!NextLine(line, timeoutMs))
            return nullptr;
        // A reply that is not valid JSON makes parse throw, and gtest reports the uncaught
        // exception as a failure of the test.
        return json::parse(line);
    }
    // Whole lines already in mBuffer are returned before anything more is read. Bytes after the
    // first newline stay buffered for the next call, so several replies packed into one read, or
    // one reply split over reads, come out one line per call. A partial last line before the end
    // of the stream is never returned.
    bool NextLine(std::string& line, int timeoutMs = kWaitMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            const size_t newline = mBuffer.find('\n');
            if (newline != std::string::npos) {
                line = mBuffer.substr(0, newline);
                mBuffer.erase(0, newline + 1);
                return true;
            }
            // Fill returns false when the deadline has passed or poll failed. Once mEnded is set,
            // no more bytes will come, so the loop stops instead of waiting out the time.
            if (mEnded || !Fill(end))
                return false;
        }
    }
    // True when the server closed the connection (all replies read first).
    bool Ended(int timeoutMs = kWaitMs)
    {
        // Bytes read while waiting for the end are appended to mBuffer, not dropped, so replies
        // sent just before the close can still be read with Next afterwards. The result is false
        // on time-out while the connection is still open.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!mEnded) {
            if (!Fill(end))
                return mEnded;
        }
        return true;
    }
    // Nothing arrives within ms.
    bool Quiet(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        const size_t before = mBuffer.size();
        // One Fill of up to ms returns after the first chunk, so a single arriving byte is enough
        // to break the quiet.
        Fill(end);
        return mBuffer.size() == before && !mEnded;
    }

private:
    // Waits for readability until end, then does one read of up to 4096 bytes. Returns false on
    // expiry, poll time-out or poll error. Returns true after appending data, and also on end of
    // stream or a read error, both of which set mEnded.
    bool Fill(std::chrono::steady_clock::time_point end)
    {
        // duration_cast truncates, so less than a millisecond left counts as expired. Example: 0.7
        // ms left gives 0, and Fill returns false without polling.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{mFd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = ::read(mFd, chunk, sizeof(chunk));
        if (n <= 0) {
            mEnded = true;
            return true;
        }
        mBuffer.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int mFd;
    std::string mBuffer;
    bool mEnded = false;
};

// The server with a "main thread" of its own that runs a small command table:
//   echo    answers its args at once
//   slow    answers when release() has been called (polled, never blocking)
//   throw   throws from the handler
class ControlServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Asserting in SetUp stops the test before a socket path is built on an empty folder name.
        ASSERT_FALSE(mFolder.Path().empty());
        mPath = mFolder.Path() + "/control.sock";
        // Log() reads mLog from the test thread, so every append is made under mLogMutex.
        mServer.log = [this](int, const std::string& text) {
            std::lock_guard lock(mLogMutex);
            mLog += text + "\n";
        };
    }
    void TearDown() override { StopAll(); }

    // The server is started before the dispatcher and the main thread are created. The thread is
    // created last because it uses both from its first pass. The wake hook only counts calls, so a
    // test can check that the server signalled new work.
    void StartServer(MocControlServer::Options options = {})
    {
        // A test that brings its own path, such as one inside a folder the server makes, keeps it.
        // Every other test gets the fixture's socket.
        if (options.path.empty())
            options.path = mPath;
        options.wake = [this] { mWakes.fetch_add(1); };
        std::string message;
        ASSERT_EQ(mServer.Start(options, message), MocControlServer::StartResult::Started) << message;
        mDispatcher = std::make_unique<MocControlDispatcher>(
            [this](uint64_t connection, std::string line) { mServer.Reply(connection, std::move(line)); });
        mDispatcher->Register("echo", [](MocControlCall& call) { call.Ok(call.Args()); });
        // The slow handler answers nothing itself. It leaves the call waiting with a poll
        // callback, which the main loop's Poll runs each pass. The callback answers only once
        // mRelease is set and returns at once otherwise, so the loop never blocks.
        mDispatcher->Register("slow", [this](MocControlCall& call) {
            call.poll = [this](MocControlCall& c) {
                if (mRelease.load())
                    c.Ok({{"released", true}});
            };
        });
        mDispatcher->Register("throw", [](MocControlCall&) { throw std::runtime_error("boom"); });
        mRunning = true;
        // Stands in for the program's main thread. Each pass drains new requests and closed
        // connections from the server into the dispatcher and polls waiting calls. It then
        // publishes the waiting count for the test thread and sleeps 1 ms so the loop does not
        // spin.
        mMain = std::thread([this] {
            std::vector<uint64_t> closed;
            while (mRunning) {
                for (auto& incoming : mServer.TakeRequests(&closed))
                    mDispatcher->Dispatch(incoming.connection, incoming.request);
                // Closed connections are dropped after the pass's requests are dispatched. A
                // request and the close of its connection taken in the same pass therefore end
                // with the call dropped, not left waiting.
                for (const uint64_t connection : closed)
                    mDispatcher->DropConnection(connection);
                mDispatcher->Poll();
                // Tests read mWaitingCalls through WaitFor on another thread, so it is an atomic
                // copy rather than a call into the dispatcher.
                mWaitingCalls = mDispatcher->WaitingCount();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // The main thread is joined before the server stops, so no TakeRequests or Reply runs against
    // a stopped server. The joinable check lets TearDown call this again after a test has already
    // stopped.
    void StopAll()
    {
        mRunning = false;
        if (mMain.joinable())
            mMain.join();
        mServer.Stop();
    }
    std::string Log()
    {
        std::lock_guard lock(mLogMutex);
        return mLog;
    }
    MocControlServer::Counters Counters() { return mServer.GetCounters(); }
    // Checks pred every 2 ms for up to kWaitMs. Returns true as soon as pred holds and false on
    // time-out. The counters it is used with change asynchronously on the server's side.
    bool WaitFor(const std::function<bool()>& pred)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Declared first, so it is destroyed after the other members, once nothing uses the socket
    // inside it.
    Folder mFolder;
    std::string mPath;
    MocControlServer mServer;
    std::unique_ptr<MocControlDispatcher> mDispatcher;
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mRelease{false};
    std::atomic<int> mWakes{0};
    std::atomic<size_t> mWaitingCalls{0};
    std::thread mMain;
    std::mutex mLogMutex;
    std::string mLog;
};

TEST_F(ControlServer, RepliesCarryTheIdAndBadLinesLeaveTheConnectionUsable)
{
    StartServer();
    Peer peer(mPath);
    ASSERT_TRUE(peer.Connected());
    ASSERT_TRUE(peer.Request(1, "echo", {{"x", 5}}));
    EXPECT_EQ(peer.Next(), json({{"id", 1}, {"ok", true}, {"result", {{"x", 5}}}}));
    // At least one wake shows the server signalled the main thread when the request arrived.
    EXPECT_GE(mWakes.load(), 1);

    struct Bad {
        std::string line;
        std::string reason;
    };
    // The second entry passes an explicit length of 6 because it contains a NUL, which would end a
    // C string early. Fifty thousand '[' stay below the line limit, so the depth check answers,
    // not the size check. The id 6e400 is beyond the range of a double.
    const Bad bad[] = {
        {"{\"id\": 2, \"cmd\": ", "malformed JSON"},
        {std::string("\x00\x01\xff\xfe{}", 6), "malformed JSON"},
        {std::string(100000 / 2, '['), "nested deeper"},
        {R"({"id": 3, "cmd": "nosuch"})", "unknown command 'nosuch'"},
        {R"({"id": 4})", "cmd is missing"},
        {R"({"id": 5, "cmd": "echo", "args": 7})", "args must be an object"},
        {R"({"id": 6e400, "cmd": "echo"})", "malformed JSON"},
        {R"({"id": 7, "cmd": "throw"})", "internal error: boom"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.reason);
        // Each bad line's reply is read before the next line is sent, so each error message is
        // matched to its own line.
        ASSERT_TRUE(peer.Send(b.line + "\n"));
        const json reply = peer.Next();
        ASSERT_TRUE(reply.is_object());
        EXPECT_FALSE(reply["ok"].get<bool>());
        EXPECT_NE(reply["error"].get<std::string>().find(b.reason), std::string::npos) << reply.dump();
    }
    // Blank lines are no requests and get no reply; the connection still works.
    ASSERT_TRUE(peer.Send("\n  \r\n"));
    ASSERT_TRUE(peer.Request(8, "echo"));
    EXPECT_EQ(peer.Next()["id"], 8);
    EXPECT_EQ(Counters().badLines, 6u); // the unknown command and the throw are requests
}

TEST_F(ControlServer, OneConnectionIsAnsweredInOrderWhileASlowCommandHoldsOnlyIt)
{
    StartServer();
    Peer a(mPath);
    Peer b(mPath);
    ASSERT_TRUE(a.Connected() && b.Connected());
    // Pipelined: the slow one first, then a good and a bad line.
    ASSERT_TRUE(
        a.Send(P::Dump({{"id", 1}, {"cmd", "slow"}}) + "\n" + P::Dump({{"id", 2}, {"cmd", "echo"}}) + "\n{broken\n"));
    // The other connection is served meanwhile.
    ASSERT_TRUE(b.Request(10, "echo"));
    EXPECT_EQ(b.Next()["id"], 10);
    // The echo for id 2 and the error for the broken line are ready long before id 1. Any byte
    // within 200 ms means one was sent ahead of the slow reply.
    EXPECT_TRUE(a.Quiet(200)) << "a reply overtook the slow command";
    mRelease = true;
    const json first = a.Next();
    const json second = a.Next();
    const json third = a.Next();
    EXPECT_EQ(first, json({{"id", 1}, {"ok", true}, {"result", {{"released", true}}}}));
    EXPECT_EQ(second["id"], 2);
    // The broken line has no readable id, so its error reply carries a null or absent id.
    EXPECT_TRUE(third["id"].is_null());
    EXPECT_FALSE(third["ok"].get<bool>());
}

TEST_F(ControlServer, AnOversizeLineIsAnsweredAndEndsItsConnection)
{
    StartServer();
    // Both a line that passes the limit and then ends, and one still open when it passes the
    // limit, must get an error reply and a closed connection.
    for (const bool withNewline : {true, false}) {
        SCOPED_TRACE(withNewline ? "complete line" : "no newline");
        Peer peer(mPath);
        ASSERT_TRUE(peer.Connected());
        ASSERT_TRUE(peer.Request(1, "echo"));
        // The JSON wrapper around kMaxLineBytes filler characters puts the line over the limit
        // with or without the newline.
        const std::string huge = R"({"id": 2, "cmd": "echo", "args": {"s": ")" + std::string(P::kMaxLineBytes, 'x') +
                                 "\"}}";
        ASSERT_TRUE(peer.Send(huge + (withNewline ? "\n" : "")));
        // The request sent before the oversize line is still answered first.
        EXPECT_EQ(peer.Next()["id"], 1);
        const json reply = peer.Next();
        ASSERT_TRUE(reply.is_object());
        EXPECT_FALSE(reply["ok"].get<bool>());
        EXPECT_NE(reply["error"].get<std::string>().find("longer than 65536"), std::string::npos);
        EXPECT_TRUE(peer.Ended());
    }
    EXPECT_EQ(Counters().oversizeLines, 2u);
    // A line of exactly the limit is a request like any other.
    Peer peer(mPath);
    const std::string prefix = R"({"id": 3, "cmd": "echo", "args": {"s": ")";
    // prefix, the filler and the three closing characters `"}}` add up to exactly kMaxLineBytes.
    // The newline after it is not counted toward the limit.
    const std::string exact = prefix + std::string(P::kMaxLineBytes - prefix.size() - 3, 'y') + "\"}}";
    ASSERT_EQ(exact.size(), P::kMaxLineBytes);
    ASSERT_TRUE(peer.Send(exact + "\n"));
    EXPECT_EQ(peer.Next()["result"]["s"].get<std::string>().size(), P::kMaxLineBytes - prefix.size() - 3);
}

TEST_F(ControlServer, TheNinthSimultaneousConnectionIsRefused)
{
    StartServer();
    std::vector<std::unique_ptr<Peer>> peers;
    // Each peer gets its reply before the next one connects. This ensures all kMaxConnections are
    // admitted by the server before the extra one arrives.
    for (int i = 0; i < P::kMaxConnections; ++i) {
        peers.push_back(std::make_unique<Peer>(mPath));
        ASSERT_TRUE(peers.back()->Request(i, "echo"));
        ASSERT_EQ(peers.back()->Next()["id"], i);
    }
    Peer ninth(mPath);
    ASSERT_TRUE(ninth.Connected()); // the kernel accepts; the server refuses
    const json refusal = ninth.Next();
    ASSERT_TRUE(refusal.is_object());
    EXPECT_FALSE(refusal["ok"].get<bool>());
    EXPECT_NE(refusal["error"].get<std::string>().find("too many"), std::string::npos);
    EXPECT_TRUE(ninth.Ended());
    // The refusal counter is updated on the server's side, so it is polled rather than read once.
    EXPECT_TRUE(WaitFor([&] { return Counters().refusedBusy == 1u; }));
    // The eight still work, and a place that frees up is taken again.
    ASSERT_TRUE(peers[3]->Request(33, "echo"));
    EXPECT_EQ(peers[3]->Next()["id"], 33);
    // Destroying the last peer closes its socket. Waiting for open to fall means the freed place
    // is counted before the late peer connects.
    peers.pop_back();
    ASSERT_TRUE(WaitFor([&] { return Counters().open == P::kMaxConnections - 1; }));
    Peer late(mPath);
    ASSERT_TRUE(late.Request(9, "echo"));
    EXPECT_EQ(late.Next()["id"], 9);
}

TEST_F(ControlServer, APeerOfAnotherUserIsRefusedAndLogged)
{
    MocControlServer::Options options;
    // The peer's credentials as the kernel would report another user's.
    options.peerUid = [](int, uid_t& uid) {
        uid = 4242;
        return true;
    };
    // The own uid is fixed too, so the check fails whichever user runs the test.
    options.ownUid = [] { return static_cast<uid_t>(1000); };
    StartServer(options);
    Peer peer(mPath);
    ASSERT_TRUE(peer.Connected());
    peer.Request(1, "echo");
    EXPECT_TRUE(peer.Ended());
    std::string line;
    // Ended has already buffered everything sent before the close, so any reply would be found
    // here; the 100 ms only bounds the call.
    EXPECT_FALSE(peer.NextLine(line, 100)) << "a refused peer got an answer: " << line;
    EXPECT_TRUE(WaitFor([&] { return Counters().refusedPeers == 1u; }));
    // accepted counts only admitted connections, so the refused peer leaves it at zero.
    EXPECT_EQ(Counters().accepted, 0u);
    EXPECT_NE(Log().find("user id 4242 refused"), std::string::npos) << Log();
}

TEST_F(ControlServer, ARealSecondUserIsRefusedBySoPeercred)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    // Let the second user reach the socket at all (a folder it may enter, a
    // socket it may write), so that only the credential check stands in its
    // way.
    Folder shared("/tmp");
    ASSERT_FALSE(shared.Path().empty());
    mPath = shared.Path() + "/control.sock";
    StartServer();
    // The chmods come after StartServer because the socket file exists only then. They open the
    // 0700 folder from mkdtemp and the owner-only socket to the second user.
    ASSERT_EQ(::chmod(shared.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(mPath.c_str(), 0666), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first because a process that has given up root can no longer call
        // setgid. Exit codes 10 and 11 tell which step failed when the status check below reports
        // them.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        const int fd = Connect(mPath);
        if (fd < 0)
            ::_exit(11);
        // No allocation after fork: only a literal.
        static const char request[] = "{\"id\": 1, \"cmd\": \"echo\"}\n";
        // The send result is not checked: the server may refuse the connection before reading,
        // which can make the send fail without the test failing.
        [[maybe_unused]] const ssize_t sent = ::send(fd, request, sizeof(request) - 1, MSG_NOSIGNAL);
        char byte;
        // Closed without a word (end of stream, or a reset because the
        // request was never read); a byte read means it was served.
        const ssize_t n = ::read(fd, &byte, 1);
        ::_exit(n > 0 ? 12 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 0 means the child read end of stream or an error; 12 would mean it got a reply byte.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(WaitFor([&] { return Counters().refusedPeers == 1u; }));
    EXPECT_NE(Log().find("user id 65534 refused"), std::string::npos) << Log();
    // The owner is still served.
    Peer owner(mPath);
    ASSERT_TRUE(owner.Request(2, "echo"));
    EXPECT_EQ(owner.Next()["id"], 2);
}

TEST_F(ControlServer, TheFolderIsPrivateAndTheSocketOwnerOnly)
{
    // The folder does not exist yet and sits inside mFolder, so it is removed with it. makeFolder
    // asks the server to create it.
    const std::string folder = mFolder.Path() + "/morvalen-lumo";
    MocControlServer::Options options;
    options.path = folder + "/control.sock";
    options.makeFolder = true;
    StartServer(options);
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // Masking with 07777 keeps setuid, setgid and sticky bits as well, so any extra bit fails the
    // check too.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // lstat reports the path itself, not what a symlink there would point to.
    ASSERT_EQ(::lstat(options.path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    StopAll();
    // The socket file is removed when the server stops.
    EXPECT_FALSE(std::filesystem::exists(options.path)) << "the socket file outlived the server";

    // An existing folder of this user is tightened.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    MocControlServer second;
    std::string message;
    ASSERT_EQ(second.Start(options, message), MocControlServer::StartResult::Started) << message;
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(ControlServer, AStaleSocketIsReplacedALiveOneIsLeftAlone)
{
    // A socket file whose server is gone.
    {
        // Binding creates the socket file; closing without listening leaves a path nobody accepts
        // on.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, mPath.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    StartServer();
    EXPECT_NE(Log().find("Replaced the stale control socket"), std::string::npos);
    Peer first(mPath);
    ASSERT_TRUE(first.Request(1, "echo"));
    EXPECT_EQ(first.Next()["id"], 1);

    // A second instance finds this one answering and keeps its hands off.
    struct stat before {};
    ASSERT_EQ(::lstat(mPath.c_str(), &before), 0);
    MocControlServer second;
    MocControlServer::Options options;
    options.path = mPath;
    std::string message;
    EXPECT_EQ(second.Start(options, message), MocControlServer::StartResult::InUse);
    EXPECT_NE(message.find("another running instance"), std::string::npos) << message;
    second.Stop();
    struct stat after {};
    ASSERT_EQ(::lstat(mPath.c_str(), &after), 0);
    // The same inode shows the live socket file was neither removed nor re-created by the second
    // server.
    EXPECT_EQ(after.st_ino, before.st_ino);
    Peer again(mPath);
    ASSERT_TRUE(again.Request(2, "echo"));
    EXPECT_EQ(again.Next()["id"], 2);

    // A file that is not a socket is never removed.
    const std::string plain = mFolder.Path() + "/plain";
    // The temporary stream writes and closes at the end of the statement, so the file is complete
    // before Start runs.
    std::ofstream(plain) << "keep me";
    options.path = plain;
    // A plain file gives Failed, not InUse, and the server does not replace it.
    EXPECT_EQ(second.Start(options, message), MocControlServer::StartResult::Failed);
    EXPECT_NE(message.find("not a socket"), std::string::npos) << message;
    std::ifstream kept(plain);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
}

TEST_F(ControlServer, AGoneConnectionsCallIsForgottenAndAWaitingOneIsAnsweredAtShutdown)
{
    StartServer();
    {
        Peer gone(mPath);
        ASSERT_TRUE(gone.Request(1, "slow"));
        ASSERT_TRUE(WaitFor([&] { return mWaitingCalls.load() == 1; }));
    }
    // The call of a connection that has gone is forgotten, unanswered.
    ASSERT_TRUE(WaitFor([&] { return mWaitingCalls.load() == 0; }));
    Peer waiting(mPath);
    ASSERT_TRUE(waiting.Request(2, "slow"));
    ASSERT_TRUE(waiting.Quiet(100));
    // The main loop is stopped by hand so no Poll can answer the call first. FailAll then answers
    // every waiting call from the test thread while the server is still running to send the reply.
    // mServer.Stop comes only after the reply is read, and TearDown finds the thread already
    // joined.
    mRunning = false;
    mMain.join();
    mDispatcher->FailAll("the client is exiting");
    const json reply = waiting.Next();
    ASSERT_TRUE(reply.is_object());
    EXPECT_EQ(reply["id"], 2);
    EXPECT_EQ(reply["error"], "the client is exiting");
    mServer.Stop();
    EXPECT_TRUE(waiting.Ended());
}

} // namespace
