// Cuts seed inputs for the fuzz targets out of PDF files, one folder per
// target under OUT_DIR: whole files for the targets that load a document
// (those that look at fonts, structure or interactive features only get files
// that have them), and for the reader targets the bytes each one reads: font
// programs, CMap and ToUnicode streams, XMP packets, signature contents,
// JPEG2000 data, content streams, and encoded stream data prefixed with the
// selector byte of the decode target.
//
//   extract_fuzz_seeds OUT_DIR PATH...
//
// A PATH is a PDF file, always read, or a folder searched for `*.pdf` files
// of at most kMaxSeedSize bytes, read in an order that mixes its subfolders
// (by a hash of the path) until every target has its seeds. Each target gets
// at most kMaxSeeds distinct seeds of at most kMaxSeedSize bytes; a seed is
// named by a hash of its bytes, so the same bytes are kept once.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <pdf_reader/document.hpp>
#include <pdf_reader/filters.hpp>

namespace {

namespace fs = std::filesystem;
using pdf_reader::PdfDictionary;
using pdf_reader::PdfObject;
using pdf_reader::PdfStream;
using pdf_reader::SourceDocument;

constexpr size_t kMaxSeeds = 40;
constexpr uint64_t kMaxSeedSize = 64 * 1024;

// Every target that gets seeds, in the order of the summary.
constexpr std::string_view kTargets[] = {
    // Whole files.
    "fuzz_load", "fuzz_syntax", "fuzz_prepare", "fuzz_fonts", "fuzz_structure", "fuzz_interactive",
    // Parts of files.
    "fuzz_decode", "fuzz_content", "fuzz_content_limits", "fuzz_xmp", "fuzz_der", "fuzz_jpeg2000",
    "fuzz_truetype", "fuzz_type1", "fuzz_cff", "fuzz_cmap"};

uint64_t fnv1a(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

class SeedWriter {
 public:
  explicit SeedWriter(fs::path out) : out_(std::move(out)) {}

  size_t count(std::string_view target) const {
    auto it = counts_.find(target);
    return it == counts_.end() ? 0 : it->second;
  }
  bool full(std::string_view target) const { return count(target) >= kMaxSeeds; }
  bool all_full() const {
    return std::all_of(std::begin(kTargets), std::end(kTargets), [this](std::string_view t) { return full(t); });
  }

  // Adds a seed unless the target has `limit` seeds already: a common kind
  // of seed passes a lower limit, so that it leaves room for rarer kinds.
  void add(std::string_view target, std::string_view bytes, size_t limit = kMaxSeeds) {
    if (bytes.empty() || bytes.size() > kMaxSeedSize || count(target) >= limit) return;
    char name[20];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(fnv1a(bytes)));
    const fs::path dir = out_ / target;
    const fs::path file = dir / name;
    std::error_code ec;
    if (fs::exists(file, ec)) return;
    fs::create_directories(dir, ec);
    std::ofstream stream(file, std::ios::binary);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (stream) ++counts_[std::string(target)];
  }

  void print_summary() const {
    for (std::string_view target : kTargets)
      std::printf("%-20s %zu seeds\n", std::string(target).c_str(), count(target));
  }

 private:
  fs::path out_;
  std::map<std::string, size_t, std::less<>> counts_;
};

bool is_name(const PdfObject* value, std::string_view name) { return value != nullptr && value->is_name(name); }

// The selector byte (and parameter bytes) under which the decode target
// applies this stream's filters, when it has that case.
std::optional<std::string> decode_selector(const SourceDocument& doc, const PdfDictionary& dict) {
  const PdfObject* filter = dict.get("Filter");
  if (filter != nullptr) filter = doc.resolve(*filter);
  if (filter == nullptr) return std::nullopt;
  std::vector<std::string_view> names;
  if (const auto* name = filter->as_name()) {
    names.push_back(pdf_reader::canonical_filter_name(name->bytes));
  } else if (const auto* array = filter->as_array()) {
    for (const PdfObject& item : *array) {
      const PdfObject* resolved = doc.resolve(item);
      if (resolved == nullptr || resolved->as_name() == nullptr) return std::nullopt;
      names.push_back(pdf_reader::canonical_filter_name(resolved->as_name()->bytes));
    }
  }
  using Chain = std::vector<std::string_view>;
  if (names == Chain{"ASCIIHexDecode", "FlateDecode"}) return std::string(1, '\x08');
  if (names == Chain{"ASCII85Decode", "LZWDecode", "RunLengthDecode"}) return std::string(1, '\x09');
  if (names.size() != 1) return std::nullopt;
  const std::string_view only = names.front();
  if (only == "ASCIIHexDecode") return std::string(1, '\x03');
  if (only == "ASCII85Decode") return std::string(1, '\x04');
  if (only == "RunLengthDecode") return std::string(1, '\x05');
  if (only != "FlateDecode" && only != "LZWDecode") return std::nullopt;

  const PdfObject* parms = dict.get("DecodeParms");
  if (parms != nullptr) parms = doc.resolve(*parms);
  const PdfDictionary* p = parms != nullptr ? parms->as_dictionary() : nullptr;
  auto integer = [&](std::string_view key, int64_t fallback) {
    const PdfObject* v = p != nullptr ? p->get(key) : nullptr;
    const int64_t* i = v != nullptr ? v->as_integer() : nullptr;
    return i != nullptr ? *i : fallback;
  };
  const int64_t predictor = integer("Predictor", 1);
  if (predictor <= 1) {
    if (only == "FlateDecode") return std::string(1, '\x00');
    return std::string(1, integer("EarlyChange", 1) == 0 ? '\x02' : '\x01');
  }
  // Four parameter bytes follow: the predictor's index in the target's
  // table, colours less one, the bit depth's index, columns less one.
  static constexpr int64_t kPredictors[] = {1, 2, 10, 11, 12, 13, 14, 15};
  static constexpr int64_t kBits[] = {1, 2, 4, 8, 16};
  const auto* pred = std::find(std::begin(kPredictors), std::end(kPredictors), predictor);
  const auto* bits = std::find(std::begin(kBits), std::end(kBits), integer("BitsPerComponent", 8));
  const int64_t colors = integer("Colors", 1);
  const int64_t columns = integer("Columns", 1);
  if (pred == std::end(kPredictors) || bits == std::end(kBits) || colors < 1 || colors > 5 || columns < 1 ||
      columns > 250)
    return std::nullopt;
  std::string out(1, only == "FlateDecode" ? '\x06' : '\x07');
  out.push_back(static_cast<char>(pred - std::begin(kPredictors)));
  out.push_back(static_cast<char>(colors - 1));
  out.push_back(static_cast<char>(bits - std::begin(kBits)));
  out.push_back(static_cast<char>(columns - 1));
  return out;
}

// A signature's DER data without the zero padding after it: the outer
// element's own length, when it can be read.
std::string_view der_element(std::string_view bytes) {
  if (bytes.size() < 2) return bytes;
  const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  uint64_t length = at(1);
  size_t header = 2;
  if (length & 0x80) {
    const size_t count = length & 0x7f;
    if (count == 0 || count > 4 || bytes.size() < 2 + count) return bytes;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = length << 8 | at(2 + i);
    header += count;
  }
  return header + length <= bytes.size() ? bytes.substr(0, header + length) : bytes;
}

// The CMap target reads its first byte as the share of shown bytes at the
// end of the input; a few codes of one and two bytes follow the CMap text.
std::string cmap_seed(std::string_view text) {
  static constexpr char kCodes[] = "\x00\x01\x00\x03\x00\x24\x00\x41\x01\x00\x20\x41\xff\xfe\x00\x00";
  std::string shown;
  const size_t wanted = std::max<size_t>(16, text.size() / 64);
  while (shown.size() < wanted) shown.append(kCodes, sizeof kCodes - 1);
  const size_t total = text.size() + shown.size();
  const auto share = static_cast<unsigned char>(std::clamp<size_t>(shown.size() * 256 / total, 1, 255));
  std::string out(1, static_cast<char>(share));
  out.append(text);
  out.append(shown);
  return out;
}

class Extractor {
 public:
  Extractor(const SourceDocument& doc, SeedWriter& seeds) : doc_(doc), seeds_(seeds) {}

