// Whole validation against its floor: the reader loading a document and
// decoding every stream once.
//
//   validation_bench [--reps N] [--profiles 1b,2u,ua1] FILE_OR_DIR...
//   validation_bench [--reps N] --manifest MANIFEST.tsv
//
// For each file: the floor, then for each profile the exhaustive report and
// the lazy answer, each the least processor time (CLOCK_PROCESS_CPUTIME_ID,
// so that neighbours on a shared machine do not count) of N runs; the ratio
// exhaustive / floor; the peak heap in use during any of the validation
// runs against the bound 3 x file size + largest decoded stream, next to
// the peak of loading the document alone ("store"). A file packed in object
// streams ("objstm" after its bound) is held to the bound with its store
// left out, since unpacking makes the store larger than the file. The input
// buffer itself is not counted.
// Totals: files/s, MB/s and the ratio over all files, the largest ratio of a
// single file.
//
// With a manifest (path, profile, expected; paths relative to its folder,
// profile "declared" for the file's own) each file is validated under its own
// profile, and the files expected to fail are totalled apart: the lazy answer
// against the exhaustive report over them.

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "driver/validation.hpp"
#include "model/model.hpp"

// ---------------------------------------------------------------------------
// Heap accounting: every operator new of the program counts its usable size
// while it lives. Single-threaded, like the validation it measures.

namespace {
size_t g_heap_in_use = 0;
size_t g_heap_peak = 0;

void* counted_alloc(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  g_heap_in_use += malloc_usable_size(p);
  if (g_heap_in_use > g_heap_peak) g_heap_peak = g_heap_in_use;
  return p;
}
void* counted_aligned_alloc(size_t size, std::align_val_t align) {
  void* p = nullptr;
  if (posix_memalign(&p, std::max(sizeof(void*), static_cast<size_t>(align)), size == 0 ? 1 : size) != 0)
    throw std::bad_alloc();
  g_heap_in_use += malloc_usable_size(p);
  if (g_heap_in_use > g_heap_peak) g_heap_peak = g_heap_in_use;
  return p;
}
void counted_free(void* p) {
  if (!p) return;
  g_heap_in_use -= malloc_usable_size(p);
  std::free(p);
}
}  // namespace

