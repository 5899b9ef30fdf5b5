// Writes small PDF files for tests: numbered objects in the order they are
// added, a cross-reference table with the right offsets, a trailer and
// startxref. Bodies are written exactly as given (PDF syntax, without the
// `n g obj` / `endobj` framing).
//
//   std::string pdf = PdfBuilder()
//       .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
//       .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
//       .object(3, "<< /Type /Page /Parent 2 0 R >>")
//       .trailer("/Root 1 0 R")
//       .build();
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <pdf_reader/document.hpp>
#include <pdf_reader/lexer.hpp>
#include <pdf_reader/parser.hpp>

namespace lorvex::testing {

// One PDF value parsed from its text, e.g. "<< /A 1 0 R >>" (null when the
// text does not parse).
inline pdf_reader::PdfObject parse_value(std::string_view text) {
  pdf_reader::Lexer lexer(text);
  auto value = pdf_reader::parse_object(lexer, true);
  return value ? *value : pdf_reader::PdfObject::null();
}

// A document assembled directly from object texts (generation 0), without
// going through the loader.
inline pdf_reader::SourceDocument make_document(const std::map<uint32_t, std::string>& objects,
                                                std::string_view trailer = "<< >>") {
  pdf_reader::SourceDocument::Parts parts;
  parts.version = "1.7";
  const pdf_reader::PdfObject trailer_value = parse_value(trailer);
  if (const pdf_reader::PdfDictionary* t = trailer_value.as_dictionary()) parts.trailer = *t;
  for (const auto& [number, text] : objects)
    parts.objects.emplace_back(pdf_reader::ObjectId{number, 0}, parse_value(text));
  return pdf_reader::SourceDocument(std::move(parts));
}

class PdfBuilder {
 public:
  explicit PdfBuilder(std::string version = "1.7") : version_(std::move(version)) {}

  // Object `number` with the given body.
  PdfBuilder& object(uint32_t number, std::string body, uint16_t generation = 0) {
    objects_.push_back({number, generation, std::move(body)});
    return *this;
  }
  // A stream object: `<< dict_entries /Length n >> stream ... endstream`.
  PdfBuilder& stream(uint32_t number, const std::string& dict_entries, const std::string& data) {
    std::string body = "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                       "\nendstream";
    return object(number, std::move(body));
  }
  // Trailer entries besides /Size (which is added unless given).
  PdfBuilder& trailer(std::string entries) {
    trailer_ = std::move(entries);
    return *this;
  }
  // End of line written after each cross-reference entry (" \n" by default,
  // making 20-byte entries).
  PdfBuilder& entry_eol(std::string eol) {
    entry_eol_ = std::move(eol);
    return *this;
  }
  // Bytes written before the header (junk); offsets count them.
  PdfBuilder& prefix(std::string bytes) {
    prefix_ = std::move(bytes);
    return *this;
  }
  // Object `number` stored inside an object stream (generation 0). Any such
  // object makes the file end with a cross-reference stream instead of a
  // table; the object stream and the cross-reference stream take the next
  // two free numbers.
  PdfBuilder& compressed_object(uint32_t number, std::string body) {
    compressed_.push_back({number, 0, std::move(body)});
    return *this;
  }
  // Ends the file with a cross-reference stream even without compressed objects.
  PdfBuilder& xref_stream() {
    xref_stream_ = true;
    return *this;
  }
  // Writes no cross-reference table and no startxref (for tests of
  // reconstruction).
  PdfBuilder& without_xref() {
    with_xref_ = false;
    return *this;
  }

