// CMaps: the CID CMaps that turn the bytes a composite (Type0) font shows
// into CIDs, and the ToUnicode CMaps that turn a font's codes into Unicode.
//
// The reader splits PostScript CMap text into tokens and recognises only the
// code-space, CID, notdef and bf blocks, "usecmap" and a few facts (the
// system info, /WMode, the largest CID); nothing is evaluated.
//
// How to get the CIDs a composite font rendered
// ----------------------------------------------
// One CmapCache lives for one font inspection (font_embedding::inspect
// builds it and lends it to every pass that needs decoded text):
//
//   CmapCache& cmaps = ...;
//   PdfResult<const RenderedCids*> r = cmaps.rendered_cids(type0_dictionary, content_use);
//   if (!r) return the error;              // ReferenceDepth, FontDecodeLimit,
//                                          // TotalDecodedStreamLimit
//   const RenderedCids& cids = **r;
//   if (cids.visible_available)  ... cids.visible ...  // sorted, distinct
//   if (cids.all_available)      ... cids.all ...      // invisible runs too
//
// `content_use` is the content executor's record of the Type0 font (its
// distinct runs); the answer is computed once per record. Each run is
// decoded on its own; one run that cannot be decoded makes the whole set
// unavailable (all-or-nothing), as the font's text then has no usable CIDs.
// The decoder itself (cmaps.decoder(type0)) is built once per /Encoding:
// per referenced stream id, per direct stream, per predefined name; the
// predefined CMaps are parsed once per process.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "model/content_records.hpp"
#include "core/error.hpp"
#include "core/rules.hpp"
#include "fonts/font_embedding.hpp"
#include "model/shared_state.hpp"

namespace lorvex {

// ---------------------------------------------------------------------------
// Tokens and token values.

// The text cut into lines at LF and CR, each line up to its first "%", cut
// at ASCII white space; empty tokens dropped. Views into `bytes`.
std::vector<std::string_view> cmap_tokens(std::string_view bytes);
// The text cut at ASCII white space only (comments kept).
std::vector<std::string_view> cmap_whitespace_tokens(std::string_view bytes);

struct CmapCode {
  uint8_t length = 0;  // bytes, 1 to 4
  uint32_t value = 0;
  friend bool operator==(const CmapCode&, const CmapCode&) = default;
};
// "<" 2, 4, 6 or 8 hex digits ">".
std::optional<CmapCode> parse_cmap_code(std::string_view token);
// An unsigned 32-bit decimal number, optional leading "+".
std::optional<uint32_t> parse_cmap_integer(std::string_view token);
// "<" an even number (at least 2) of hex digits ">": the bytes.
std::optional<std::string> parse_cmap_bytes(std::string_view token);
// A block count: decimal digits only, within 64 bits.
std::optional<uint64_t> parse_cmap_block_count(std::string_view token);

// ---------------------------------------------------------------------------
// CID CMaps.

struct CmapCodeSpace {
  uint8_t bytes = 0;
  uint32_t start = 0;
  uint32_t end = 0;
};
struct CmapCidChar {
  uint8_t bytes = 0;
  uint32_t code = 0;
  uint16_t cid = 0;
};
struct CmapCidRange {
  uint8_t bytes = 0;
  uint32_t start = 0;
  uint32_t end = 0;
  uint16_t first_cid = 0;
};
struct CmapNotDefRange {
  uint8_t bytes = 0;
  uint32_t start = 0;
  uint32_t end = 0;
  uint16_t cid = 0;
};

// The entries of one CMap text, in file order.
struct CmapEntries {
  std::vector<CmapCodeSpace> code_spaces;
  std::vector<CmapCidChar> chars;
  std::vector<CmapCidRange> ranges;
  std::vector<CmapCidChar> notdef_chars;
  std::vector<CmapNotDefRange> notdef_ranges;
  bool empty() const {
    return code_spaces.empty() && chars.empty() && ranges.empty() && notdef_chars.empty() && notdef_ranges.empty();
  }
};
// The code-space, CID and notdef blocks of the text (bad entries dropped).
CmapEntries read_cmap_entries(const std::vector<std::string_view>& tokens);

// A CMap ready to decode. Lookups are indexed: per code length the union of
// the code spaces, the CID chars and notdef chars as sorted vectors, and the
// ranges and notdef ranges as disjoint intervals where the earliest range
// in file order wins; a code costs a few binary searches. A base CMap
// ("usecmap") is shared, not copied: a code is looked up in the CMap's own
// chars, then the base's, then the own ranges, the base's, and so on.
class ParsedCmap {
 public:
  explicit ParsedCmap(const CmapEntries& entries);

