#pragma once
// Running kivcolor-render from a test: its exit status and what it printed.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kivtest {

struct Outcome {
    int status = -1; // the exit status, or 128 + the signal that ended it
    std::string out, err;
};

inline std::string ReadWhole(const std::string& path)
{
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, got);
        std::fclose(file);
    }
    return text;
}

// Starts the program with the arguments, its output into the two files; returns its process id
// or -1. With fileSizeBlocks, under a file-size limit in blocks of 512 bytes set by the shell.
inline pid_t StartRender(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile,
    int fileSizeBlocks = 0)
{
    std::vector<std::string> all = { KIV_RENDER_EXE };
    if (fileSizeBlocks > 0)
        all = { "/bin/sh", "-c", "ulimit -f " + std::to_string(fileSizeBlocks) + " && exec \"$0\" \"$@\"",
            KIV_RENDER_EXE };
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The interrupts at their default action, as in a terminal, whatever the test runner ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline int WaitStatus(pid_t pid)
{
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the program to its end; its output goes through files in scratch (a folder outside the
// one under test).
inline Outcome RunRender(const std::vector<std::string>& args, const std::string& scratch, int fileSizeBlocks = 0)
{
    const std::string outFile = scratch + "/stdout.txt", errFile = scratch + "/stderr.txt";
    Outcome run;
    run.status = WaitStatus(StartRender(args, outFile, errFile, fileSizeBlocks));
    run.out = ReadWhole(outFile);
    run.err = ReadWhole(errFile);
    ::unlink(outFile.c_str());
    ::unlink(errFile.c_str());
    return run;
}

} // namespace kivtest
