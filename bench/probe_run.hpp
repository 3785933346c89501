// The probe (tests/probe) run in a child process, for the figures of a process as a whole:
// its wall time, its processor time and its peak resident memory. The peak is the probe's own high-water mark,
// which it writes to a file on request: the kernel's count for a child started from this
// large parent would include the parent's memory from before the exec.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

struct ProbeRun {
    double ms = 0;
    double cpu_ms = 0;  // user and system time of all its threads: the figure a loaded machine skews least
    double peak_mib = 0;
    int exit_status = -1;  // -1: the probe did not run, or did not end by itself
};

// Runs `probe ARGS…` with the environment plus `extra_env` ("NAME=value"), its output
// thrown away, and waits for it.
inline ProbeRun run_probe(const std::vector<std::string>& args, std::vector<std::string> extra_env = {}) {
    std::string peak_file = (std::filesystem::temp_directory_path() / "brevalt-peak-XXXXXX").string();
    const int peak_fd = mkstemp(peak_file.data());
    if (peak_fd >= 0) ::close(peak_fd);
    extra_env.push_back("BREVALT_PROBE_PEAK=" + peak_file);
    std::string program = BREVALT_PROBE;
    std::vector<char*> argv{program.data()}, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    for (auto& e : extra_env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ProbeRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) {
        int status = 0;
        rusage usage{};
        while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
        run.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
        run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        double kib = 0;
        if (std::ifstream(peak_file) >> kib) run.peak_mib = kib / 1024.0;
    }
    std::remove(peak_file.c_str());
    return run;
}

}  // namespace bench
