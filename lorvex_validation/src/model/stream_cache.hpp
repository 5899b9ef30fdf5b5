// The per-validation cache of decoded streams, shared by every inspector that
// reads stream data outside content execution: font programs, CMaps,
// ToUnicode maps, CIDToGIDMaps, Type 3 glyph procedures, ICC profiles, tint
// transforms, image filter chains, XFA and embedded files.
//
// Each stream is decoded at most once per validation, whatever the number of
// callers, and its outcome is kept: the decoded bytes, or the reader's
// failure, or the fact that the output passed the per-stream cap. Each caller
// applies its own rule to the outcome (its own error for a stream over the
// cap, a fallback to the stored bytes for a corrupt one, ...).
//
// Every byte decoded here also counts toward one total bounded by
// max_total_decoded_content_size; crossing it ends the validation with
// TotalDecodedStreamLimit, whichever stream crossed it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <pdf_reader/document.hpp>
#include <pdf_reader/object.hpp>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/report.hpp"

namespace lorvex {

struct DecodedStream {
  enum class Outcome : uint8_t {
    Decoded,  // `length` bytes; `bytes` holds them when they were kept
    Failed,   // the reader could not decode the data; `error` says why
    OverCap,  // the output passed max_decoded_stream_size
  };
  Outcome outcome = Outcome::Decoded;
  uint64_t length = 0;
  // The decoded bytes, when a caller asked to keep them.
  std::optional<std::string> bytes;
  std::string error;
  // False for an adopted stream until its first lookup counts it.
  bool counted = true;

  bool decoded() const { return outcome == Outcome::Decoded; }
  bool over_cap() const { return outcome == Outcome::OverCap; }
};

class DecodedStreamCache {
 public:
  // `shared_total`, when given, is the running total this cache charges
  // (shared with the documents of an enclosing validation); otherwise the
  // cache keeps its own.
  DecodedStreamCache(const pdf_reader::SourceDocument& document, const SafetyLimits& limits,
                     uint64_t* shared_total = nullptr)
      : document_(&document), limits_(&limits), total_(shared_total ? *shared_total : own_total_) {}
  DecodedStreamCache(const DecodedStreamCache&) = delete;
  DecodedStreamCache& operator=(const DecodedStreamCache&) = delete;

  // The outcome of decoding `stream`, with its bytes. `id` is the stream's
  // object id when it was reached through a reference; a stream without one
  // is keyed by its shared block, so a direct stream inside a shared
  // dictionary is decoded once too. The returned entry stays valid for the
  // cache's lifetime.
  PdfResult<const DecodedStream*> decode(const pdf_reader::PdfStream& stream, std::optional<PdfObjectId> id);
  PdfResult<const DecodedStream*> decode(const pdf_reader::PdfObject& stream_object, std::optional<PdfObjectId> id);

  // For callers that need only a length, a digest or the first bytes:
  // `visit` sees the decoded bytes (when the outcome is Decoded) and the
  // cache keeps only the outcome and the length, unless an earlier caller
  // kept the bytes. A later `decode` of the same stream decodes it again
  // (and counts it again).
  PdfResult<const DecodedStream*> inspect(const pdf_reader::PdfStream& stream, std::optional<PdfObjectId> id,
                                          const std::function<void(std::string_view)>& visit);

  // Takes the bytes of `stream` that an earlier step decoded with the same
  // cap (normalize, for output-intent profiles), so that no caller decodes
  // it again. The first lookup then behaves exactly like a first decode: it
  // counts the length toward the total and, for a caller that only visits
  // the bytes, keeps only the length. A stream already cached is left alone.
  void adopt(const pdf_reader::PdfStream& stream, std::optional<PdfObjectId> id, std::string bytes);

  // For a stream another step decoded through its filters, with the same
  // cap, to `length` bytes (content execution decodes Type 3 glyph
  // procedures): counts it exactly as `inspect` would, without decoding.
  PdfResult<void> count_decoded_elsewhere(const pdf_reader::PdfStream& stream, std::optional<PdfObjectId> id,
                                          uint64_t length);

  // Counts `bytes` that a caller expands from decoded data (a ToUnicode
  // range, say) toward the same total; crossing it is TotalDecodedStreamLimit.
  PdfResult<void> charge(uint64_t bytes);

  // Bytes charged to the total so far, and the number of reader decodes run.
  uint64_t total_decoded() const { return total_; }
  uint64_t decode_count() const { return decodes_; }

 private:
  struct Key {
    uint64_t value;
    friend bool operator==(Key, Key) = default;
  };
  struct KeyHash {
    size_t operator()(Key k) const { return std::hash<uint64_t>{}(k.value); }
  };
  static Key key_of(const pdf_reader::PdfStream& stream, std::optional<PdfObjectId> id);
  PdfResult<const DecodedStream*> run(const pdf_reader::PdfStream& stream, std::optional<PdfObjectId> id,
                                      const std::function<void(std::string_view)>* visit);

  const pdf_reader::SourceDocument* document_;
  const SafetyLimits* limits_;
  std::unordered_map<Key, DecodedStream, KeyHash> entries_;
  uint64_t own_total_ = 0;
  uint64_t& total_;
  uint64_t decodes_ = 0;
};

}  // namespace lorvex
