// Cost of preparing documents for validation, next to its two main parts:
// the reader's load alone and the raw scan alone.
//
//   prepare_bench [--reps N] FILE...
//
// Prints, per file, the best processor-independent wall time of N runs of
// each step and the ratio of the preparation to load + scan.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "driver/validation.hpp"
#include "model/model.hpp"
#include "syntax/raw_parser.hpp"

using lorvex::bench::read_all;
using lorvex::bench::best_of;

int main(int argc, char** argv) {
  int reps = 3;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    files.push_back(argv[i]);
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: prepare_bench [--reps N] FILE...\n");
    return 2;
  }
  const lorvex::SafetyLimits limits;
  std::printf("%-28s %8s %8s %8s %9s %9s %9s %7s\n", "file", "MB", "objects", "pages", "load ms", "scan ms",
              "prep ms", "ratio");
  for (const char* path : files) {
    const std::string bytes = read_all(path);
    bool ok = true;
    size_t objects = 0, pages = 0;
    double load = best_of(reps, [&] {
      auto doc = lorvex::load_document(bytes, limits);
      ok = ok && doc.has_value();
    });
    double scan = best_of(reps, [&] { (void)lorvex::scan_raw_index(bytes, limits); });
    double prep = best_of(reps, [&] {
      auto p = lorvex::prepare_for_validation(bytes, limits);
      ok = ok && p.has_value();
      if (p) {
        objects = p->normalized.object_count;
        pages = p->normalized.page_count;
      }
    });
    std::string name = path;
    if (name.size() > 28) name = name.substr(name.size() - 28);
    std::printf("%-28s %8.2f %8zu %8zu %9.1f %9.1f %9.1f %7.2f%s\n", name.c_str(), bytes.size() / 1e6, objects, pages,
                load * 1e3, scan * 1e3, prep * 1e3, prep / (load + scan), ok ? "" : "  (failed)");
  }
  return 0;
}