  // Takes `base` as the CMap's base: its code spaces join the CMap's, its
  // mappings are consulted after the CMap's own of the same kind.
  void inherit(std::shared_ptr<const ParsedCmap> base);

  // The CIDs of `bytes`, or nothing when a code lies in no code space or
  // has no mapping. Appends to `out` (which is cleared first).
  bool decode_into(std::string_view bytes, std::vector<uint16_t>& out) const;
  std::optional<std::vector<uint16_t>> decode(std::string_view bytes) const;
  // `bytes` cut at code boundaries (views into `bytes`), or nothing.
  bool codes_into(std::string_view bytes, std::vector<std::string_view>& out) const;
  std::optional<std::vector<std::string_view>> codes(std::string_view bytes) const;

  // The CID of one code, or nothing.
  std::optional<uint16_t> lookup(uint8_t length, uint32_t value) const;
  // The length of the code that starts `bytes` (0: none matches).
  uint8_t code_length(std::string_view bytes) const;

 private:
  struct Interval {
    uint32_t start;
    uint32_t end;
  };
  struct Piece {
    uint32_t start;   // of the piece
    uint32_t end;
    uint32_t origin;  // start of the range the piece belongs to
    uint16_t cid;     // first CID of that range, or the notdef CID
  };
  static std::vector<Piece> earliest_wins(std::vector<std::pair<Interval, std::pair<uint32_t, uint16_t>>> ranges);
  static const Piece* find_piece(const std::vector<Piece>& pieces, uint32_t value);
  static std::optional<uint16_t> find_char(const std::vector<std::pair<uint64_t, uint16_t>>& chars, uint64_t key);

  std::array<std::vector<Interval>, 5> spaces_;  // per code length, merged, sorted
  std::vector<std::pair<uint64_t, uint16_t>> chars_;         // (length << 32 | code) -> CID
  std::vector<std::pair<uint64_t, uint16_t>> notdef_chars_;  // likewise
  std::array<std::vector<Piece>, 5> ranges_;
  std::array<std::vector<Piece>, 5> notdef_ranges_;
  std::shared_ptr<const ParsedCmap> base_;
  uint32_t chain_length_ = 1;  // this CMap and its bases
};

// One code space and one CID range over every 2-byte code: CID = code.
std::shared_ptr<const ParsedCmap> identity_parsed_cmap();

// Where base CMaps named by "usecmap" come from: a name to CMap text. The
// default is the predefined table, each name parsed once per process.
using CmapBaseSource = std::function<std::optional<std::string_view>(std::string_view)>;

// The CMap of `bytes` with its "usecmap" base merged in; null when the CMap
// has no entries, its base chain is cyclic or deeper than 16.
std::shared_ptr<const ParsedCmap> parse_cmap_with_bases(std::string_view bytes, std::set<std::string>& in_progress,
                                                        int depth, const CmapBaseSource* bases = nullptr);
std::shared_ptr<const ParsedCmap> parse_cmap(std::string_view bytes, const CmapBaseSource* bases = nullptr);

// How a composite font's bytes become CIDs.
class CmapDecoder {
 public:
  enum class Kind : uint8_t { IdentityBytes, Parsed, Unavailable };
  static CmapDecoder identity() { return CmapDecoder(Kind::IdentityBytes, nullptr); }
  static CmapDecoder parsed(std::shared_ptr<const ParsedCmap> cmap) {
    return cmap ? CmapDecoder(Kind::Parsed, std::move(cmap)) : unavailable();
  }
  static CmapDecoder unavailable() { return CmapDecoder(Kind::Unavailable, nullptr); }

  Kind kind() const { return kind_; }
  bool decode_into(std::string_view bytes, std::vector<uint16_t>& out) const;
  std::optional<std::vector<uint16_t>> decode(std::string_view bytes) const;
  bool codes_into(std::string_view bytes, std::vector<std::string_view>& out) const;
  std::optional<std::vector<std::string_view>> codes(std::string_view bytes) const;

