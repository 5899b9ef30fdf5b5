// The layer under content execution: decoded content with a per-validation
// cache and the two decoded-size limits, a small tokenizer over raw content
// bytes (inline images, operator repairs, the balance test), and resource
// lookup with page inheritance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pdf_reader/content.hpp>
#include <pdf_reader/document.hpp>
#include <pdf_reader/object.hpp>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/report.hpp"
#include "model/object_resolution.hpp"
#include "model/shared_state.hpp"
#include "syntax/object_limits.hpp"

namespace lorvex {

// ---------------------------------------------------------------------------
// Tokenizer.

struct ContentToken {
  enum class Kind : uint8_t { Name, Bare, OpenArray, CloseArray, Other };
  Kind kind = Kind::Other;
  size_t start = 0;  // byte offsets, end exclusive
  size_t end = 0;
  // The token's bytes as written (for a name: after the slash, still escaped).
  std::string_view raw;
  // The decoded bytes of a name with #xx escapes.
  std::optional<std::string> decoded_name;

  // Name bytes after decoding; the raw bytes for other kinds.
  std::string_view bytes() const { return decoded_name ? std::string_view(*decoded_name) : raw; }
  bool is_bare(std::string_view text) const { return kind == Kind::Bare && raw == text; }
};

// True for NUL, tab, line feed, form feed, carriage return, space and
// % ( ) / < > [ ] { }.
bool is_pdf_delimiter_or_whitespace(unsigned char byte);
bool is_content_whitespace(unsigned char byte);

// "#" and two hexadecimal digits become one byte; everything else is kept.
std::string decode_pdf_name(std::string_view bytes);

// The next token at or after `cursor`, or nothing at the end of the bytes.
std::optional<ContentToken> next_content_token(std::string_view content, size_t cursor);

// Balanced arrays, dictionaries, literal and hexadecimal strings.
bool content_syntax_is_balanced(std::string_view content);

// ---------------------------------------------------------------------------
// Inline images.

struct InlineImage {
  std::optional<std::string> color_space;
  std::optional<std::string> rendering_intent;
  bool has_lzw = false;
  // A filter other than ASCIIHex, ASCII85, CCITTFax, DCT, Flate and
  // RunLength (by short or long name).
  bool has_filter_outside_inline_set = false;
  bool has_interpolate = false;
  friend bool operator==(const InlineImage&, const InlineImage&) = default;
};

struct InlineImageTokenization {
  // The content with each inline image (BI through EI) replaced; a view of
  // the input when there is no image, else a view of `owned`.
  std::string_view ordinary_content;
  std::string owned;
  std::vector<InlineImage> images;

  InlineImageTokenization() = default;
  InlineImageTokenization(const InlineImageTokenization&) = delete;
  InlineImageTokenization& operator=(const InlineImageTokenization&) = delete;
  InlineImageTokenization(InlineImageTokenization&& other) noexcept { *this = std::move(other); }
  InlineImageTokenization& operator=(InlineImageTokenization&& other) noexcept;
};

// Cuts out every inline image. `replacement` stands in for each image
// (" BI " by default; the executor uses " BI ID EI " so the reader's content
// parser still sees a complete, empty inline image).
InlineImageTokenization tokenize_inline_images(std::string_view content, std::string_view replacement = " BI ");

// AHx, A85, CCF, DCT, Fl, RL and their long names.
bool is_pdfa2_inline_filter(std::string_view name);

// Bare tokens d0 and d1 become "n". Returns nothing when no token was
// replaced (the input stands unchanged).
std::optional<std::string> normalize_digit_suffixed_operators(std::string_view content);

// True when the first tokens are six numbers followed by the bare token d1.
bool starts_with_uncolored_glyph_header(std::string_view content);

// The rendering intents of ISO 32000-1: Perceptual, Saturation,
// RelativeColorimetric, AbsoluteColorimetric.
bool is_standard_rendering_intent(std::string_view name);

// ---------------------------------------------------------------------------
// Decoded content and the per-validation cache.

// Decoded bytes of one content stream: a view kept alive by `owner` (a
// decoded buffer, or the stream itself when its stored bytes are used).
struct ContentBytes {
  std::shared_ptr<const void> owner;
  std::string_view bytes;
};

// The operators execution tells apart; `Defined` is every other operator of
// the PDF operator set, `Undefined` anything outside it.
enum class ContentOperator : uint8_t {
  Undefined, Defined,
  q, Q, G, g, RG, rg, K, k, CS, cs, SCN, scn, gs, Tf, Tr, Tj, TJ, Quote, DoubleQuote, Do, sh, BI,
  B, b, BStar, bStar, F, f, fStar, S, s, ri, BMC, BDC, DP, EMC,
};
ContentOperator classify_content_operator(std::string_view op);

// One parsed operation in eight bytes: its code and how many operands it
// takes. Operations take their operands from the stream's operand list in
// order, so the range of each follows from the counts before it; large
// streams hold millions of operations.
class PreparedOperation {
 public:
  PreparedOperation(ContentOperator code, uint64_t operand_count)
      : packed_(operand_count << 8 | static_cast<uint8_t>(code)) {}
  ContentOperator code() const { return static_cast<ContentOperator>(packed_ & 0xFF); }
  uint64_t operand_count() const { return packed_ >> 8; }

