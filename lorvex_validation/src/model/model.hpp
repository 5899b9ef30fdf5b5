// The normalized summary of a loaded document.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pdf_reader/document.hpp>
#include <pdf_reader/object.hpp>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/work_budget.hpp"
#include "core/report.hpp"
#include "model/repair.hpp"
#include "model/xmp.hpp"

namespace lorvex {

// The first bytes of an ICC profile.
struct IccHeader {
  std::string device_class;
  std::string color_space;
  uint8_t version_major = 0;
  uint8_t version_minor = 0;

  static std::optional<IccHeader> parse(std::string_view bytes);
  bool conforms_to_pdfa_1_input_profile() const;
  bool conforms_to_pdfa_2_input_profile() const;
  bool conforms_to_pdfa_1_output_intent() const;
  bool conforms_to_pdfa_2_output_intent() const;
};

// What tells two ICC profiles apart: the object each is, the profile ID of
// the header (bytes 84 to 99, all zero when the profile has none) and an MD5
// of the profile's bytes.
struct IccProfileIdentity {
  std::optional<PdfObjectId> object_id;
  std::array<uint8_t, 16> profile_id{};
  std::array<uint8_t, 16> md5{};

  static IccProfileIdentity of(std::string_view bytes, std::optional<PdfObjectId> id);
  // One object, else equal profile IDs when both are set, else equal bytes.
  bool same_profile(const IccProfileIdentity& other) const;
};

// Selected entries of the document information dictionary, by key.
struct DocumentMetadata {
  std::map<std::string, std::string> values;
  // Every key of the Info dictionary as written, when the trailer's /Info
  // resolves to a dictionary.
  std::vector<std::string> keys;
};

struct CatalogMetadataStream {
  bool present = false;
  bool is_stream = false;
  bool type_is_metadata = false;
  bool subtype_is_xml = false;
  bool has_filter = false;

  bool is_valid() const { return present && is_stream && type_is_metadata && subtype_is_xml; }
};

struct OutputIntentSummary {
  std::optional<PdfObjectId> object_id;
  bool is_dictionary_based = false;
  bool subtype_present = false;
  std::optional<std::string> subtype;
  bool dest_output_profile_present = false;
  bool dest_output_profile_ref_present = false;
  std::optional<PdfObjectId> dest_output_profile_id;
  bool dest_output_profile_is_stream = false;
  std::optional<IccHeader> dest_output_profile_header;
  std::optional<std::string> dest_output_profile_decode_error;
  // Kept for CMYK profiles only (the one output space an ICCBased space of
  // the content can repeat).
  std::optional<IccProfileIdentity> dest_output_profile_identity;
};

struct OutputIntentsSummary {
  bool present = false;
  bool is_array = false;
  std::vector<OutputIntentSummary> entries;
};

// A page's own /OutputIntents (PDF 2.0). Pages that share one array by
// reference share one entry.
struct PageOutputIntents {
  OutputIntentsSummary intents;
  uint32_t first_page = 0;  // 1-based number of the first page that has it
  std::optional<PdfObjectId> first_page_id;
};

struct FontSummary {
  size_t total = 0;
  size_t embedded = 0;
};

struct PdfDocument {
  std::string version;
  bool encrypted = false;
  std::optional<uint64_t> encryption_permissions;
  std::optional<PdfObjectId> encryption_dictionary_object;
  bool encrypted_content_unavailable = false;
  std::optional<PdfObjectId> catalog_reference;
  bool catalog_present = false;
  size_t page_count = 0;
  std::vector<std::string> trailer_keys;
  std::optional<std::vector<std::string>> trailer_id;
  DocumentMetadata info;
  std::optional<PdfObjectId> info_object;
  std::optional<XmpMetadata> xmp;
  std::optional<PdfObjectId> xmp_object;
  std::optional<std::string> xmp_parse_error;
  CatalogMetadataStream catalog_metadata;
  // The catalog's /Version: absent, a name (its text), or another object
  // (an empty text).
  std::optional<std::string> catalog_version;
  bool catalog_has_piece_info = false;
  OutputIntentsSummary output_intents_summary;
  // The pages' own output intents: each distinct array once, and the index
  // of the array of each page that has one, by 1-based page number.
  std::vector<PageOutputIntents> page_output_intents;
  std::map<uint32_t, size_t> page_output_intent_index;
  FontSummary fonts;
  size_t object_count = 0;