 private:
  CmapDecoder(Kind kind, std::shared_ptr<const ParsedCmap> cmap) : kind_(kind), cmap_(std::move(cmap)) {}
  Kind kind_;
  std::shared_ptr<const ParsedCmap> cmap_;
};

// ---------------------------------------------------------------------------
// Facts read from CMap text.

// The base named by the first "usecmap" after a name token.
std::optional<std::string> cmap_usecmap_name(const std::vector<std::string_view>& tokens);
std::optional<std::string> cmap_usecmap_name(std::string_view bytes);
// /Registry, /Ordering and /Supplement of the text; all three needed.
std::optional<CidSystemInfo> cmap_bytes_system_info(std::string_view bytes);
// The largest CID the text's CID and notdef blocks name (range ends
// included, saturating at 2^32 - 1).
std::optional<uint32_t> cmap_maximal_cid(std::string_view bytes);
std::optional<uint32_t> cmap_maximal_cid(const std::vector<std::string_view>& whitespace_tokens);
// The integer after the first "/WMode".
std::optional<int64_t> cmap_content_wmode(std::string_view bytes);
std::optional<int64_t> cmap_content_wmode(const std::vector<std::string_view>& whitespace_tokens);
// The /UseCMap entry of a CMap stream dictionary: a name, or the /CMapName
// of a dictionary or stream.
PdfResult<std::optional<std::string>> resolved_cmap_reference_name(const SourceDocument& source,
                                                                   const PdfDictionary& dictionary,
                                                                   uint64_t depth_limit);

// ---------------------------------------------------------------------------
// ToUnicode CMaps.

// Not empty, even length, no unpaired surrogate.
bool valid_unicode_bytes(std::string_view utf16be);

class UnicodeCmap {
 public:
  // The bfchar and bfrange blocks of `bytes` (a range's destination may be
  // an array, one value per code). An entry whose source codes cannot be
  // read is left out; a destination that is not UTF-16BE leaves its codes
  // mapped to nothing usable. Nothing when no mapping is left.
  // UnicodeCmapMappingLimit when the mappings would pass `limit`. `charge`,
  // when given, is told the bytes each entry's mappings will take. Every
  // entry is counted and charged, in order, before any is expanded.
  static PdfResult<std::optional<UnicodeCmap>> parse(std::string_view bytes, uint64_t limit,
                                                     const std::function<PdfResult<void>(uint64_t)>* charge = nullptr);

  // The destination of exactly this source code.
  std::optional<std::string_view> find(std::string_view code) const {
    const Entry* e = entry(code);
    if (e == nullptr) return std::nullopt;
    return std::string_view(destinations_).substr(e->offset, e->length);
  }
  // The code has a destination that is valid UTF-16BE.
  bool maps_usable(std::string_view code) const { return (flags_of(code) & kMapped) != 0; }
  // The code's destination holds a private-use character.
  bool maps_pua(std::string_view code) const { return (flags_of(code) & kPrivateUse) != 0; }
  // The code's destination holds U+0000, U+FEFF or U+FFFE.
  bool maps_reserved(std::string_view code) const { return (flags_of(code) & kReserved) != 0; }
  bool has_reserved_values() const { return has_reserved_values_; }
  // Some destination holds a private-use character.
  bool has_private_use_values() const { return has_private_use_values_; }
  size_t size() const { return short_codes_.size() + long_codes_.size(); }

