// Helpers shared by the benchmark programs.
#pragma once

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/limits.hpp"

namespace lorvex::bench {

inline std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Processor time of this process so far, in seconds. The benchmarks run on
// one thread, and on a shared machine wall time would count the neighbours.
inline double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Least processor time of `reps` runs of `f`, in seconds.
template <typename F>
double best_of(int reps, F&& f) {
  double best = 1e100;
  for (int r = 0; r < reps; ++r) {
    const double start = cpu_seconds();
    f();
    best = std::min(best, cpu_seconds() - start);
  }
  return best;
}

// The command line shared by the benchmarks: `[--reps N] [--profile CODE] FILE...`.
struct Arguments {
  int reps = 3;
  ValidationProfile profile;
  std::vector<const char*> files;
};

// Nothing (after a message on stderr) for an unknown profile code.
inline std::optional<Arguments> parse_arguments(int argc, char** argv, ValidationProfile default_profile) {
  Arguments args{3, default_profile, {}};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
      args.reps = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--profile") == 0 && i + 1 < argc) {
      auto parsed = profile_from_str(argv[++i]);
      if (!parsed) {
        std::fprintf(stderr, "unknown profile %s\n", argv[i]);
        return std::nullopt;
      }
      args.profile = *parsed;
    } else {
      args.files.push_back(argv[i]);
    }
  }
  return args;
}

}  // namespace lorvex::bench