  // A page's own output intents (PDF 2.0), or null.
  const OutputIntentsSummary* own_output_intents_of_page(uint32_t page_number) const {
    auto it = page_output_intent_index.find(page_number);
    return it == page_output_intent_index.end() ? nullptr : &page_output_intents[it->second].intents;
  }

  ReportDocument report_document() const { return {version, encrypted, page_count, object_count}; }
};

// ---------------------------------------------------------------------------
// Loading.

// Which bytes the reader loaded: the input as given, or the repaired copy.
enum class LoadedCopy : uint8_t { Input, Repaired };

struct LoadedDocument {
  pdf_reader::SourceDocument document;
  LoadedCopy copy = LoadedCopy::Input;
  // Offsets in the loaded bytes -> offsets in the input as given (the
  // identity when the input itself was loaded).
  OffsetMap offsets;
};

// Loads the document: the input strictly, leniently when an object is not
// where the cross-reference data says, and the repaired copy of
// `repair_for_reader` when there is one. Loading counts objects against
// `max_object_count` and bounds each decoded object or cross-reference
// stream by `max_decoded_stream_size` and all of them together by
// `max_total_decoded_content_size`.
// With `owner` (which keeps `bytes` alive, or owns nothing when the caller
// keeps them alive for as long as the document), the document's streams view
// their data in the input instead of copying it; a repaired copy is always
// shared that way. With `budget`, the objects and the stream bytes loading
// may add are what the budget has left (the caller charges them).
PdfResult<LoadedDocument> load_document_with_origin(std::string_view bytes, const SafetyLimits& limits,
                                                    std::shared_ptr<const void> owner = nullptr,
                                                    const WorkBudget* budget = nullptr);
// The same, keeping only the document.
PdfResult<pdf_reader::SourceDocument> load_document(std::string_view bytes, const SafetyLimits& limits);

// An output-intent profile stream that normalize decoded in full (it reads
// only the header), handed on so that the inspectors do not decode it again.
struct DecodedProfileStream {
  const pdf_reader::PdfStream* stream = nullptr;
  // The reference it was reached through, if any.
  std::optional<PdfObjectId> id;
  std::string bytes;
};

// Builds the summary of a loaded document. A known page count is taken as
// it is (the page tree is not walked again). With `decoded_profiles`, the
// output-intent profiles decoded on the way are added to it.
PdfResult<PdfDocument> normalize(const pdf_reader::SourceDocument& source, const SafetyLimits& limits,
                                 std::optional<size_t> known_page_count, bool include_font_summary,
                                 std::vector<DecodedProfileStream>* decoded_profiles = nullptr);

class PageEntry;
// Reads the /OutputIntents of each page of `pages` into
// `doc.page_output_intents`, each array, intent and profile stream once.
// With `decoded_profiles`, the profiles decoded on the way are added to it.
PdfResult<void> extract_page_output_intents(const pdf_reader::SourceDocument& source,
                                            const std::vector<PageEntry>& pages, const SafetyLimits& limits,
                                            PdfDocument& doc,
                                            std::vector<DecodedProfileStream>* decoded_profiles = nullptr);

// ---------------------------------------------------------------------------
// Text renderings used in messages.

// A PDF text string as UTF-8: UTF-16BE after FE FF, UTF-8 after EF BB BF,
// PDFDocEncoding otherwise. Never fails.
std::string decode_verapdf_pdf_string(std::string_view bytes);
// One line of text for any PDF value.
std::string verapdf_object_string(const pdf_reader::PdfObject& object);
// One character per byte (byte value = code point), as UTF-8.
std::string signature(std::string_view bytes);

// Result of the ASCIIHex fallback decoder.
struct AsciiHexOutcome {
  enum class Kind : uint8_t { NotApplicable, Decoded, Failed };
  Kind kind = Kind::NotApplicable;
  std::string bytes;  // Decoded
  std::string error;  // Failed
};
// Decodes the stored data of a stream whose /Filter is directly
// /ASCIIHexDecode; not applicable otherwise.
AsciiHexOutcome decode_ascii_hex_stream(const pdf_reader::PdfStream& stream, uint64_t max_decoded_size);

}  // namespace lorvex
