/*
 * Runs the metadata rules, covering the catalog Metadata stream, the XMP packet and its schemas,
 * PDF/A and PDF/UA identification, Info-to-XMP equivalence, PDF/A-4 Info limits and
 * natural-language findings. Each public check reads the parsed document facts, the precomputed
 * summary and the profile in RuleInputs, then either calls RuleSink::fail with one message and an
 * object or aggregates a FindingList from the summary. Most XMP failures go through fail_on_xmp,
 * so they all name the metadata stream object. Many checks return silently when no packet was
 * parsed and leave that case to the rules that report it. The checks share no mutable state and
 * need no call order.
 */
#include "driver/checks_metadata.hpp"

#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/metadata.hpp"
#include "metadata/xmp_schemas.hpp"
#include "model/xmp.hpp"

namespace lorvex {

namespace {

// An empty list that compare_info_text can bind a reference to when there is no packet. It has
// static lifetime, so the reference never dangles.
const std::vector<std::string> kNoValues;

// Builds the shared "declares … expected exactly …" message used by the part, revision and
// conformance checks. The caller passes the whole wording of the expectation, such as "one
// four-digit year".
std::string declares_message(std::string_view what, const std::vector<std::string>& values,
                             std::string_view expected) {
  return "XMP declares " + std::string(what) + " values " + debug_list(values) + ", expected exactly " +
         std::string(expected);
}

// The entries of a schema finding set, in set order, joined by ", ".
std::string joined(const std::set<std::string>& entries) {
  // Pre-sizes the result with two separator bytes per entry, which overshoots by two. For example,
  // {"a", "bc"} reserves 7 bytes and yields "a, bc" of length 5. An empty set yields an empty
  // string.
  size_t size = 0;
  for (const std::string& e : entries) size += e.size() + 2;
  std::string out;
  out.reserve(size);
  for (const std::string& e : entries) {
    // The separator goes only before the second and later entries, so there is no leading or
    // trailing comma.
    if (!out.empty()) out += ", ";
    out += e;
  }
  return out;
}

// Failures of the metadata rules name the metadata stream.
void fail_on_xmp(const RuleInputs& in, RuleSink& out, std::string message) {
  // Every caller's failure points at xmp_object, whichever metadata property actually failed.
  out.fail(std::move(message), in.document.xmp_object);
}

}  // namespace

// ---------------------------------------------------------------------------
// Catalog and its Metadata stream.

void check_catalog_present(const RuleInputs& in, RuleSink& out) {
  // A missing Catalog is reported against the trailer's catalog reference, because no catalog
  // object exists to name.
  if (!in.document.catalog_present)
    out.fail("document trailer does not resolve to a Catalog dictionary", in.document.catalog_reference);
}

void check_catalog_metadata_structure(const RuleInputs& in, RuleSink& out) {
  // The whole structural test lives in is_valid(). This check only turns a false result into one
  // failure.
  if (!in.document.catalog_metadata.is_valid())
    fail_on_xmp(in, out, "catalog Metadata must resolve to a stream with /Type /Metadata and /Subtype /XML");
}

// A PDF/A-1 rule: the later parts allow a compressed packet.
void check_catalog_metadata_filter(const RuleInputs& in, RuleSink& out) {
  const CatalogMetadataStream& metadata = in.document.catalog_metadata;
  // A Metadata entry that is not a stream stays silent here and is left to the structure rule.
  if (metadata.is_stream && metadata.has_filter)
    fail_on_xmp(in, out, "the catalog metadata stream dictionary contains a Filter key");
}

// ---------------------------------------------------------------------------
// The XMP packet.

void check_xmp_parses(const RuleInputs& in, RuleSink& out) {
  // The parser's own error text is appended after the fixed prefix.
  if (in.document.xmp_parse_error)
    fail_on_xmp(in, out, "XMP metadata cannot be parsed: " + *in.document.xmp_parse_error);
}

void check_xmp_packet_bytes_attribute(const RuleInputs& in, RuleSink& out) {
  // With no parsed packet, this and the other header checks stay silent, since they can only judge
  // a packet that exists.
  if (in.document.xmp && in.document.xmp->packet_header_has_bytes)
    fail_on_xmp(in, out, "the XMP packet header contains the forbidden bytes attribute");
}

void check_xmp_packet_encoding_attribute(const RuleInputs& in, RuleSink& out) {
  if (in.document.xmp && in.document.xmp->packet_header_has_encoding)
    fail_on_xmp(in, out, "the XMP packet header contains the forbidden encoding attribute");
}

void check_xmp_utf8(const RuleInputs& in, RuleSink& out) {
  // The packet fails when the encoding it was actually read in was not UTF-8, whatever its header
  // declares.
  if (in.document.xmp && !in.document.xmp->actual_encoding_is_utf8)
    fail_on_xmp(in, out, "the XMP package must be encoded as UTF-8");
}

// ---------------------------------------------------------------------------
// Predefined and extension schemas: judged only when the document has a
// packet, whatever the summary holds.

namespace {

void fail_on_entries(const RuleInputs& in, RuleSink& out, const std::set<std::string>& entries,
                     std::string_view message) {
  // Fails only when a packet exists and the set is non-empty. The message prefix is followed by
  // every entry in set order, joined with ", ".
  if (in.document.xmp && !entries.empty()) fail_on_xmp(in, out, std::string(message) + joined(entries));
}

}  // namespace

void check_xmp_predefined_properties(const RuleInputs& in, RuleSink& out) {
  fail_on_entries(in, out, in.summary.xmp_schemas.invalid_predefined_xmp_properties,
                  "XMP uses undefined predefined-schema properties: ");
}

void check_xmp_predefined_value_types(const RuleInputs& in, RuleSink& out) {
  fail_on_entries(in, out, in.summary.xmp_schemas.invalid_predefined_xmp_value_types,
                  "XMP predefined-schema properties use incompatible value shapes: ");
}

void check_xmp_extension_property_definitions(const RuleInputs& in, RuleSink& out) {
  fail_on_entries(in, out, in.summary.xmp_schemas.undefined_extension_xmp_properties,
                  "XMP extension properties are absent from the current extension schemas: ");
}

void check_xmp_property_definitions(const RuleInputs& in, RuleSink& out) {
  const XmpSchemaSummary& schemas = in.summary.xmp_schemas;
  // Either set being non-empty gives a single failure with no entry list. It covers the same
  // findings that the predefined-property and extension-property checks report one by one.
  if (in.document.xmp &&
      (!schemas.invalid_predefined_xmp_properties.empty() || !schemas.undefined_extension_xmp_properties.empty()))
    fail_on_xmp(in, out, "XMP contains a property not defined by a predefined or declared extension schema");
}

void check_xmp_extension_value_shapes(const RuleInputs& in, RuleSink& out) {
  fail_on_entries(in, out, in.summary.xmp_schemas.invalid_extension_xmp_value_types,
                  "XMP extension properties use incompatible declared value shapes: ");
}

// The test argument is a 1-based index into kMessages. For example, test 3 selects the
// pdfaSchema:schema message at index 2.
void check_extension_schema_test(const RuleInputs& in, RuleSink& out, uint8_t test) {
  static constexpr std::string_view kMessages[] = {
      "an XMP extension-schema object contains a field not defined by PDF/A-1",
      "pdfaExtension:schemas must use the pdfaExtension prefix and an rdf:Bag",
      "an extension schema definition has an invalid pdfaSchema:schema field",
      "an extension schema definition has an invalid pdfaSchema:namespaceURI field",
      "an extension schema definition has an invalid pdfaSchema:prefix field",
      "an extension schema definition has an invalid property sequence",
      "an extension schema definition has an invalid value-type sequence",
      "an extension-schema property has an invalid pdfaProperty:name field",
      "an extension-schema property has an invalid or undefined value type",
      "an extension-schema property has an invalid category",
      "an extension-schema property has an invalid description",
      "an extension-schema value type has an invalid pdfaType:type field",
      "an extension-schema value type has an invalid namespace URI",
      "an extension-schema value type has an invalid prefix field",
      "an extension-schema value type has an invalid description",
      "an extension-schema value type has an invalid field sequence",
      "an extension-schema field has an invalid name",
      "an extension-schema field has an invalid or undefined value type",
      "an extension-schema field has an invalid description",
  };
  // Ties the array length to the upper bound of the range check below, so adding a message without
  // widening the range fails to compile.
  static_assert(std::size(kMessages) == 19);
  // Out-of-range numbers, including 0, return without a finding instead of indexing outside the
  // array.
  if (test < 1 || test > std::size(kMessages)) return;
  // The summary holds the set of failing test numbers, and this check reports only its own number.
  if (in.document.xmp && in.summary.xmp_schemas.extension_schema_failed_tests.count(test))
    fail_on_xmp(in, out, std::string(kMessages[test - 1]));
}

// ---------------------------------------------------------------------------
// PDF/A identification.

void check_pdfa_identification_prefix_test(const RuleInputs& in, RuleSink& out, uint8_t test) {
  // Test numbers 4 to 8 map to these names in order: 4 part, 5 conformance, 6 amd, 7 corr, 8 rev.
  // The index is test - 4.
  static constexpr std::string_view kPropertyNames[] = {"part", "conformance", "amd", "corr", "rev"};
  if (test < 4 || test > 8) return;
  if (in.document.xmp && in.document.xmp->identification_prefix_failed_tests.count(test))
    fail_on_xmp(in, out,
                "the PDF/A identification " + std::string(kPropertyNames[test - 4]) +
                    " property uses a lexical prefix other than pdfaid");
}

void check_pdfa_identification_schema(const RuleInputs& in, RuleSink& out) {
  // A missing packet counts as a missing schema, so this check fails in both cases.
  if (!in.document.xmp || !in.document.xmp->pdfa_identification_present)
    fail_on_xmp(in, out, "XMP does not contain the PDF/A Identification schema");
}

void check_pdfa_identification_part(const RuleInputs& in, RuleSink& out) {
  if (!in.document.xmp || !in.document.xmp->pdfa_identification_present) return;
  const XmpMetadata& xmp = *in.document.xmp;
  // The expected part comes from the profile, or 0 when the profile names none.
  const int part = pdfa_part(in.profile).value_or(0);
  // Only a single declaration passes. Two entries fail even if one of them matches, and the whole
  // list is shown in the message.
  if (xmp.pdfa_parts.size() == 1 && xmp_integer_value(xmp.pdfa_parts.front()) == part) return;
  fail_on_xmp(in, out, declares_message("PDF/A part", xmp.pdfa_parts, "one value " + std::to_string(part)));
}

namespace {

// A four-digit year, as pdfaid:rev and pdfuaid:rev are written.
bool is_four_digit_year(std::string_view value) {
  // Exactly four ASCII digits: "1234" passes, while "12a4" and "12345" fail.
  return value.size() == 4 && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `values` of the identification schema `present` says the packet holds.
void check_revision(const RuleInputs& in, RuleSink& out, bool present,
                    const std::vector<std::string> XmpMetadata::*values, std::string_view property) {
  // The member pointer lets one routine serve both the pdfaid and pdfuaid revision lists.
  const auto& xmp = in.document.xmp;
  // An absent packet or schema is reported by the schema rules, so the revision check stays silent
  // to avoid a duplicate failure.
  if (!xmp || !present) return;
  const std::vector<std::string>& revisions = (*xmp).*values;
  if (revisions.size() == 1 && is_four_digit_year(revisions.front())) return;
  fail_on_xmp(in, out, declares_message(property, revisions, "one four-digit year"));
}

}  // namespace

void check_pdfa_identification_revision(const RuleInputs& in, RuleSink& out) {
  const auto& xmp = in.document.xmp;
  check_revision(in, out, xmp && xmp->pdfa_identification_present, &XmpMetadata::pdfa_revisions, "pdfaid:rev");
}

void check_pdfua_identification_revision(const RuleInputs& in, RuleSink& out) {
  const auto& xmp = in.document.xmp;
  check_revision(in, out, xmp && xmp->pdfua_identification_present, &XmpMetadata::pdfua_revisions, "pdfuaid:rev");
}

void check_pdfa_identification_conformance(const RuleInputs& in, RuleSink& out) {
  if (!in.document.xmp || !in.document.xmp->pdfa_identification_present) return;
  const XmpMetadata& xmp = *in.document.xmp;
  // PDF/A-4 has its own branch because its base profile expects no conformance at all.
  if (is_pdfa_4(in.profile)) {
    // PDF/A-4 declares no conformance; its flavours declare E or F.
    const std::optional<char> flavour = pdfa_conformance(in.profile);
    // With no flavour letter, any declared conformance value is a failure, and an empty list
    // passes.
    if (!flavour) {
      if (!xmp.pdfa_conformances.empty())
        fail_on_xmp(in, out, "XMP declares PDF/A conformance values " + debug_list(xmp.pdfa_conformances) +
                                 ", expected none for PDF/A-4");
      return;
    }
    // A flavour needs exactly one entry equal to its single letter, such as "F" for an F flavour.
    if (xmp.pdfa_conformances.size() == 1 && xmp.pdfa_conformances.front() == std::string(1, *flavour)) return;
    fail_on_xmp(in, out, declares_message("PDF/A conformance", xmp.pdfa_conformances, std::string("one ") + *flavour));
    return;
  }
  // Profiles that give no level are checked as level B.
  const char level = pdfa_conformance(in.profile).value_or('B');
  // A file identified at a higher level conforms to the lower ones: A
  // includes U and B, U includes B (PDF/A-1 has no level U).
  auto accepted = [&](char declared) {
    // Declaring A satisfies every level. Declaring the profile's own level always passes.
    if (declared == level || declared == 'A') return true;
    // U satisfies B only on PDF/A-2 or -3. For example, level U with "B" declared fails, and level
    // B with "U" declared on PDF/A-1 fails.
    return level == 'B' && declared == 'U' && is_pdfa_2_or_3(in.profile);
  };
  if (xmp.pdfa_conformances.size() == 1) {
    const std::string& v = xmp.pdfa_conformances.front();
    // The length check rejects multi-letter values such as "AB" before the first letter is tested.
    if (v.size() == 1 && accepted(v[0])) return;
  }
  // The message states the profile's level even when a higher letter would also have passed.
  fail_on_xmp(in, out, declares_message("PDF/A conformance", xmp.pdfa_conformances, std::string("one ") + level));
}

// ---------------------------------------------------------------------------
// PDF/A-4 keeps a document information dictionary only for page-piece data
// (a catalog /PieceInfo), and then with nothing but /ModDate.

void check_info_with_piece_info(const RuleInputs& in, RuleSink& out) {
  const auto& keys = in.document.trailer_keys;
  // Only the trailer's key list is searched. The Info object itself is not resolved here.
  const bool has_info = std::find(keys.begin(), keys.end(), "Info") != keys.end();
  if (has_info && !in.document.catalog_has_piece_info)
    out.fail("the trailer has an /Info dictionary but the catalog has no /PieceInfo", in.document.info_object);
}

void check_info_mod_date_only(const RuleInputs& in, RuleSink& out) {
  // Reports only the first key other than ModDate and then stops, so a dictionary gives at most
  // one failure. An empty dictionary passes.
  for (const std::string& key : in.document.info.keys)
    if (key != "ModDate") {
      out.fail("the document information dictionary holds /" + key + ", only /ModDate is permitted",
               in.document.info_object);
      return;
    }
}

// ---------------------------------------------------------------------------
// The document information dictionary against XMP. An Info entry that is
// absent is not compared.

namespace {

std::string not_equivalent(std::string_view key, const std::string& text, std::string_view label,
                           const std::vector<std::string>& values) {
  return "Info " + std::string(key) + " " + debug_quoted(text) + " is not equivalent to " + std::string(label) + " " +
         debug_list(values);
}

const std::string* info_entry(const RuleInputs& in, std::string_view key) {
  // Returns a pointer into the document's Info map, valid as long as the inputs are. It returns
  // nullptr for an absent key, which callers treat as "nothing to compare".
  auto it = in.document.info.values.find(std::string(key));
  return it == in.document.info.values.end() ? nullptr : &it->second;
}

// The Info text equals the only XMP value (no XMP: no values).
void compare_info_text(const RuleInputs& in, RuleSink& out, std::string_view key,
                       std::vector<std::string> XmpMetadata::*values, std::string_view label) {
  const std::string* text = info_entry(in, key);
  if (!text) return;
  // With no packet, the Info text is compared against an empty list. A present Info Title
  // therefore fails when there is no XMP.
  const std::vector<std::string>& xmp_values = in.document.xmp ? (*in.document.xmp).*values : kNoValues;
  // Equality is exact byte comparison, with no trimming or normalisation.
  if (xmp_values.size() == 1 && xmp_values.front() == *text) return;
  out.fail(not_equivalent(key, *text, label, xmp_values), in.document.info_object);
}

// The Info date names the same instant as the only XMP value. Without XMP
// values nothing is compared, and a value of the wrong type is left to the
// predefined value-type rule.
void compare_info_date(const RuleInputs& in, RuleSink& out, std::string_view key,
                       std::vector<std::string> XmpMetadata::*values, std::string_view label, std::string_view local) {
  const std::string* text = info_entry(in, key);
  // Unlike text entries, dates are skipped when there is no packet.
  if (!text || !in.document.xmp) return;
  const std::vector<std::string>& xmp_values = (*in.document.xmp).*values;
  if (xmp_values.empty()) return;
  // Builds the key in the same "{namespace}Local (date)" form that the value-type set holds. This
  // lets a malformed XMP date be recognised and reported by that rule alone.
  const std::string type_entry = "{" + std::string(xmp_ns::kXmp) + "}" + std::string(local) + " (date)";
  if (in.summary.xmp_schemas.invalid_predefined_xmp_value_types.count(type_entry)) return;
  // Only one XMP date is accepted, and dates_equivalent decides whether the two strings name the
  // same instant.
  if (xmp_values.size() == 1 && dates_equivalent(*text, xmp_values.front())) return;
  out.fail(not_equivalent(key, *text, label, xmp_values), in.document.info_object);
}

}  // namespace

void check_info_title(const RuleInputs& in, RuleSink& out) {
  compare_info_text(in, out, "Title", &XmpMetadata::title_x_default, "dc:title['x-default']");
}

void check_info_author(const RuleInputs& in, RuleSink& out) {
  const std::string* text = info_entry(in, "Author");
  if (!text) return;
  const auto& xmp = in.document.xmp;
  // Stricter than the text comparisons: the packet must hold exactly one creator container with
  // exactly one entry, and it must equal the Info Author.
  if (xmp && xmp->creator_container_count == 1 && xmp->creators.size() == 1 && xmp->creators.front() == *text) return;
  // The XMP side is printed as "Some(list)" or "None", so a missing packet can be told apart from
  // an empty creator list.
  out.fail("Info Author " + debug_quoted(*text) + " does not equal the sole dc:creator entry " +
               (xmp ? "Some(" + debug_list(xmp->creators) + ")" : std::string("None")),
           in.document.info_object);
}

void check_info_subject(const RuleInputs& in, RuleSink& out) {
  compare_info_text(in, out, "Subject", &XmpMetadata::description_x_default, "dc:description['x-default']");
}

void check_info_keywords(const RuleInputs& in, RuleSink& out) {
  compare_info_text(in, out, "Keywords", &XmpMetadata::keywords, "pdf:Keywords");
}

void check_info_creator(const RuleInputs& in, RuleSink& out) {
  compare_info_text(in, out, "Creator", &XmpMetadata::creator_tools, "xmp:CreatorTool");
}

void check_info_producer(const RuleInputs& in, RuleSink& out) {
  compare_info_text(in, out, "Producer", &XmpMetadata::producers, "pdf:Producer");
}

void check_info_creation_date(const RuleInputs& in, RuleSink& out) {
  compare_info_date(in, out, "CreationDate", &XmpMetadata::create_dates, "xmp:CreateDate", "CreateDate");
}

void check_info_mod_date(const RuleInputs& in, RuleSink& out) {
  compare_info_date(in, out, "ModDate", &XmpMetadata::modify_dates, "xmp:ModifyDate", "ModifyDate");
}

// ---------------------------------------------------------------------------
// PDF/UA identification and metadata.

void check_pdfua_identification_schema(const RuleInputs& in, RuleSink& out) {
  if (!in.document.xmp || !in.document.xmp->pdfua_identification_present)
    fail_on_xmp(in, out, "XMP does not contain the PDF/UA Identification schema");
}

void check_pdfua_identification_part(const RuleInputs& in, RuleSink& out) {
  const auto& xmp = in.document.xmp;
  // Unlike the PDF/A part check, a missing packet here is itself a failure with its own message.
  if (!xmp) return fail_on_xmp(in, out, "XMP has no pdfuaid:part declaration");
  // Every profile other than PdfUa2 expects part 1.
  const int part = in.profile == ValidationProfile::PdfUa2 ? 2 : 1;
  if (xmp->pdfua_parts.size() == 1 && xmp_integer_value(xmp->pdfua_parts.front()) == part) return;
  fail_on_xmp(in, out, declares_message("PDF/UA part", xmp->pdfua_parts, "one value " + std::to_string(part)));
}

void check_pdfua_identification_prefix_test(const RuleInputs& in, RuleSink& out, uint8_t test) {
  // Test numbers 3 to 6 map to part, amd, corr and rev. The index is test - 3.
  static constexpr std::string_view kPropertyNames[] = {"part", "amd", "corr", "rev"};
  if (test < 3 || test > 6) return;
  if (in.document.xmp && in.document.xmp->pdfua_identification_prefix_failed_tests.count(test))
    fail_on_xmp(in, out,
                "the PDF/UA identification " + std::string(kPropertyNames[test - 3]) +
                    " property uses a lexical prefix other than pdfuaid");
}

void check_pdfua_metadata_structure(const RuleInputs& in, RuleSink& out) {
  if (!in.document.catalog_metadata.is_valid())
    fail_on_xmp(in, out,
                "the document catalog Metadata entry must resolve to a stream with /Type /Metadata and /Subtype /XML");
}

void check_pdfua_metadata_title(const RuleInputs& in, RuleSink& out) {
  if (!in.document.xmp || !in.document.xmp->dc_title_present)
    fail_on_xmp(in, out, "the catalog Metadata stream must contain a dc:title entry");
}

void check_pdfua_metadata_language(const RuleInputs& in, RuleSink& out) {
  // Fails only when there is a packet, the catalog has no Lang, and the packet has a language
  // alternative lacking x-default.
  if (in.document.xmp && !in.summary.document_features.catalog_contains_lang &&
      in.document.xmp->lang_alt_without_x_default)
    fail_on_xmp(in, out,
                "natural language for document metadata must be determinable from an x-default language alternative "
                "or the catalog /Lang");
}

// ---------------------------------------------------------------------------
// Natural language.

void check_pdfa_language_tags(const RuleInputs& in, RuleSink& out) {
  // PDF/A-1 reads tags as RFC 1766, the later parts as RFC 3066. The
  // document's findings, then the content's: the rule may be reported twice.
  const bool rfc1766 = is_pdfa_1(in.profile);
  const StructureTreeSummary& tree = in.summary.document_features.structure_tree;
  const ContentExecutionSummary& content = in.summary.content;
  // The structure-tree list is aggregated first, then the content list. The same rule can
  // therefore be reported from both sources.
  out.aggregate(rfc1766 ? tree.language_tags_failing_rfc1766 : tree.language_tags_failing_rfc3066);
  out.aggregate(rfc1766 ? content.language_tags_failing_rfc1766 : content.language_tags_failing_rfc3066);
}

void check_pdfua_language_tags(const RuleInputs& in, RuleSink& out) {
  // Copies the structure-tree list before extending it, so the summary is left unchanged.
  FindingList tags = in.summary.document_features.structure_tree.language_tags_empty_or_failing_rfc3066;
  tags.extend(in.summary.content.language_tags_empty_or_failing_rfc3066);
  out.aggregate(tags);
}

void check_catalog_language_present(const RuleInputs& in, RuleSink& out) {
  const DocumentFeatureSummary& features = in.summary.document_features;
  if (!features.catalog_lang_non_empty)
    out.fail("the document catalog has no non-empty /Lang", features.catalog_id);
}

// The objects' strings, then the property lists written in content streams.
void check_actual_text_private_use(const RuleInputs& in, RuleSink& out) {
  // Starts from the object strings and appends the inline property-list findings, giving one
  // aggregated list.
  FindingList findings = in.summary.document_features.private_use_text.actual_texts;
  findings.extend(in.summary.content.inline_actual_text_private_use);
  out.aggregate(findings);
}

void check_alt_private_use(const RuleInputs& in, RuleSink& out) {
  FindingList findings = in.summary.document_features.private_use_text.alternate_descriptions;
  findings.extend(in.summary.content.inline_alt_private_use);
  out.aggregate(findings);
}

void check_text_strings_private_use(const RuleInputs& in, RuleSink& out) {
  FindingList findings = in.summary.document_features.private_use_text.text_strings;
  // Both inline lists also feed the actual-text and alt rules, so one inline finding can appear
  // under three rules.
  findings.extend(in.summary.content.inline_actual_text_private_use);
  findings.extend(in.summary.content.inline_alt_private_use);
  out.aggregate(findings);
}

namespace {

// Text whose language is unknown fails only when the catalog gives none.
void aggregate_without_catalog_language(const RuleInputs& in, RuleSink& out, const FindingList& findings) {
  // A non-empty catalog Lang is not required here, only its presence. Any catalog Lang suppresses
  // every finding passed in.
  if (!in.summary.document_features.catalog_contains_lang) out.aggregate(findings);
}

}  // namespace

void check_pdfua_outline_language(const RuleInputs& in, RuleSink& out) {
  // Outline entries come from the action summary, not the structure tree.
  aggregate_without_catalog_language(in, out, in.summary.actions.outline_entries);
}

void check_pdfua_actual_text_language(const RuleInputs& in, RuleSink& out) {
  const StructureTreeSummary& tree = in.summary.document_features.structure_tree;
  aggregate_without_catalog_language(in, out, tree.actual_text_language_failures);
}

void check_pdfua_alt_text_language(const RuleInputs& in, RuleSink& out) {
  const StructureTreeSummary& tree = in.summary.document_features.structure_tree;
  aggregate_without_catalog_language(in, out, tree.alt_text_language_failures);
}

void check_pdfua_expansion_text_language(const RuleInputs& in, RuleSink& out) {
  const StructureTreeSummary& tree = in.summary.document_features.structure_tree;
  aggregate_without_catalog_language(in, out, tree.expansion_text_language_failures);
}

void check_pdfua_span_actual_text_language(const RuleInputs& in, RuleSink& out) {
  aggregate_without_catalog_language(in, out, in.summary.content.span_actual_text_language_failures);
}

void check_pdfua_span_alt_text_language(const RuleInputs& in, RuleSink& out) {
  aggregate_without_catalog_language(in, out, in.summary.content.span_alt_text_language_failures);
}

void check_pdfua_span_expansion_text_language(const RuleInputs& in, RuleSink& out) {
  aggregate_without_catalog_language(in, out, in.summary.content.span_expansion_text_language_failures);
}

void check_pdfua_text_language(const RuleInputs& in, RuleSink& out) {
  aggregate_without_catalog_language(in, out, in.summary.content.text_language_failures);
}

void check_pdfua_annotation_contents_language(const RuleInputs& in, RuleSink& out) {
  aggregate_without_catalog_language(in, out, in.summary.annotations.contents_language_failures);
}

void check_pdfua_form_field_tu_language(const RuleInputs& in, RuleSink& out) {
  aggregate_without_catalog_language(in, out, in.summary.forms.tu_language_failures);
}

}  // namespace lorvex
