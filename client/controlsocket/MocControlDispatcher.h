#pragma once
// Runs control requests on the main thread: looks the command up in a table
// and calls its handler. A handler either answers at once (Ok or Fail) or
// leaves a poll function that the main loop calls on every pass until it
// answers; nothing here ever waits. Each answer goes to the reply hook
// (normally MocControlServer::Reply).
//
// Threads: everything on the main thread (the thread that calls Dispatch and
// Poll); only the reply hook may hand the answer to another thread.

#include "MocControlProtocol.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class MocControlCall {
public:
    MocControlCall(uint64_t connection, nlohmann::json id, std::string cmd, nlohmann::json args);

    const nlohmann::json& Args() const { return mArgs; }
    const std::string& Command() const { return mCmd; }
    uint64_t Connection() const { return mConnection; }

    // The answer; only the first of them counts.
    void Ok(const nlohmann::json& result = nlohmann::json::object());
    void Fail(const std::string& error);
    bool Answered() const { return mAnswered; }

    // Left by a handler that cannot answer yet: called on every main-loop
    // pass until the call is answered.
    std::function<void(MocControlCall&)> poll;

private:
    friend class MocControlDispatcher;
    uint64_t mConnection;
    nlohmann::json mId;
    std::string mCmd;
    nlohmann::json mArgs;
    bool mAnswered = false;
    std::function<void(uint64_t connection, std::string line)> mReply;
};

class MocControlDispatcher {
public:
    using Handler = std::function<void(MocControlCall& call)>;
    using ReplyFn = std::function<void(uint64_t connection, std::string line)>;

    explicit MocControlDispatcher(ReplyFn reply);

    void Register(const std::string& name, Handler handler);
    bool Has(const std::string& name) const;
    std::vector<std::string> Names() const;

    // Runs one request; an unknown command is answered with an error.
    void Dispatch(uint64_t connection, const MocControlProtocol::Request& request);
    // Calls every waiting poll function once; answered calls are dropped.
    void Poll();
    // Forgets the waiting calls of a connection that has gone; the work
    // they started (a connect) goes on.
    void DropConnection(uint64_t connection);
    // Answers every waiting call with error (shutdown).
    void FailAll(const std::string& error);
    size_t WaitingCount() const { return mWaiting.size(); }

private:
    void Run(const std::shared_ptr<MocControlCall>& call, const Handler& handler);

    ReplyFn mReply;
    std::map<std::string, Handler> mHandlers;
    std::vector<std::shared_ptr<MocControlCall>> mWaiting;
};
