// Writes small PDF files for tests: objects, streams, object streams, and
// cross-reference tables or streams with correct offsets, including
// incremental updates chained by /Prev.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pdf_test {

class PdfBuilder {
 public:
  explicit PdfBuilder(std::string_view header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n") : out_(header) {}

  // `n g obj <body> endobj`.
  size_t object(uint32_t n, std::string_view body, uint16_t gen = 0) {
    size_t off = out_.size();
    out_ += std::to_string(n) + " " + std::to_string(gen) + " obj\n";
    out_ += body;
    out_ += "\nendobj\n";
    pending_[n] = {1, off, gen};
    return off;
  }

  // A stream with a correct /Length; `dict_entries` go inside << >>.
  size_t stream(uint32_t n, std::string_view dict_entries, std::string_view data) {
    std::string body = "<< " + std::string(dict_entries) + " /Length " + std::to_string(data.size()) + " >>\nstream\n";
    body += data;
    body += "\nendstream";
    return object(n, body);
  }

  // An uncompressed object stream `n` holding `objects` (number, body).
  void object_stream(uint32_t n, const std::vector<std::pair<uint32_t, std::string>>& objects,
                     std::string_view extra = "") {
    std::string header, bodies;
    for (const auto& [num, body] : objects) {
      header += std::to_string(num) + " " + std::to_string(bodies.size()) + " ";
      bodies += body + "\n";
    }
    stream(n,
           "/Type /ObjStm /N " + std::to_string(objects.size()) + " /First " + std::to_string(header.size()) + " " +
               std::string(extra),
           header + bodies);
    uint64_t index = 0;
    for (const auto& o : objects) pending_[o.first] = {2, n, index++};
  }

  // Raw bytes appended as they are.
  void raw(std::string_view bytes) { out_ += bytes; }

  // A cross-reference table for the objects added since the last section,
  // then the trailer (with /Size, and /Prev after the first section), startxref
  // and %%EOF.
  const std::string& table_section(std::string_view trailer_entries = "/Root 1 0 R") {
    size_t xref = out_.size();
    out_ += "xref\n";
    std::map<uint32_t, Entry> entries = pending_;
    if (last_xref_ < 0) entries[0] = {0, 0, 65535};
    for (auto it = entries.begin(); it != entries.end();) {
      auto run_end = it;
      uint32_t count = 0;
      while (run_end != entries.end() && run_end->first == it->first + count) ++run_end, ++count;
      out_ += std::to_string(it->first) + " " + std::to_string(count) + "\n";
      for (; it != run_end; ++it) {
        char line[32];
        snprintf(line, sizeof line, "%010llu %05llu %c\r\n", (unsigned long long)it->second.a,
                 (unsigned long long)it->second.b, it->second.type == 0 ? 'f' : 'n');
        out_ += line;
      }
    }
    note_size();
    out_ += "trailer\n<< /Size " + std::to_string(size_) + " " + std::string(trailer_entries);
    if (last_xref_ >= 0) out_ += " /Prev " + std::to_string(last_xref_);
    out_ += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    last_xref_ = int64_t(xref);
    pending_.clear();
    return out_;
  }

  // A cross-reference stream (object `n`, /W [1 4 2]) for the objects added
  // since the last section. With `flate_png`, the entries are compressed with
  // FlateDecode and the PNG Up predictor.
  const std::string& stream_section(uint32_t n, std::string_view trailer_entries = "/Root 1 0 R",
                                    bool flate_png = false) {
    size_t xref = out_.size();
    std::map<uint32_t, Entry> entries = pending_;
    entries[n] = {1, xref, 0};
    if (last_xref_ < 0) entries[0] = {0, 0, 65535};
    std::string data, index;
    for (auto it = entries.begin(); it != entries.end();) {
      auto run_end = it;
      uint32_t count = 0;
      while (run_end != entries.end() && run_end->first == it->first + count) ++run_end, ++count;
      index += std::to_string(it->first) + " " + std::to_string(count) + " ";
      for (; it != run_end; ++it) {
        data.push_back(char(it->second.type));
        for (int s = 24; s >= 0; s -= 8) data.push_back(char((it->second.a >> s) & 0xFF));
        data.push_back(char((it->second.b >> 8) & 0xFF));
        data.push_back(char(it->second.b & 0xFF));
      }
    }
    note_size();
    pending_.clear();
    if (size_ <= n) size_ = n + 1;
    std::string dict = "/Type /XRef /Size " + std::to_string(size_) + " /W [1 4 2] /Index [" + index + "] " +
                       std::string(trailer_entries);
    if (last_xref_ >= 0) dict += " /Prev " + std::to_string(last_xref_);
    if (flate_png) {
      dict += " /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 7 >>";
      data = deflate(png_up(data, 7));
    }
    out_ += std::to_string(n) + " 0 obj\n<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n";
    out_ += data + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    last_xref_ = int64_t(xref);
    return out_;
  }

  const std::string& bytes() const { return out_; }
  std::string& mutable_bytes() { return out_; }
  int64_t last_xref() const { return last_xref_; }

  static std::string deflate(std::string_view in) {
    uLongf len = compressBound(uLong(in.size()));
    std::string out(len, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(in.data()), uLong(in.size()));
    out.resize(len);
    return out;
  }
  // PNG "Up" rows of `columns` bytes, each prefixed by filter type 2.
  static std::string png_up(std::string_view in, size_t columns) {
    std::string out;
    std::string prev(columns, '\0');
    for (size_t r = 0; r + columns <= in.size(); r += columns) {
      out.push_back(2);
      for (size_t c = 0; c < columns; ++c) out.push_back(char(in[r + c] - prev[c]));
      prev.assign(in.substr(r, columns));
    }
    return out;
  }

 private:
  struct Entry {
    int type;    // 0 free, 1 in file, 2 compressed
    uint64_t a;  // offset or stream number
    uint64_t b;  // generation or index
  };
  void note_size() {
    for (const auto& [n, e] : pending_)
      if (n + 1 > size_) size_ = n + 1;
  }

  std::string out_;
  std::map<uint32_t, Entry> pending_;
  int64_t last_xref_ = -1;
  uint32_t size_ = 1;
};

}  // namespace pdf_test
