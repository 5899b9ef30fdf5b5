/*
 * Every entry point turns a stream and its optional id into one 64-bit key. decode and inspect
 * both go through run, which either reuses the keyed entry or asks the document to decode with the
 * per-stream cap. adopt and count_decoded_elsewhere record streams without running the reader.
 * Every charge is a saturating add to the running total, followed by a check against the total
 * limit.
 */
#include "model/stream_cache.hpp"

#include <utility>

namespace lorvex {

using pdf_reader::unexpected;

DecodedStreamCache::Key DecodedStreamCache::key_of(const pdf_reader::PdfStream& stream,
                                                   std::optional<PdfObjectId> id) {
  // Object ids and block addresses never collide: ids carry the top bit,
  // user-space addresses never do.
  if (id) return Key{(uint64_t{1} << 63) | (uint64_t{id->object_number} << 16) | id->generation};
  return Key{static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&stream))};
}

PdfResult<const DecodedStream*> DecodedStreamCache::decode(const pdf_reader::PdfStream& stream,
                                                           std::optional<PdfObjectId> id) {
  return run(stream, id, nullptr);
}

PdfResult<const DecodedStream*> DecodedStreamCache::decode(const pdf_reader::PdfObject& stream_object,
                                                           std::optional<PdfObjectId> id) {
  const pdf_reader::PdfStream* stream = stream_object.as_stream();
  if (stream == nullptr) return unexpected(PdfError::unexpected_object("stream"));
  return run(*stream, id, nullptr);
}

PdfResult<const DecodedStream*> DecodedStreamCache::inspect(const pdf_reader::PdfStream& stream,
                                                            std::optional<PdfObjectId> id,
                                                            const std::function<void(std::string_view)>& visit) {
  return run(stream, id, &visit);
}

PdfResult<const DecodedStream*> DecodedStreamCache::run(const pdf_reader::PdfStream& stream,
                                                        std::optional<PdfObjectId> id,
                                                        const std::function<void(std::string_view)>* visit) {
  const Key key = key_of(stream, id);
  auto found = entries_.find(key);
  if (found != entries_.end()) {
    DecodedStream& entry = found->second;
    // An adopted entry is charged its full length at its first lookup. A visiting caller then
    // receives its bytes, which are dropped afterwards, just as a fresh inspect would keep only
    // the length.
    if (!entry.counted) {
      // Adopted: count it as its decode here would have.
      entry.counted = true;
      total_ = entry.length > UINT64_MAX - total_ ? UINT64_MAX : total_ + entry.length;
      if (exceeds(total_, limits_->max_total_decoded_content_size))
        return unexpected(PdfError::total_decoded_stream_limit(limits_->max_total_decoded_content_size));
      if (visit && *visit) {
        (*visit)(*entry.bytes);
        entry.bytes.reset();
      }
      return &entry;
    }
    // Failures and streams over the cap are final; decoded bytes are reused
    // when they were kept, and for a caller that needs only the length.
    if (!entry.decoded() || entry.bytes) {
      if (visit && entry.bytes) (*visit)(*entry.bytes);
      return &entry;
    }
    // Only the length was kept: decode again for a caller that reads the bytes.
  }

  const uint64_t cap = limits_->max_decoded_stream_size;
  // Reached on a miss, or for a counted entry that kept only its length, which is then decoded and
  // charged a second time.
  auto decoded = document_->decode_stream(stream, cap);
  ++decodes_;
  DecodedStream outcome;
  uint64_t produced = 0;
  if (decoded) {
    outcome.outcome = DecodedStream::Outcome::Decoded;
    outcome.length = decoded->size();
    produced = outcome.length;
  } else if (decoded.error().kind == pdf_reader::ErrorKind::DecodeOutputLimit) {
    outcome.outcome = DecodedStream::Outcome::OverCap;
    // An over-cap stream is charged the whole cap. A failed decode charges nothing and keeps the
    // reader's message.
    produced = cap;
  } else {
    outcome.outcome = DecodedStream::Outcome::Failed;
    outcome.error = decoded.error().text();
  }
  total_ = produced > UINT64_MAX - total_ ? UINT64_MAX : total_ + produced;
  // The limit is checked before anything is stored, so a stream that crosses the total is not
  // recorded.
  if (exceeds(total_, limits_->max_total_decoded_content_size))
    return unexpected(PdfError::total_decoded_stream_limit(limits_->max_total_decoded_content_size));

  if (decoded) {
    if (visit && *visit) {
      (*visit)(*decoded);
    } else {
      // Bytes are kept only when no usable visitor was given; a visit sees them once and the entry
      // keeps just the length.
      outcome.bytes = std::move(*decoded);
    }
  }
  // operator[] reuses the slot of an earlier length-only entry, so a pointer returned for it
  // before now sees the new outcome.
  DecodedStream& slot = entries_[key];
  slot = std::move(outcome);
  return &slot;
}

PdfResult<void> DecodedStreamCache::count_decoded_elsewhere(const pdf_reader::PdfStream& stream,
                                                             std::optional<PdfObjectId> id, uint64_t length) {
  const Key key = key_of(stream, id);
  auto found = entries_.find(key);
  // The caller's length is charged unless an uncounted adopted entry supplies its own. A counted
  // entry that failed, passed the cap or kept its bytes charges nothing.
  uint64_t counted = length;
  if (found != entries_.end()) {
    DecodedStream& entry = found->second;
    if (!entry.counted) {
      // Adopted: counted at its first lookup, which a visit keeps no bytes of.
      entry.counted = true;
      entry.bytes.reset();
      counted = entry.length;
    } else if (!entry.decoded() || entry.bytes) {
      return {};  // a visit would reuse what is kept, counting nothing
    }
  }
  total_ = counted > UINT64_MAX - total_ ? UINT64_MAX : total_ + counted;
  if (exceeds(total_, limits_->max_total_decoded_content_size))
    return unexpected(PdfError::total_decoded_stream_limit(limits_->max_total_decoded_content_size));
  // Only a missing entry is recorded, as Decoded with no bytes, so a later decode of this stream
  // still runs the reader.
  if (found == entries_.end()) {
    DecodedStream& slot = entries_[key];
    slot.outcome = DecodedStream::Outcome::Decoded;
    slot.length = length;
  }
  return {};
}

void DecodedStreamCache::adopt(const pdf_reader::PdfStream& stream, std::optional<PdfObjectId> id, std::string bytes) {
  DecodedStream entry;
  entry.outcome = DecodedStream::Outcome::Decoded;
  entry.length = bytes.size();
  entry.bytes = std::move(bytes);
  // Charging waits for the first lookup through run or count_decoded_elsewhere, so an adopted
  // stream that nobody asks for never counts.
  entry.counted = false;
  entries_.try_emplace(key_of(stream, id), std::move(entry));
}

PdfResult<void> DecodedStreamCache::charge(uint64_t bytes) {
  // Saturates at UINT64_MAX instead of wrapping, so a huge charge cannot turn the total into a
  // small value.
  total_ = bytes > UINT64_MAX - total_ ? UINT64_MAX : total_ + bytes;
  if (exceeds(total_, limits_->max_total_decoded_content_size))
    return unexpected(PdfError::total_decoded_stream_limit(limits_->max_total_decoded_content_size));
  return {};
}

}  // namespace lorvex
