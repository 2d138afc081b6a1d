// Pieces the benchmarks share: one call timed in seconds, the median of a set
// of timings (the mean of the two middle ones for an even count), two sides
// timed alternately, the process pinned to one CPU, and a "--name=N" option
// of the command line.
#pragma once

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace bench {

inline double Seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Pins the process to one CPU, so that a path and its baseline run on the same
// core (the vCPUs of a shared machine differ in speed by tens of per cent): the
// CPU it runs on now, among those it may use (a "taskset -c N" given from
// outside is kept as it is). Prints the CPU chosen; -1 when pinning failed.
inline int PinToOneCpu() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
    int cpu = sched_getcpu();
    if (cpu < 0 || !CPU_ISSET(cpu, &allowed))
        for (cpu = 0; cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed); ++cpu) {}
    if (cpu >= CPU_SETSIZE) return -1;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return -1;
    std::printf("pinned to CPU %d (both sides of every comparison run there)\n", cpu);
    std::fflush(stdout);
    return cpu;
}

// Times a path and its baseline alternately after one untimed warm-up of each:
// which side goes first changes every round. prepareA and prepareB, when set,
// run untimed before each run of their side (fresh inputs that the timed run
// consumes). Gives the two medians in seconds.
inline std::pair<double, double> Alternate(int rounds, const std::function<void()>& a, const std::function<void()>& b,
                                           const std::function<void()>& prepareA = {},
                                           const std::function<void()>& prepareB = {}) {
    const auto runA = [&] {
        if (prepareA) prepareA();
        return Seconds(a);
    };
    const auto runB = [&] {
        if (prepareB) prepareB();
        return Seconds(b);
    };
    runA();
    runB();
    std::vector<double> ta, tb;
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            ta.push_back(runA());
            tb.push_back(runB());
        } else {
            tb.push_back(runB());
            ta.push_back(runA());
        }
    }
    return {Median(ta), Median(tb)};
}

// The value of "--name=N" among the arguments (at least 1), or fallback.
inline int IntFlag(int argc, char** argv, const char* name, int fallback) {
    const size_t len = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, len) == 0 && argv[i][len] == '=')
            return std::max(1, std::atoi(argv[i] + len + 1));
    return fallback;
}

} // namespace bench
