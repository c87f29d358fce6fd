// Starts one program as a launcher would and measures it: `startup_launch PROGRAM [ARGS...]`.
// The child takes CLOCK_MONOTONIC right before exec and hands it over on a pipe; every
// "name_ns=<time>" line the program prints becomes "name_ms=<time since exec>"; the peak RSS
// comes from wait4's rusage. Prints one line: the times, peak_rss_kb=<kB> and status=<exit>.
#include "startup_clock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: startup_launch PROGRAM [ARGS...]\n");
        return 1;
    }
    int output[2];
    int started[2];
    if (pipe(output) != 0 || pipe2(started, O_CLOEXEC) != 0) {
        std::perror("pipe");
        return 1;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    if (child == 0) {
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        close(output[1]);
        close(started[0]);
        const long long now = startup_bench::monotonicNs();
        if (write(started[1], &now, sizeof now) != sizeof now)
            _exit(126);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    close(output[1]);
    close(started[1]);
    long long execNs = 0;
    if (read(started[0], &execNs, sizeof execNs) != sizeof execNs) {
        std::fprintf(stderr, "startup_launch: the child did not start\n");
        return 1;
    }
    close(started[0]);

    // Read until the program has ended: a helper it started may keep the pipe open longer.
    std::string printed;
    int status = 0;
    rusage usage{};
    bool ended = false;
    while (!ended) {
        pollfd readable{output[0], POLLIN, 0};
        if (poll(&readable, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t got = read(output[0], buffer, sizeof buffer);
            if (got > 0) {
                printed.append(buffer, std::size_t(got));
                continue;
            }
        }
        const pid_t done = wait4(child, &status, WNOHANG, &usage);
        ended = done == child || (done < 0 && errno != EINTR);
    }
    fcntl(output[0], F_SETFL, O_NONBLOCK);
    for (char buffer[4096];;) {
        const ssize_t got = read(output[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        printed.append(buffer, std::size_t(got));
    }

    std::size_t at = 0;
    while (at < printed.size()) {
        std::size_t end = printed.find('\n', at);
        if (end == std::string::npos)
            end = printed.size();
        const std::string line = printed.substr(at, end - at);
        at = end + 1;
        const std::size_t mark = line.find("_ns=");
        if (mark == std::string::npos)
            continue;
        const long long ns = std::atoll(line.c_str() + mark + 4);
        std::printf("%s_ms=%.1f ", line.substr(0, mark).c_str(), double(ns - execNs) / 1e6);
    }
    std::printf("peak_rss_kb=%ld status=%d\n", usage.ru_maxrss,
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return 0;
}
