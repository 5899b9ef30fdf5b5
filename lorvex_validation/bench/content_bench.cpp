// Whole-document validation throughput and the share of content execution.
//
//   content_bench [--reps N] [--profile CODE] FILE...
//
// For each file: the best of N exhaustive validations (files/s, MB/s), and
// the best of N content executions alone on an already prepared document
// (a fresh decoded-content cache each time). Prints one line per file and
// the totals; the content share is content time / validation time.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "content/content_execution.hpp"
#include "driver/validation.hpp"

using lorvex::bench::read_all;
using lorvex::bench::best_of;

int main(int argc, char** argv) {
  using namespace lorvex;
  auto args = bench::parse_arguments(argc, argv, ValidationProfile::PdfUa1);
  if (!args) return 2;
  const int reps = args->reps;
  const ValidationProfile profile = args->profile;
  const std::vector<const char*>& files = args->files;
  double total_validate = 0, total_content = 0, total_bytes = 0, total_decoded = 0;
  size_t validated = 0;
  std::printf("%-48s %9s %6s %9s %9s %9s %7s %s\n", "file", "MB", "pages", "cont. MB", "valid s", "content s",
              "share", "result");
  for (const char* path : files) {
    std::string bytes = read_all(path);
    std::string result;
    double validate = best_of(reps, [&] {
      auto report = validate_bytes_with_mode(bytes, profile, {}, ValidationMode::Exhaustive);
      result = report ? (report->is_compliant ? "compliant" : std::to_string(report->failures.size()) + " failures")
                      : "error: " + report.error().message();
    });
    double content = 0;
    size_t pages = 0;
    uint64_t decoded = 0;
    auto preparation = prepare_for_validation(bytes, {});
    if (preparation && preparation->pages) {
      pages = preparation->pages->size();
      content = best_of(reps, [&] {
        DecodedContentCache cache;
        TaggedTextLanguage tagged;
        auto summary = execute_content(preparation->document, *preparation->pages, cache, tagged, {});
        if (!summary) result += " (content: " + summary.error().message() + ")";
        else decoded = summary->decoded_content_bytes;
      });
    }
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    std::printf("%-48.48s %9.2f %6zu %9.2f %9.3f %9.3f %6.1f%% %s\n", name, bytes.size() / 1e6, pages, decoded / 1e6,
                validate, content, validate > 0 ? 100.0 * content / validate : 0.0, result.c_str());
    total_decoded += static_cast<double>(decoded);
    total_validate += validate;
    total_content += content;
    total_bytes += static_cast<double>(bytes.size());
    ++validated;
  }
  if (validated > 0 && total_validate > 0)
    std::printf("\n%zu files, %.1f MB: %.2f files/s, %.2f MB/s; content execution %.1f%% of validation time\n",
                validated, total_bytes / 1e6, validated / total_validate, total_bytes / 1e6 / total_validate,
                100.0 * total_content / total_validate);
  if (total_content > 0)
    std::printf("content execution: %.1f MB of decoded content, %.2f MB/s\n", total_decoded / 1e6,
                total_decoded / 1e6 / total_content);
  return 0;
}
