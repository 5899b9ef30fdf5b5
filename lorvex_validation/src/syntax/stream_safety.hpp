// Streams and signatures as written: data kept outside the file, the
// filters declared, `stream` and `endstream` framing and EOL markers, Length
// against the data as written, cross-reference streams; and signatures with
// their byte ranges, signers and certificates. One pass over the loaded store
// fills a StreamSafetySummary; the rule checks judge it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "model/object_resolution.hpp"
#include "syntax/raw_parser.hpp"
#include "syntax/syntax.hpp"

namespace lorvex {

// A stream dictionary with keys that point at data outside the file.
struct StreamFailure {
  std::vector<std::string> keys;  // of F, FFilter, FDecodeParms, in that order
  PdfObjectId object_id;
  friend bool operator==(const StreamFailure&, const StreamFailure&) = default;
};

struct StreamSafetySummary {
  std::vector<StreamFailure> external_stream_entries;
  std::vector<PdfObjectId> lzw_filters;
  // A filter outside the standard ones without LZWDecode (Crypt only as
  // Identity), or a Filter array element that is no name.
  std::vector<PdfObjectId> lzw_or_nonstandard_filters;
  std::vector<PdfObjectId> xref_streams;
  bool has_xref_stream = false;
  std::vector<PdfObjectId> invalid_lengths;
  std::vector<PdfObjectId> invalid_eol_markers;
  // Copied from the syntax summary.
  RawSyntaxFlags raw_syntax;
  std::vector<PdfObjectId> invalid_signature_byte_ranges;
  std::vector<PdfObjectId> invalid_signature_certificates;
  std::vector<PdfObjectId> invalid_signature_signer_counts;
  // How many streams were found in the file only by their data.
  uint64_t located_by_content = 0;
};

// Which findings a profile reads; the others are not gathered.
struct StreamSafetyNeeds {
  bool lzw = true;                         // PDF/A-1
  bool lzw_or_nonstandard_filters = true;  // PDF/A-2 and PDF/A-3
  bool xref_streams = true;                // PDF/A-1
  bool signatures = true;                  // PDF/A-2 and PDF/A-3
  static StreamSafetyNeeds for_profile(ValidationProfile profile);
  friend bool operator==(const StreamSafetyNeeds&, const StreamSafetyNeeds&) = default;
};

namespace stream_safety {

// `bytes` is the input as given; `loaded_data_starts` says where the reader
// found the data of the streams the raw scan did not place by object id.
PdfResult<StreamSafetySummary> inspect(const SourceDocument& document, const SafetyLimits& limits,
                                       std::string_view bytes, const SyntaxSummary& syntax,
                                       const RawScanIndex& raw_scan,
                                       StreamSafetyNeeds needs = StreamSafetyNeeds{});

}  // namespace stream_safety

// The Filter value names LZWDecode, directly or in (nested) arrays. Arrays
// are walked with an explicit stack; each is read once; a cycle, or nesting
// deeper than `maximum_depth`, is ReferenceDepth.
PdfResult<bool> filter_contains_lzw_decode(const SourceDocument& document, const PdfObject& filter,
                                           uint64_t maximum_depth);
// A Filter name, or an element of a Filter array, outside the PDF/A-2 set.
PdfResult<bool> filter_contains_invalid_pdfa2_filter(const SourceDocument& document, const PdfObject& filter,
                                                     const PdfObject* decode_parms, uint64_t maximum_depth);
// `decode_parms` is the filter's own parameter dictionary, already resolved.
bool pdfa2_filter_is_allowed(const SourceDocument& document, std::string_view name, const PdfObject* decode_parms,
                             uint64_t maximum_depth);

// The EOL and length findings of one stream as written.
void inspect_raw_stream_measurements(PdfObjectId object_id, uint64_t data_start,
                                     std::optional<uint64_t> declared_length, std::string_view bytes,
                                     std::optional<uint64_t> endstream, StreamSafetySummary& summary);

// ByteRange [a b c d] covers the file: a is 0, c is at least b and c + d
// (saturating) reaches the end of the input.
bool signature_byte_range_covers_document(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t input_length);

// ---------------------------------------------------------------------------
// DER.

struct DerElement {
  unsigned char tag = 0;
  size_t start = 0;          // the identifier byte
  size_t content_start = 0;
  size_t end = 0;            // after the content
};

// The element at `offset`, ending within `bytes`; nothing when it cannot be
// read (a length form other than short or 1 to 4 bytes, or past the end).
std::optional<DerElement> der_tlv(std::string_view bytes, size_t offset);
// The elements that exactly fill [start, end); nothing when one cannot be
// read or runs past `end`.
std::optional<std::vector<DerElement>> der_children(std::string_view bytes, size_t start, size_t end);

struct Pkcs7SignedData {
  bool has_certificates = false;
  size_t signer_count = 0;
};
// The certificates and signers of a PKCS#7 signed-data blob; nothing when it
// cannot be read that far.
std::optional<Pkcs7SignedData> parse_pkcs7_signed_data(std::string_view contents);

}  // namespace lorvex
