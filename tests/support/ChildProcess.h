#pragma once
// Child programs for tests: started without a shell, waited for with a
// time-out, killed when they overrun.

#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

// Starts argv[0] (looked up on PATH) with env as its whole environment, or
// with this process's environment when env is empty; -1 on failure.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
            posix_spawn_file_actions_t* actions = nullptr);
// Waits up to timeoutMs; the exit code (128 + signal when killed by one), or
// -1 after killing a child that overran.
int WaitChild(pid_t pid, int timeoutMs);
// Splits commandLine at white space, runs it and waits; the exit code or -1.
int RunProgram(const std::string& commandLine, int timeoutMs);

struct CapturedRun {
    int exitCode = -1; // as WaitChild gives it; -1 also when it could not start
    std::string out;
    std::string err;
};
// Runs argv (with PATH as its only environment) and waits up to timeoutMs;
// its standard output and error pass through the files run.out and run.err
// in folder, so a child that never reads its pipe cannot block.
CapturedRun RunCaptured(const std::vector<std::string>& argv, const std::string& folder, int timeoutMs);

} // namespace test_support
