// Pieces the benchmarks share: one call timed in seconds, the median of a set
// of timings (the mean of the two middle ones for an even count), and a
// "--name=N" option of the command line.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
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

// The value of "--name=N" among the arguments (at least 1), or fallback.
inline int IntFlag(int argc, char** argv, const char* name, int fallback) {
    const size_t len = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, len) == 0 && argv[i][len] == '=')
            return std::max(1, std::atoi(argv[i] + len + 1));
    return fallback;
}

} // namespace bench
