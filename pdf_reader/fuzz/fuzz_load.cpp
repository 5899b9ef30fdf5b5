// libFuzzer target: loads the input strictly and leniently, touches every
// object, decodes every stream with a small cap and parses decoded content.
// Traps when a dictionary lookup misses an entry the dictionary holds (the
// index of large dictionaries), when a container's value facts are not those
// of its items, or when a cross-reference section lies outside the input.
// The lenient load shares a copy of the input (stream data viewed in place),
// which is dropped before the document is used.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pdf_reader/content.hpp"
#include "pdf_reader/document.hpp"

using namespace pdf_reader;

namespace {

size_t touch(const PdfObject& o, const SourceDocument& doc);

// Touches the values of `d`; returns their facts in `facts`.
size_t touch_dict(const PdfDictionary& d, const SourceDocument& doc, uint8_t& facts) {
  size_t n = 0;
  for (const auto& [k, v] : d) {
    if (d.get(k) != &v) __builtin_trap();
    facts |= v.facts().bits();
    n += touch(v, doc) + k.size();
  }
  return n;
}

size_t touch(const PdfObject& o, const SourceDocument& doc) {
  size_t n = 1;
  uint8_t facts = 0;
  switch (o.kind()) {
    case PdfObject::Kind::Array:
      for (const auto& x : *o.as_array()) {
        facts |= x.facts().bits();
        n += touch(x, doc);
      }
      if (facts != o.facts().bits()) __builtin_trap();
      break;
    case PdfObject::Kind::Dictionary:
      n += touch_dict(*o.as_dictionary(), doc, facts);
      if (facts != o.facts().bits()) __builtin_trap();
      break;
    case PdfObject::Kind::Stream:
      n += touch_dict(o.as_stream()->dict, doc, facts);
      if (facts != o.facts().bits()) __builtin_trap();
      n += o.as_stream()->data.size();
      break;
    case PdfObject::Kind::Reference:
      n += doc.resolve(o) != nullptr;
      break;
    default:
      break;
  }
  return n;
}

void exercise(const SourceDocument& doc, size_t input_size) {
  volatile size_t sink = doc.version().size() + doc.trailer().size();
  for (const XrefSection& section : doc.xref_sections())
    if (section.offset >= input_size) __builtin_trap();
  (void)doc.encryption_dictionary();
  for (const auto& [id, obj] : doc) {
    sink = sink + touch(obj, doc) + id.object_number;
    if (const PdfStream* s = obj.as_stream()) {
      auto decoded = doc.decode_stream(*s, 1 << 16);
      if (decoded) {
        auto ops = parse_content(*decoded);
        if (ops) sink = sink + ops->size();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (bool strict : {true, false}) {
    LoadOptions options;
    options.strict = strict;
    options.max_decoded_stream_size = 1 << 20;
    options.max_total_decoded_size = 8 << 20;
    options.max_object_count = 100000;
    if (strict) {
      auto doc = SourceDocument::load(bytes, options);
      if (doc) exercise(*doc, size);
    } else {
      auto shared = std::make_shared<const std::string>(bytes);
      auto doc = SourceDocument::load(shared, options);
      shared.reset();
      if (doc) exercise(*doc, size);
    }
  }
  // The bytes as content, too.
  auto ops = parse_content(bytes);
  (void)ops;
  return 0;
}