 private:
  // What the checks ask of a destination, worked out once when parsed.
  enum : uint8_t { kMapped = 1, kPrivateUse = 2, kReserved = 4 };
  // A destination: its bytes in destinations_.
  struct Entry {
    size_t offset = 0;
    size_t length = 0;
    uint8_t flags = 0;
  };
  const Entry* entry(std::string_view code) const;
  // The flags of exactly this source code; 0 when it has no destination.
  uint8_t flags_of(std::string_view code) const {
    const Entry* e = entry(code);
    return e != nullptr ? e->flags : 0;
  }
  // The mappings, unique by source: codes of up to four bytes keyed as
  // length << 32 | big-endian value (sorted, entries alongside), longer
  // codes sorted by their bytes.
  std::vector<uint64_t> short_codes_;
  std::vector<Entry> short_entries_;
  std::vector<std::pair<std::string, Entry>> long_codes_;
  std::string destinations_;  // every destination, one after the other
  bool has_reserved_values_ = false;
  bool has_private_use_values_ = false;
};

// A destination holds U+0000, U+FEFF or U+FFFE at an even offset.
bool unicode_bytes_reserved(std::string_view utf16be);
// A destination holds a character of a private use area.
bool unicode_bytes_private_use(std::string_view utf16be);

// ---------------------------------------------------------------------------
// The per-inspection memo.

// Facts of one embedded CMap stream, read once.
struct CmapStreamFacts {
  std::optional<std::string> usecmap;
  std::optional<uint32_t> maximal_cid;
  std::optional<int64_t> wmode;
};

// The CIDs a composite font rendered: sorted and distinct, for its visible
// runs and for all its runs. `*_available` is false when a run of that kind
// could not be decoded (the set is then empty) or the encoding has no
// usable decoder.
struct RenderedCids {
  bool visible_available = false;
  std::vector<uint16_t> visible;
  bool all_available = false;
  std::vector<uint16_t> all;
  // Some run that decodes shows CID 0, whether or not every run decodes.
  bool shows_cid_zero = false;
};

class CmapCache {
 public:
  explicit CmapCache(ValidationState& state) : state_(&state) {}
  CmapCache(const CmapCache&) = delete;
  CmapCache& operator=(const CmapCache&) = delete;

  ValidationState& state() { return *state_; }

  // A CMap or ToUnicode stream's decoded bytes through the validation's
  // stream cache (a failed decode gives the stored bytes; over the
  // per-stream cap is FontDecodeLimit).
  PdfResult<std::string_view> stream_bytes(const PdfStream& stream, std::optional<PdfObjectId> id);
  // The text facts of an embedded CMap stream, read once per stream.
  PdfResult<const CmapStreamFacts*> stream_facts(const PdfStream& stream, std::optional<PdfObjectId> id);

  // The decoder of a Type0 font's /Encoding value (resolve_cmap_decoder),
  // built once per referenced or direct stream and per name.
  PdfResult<std::shared_ptr<const CmapDecoder>> decoder_for_encoding(const PdfObject* encoding);
  PdfResult<std::shared_ptr<const CmapDecoder>> decoder(const PdfDictionary& type0);

  // The CIDs of the distinct runs of a composite font, once per record.
  PdfResult<const RenderedCids*> rendered_cids(const PdfDictionary& type0, const ::lorvex::FontUse& content);

  // A parsed ToUnicode stream (`value` is the /ToUnicode entry as written,
  // `stream` what it resolves to): parsed once per stream; null when
  // malformed.
  PdfResult<std::shared_ptr<const UnicodeCmap>> unicode_cmap(const PdfObject& value, const PdfStream& stream);

  // The system info of a predefined CMap's text, read once per name; null
  // for a name outside the predefined table.
  const std::optional<CidSystemInfo>* predefined_system_info(std::string_view name);

  uint64_t decoders_built() const { return decoders_built_; }
  uint64_t unicode_cmaps_parsed() const { return unicode_cmaps_parsed_; }

 private:
  static uint64_t key_of(const PdfStream& stream, std::optional<PdfObjectId> id);
  PdfResult<std::shared_ptr<const CmapDecoder>> stream_decoder(const PdfStream& stream, std::optional<PdfObjectId> id);

  ValidationState* state_;
  std::unordered_map<uint64_t, CmapStreamFacts> facts_;
  std::unordered_map<uint64_t, std::shared_ptr<const CmapDecoder>> stream_decoders_;
  std::map<std::string, std::shared_ptr<const CmapDecoder>, std::less<>> name_decoders_;
  std::unordered_map<const ::lorvex::FontUse*, RenderedCids> rendered_;
  std::unordered_map<uint64_t, std::shared_ptr<const UnicodeCmap>> unicode_cmaps_;
  std::map<std::string, std::optional<CidSystemInfo>, std::less<>> predefined_info_;
  uint64_t decoders_built_ = 0;
  uint64_t unicode_cmaps_parsed_ = 0;
};

// The decoder of an /Encoding value, without memo (tests; one-off callers).
PdfResult<CmapDecoder> resolve_cmap_decoder(CmapCache& cache, const PdfObject* encoding);

// Every stream of the file with a /CMapName key, in object order, whose
// text names a CID above 65,535: "embedded CMap stream {n} {g} contains a
// CID greater than 65,535", with the stream's id.
PdfResult<FindingList> inspect_all_embedded_cmap_cids(CmapCache& cache);

}  // namespace lorvex
