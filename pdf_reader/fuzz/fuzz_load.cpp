// libFuzzer target: loads the input strictly and leniently, touches every
// object, decodes every stream with a small cap and parses decoded content.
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

size_t touch(const PdfObject& o, const SourceDocument& doc) {
  size_t n = 1;
  switch (o.kind()) {
    case PdfObject::Kind::Array:
      for (const auto& x : *o.as_array()) n += touch(x, doc);
      break;
    case PdfObject::Kind::Dictionary:
      for (const auto& [k, v] : *o.as_dictionary()) n += touch(v, doc) + k.size();
      break;
    case PdfObject::Kind::Stream:
      for (const auto& [k, v] : o.as_stream()->dict) n += touch(v, doc) + k.size();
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

void exercise(const SourceDocument& doc) {
  volatile size_t sink = doc.version().size() + doc.trailer().size();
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
      if (doc) exercise(*doc);
    } else {
      auto shared = std::make_shared<const std::string>(bytes);
      auto doc = SourceDocument::load(shared, options);
      shared.reset();
      if (doc) exercise(*doc);
    }
  }
  // The bytes as content, too.
  auto ops = parse_content(bytes);
  (void)ops;
  return 0;
}