  void run() {
    for (const auto& [id, object] : doc_) {
      if (const PdfStream* stream = object.as_stream()) {
        visit_stream(*stream);
        visit_dictionary(stream->dict);
      } else if (const PdfDictionary* dict = object.as_dictionary()) {
        visit_dictionary(*dict);
      }
    }
  }

  bool has_fonts = false;
  bool has_structure = false;
  bool has_interactive = false;

 private:
  const PdfStream* stream_at(const PdfObject* value) const {
    const PdfObject* resolved = value != nullptr ? doc_.resolve(*value) : nullptr;
    return resolved != nullptr ? resolved->as_stream() : nullptr;
  }

  std::optional<std::string> decoded(const PdfStream& stream) const {
    auto data = doc_.decode_stream(stream, kMaxSeedSize);
    if (!data) return std::nullopt;
    return std::move(*data);
  }

  void add_decoded(std::string_view target, const PdfStream* stream, size_t limit = kMaxSeeds) {
    if (stream == nullptr || seeds_.count(target) >= limit) return;
    if (auto data = decoded(*stream)) seeds_.add(target, *data, limit);
  }

  void add_content(const PdfStream* stream) {
    if (stream == nullptr || (seeds_.full("fuzz_content") && seeds_.full("fuzz_content_limits"))) return;
    if (auto data = decoded(*stream)) {
      seeds_.add("fuzz_content", *data);
      seeds_.add("fuzz_content_limits", *data);
    }
  }

