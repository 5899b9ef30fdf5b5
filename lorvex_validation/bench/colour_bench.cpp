// Time of the colour, XObject and graphics inspectors against content
// execution, and the stream decodes the colour inspector runs.
//
//   colour_bench [--reps N] [--profile CODE] FILE...
//
// For each file: content execution alone (best of N), then each of the
// three inspectors on its summary (best of N, a fresh decode cache each
// time); the share is the inspectors' time over content time. `decodes` is
// the number of streams the colour inspector decoded; `selections` the
// distinct (value, context) colour selections content recorded.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "content/content_execution.hpp"
#include "content/graphics.hpp"
#include "content/icc_based.hpp"
#include "content/xobject.hpp"
#include "driver/validation.hpp"

using lorvex::bench::best_of;
using lorvex::bench::read_all;

int main(int argc, char** argv) {
  using namespace lorvex;
  auto args = bench::parse_arguments(argc, argv, ValidationProfile::PdfA2b);
  if (!args) return 2;
  const int reps = args->reps;
  const ValidationProfile profile = args->profile;
  const std::vector<const char*>& files = args->files;
  double total_content = 0, total_inspectors = 0;
  std::printf("%-40s %9s %8s %8s %8s %8s %6s %7s %10s\n", "file", "content s", "icc s", "xobj s", "graph s", "share",
              "decodes", "select.", "selections");
  for (const char* path : files) {
    std::string bytes = read_all(path);
    auto preparation = prepare_for_validation(bytes, {});
    if (!preparation || !preparation->pages) continue;
    const SafetyLimits limits;
    ContentExecutionSummary content;
    double content_time = best_of(reps, [&] {
      DecodedContentCache cache;
      auto summary = execute_content(preparation->document, *preparation->pages, cache, {}, limits);
      if (summary) content = std::move(*summary);
    });
    uint64_t decodes = 0;
    std::string error;
    double icc_time = best_of(reps, [&] {
      DecodedStreamCache streams(preparation->document, limits);
      auto icc = icc_based::inspect(preparation->document, content, limits, streams, IccBasedNeeds::for_profile(profile));
      if (!icc) error = icc.error().message();
      decodes = streams.decode_count();
    });
    double xobject_time = best_of(reps, [&] {
      auto x = xobject::inspect(preparation->document, content, limits, content.xobjects.empty(),
                                XObjectNeeds::for_profile(profile));
      if (!x) error = x.error().message();
    });
    double graphics_time = best_of(reps, [&] {
      auto g = graphics::inspect(preparation->document, content, *preparation->pages, limits,
                                 GraphicsNeeds::for_profile(profile));
      if (!g) error = g.error().message();
    });
    uint64_t selections = 0;
    for (const auto& s : content.selected_color_spaces) selections += s.count;
    const double inspectors = icc_time + xobject_time + graphics_time;
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    std::printf("%-40.40s %9.4f %8.4f %8.4f %8.4f %7.1f%% %6llu %7zu %10llu %s\n", name, content_time, icc_time,
                xobject_time, graphics_time, content_time > 0 ? 100.0 * inspectors / content_time : 0.0,
                static_cast<unsigned long long>(decodes), content.selected_color_spaces.size(),
                static_cast<unsigned long long>(selections), error.c_str());
    total_content += content_time;
    total_inspectors += inspectors;
  }
  if (total_content > 0)
    std::printf("\ninspectors %.1f%% of content execution time\n", 100.0 * total_inspectors / total_content);
  return 0;
}
