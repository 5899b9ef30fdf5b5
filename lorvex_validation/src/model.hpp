// The normalized summary of a loaded document.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata.hpp"
#include "report.hpp"

namespace lorvex {

// The first bytes of an ICC profile.
struct IccHeader {
  // The header bytes at offsets 12 to 15 as parse renders them; the checks compare this text with
  // four-character codes.
  std::string device_class;
  std::string color_space;
  // Taken from byte 8; the conformance checks read only the major version, never the minor.
  uint8_t version_major = 0;
  uint8_t version_minor = 0;

  static std::optional<IccHeader> parse(std::string_view bytes);
  bool conforms_to_pdfa_1_input_profile() const;
  bool conforms_to_pdfa_2_input_profile() const;
  bool conforms_to_pdfa_1_output_intent() const;
  bool conforms_to_pdfa_2_output_intent() const;
};

// Selected entries of the document information dictionary, by key.
struct DocumentMetadata {
  // Keyed by entry name, so each key holds at most one value.
  std::map<std::string, std::string> values;
};

struct CatalogMetadataStream {
  bool present = false;
  bool is_stream = false;
  bool type_is_metadata = false;
  bool subtype_is_xml = false;
  bool has_filter = false;

  // has_filter plays no part here, so a filtered stream can still be valid.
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
};

struct OutputIntentsSummary {
  // present and is_array are kept apart so that an entry which exists but is not an array can be
  // told from one that is missing.
  bool present = false;
  bool is_array = false;
  std::vector<OutputIntentSummary> entries;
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
  OutputIntentsSummary output_intents_summary;
  FontSummary fonts;
  size_t object_count = 0;

  // Aggregate initialization: these four values must follow the order of ReportDocument's members.
  ReportDocument report_document() const { return {version, encrypted, page_count, object_count}; }
};

}  // namespace lorvex
