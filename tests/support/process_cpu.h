#pragma once
// The CPU time the whole test process has used so far (every thread, user and system), for tests
// that a waiting worker costs nothing worth measuring.

#include <sys/resource.h>

inline double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
