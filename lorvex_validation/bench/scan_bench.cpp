// Throughput of the raw scan index (keyword pass, object and stream
// indexing, cross-reference walk) on real documents.
//
//   scan_bench [--reps N] FILE_OR_DIR...
//
// Prints, per file, the best time of N scans and its MB/s, then the total.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "syntax/raw_parser.hpp"

using lorvex::bench::read_all;

// Each file is scanned reps times with only the scan call timed, keeping the fastest successful
// run, so the MB/s column is the best rate rather than an average.
int main(int argc, char** argv) {
  int reps = 5;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
      // A non-numeric or negative count makes atoi give 0 or less, which max lifts to 1; a
      // trailing "--reps" with no value falls through and is taken as a path.
      reps = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      // Only the directory's top level is read, and the extension test is case-sensitive, so
      // ".PDF" files are skipped; paths named directly are kept whatever their extension.
      for (const auto& entry : std::filesystem::directory_iterator(p))
        if (entry.is_regular_file() && entry.path().extension() == ".pdf") files.push_back(entry.path());
    } else {
      files.push_back(p);
    }
  }
  // Sorting makes the output order independent of argument order and directory iteration order.
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "usage: scan_bench [--reps N] FILE_OR_DIR...\n");
    return 2;
  }
  const lorvex::SafetyLimits limits;
  double total_bytes = 0, total_seconds = 0;
  std::printf("%-60s %10s %8s %8s %10s\n", "file", "MB", "objects", "streams", "MB/s");
  for (const auto& path : files) {
    std::string bytes = read_all(path);
    double best = 1e100;
    size_t objects = 0, streams = 0;
    bool failed = false;
    for (int r = 0; r < reps; ++r) {
      auto start = std::chrono::steady_clock::now();
      auto index = lorvex::scan_raw_index(bytes, limits);
      auto stop = std::chrono::steady_clock::now();
      // A failed scan ends this file's runs; it is reported as failed and left out of the totals.
      if (!index) {
        failed = true;
        break;
      }
      objects = index->objects.size();
      streams = index->streams.locations.size();
      best = std::min(best, std::chrono::duration<double>(stop - start).count());
    }
    double mb = static_cast<double>(bytes.size()) / 1e6;
    if (failed) {
      std::printf("%-60s %10.2f   scan failed\n", path.filename().string().c_str(), mb);
      continue;
    }
    std::printf("%-60s %10.2f %8zu %8zu %10.0f\n", path.filename().string().c_str(), mb, objects, streams, mb / best);
    total_bytes += mb;
    total_seconds += best;
  }
  // The total rate is summed megabytes over summed best seconds, so it is weighted by time: 8 MB
  // in 0.1 s and 2 MB in 0.4 s give 10 / 0.5 = 20 MB/s, not the mean of 80 and 5.
  std::printf("total: %.2f MB in %.3f s: %.0f MB/s\n", total_bytes, total_seconds, total_bytes / total_seconds);
  return 0;
}