  void visit_stream(const PdfStream& stream) {
    const PdfDictionary& dict = stream.dict;
    if (!seeds_.full("fuzz_decode")) {
      // Plain Flate data is everywhere; the other filters get the rest.
      if (auto selector = decode_selector(doc_, dict)) {
        const size_t limit = *selector == std::string(1, '\0') ? kMaxSeeds / 2 : kMaxSeeds;
        seeds_.add("fuzz_decode", *selector + std::string(stream.data), limit);
      }
    }
    if (dict.type() == "Metadata" || is_name(dict.get("Subtype"), "XML")) add_decoded("fuzz_xmp", &stream);
    if (is_name(dict.get("Subtype"), "Form") || dict.contains("PatternType")) add_content(&stream);
    if (is_name(dict.get("Subtype"), "Image") && !seeds_.full("fuzz_jpeg2000")) {
      auto image = pdf_reader::decode_filters_to_image_codec(stream.data, dict, kMaxSeedSize,
                                                             [this](const PdfObject& o) { return doc_.resolve(o); });
      if (image && image->codec == "JPXDecode") seeds_.add("fuzz_jpeg2000", image->data);
    }
  }

  void visit_dictionary(const PdfDictionary& dict) {
    const std::string_view type = dict.type();
    if (type == "Catalog" && dict.contains("StructTreeRoot")) has_structure = true;
    if (dict.contains("AcroForm") || dict.contains("Annots") || dict.contains("OpenAction") ||
        dict.contains("AA") || (type == "Catalog" && dict.contains("Outlines")))
      has_interactive = true;

    if (type == "Page") {
      const PdfObject* contents = dict.get("Contents");
      if (contents != nullptr) contents = doc_.resolve(*contents);
      if (contents != nullptr && contents->is_array()) {
        for (const PdfObject& part : *contents->as_array()) add_content(stream_at(&part));
      } else {
        add_content(stream_at(contents));
      }
    } else if (type == "Font") {
      has_fonts = true;
      const PdfStream* encoding = stream_at(dict.get("Encoding"));
      const PdfStream* to_unicode = stream_at(dict.get("ToUnicode"));
      for (const PdfStream* cmap : {encoding, to_unicode}) {
        if (cmap == nullptr || seeds_.full("fuzz_cmap")) continue;
        if (auto text = decoded(*cmap)) seeds_.add("fuzz_cmap", cmap_seed(*text));
      }
      if (is_name(dict.get("Subtype"), "Type3")) visit_char_procs(dict);
    } else if (type == "FontDescriptor") {
      add_decoded("fuzz_type1", stream_at(dict.get("FontFile")));
      add_decoded("fuzz_truetype", stream_at(dict.get("FontFile2")));
      if (const PdfStream* program = stream_at(dict.get("FontFile3"))) {
        if (is_name(program->dict.get("Subtype"), "OpenType"))
          add_decoded("fuzz_truetype", program);
        else
          add_decoded("fuzz_cff", program);
      }
    }

    const PdfObject* contents = dict.get("Contents");
    const PdfObject* range = dict.get("ByteRange");
    if (contents != nullptr && range != nullptr && range->is_array()) {
      if (const auto* string = contents->as_string()) seeds_.add("fuzz_der", der_element(string->bytes));
    }
  }

