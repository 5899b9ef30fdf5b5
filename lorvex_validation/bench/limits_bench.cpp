// The cost of the implementation-limit checks in content and of the stream
// safety inspection.
//
//   limits_bench [--reps N] FILE...
//
// For each file, best of N: content execution with and without the content
// limit checks (byte scan and operand checks), the stream safety inspection
// alone, and a whole PDF/A-2b validation. Prints the scan's share of content
// time, stream safety's share of validation time and how many streams were
// found in the file only by their data.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "content/content_execution.hpp"
#include "driver/validation.hpp"
#include "syntax/stream_safety.hpp"

using lorvex::bench::best_of;
using lorvex::bench::read_all;

int main(int argc, char** argv) {
  using namespace lorvex;
  int reps = 3;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc)
      reps = std::max(1, std::atoi(argv[++i]));
    else
      files.push_back(argv[i]);
  }
  const SafetyLimits limits;
  double total_with = 0, total_without = 0, total_safety = 0, total_validate = 0;
  uint64_t total_located = 0;
  std::printf("%-48s %9s %9s %9s %9s %9s %8s\n", "file", "cont. s", "no lim. s", "scan", "safety s", "valid s",
              "located");
  for (const char* path : files) {
    std::string bytes = read_all(path);
    auto preparation = prepare_for_validation(bytes, limits);
    if (!preparation || !preparation->pages) continue;
    auto content_time = [&](bool check) {
      return best_of(reps, [&] {
        ValidationState state(preparation->document, *preparation->pages, limits);
        DecodedContentCache cache;
        (void)execute_content(state, cache, TaggedTextLanguage{}, check);
      });
    };
    double with = content_time(true);
    double without = content_time(false);
    auto syntax = preparation->with_syntax(bytes, limits);
    if (!syntax) continue;
    uint64_t located = 0;
    double safety = best_of(reps, [&] {
      auto summary = stream_safety::inspect(preparation->document, limits, bytes, *syntax, preparation->raw_scan);
      if (summary) located = summary->located_by_content;
    });
    double validate = best_of(reps, [&] {
      (void)validate_bytes_with_mode(bytes, ValidationProfile::PdfA2b, limits, ValidationMode::Exhaustive);
    });
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    std::printf("%-48.48s %9.3f %9.3f %8.1f%% %9.4f %9.3f %8llu\n", name, with, without,
                without > 0 ? 100.0 * (with - without) / without : 0.0, safety, validate,
                static_cast<unsigned long long>(located));
    total_with += with;
    total_without += without;
    total_safety += safety;
    total_validate += validate;
    total_located += located;
  }
  if (total_without > 0 && total_validate > 0)
    std::printf("\ncontent limit checks add %.1f%% to content time; stream safety is %.1f%% of validation time; "
                "%llu streams located by their data\n",
                100.0 * (total_with - total_without) / total_without, 100.0 * total_safety / total_validate,
                static_cast<unsigned long long>(total_located));
  return 0;
}
