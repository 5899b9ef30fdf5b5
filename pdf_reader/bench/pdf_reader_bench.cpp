// Loads PDF files, touches every object and decodes every stream, and prints
// the processor time and throughput per file and in total.
//
//   pdf_reader_bench [--cap BYTES] [--quiet] [--no-decode] [--content] FILE...
//
// --content also parses every decoded stream as content.
//
// Each file is loaded strictly, then leniently when the strict load fails
// with an invalid indirect object (the order the validator uses). Exit status
// 0 when every file loaded, 1 otherwise.
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <algorithm>
#include <string>
#include <vector>

#include "pdf_reader/content.hpp"
#include "pdf_reader/document.hpp"

using namespace pdf_reader;

namespace {

std::string read_file(const char* path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = bool(in);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Processor time of this process: the machine may be shared, so wall time
// would measure the neighbours too.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

size_t touch(const PdfObject& o) {
  switch (o.kind()) {
    case PdfObject::Kind::Array: {
      size_t n = 1;
      for (const auto& x : *o.as_array()) n += touch(x);
      return n;
    }
    case PdfObject::Kind::Dictionary: {
      size_t n = 1;
      for (const auto& [k, v] : *o.as_dictionary()) n += touch(v);
      return n;
    }
    case PdfObject::Kind::Stream: {
      size_t n = 1;
      for (const auto& [k, v] : o.as_stream()->dict) n += touch(v);
      return n;
    }
    default:
      return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t cap = 256ull << 20;
  bool quiet = false;
  bool decode = true;
  bool content = false;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--cap") && i + 1 < argc) cap = strtoull(argv[++i], nullptr, 10);
    else if (!strcmp(argv[i], "--quiet")) quiet = true;
    else if (!strcmp(argv[i], "--no-decode")) decode = false;
    else if (!strcmp(argv[i], "--content")) content = true;
    else files.push_back(argv[i]);
  }
  double total_seconds = 0;
  uint64_t total_bytes = 0, total_decoded = 0, failures = 0, largest_decoded = 0;
  for (const char* path : files) {
    bool ok = false;
    // Shared with the document, so stream data is viewed in place.
    auto input = std::make_shared<const std::string>(read_file(path, ok));
    const std::string& bytes = *input;
    if (!ok) {
      printf("FAIL\t%s\tcannot read\n", path);
      ++failures;
      continue;
    }
    const double start = cpu_seconds();
    LoadOptions options;
    options.max_decoded_stream_size = cap;
    auto doc = SourceDocument::load(input, options);
    const char* mode = "strict";
    std::string strict_error;
    if (!doc && doc.error().kind == ErrorKind::InvalidIndirectObject) {
      strict_error = doc.error().text();
      options.strict = false;
      doc = SourceDocument::load(input, options);
      mode = "lenient";
    }
    if (!doc) {
      printf("FAIL\t%s\t%s\n", path, doc.error().text().c_str());
      ++failures;
      continue;
    }
    size_t values = 0, streams = 0, stream_errors = 0;
    uint64_t decoded = 0;
    for (const auto& [id, obj] : *doc) {
      values += touch(obj);
      if (const PdfStream* s = obj.as_stream(); s && decode) {
        ++streams;
        auto d = doc->decode_stream(*s, cap);
        if (d) decoded += d->size();
        else ++stream_errors;
        if (d) largest_decoded = std::max<uint64_t>(largest_decoded, d->size());
        if (d && content) {
          auto ops = parse_content(*d);
          if (ops) values += ops->size();
        }
      }
    }
    double seconds = cpu_seconds() - start;
    total_seconds += seconds;
    total_bytes += bytes.size();
    total_decoded += decoded;
    if (!quiet)
      printf("OK\t%s\t%s\t%zu objects\t%zu values\t%zu streams (%zu undecoded)\t%.1f MB\t%.3f s\t%.1f MB/s%s%s\n", path,
             mode, doc->object_count(), values, streams, stream_errors, bytes.size() / 1e6, seconds,
             seconds > 0 ? bytes.size() / 1e6 / seconds : 0.0, strict_error.empty() ? "" : "\tstrict: ",
             strict_error.c_str());
  }
  printf("TOTAL\t%zu files\t%llu failed\t%.1f MB read\t%.1f MB decoded\t%.3f s\t%.1f MB/s\tlargest stream %llu bytes\n",
         files.size(), (unsigned long long)failures, total_bytes / 1e6, total_decoded / 1e6, total_seconds,
         total_seconds > 0 ? total_bytes / 1e6 / total_seconds : 0.0, (unsigned long long)largest_decoded);
  return failures ? 1 : 0;
}