void* operator new(size_t size) { return counted_alloc(size); }
void* operator new[](size_t size) { return counted_alloc(size); }
void* operator new(size_t size, std::align_val_t a) { return counted_aligned_alloc(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return counted_aligned_alloc(size, a); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { counted_free(p); }

namespace {

using namespace lorvex;
using lorvex::bench::cpu_seconds;

// Least processor time of `reps` runs of `f`; `peak` grows to the largest
// heap growth over what was in use before a run.
template <typename F>
double least_cpu(int reps, size_t& peak, F&& f) {
  double best = 1e100;
  for (int r = 0; r < reps; ++r) {
    const size_t base = g_heap_in_use;
    g_heap_peak = base;
    const double start = cpu_seconds();
    f();
    best = std::min(best, cpu_seconds() - start);
    peak = std::max(peak, g_heap_peak - base);
  }
  return best;
}

struct Task {
  std::string path;
  std::optional<ValidationProfile> profile;  // nothing: the declared profile
  bool expected_fail = false;
};

struct Floor {
  double seconds = 0;
  uint64_t largest_stream = 0;
  size_t peak = 0;
  size_t store = 0;  // peak heap of the load alone
  bool loaded = false;
  bool packed = false;  // some stream is an object stream
};

// The reader alone: the validator's load (strict, then lenient, with its
// repairs) and every stream of the store decoded once under the stream cap.
Floor measure_floor(int reps, const std::shared_ptr<const std::string>& input, const SafetyLimits& limits) {
  Floor floor;
  floor.seconds = least_cpu(reps, floor.peak, [&] {
    const size_t before = g_heap_in_use;
    auto loaded = load_document_with_origin(*input, limits, input);
    floor.store = std::max(floor.store, g_heap_peak - before);
    floor.loaded = loaded.has_value();
    if (!loaded) return;
    for (const auto& [id, object] : loaded->document) {
      const pdf_reader::PdfStream* stream = object.as_stream();
      if (!stream) continue;
      const pdf_reader::PdfObject* type = stream->dict.get("Type");
      if (type != nullptr && type->as_name() && type->as_name()->bytes == "ObjStm") floor.packed = true;
      auto decoded = loaded->document.decode_stream(*stream, limits.max_decoded_stream_size);
      if (decoded) floor.largest_stream = std::max<uint64_t>(floor.largest_stream, decoded->size());
    }
  });
  return floor;
}

struct Run {
  double exhaustive = 0;
  double lazy = 0;
  size_t peak = 0;
  std::string outcome;
};

Run measure_validation(int reps, const std::shared_ptr<const std::string>& input,
                       std::optional<ValidationProfile> profile, const SafetyLimits& limits) {
  Run run;
  run.exhaustive = least_cpu(reps, run.peak, [&] {
    auto report = validate_bytes_with_mode(*input, profile, limits, ValidationMode::Exhaustive, input);
    run.outcome = !report ? "error" : report->is_compliant ? "pass" : "fail";
  });
  run.lazy = least_cpu(reps, run.peak, [&] { (void)validate_bytes_lazy(*input, profile, limits, input); });
  return run;
}

std::vector<Task> tasks_from_manifest(const std::string& manifest) {
  std::vector<Task> tasks;
  std::ifstream in(manifest);
  const std::filesystem::path folder = std::filesystem::path(manifest).parent_path();
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    size_t a = line.find('\t');
    size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b == std::string::npos) continue;
    Task task;
    task.path = (folder / line.substr(0, a)).string();
    std::string code = line.substr(a + 1, b - a - 1);
    std::string expected = line.substr(b + 1);
    if (size_t tab = expected.find('\t'); tab != std::string::npos) expected.resize(tab);
    if (code != "declared") {
      auto parsed = profile_from_str(code);
      if (!parsed) continue;
      task.profile = *parsed;
    }
    task.expected_fail = expected == "fail";
    tasks.push_back(std::move(task));
  }
  return tasks;
}

std::vector<std::string> files_under(const std::vector<const char*>& arguments) {
  std::vector<std::string> files;
  for (const char* argument : arguments) {
    std::filesystem::path p(argument);
    if (std::filesystem::is_directory(p)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(p))
        if (entry.is_regular_file() && entry.path().extension() == ".pdf") files.push_back(entry.path().string());
    } else {
      files.push_back(p.string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string short_name(const std::string& path, size_t width) {
  std::string name = std::filesystem::path(path).filename().string();
  return name.size() > width ? name.substr(name.size() - width) : name;
}

struct Totals {
  size_t files = 0;
  double bytes = 0, floor = 0, exhaustive = 0, lazy = 0, worst_ratio = 0;
  std::string worst_file;
  size_t over_memory_bound = 0;
  void add(const std::string& path, double size, const Floor& f, const Run& run) {
    ++files;
    bytes += size;
    floor += f.seconds;
    exhaustive += run.exhaustive;
    lazy += run.lazy;
    double ratio = f.seconds > 0 ? run.exhaustive / f.seconds : 0;
    if (ratio > worst_ratio) {
      worst_ratio = ratio;
      worst_file = short_name(path, 60);
    }
  }
  void print(const char* label) const {
    if (files == 0) return;
    std::printf("%s: %zu files, %.1f MB; floor %.3f s (%.1f MB/s); exhaustive %.3f s (%.1f files/s, %.1f MB/s), "
                "%.2f x floor, worst file %.2f x (%s); lazy %.3f s, exhaustive/lazy %.1f\n",
                label, files, bytes / 1e6, floor, floor > 0 ? bytes / 1e6 / floor : 0, exhaustive,
                exhaustive > 0 ? files / exhaustive : 0, exhaustive > 0 ? bytes / 1e6 / exhaustive : 0,
                floor > 0 ? exhaustive / floor : 0, worst_ratio, worst_file.c_str(), lazy,
                lazy > 0 ? exhaustive / lazy : 0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int reps = 3;
  std::string manifest;
  std::vector<ValidationProfile> profiles = {ValidationProfile::PdfA1b, ValidationProfile::PdfA2u,
                                             ValidationProfile::PdfUa1};
  std::vector<const char*> arguments;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--manifest") == 0 && i + 1 < argc) {
      manifest = argv[++i];
    } else if (std::strcmp(argv[i], "--profiles") == 0 && i + 1 < argc) {
      profiles.clear();
      std::string list = argv[++i];
      for (size_t start = 0; start <= list.size();) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        auto parsed = profile_from_str(list.substr(start, comma - start));
        if (!parsed) {
          std::fprintf(stderr, "unknown profile in %s\n", list.c_str());
          return 2;
        }
        profiles.push_back(*parsed);
        start = comma + 1;
      }
    } else {
      arguments.push_back(argv[i]);
    }
  }
  std::vector<Task> tasks;
  if (!manifest.empty()) {
    tasks = tasks_from_manifest(manifest);
  } else {
    for (std::string& path : files_under(arguments))
      for (ValidationProfile profile : profiles) tasks.push_back(Task{path, profile, false});
  }
  if (tasks.empty()) {
    std::fprintf(stderr, "usage: validation_bench [--reps N] [--profiles 1b,2u,ua1] FILE_OR_DIR...\n"
                         "       validation_bench [--reps N] --manifest MANIFEST.tsv\n");
    return 2;
  }

  const SafetyLimits limits;
  const bool verbose = manifest.empty();
  std::vector<Totals> per_profile(profiles.size());
  Totals all, failing;
  size_t over_bound = 0;
  if (verbose)
    std::printf("%-40s %7s %9s %4s %9s %7s %9s %7s %8s %8s %8s\n", "file", "MB", "floor ms", "prof", "exh ms",
                "x floor", "lazy ms", "outcome", "store MB", "peak MB", "bound MB");
  std::string current;
  std::shared_ptr<const std::string> input;
  Floor floor;
  for (const Task& task : tasks) {
    if (task.path != current) {
      current = task.path;
      input = std::make_shared<const std::string>(bench::read_all(task.path));
      floor = measure_floor(reps, input, limits);
    }
    Run run = measure_validation(reps, input, task.profile, limits);
    const double size = static_cast<double>(input->size());
    const double bound = 3 * size + static_cast<double>(floor.largest_stream);
    const double peak = static_cast<double>(run.peak);
    const double held = floor.packed ? peak - static_cast<double>(floor.store) : peak;
    const bool over = held > bound;
    if (over) ++over_bound;
    all.add(task.path, size, floor, run);
    if (task.expected_fail) failing.add(task.path, size, floor, run);
    if (verbose) {
      size_t k = std::find(profiles.begin(), profiles.end(), *task.profile) - profiles.begin();
      per_profile[k].add(task.path, size, floor, run);
      std::printf("%-40s %7.2f %9.2f %4s %9.2f %7.2f %9.2f %7s %8.3f %8.3f %8.3f%s%s\n",
                  short_name(task.path, 40).c_str(), size / 1e6, floor.seconds * 1e3,
                  std::string(as_str(*task.profile)).c_str(), run.exhaustive * 1e3,
                  floor.seconds > 0 ? run.exhaustive / floor.seconds : 0.0, run.lazy * 1e3, run.outcome.c_str(),
                  floor.store / 1e6, peak / 1e6, bound / 1e6, floor.packed ? " objstm" : "", over ? "  over" : "");
    }
  }
  std::printf("\n");
  if (verbose) {
    for (size_t k = 0; k < profiles.size(); ++k)
      per_profile[k].print(std::string(as_str(profiles[k])).c_str());
  } else {
    all.print("all files");
    failing.print("files expected to fail");
  }
  std::printf("peak heap over 3 x file size + largest decoded stream (store excepted in object-stream files): "
              "%zu of %zu runs\n", over_bound, tasks.size());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("process peak resident set: %.1f MB\n", usage.ru_maxrss / 1e3);
  return 0;
}