 private:
  uint64_t packed_;  // no list holds 2^56 operands
};

// Everything execution derives from one stream's decoded bytes, computed
// once per stream and shared by every execution of it.
struct PreparedContent {
  std::vector<InlineImage> images;
  bool balanced = false;
  bool parsed = false;  // the reader's content parser accepted the stream
  bool uncolored_glyph_header = false;
  // The byte scan for the implementation limits (balanced streams only).
  ContentSyntaxScan syntax_limits;
  // The operations execution acts on. An operator of the `Defined` group
  // keeps only the operands the limit check could report (each one that
  // content_operand_needs_limit_check accepts), and is left out when it has
  // none.
  std::vector<PreparedOperation> operations;
  std::vector<PdfObject> operands;                  // of those operations, in order
  std::vector<std::string> undefined_operators;     // texts of the Undefined operations, in order
};

// Decoded content of one validation, keyed by stream object id. Buffers are
// immutable and shared by reference counting.
class DecodedContentCache {
 public:
  struct Entry {
    ContentBytes decoded;
    // The operations, kept for streams that are executed more than once
    // (nested streams, and page content on its second use); a page's own
    // content usually runs once and its operations are dropped after it.
    std::shared_ptr<const PreparedContent> prepared;
    uint32_t preparations = 0;
    // The bytes were dropped once no later page needed them; their length
    // stays counted, and a later use decodes them again without counting.
    bool released = false;
  };
  Entry* find(PdfObjectId id);
  Entry& insert(PdfObjectId id, ContentBytes decoded);
  // Drops the decoded bytes and operations of `id`, keeping its entry.
  void release(PdfObjectId id);
  size_t size() const { return entries_.size(); }

 private:
  std::map<PdfObjectId, Entry> entries_;
};

// Decodes a content stream (`stream` must be a stream object) through its
// filters, capped at max_decoded_stream_size, and adds its length to
// `running_total` (capped at max_total_decoded_content_size). A cached id is
// returned without counting again. Unknown filters and corrupt data fall
// back to the stored bytes.
PdfResult<ContentBytes> decode_content_stream_cached(const SourceDocument& source, const PdfObject& stream,
                                                     std::optional<PdfObjectId> id, DecodedContentCache& cache,
                                                     const SafetyLimits& limits, uint64_t& running_total);

// Decodes the streams of a /Contents value (a stream or an array of them)
// only to enforce the decoded-size limits.
PdfResult<void> check_content_streams(const SourceDocument& source, const PdfObject& contents,
                                      DecodedContentCache& cache, const SafetyLimits& limits,
                                      uint64_t& running_total, uint64_t depth);

// Operations of a decoded stream: inline images cut out, balance tested, d0
// and d1 repaired and parsed by the reader. The balance test is its own
// pass only when the parser rejects the stream: a stream that parses closes
// every string, array and dictionary it opens.
// `scan_syntax_limits` false leaves `syntax_limits` empty and keeps no
// operation of the `Defined` group.
std::shared_ptr<const PreparedContent> prepare_content(std::string_view decoded, bool scan_syntax_limits = true);

// ---------------------------------------------------------------------------
// Resources.

// Where a content stream draws its named resources from.
struct ResourceContext {
  const PdfDictionary* resources = nullptr;
  const PdfDictionary* page_resources = nullptr;
  bool resources_are_inherited = false;
  // Page content, where tagging is recorded (not annotation appearances).
  bool in_page_content = false;
  bool uncolored_type3_glyph = false;
  // Where a lookup for a use (one given `inherited_names`) that finds the
  // name in neither dictionary records it, as "<category> /<name>".
  std::set<std::string>* undefined_names = nullptr;
};

// The entry `name` of the `category` sub-dictionary, as stored.
PdfResult<const PdfObject*> resource_once(const SourceDocument& source, const PdfDictionary* resources,
                                          std::string_view category, std::string_view name,
                                          const SafetyLimits& limits);

// Looks in the stream's resources, then in the page's. Names found through
// the page (or in inherited page resources) go into `inherited_names`; a
// name found in neither goes into the context's `undefined_names` (the
// colour space name Pattern is none).
PdfResult<const PdfObject*> resource(const SourceDocument& source, const ResourceContext& context,
                                     std::string_view category, std::string_view name, const SafetyLimits& limits,
                                     std::set<std::string>* inherited_names);

// The key of a resource: its object id when it is a reference, else the
// context text.
ResourceKey resource_key(const PdfObject& object, std::string_view context);

// A name G, RGB, CMYK, DeviceGray, DeviceRGB or DeviceCMYK (after resolution).
PdfResult<bool> resolves_to_device_color_space(const SourceDocument& source, const PdfObject& value,
                                               const SafetyLimits& limits);

}  // namespace lorvex
