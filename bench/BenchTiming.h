// Pieces the benchmarks share: one call timed in seconds, the median of a set
// of timings (the mean of the two middle ones for an even count), two sides
// timed alternately, the process pinned to one CPU, the check of the command
// line (usage on --help, exit 2 on an unknown argument) and a "--name=N" option.
#pragma once

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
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

// Times a path and its baseline alternately after one untimed warm-up of each: which side goes
// first changes every round. prepareA and prepareB, when set, run untimed before each run of
// their side (fresh inputs that the timed run consumes). Gives every round's seconds of each side.
inline std::pair<std::vector<double>, std::vector<double>>
AlternateRuns(int rounds, const std::function<void()>& a, const std::function<void()>& b,
              const std::function<void()>& prepareA = {}, const std::function<void()>& prepareB = {}) {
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
    return {ta, tb};
}

// The same, giving the two medians in seconds.
inline std::pair<double, double> Alternate(int rounds, const std::function<void()>& a, const std::function<void()>& b,
                                           const std::function<void()>& prepareA = {},
                                           const std::function<void()>& prepareB = {}) {
    auto [ta, tb] = AlternateRuns(rounds, a, b, prepareA, prepareB);
    return {Median(std::move(ta)), Median(std::move(tb))};
}

// The command line of a benchmark, checked before anything runs: "--help" or "-h" prints the usage
// on standard output and ends the process with 0; an argument that none of `flags` names and
// `other` (when given) does not take prints what is wrong and the usage on standard error and ends
// it with 2. A flag is written as its usage writes it: "--jobs" and "--types=all" stand as they
// are, "--rounds=N" takes a whole number of at least 1, "--dict=PATH" (a placeholder in capitals)
// takes any text that is not empty.
inline void CheckArgs(int argc, char** argv, const char* usage, std::initializer_list<const char*> flags,
                      const std::function<bool(const char*)>& other = {}) {
    const auto fail = [&](const char* what, const char* arg) {
        std::fprintf(stderr, "%s: %s '%s'\n%s", argv[0], what, arg, usage);
        std::exit(2);
    };
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::fputs(usage, stdout);
            std::exit(0);
        }
        bool known = false;
        for (const char* f : flags) {
            const char* eq = std::strchr(f, '=');
            bool literal = !eq; // "--types=all": that text exactly
            for (const char* q = eq; q && *q; ++q) literal = literal || (*q >= 'a' && *q <= 'z');
            if (literal) {
                if (std::strcmp(a, f) == 0) known = true;
            } else if (std::strncmp(a, f, size_t(eq - f) + 1) == 0) {
                const char* v = a + (eq - f) + 1;
                if (std::strcmp(eq + 1, "N") == 0) {
                    char* end = nullptr;
                    const long n = std::strtol(v, &end, 10);
                    if (!*v || *end || n < 1 || n > INT_MAX) fail("needs a whole number of at least 1", a);
                } else if (!*v)
                    fail("needs a value", a);
                known = true;
            }
            if (known) break;
        }
        if (!known && !(other && other(a))) fail("unknown argument", a);
    }
}

// Whether a text is a whole number of at least 1 (a positional count of a benchmark).
inline bool IsCount(const char* a) {
    char* end = nullptr;
    const long n = std::strtol(a, &end, 10);
    return *a && !*end && n >= 1 && n <= INT_MAX;
}

// Whether a flag ("--jobs", "--types=all") is among the arguments, as it stands.
inline bool HasFlag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0) return true;
    return false;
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