  std::string build() {
    std::string out = prefix_ + "%PDF-" + version_ + "\n%\xE2\xE3\xCF\xD3\n";
    std::map<uint32_t, std::pair<size_t, uint16_t>> offsets;
    uint32_t max_number = 0;
    for (const auto& o : objects_) {
      offsets[o.number] = {out.size(), o.generation};
      if (o.number > max_number) max_number = o.number;
      out += std::to_string(o.number) + " " + std::to_string(o.generation) + " obj\n" + o.body + "\nendobj\n";
    }
    if (!compressed_.empty() || xref_stream_) return build_with_xref_stream(out, offsets, max_number);
    offsets_.clear();
    for (const auto& [n, og] : offsets) offsets_[n] = og.first;
    std::string trailer = trailer_;
    if (trailer.find("/Size") == std::string::npos) trailer = "/Size " + std::to_string(max_number + 1) + " " + trailer;
    if (!with_xref_) {
      out += "trailer\n<< " + trailer + " >>\n%%EOF\n";
      return out;
    }
    xref_offset_ = out.size();
    out += "xref\n0 " + std::to_string(max_number + 1) + "\n";
    char line[32];
    for (uint32_t n = 0; n <= max_number; ++n) {
      auto it = offsets.find(n);
      if (it == offsets.end())
        std::snprintf(line, sizeof line, "%010u %05u f", 0u, n == 0 ? 65535u : 0u);
      else
        std::snprintf(line, sizeof line, "%010zu %05u n", it->second.first, unsigned(it->second.second));
      out += line;
      out += entry_eol_;
    }
    out += "trailer\n<< " + trailer + " >>\nstartxref\n" + std::to_string(xref_offset_) + "\n%%EOF\n";
    return out;
  }

  std::string build_with_xref_stream(std::string out, std::map<uint32_t, std::pair<size_t, uint16_t>> offsets,
                                     uint32_t max_number) {
    for (const auto& o : compressed_) max_number = std::max(max_number, o.number);
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> in_stream;  // number -> (object stream, index)
    uint32_t stream_number = 0;
    if (!compressed_.empty()) {
      stream_number = ++max_number;
      std::string header, bodies;
      for (size_t i = 0; i < compressed_.size(); ++i) {
        header += std::to_string(compressed_[i].number) + " " + std::to_string(bodies.size()) + " ";
        bodies += compressed_[i].body + "\n";
        in_stream[compressed_[i].number] = {stream_number, static_cast<uint32_t>(i)};
      }
      std::string data = header + bodies;
      offsets[stream_number] = {out.size(), 0};
      out += std::to_string(stream_number) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(compressed_.size()) +
             " /First " + std::to_string(header.size()) + " /Length " + std::to_string(data.size()) +
             " >>\nstream\n" + data + "\nendstream\nendobj\n";
    }
    const uint32_t xref_number = ++max_number;
    xref_offset_ = out.size();
    offsets[xref_number] = {out.size(), 0};
    std::string rows;
    auto row = [&](unsigned type, uint64_t field2, unsigned field3) {
      rows.push_back(static_cast<char>(type));
      for (int shift = 56; shift >= 0; shift -= 8) rows.push_back(static_cast<char>((field2 >> shift) & 0xFF));
      rows.push_back(static_cast<char>((field3 >> 8) & 0xFF));
      rows.push_back(static_cast<char>(field3 & 0xFF));
    };
    for (uint32_t n = 0; n <= max_number; ++n) {
      if (auto it = offsets.find(n); it != offsets.end())
        row(1, it->second.first, it->second.second);
      else if (auto c = in_stream.find(n); c != in_stream.end())
        row(2, c->second.first, c->second.second);
      else
        row(0, 0, n == 0 ? 65535u : 0u);
    }
    std::string trailer = trailer_;
    if (trailer.find("/Size") == std::string::npos) trailer = "/Size " + std::to_string(max_number + 1) + " " + trailer;
    out += std::to_string(xref_number) + " 0 obj\n<< /Type /XRef /W [1 8 2] " + trailer + " /Length " +
           std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n";
    out += "startxref\n" + std::to_string(xref_offset_) + "\n%%EOF\n";
    offsets_.clear();
    for (const auto& [n, og] : offsets) offsets_[n] = og.first;
    return out;
  }

  // After build(): the offset of each object and of the "xref" keyword.
  size_t offset_of(uint32_t number) const { return offsets_.at(number); }
  size_t xref_offset() const { return xref_offset_; }

 private:
  struct Obj {
    uint32_t number;
    uint16_t generation;
    std::string body;
  };
  std::string version_;
  std::vector<Obj> objects_;
  std::string trailer_;
  std::string entry_eol_ = " \n";
  std::string prefix_;
  bool with_xref_ = true;
  std::vector<Obj> compressed_;
  bool xref_stream_ = false;
  std::map<uint32_t, size_t> offsets_;
  size_t xref_offset_ = 0;
};

// A one-page document: catalog 1, pages 2, page 3, plus `extra` objects.
inline PdfBuilder one_page_document() {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
      .trailer("/Root 1 0 R");
  return b;
}

}  // namespace lorvex::testing
