/*
 * Starts programs with posix_spawnp and waits for them, with a timeout, by polling. RunProgram
 * splits a command line on whitespace, while RunCaptured sends stdout and stderr to files in a
 * folder and reads them back after the child ends. Both go through Spawn and then WaitChild, and
 * either returns -1 when the spawn fails.
 */
#include "ChildProcess.h"

#include "TestSupport.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <csignal>
#include <sstream>
#include <sys/wait.h>
#include <thread>

// Spawn passes the caller's own environment when it is given none.
extern char** environ;

namespace test_support {

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            posix_spawn_file_actions_t* actions)
{
    // posix_spawnp takes null-terminated arrays of char*. These point into the caller's strings,
    // which stay alive for the whole call.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp looks up args[0] on PATH. A nonzero return means no child was started, which is
    // reported as -1.
    if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), env.empty() ? environ : envp.data()) != 0)
        return -1;
    return pid;
}

int WaitChild(pid_t pid, int timeoutMs)
{
    // Polls every 10 ms. waited counts only the sleeps, so real time can run longer than
    // timeoutMs.
    for (int waited = 0;; waited += 10) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0)
            return -1;
        if (waited >= timeoutMs) {
            // On timeout the child is killed and then reaped, so no zombie is left behind.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int RunProgram(const std::string& commandLine, int timeoutMs)
{
    // Splits on whitespace only, with no quoting, so no argument can contain a space.
    std::istringstream words(commandLine);
    std::vector<std::string> argv;
    for (std::string word; words >> word;)
        argv.push_back(word);
    const pid_t pid = Spawn(argv);
    return pid < 0 ? -1 : WaitChild(pid, timeoutMs);
}

CapturedRun RunCaptured(const std::vector<std::string>& argv, const std::string& folder, int timeoutMs)
{
    const std::string out = folder + "/run.out";
    const std::string err = folder + "/run.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdout and stderr go to files in the folder, truncated on each run and readable only by the
    // owner.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char* path = std::getenv("PATH");
    CapturedRun result;
    // The child gets PATH alone as its environment.
    const pid_t pid = Spawn(argv, {std::string("PATH=") + (path ? path : "")}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0)
        return result;
    result.exitCode = WaitChild(pid, timeoutMs);
    // The files are read only after the child has exited or been killed.
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
}

} // namespace test_support