  // A Type 3 glyph procedure is content, and the Type 1 target reads its
  // width too (a few of them, beside the Type 1 programs).
  void visit_char_procs(const PdfDictionary& font) {
    const PdfObject* procs = font.get("CharProcs");
    if (procs != nullptr) procs = doc_.resolve(*procs);
    if (procs == nullptr || procs->as_dictionary() == nullptr) return;
    for (const auto& [name, proc] : *procs->as_dictionary()) {
      const PdfStream* stream = stream_at(&proc);
      add_content(stream);
      add_decoded("fuzz_type1", stream, kMaxSeeds / 4);
    }
  }

  const SourceDocument& doc_;
  SeedWriter& seeds_;
};

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes;
}

void extract(const fs::path& path, SeedWriter& seeds) {
  auto bytes = read_file(path);
  if (!bytes || bytes->size() > kMaxSeedSize) return;
  // Every file, read or not, is a seed for the targets that load documents;
  // the syntax target's first byte picks default, lifted or tiny limits.
  seeds.add("fuzz_load", *bytes);
  seeds.add("fuzz_prepare", *bytes);
  seeds.add("fuzz_syntax", std::string(1, static_cast<char>(fnv1a(*bytes) % 3)) + *bytes);

  pdf_reader::LoadOptions options;
  options.strict = false;
  options.max_decoded_stream_size = 1 << 22;
  options.max_total_decoded_size = 1 << 24;
  options.max_object_count = 100000;
  auto doc = SourceDocument::load(*bytes, options);
  if (!doc) return;
  Extractor extractor(*doc, seeds);
  extractor.run();
  if (extractor.has_fonts) seeds.add("fuzz_fonts", *bytes);
  if (extractor.has_structure) seeds.add("fuzz_structure", *bytes);
  if (extractor.has_interactive) seeds.add("fuzz_interactive", *bytes);
}

// The small PDF files under `dir`, in an order that mixes its subfolders
// and stays the same from one machine to the next.
std::vector<fs::path> pdf_files(const fs::path& dir) {
  std::vector<std::pair<uint64_t, fs::path>> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().extension() != ".pdf") continue;
    if (it->file_size(ec) > kMaxSeedSize) continue;
    const std::string relative = fs::relative(it->path(), dir, ec).generic_string();
    found.emplace_back(fnv1a(relative), it->path());
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> files;
  for (auto& [hash, path] : found) files.push_back(std::move(path));
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT_DIR PATH...\n", argv[0]);
    return 2;
  }
  SeedWriter seeds(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const fs::path path(argv[i]);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      for (const fs::path& file : pdf_files(path)) {
        if (seeds.all_full()) break;
        extract(file, seeds);
      }
    } else {
      extract(path, seeds);
    }
  }
  seeds.print_summary();
  return 0;
}
