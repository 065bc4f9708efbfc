// Runs zarndvdripper-cli from the build tree and collects what it says.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct CliResult {
    int status = -1;
    bool signalled = false;         // died of a signal (status is then 128 + its number)
    std::vector<std::string> lines; // stdout
    std::string err;
};

// Runs the CLI; `onLine` sees every stdout line as it arrives and may signal
// the child. `unsetEnv` names variables the child runs without, `setEnv`
// those it gets; when `closeAfter` says so for a line, the reading end of
// stdout is closed there (a reader that went away).
CliResult RunCli(const std::vector<std::string>& args,
                 const std::function<void(const std::string&, pid_t)>& onLine = nullptr,
                 const std::vector<std::string>& unsetEnv = {},
                 const std::function<bool(const std::string&)>& closeAfter = nullptr,
                 const std::vector<std::pair<std::string, std::string>>& setEnv = {}) {
    int out[2], errp[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(errp), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(errp[1], 2);
        close(out[0]);
        close(errp[0]);
        for (const auto& name : unsetEnv)
            unsetenv(name.c_str());
        for (const auto& [name, value] : setEnv)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<std::string> all = {std::string(ZARN_BIN_DIR) + "/zarndvdripper-cli"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(errp[1]);
    CliResult r;
    FILE* f = fdopen(out[0], "r");
    char buf[4096];
    while (fgets(buf, sizeof buf, f)) {
        std::string line(buf);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        r.lines.push_back(line);
        if (onLine) onLine(line, pid);
        if (closeAfter && closeAfter(line)) break;
    }
    fclose(f);
    FILE* e = fdopen(errp[0], "r");
    while (fgets(buf, sizeof buf, e))
        r.err += buf;
    fclose(e);
    int status = 0;
    waitpid(pid, &status, 0);
    r.signalled = WIFSIGNALED(status);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

} // namespace
