#pragma once
// The machine's load average, printed beside every native benchmark figure.
#include <fstream>
#include <string>

namespace tamsel::bench {

// "loadavg <1 min> <5 min> <15 min>".
inline std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return "loadavg " + one + " " + five + " " + fifteen;
}

}  // namespace tamsel::bench
