/*
 * These checks cover the header, trailer, object and content implementation limits, stream and
 * signature safety, raw syntax and the PDF/UA header and permissions. Each one reads the parsed
 * document, the header summary, the object-limits summary, the content limit findings or the
 * stream-safety summary, and reports through the sink. Object-level violations go through
 * fail_objects or fail_runs, which produce one failure carrying a count, and content-stream
 * findings go through aggregate, so a rule can report twice, once per source. Where PDF/A parts
 * differ, the profile selects which precomputed list or flag is read.
 */
#include "driver/checks_syntax.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "syntax/object_limits.hpp"
#include "syntax/stream_safety.hpp"
#include "syntax/syntax.hpp"

namespace lorvex {

namespace {

// The test compares against UINT64_MAX - b so the check itself cannot overflow; for example a =
// UINT64_MAX - 1 and b = 5 gives UINT64_MAX instead of wrapping to 3.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Clamps a 64-bit count to size_t, which matters only where size_t is narrower than 64 bits.
size_t check_count(uint64_t count) { return static_cast<size_t>(std::min<uint64_t>(count, SIZE_MAX)); }

// One failure for a list of objects: the object when there is one, one
// failed check per entry.
void fail_objects(RuleSink& out, const char* message, const std::vector<PdfObjectId>& ids) {
  if (ids.empty()) return;
  // The object id is attached only for a single entry; for example three ids give one failure with
  // no object and a count of 3.
  out.fail(message, ids.size() == 1 ? std::optional<PdfObjectId>(ids.front()) : std::nullopt, ids.size());
}

void fail_runs(RuleSink& out, const char* message, const ObjectIdRuns& runs) {
  if (runs.empty()) return;
  // The run size is a count of ids and goes through check_count before reaching the sink.
  out.fail(message, runs.only_id(), check_count(runs.size()));
}

// These accessors name the summary each group of checks reads.
const ObjectLimitsSummary& object_limits(const RuleInputs& in) { return in.summary.object_limits; }
const ContentLimitFindings& content_limits(const RuleInputs& in) { return in.summary.content.syntax_limits; }
const StreamSafetySummary& streams(const RuleInputs& in) { return in.summary.stream_safety; }

}  // namespace

// ---------------------------------------------------------------------------
// Encryption, header and trailer.

void check_encryption(const RuleInputs& in, RuleSink& out) {
  if (in.document.encrypted) out.fail("PDF/A-1b does not permit encryption");
}

// PDF/A-1 takes any version; PDF/A-2 and PDF/A-3 1.0 to 1.7 only; PDF/A-4
// 2.n.
void check_header_version(const RuleInputs& in, RuleSink& out) {
  const HeaderSummary& header = in.summary.header;
  // PDF/A-4 returns here, so the 1.x header flags are never consulted for it.
  if (is_pdfa_4(in.profile)) {
    if (!header.has_version_2_header) out.fail("the file must start with a PDF header in the form %PDF-2.n");
    return;
  }
  // PDF/A-1 accepts any well-formed header, and PDF/A-2 and PDF/A-3 require version 1.0 to 1.7.
  bool valid = is_pdfa_1(in.profile) ? header.has_valid_header : header.has_version_1_0_to_1_7_header;
  if (!valid) out.fail("the file must start with a PDF header in the form %PDF-n.m");
}

// The catalog's /Version, when present, names a PDF 2.n version.
void check_catalog_version(const RuleInputs& in, RuleSink& out) {
  const std::optional<std::string>& version = in.document.catalog_version;
  if (!version) return;
  // The value must be exactly three characters, '2', '.', and a digit: "2.0" passes, while "2.10"
  // fails on its length and "1.7" fails on its first character.
  const bool valid = version->size() == 3 && (*version)[0] == '2' && (*version)[1] == '.' &&
                     (*version)[2] >= '0' && (*version)[2] <= '9';
  if (!valid)
    out.fail("the catalog /Version " + (version->empty() ? std::string("is not a name") : "is " + *version) +
                 ", not a PDF 2.n version",
             in.document.catalog_reference);
}

void check_header_binary_comment(const RuleInputs& in, RuleSink& out) {
  if (!in.summary.header.has_binary_comment)
    out.fail("the PDF header must be immediately followed by a comment with four bytes above 127");
}

void check_post_eof_data(const RuleInputs& in, RuleSink& out) {
  if (in.summary.header.has_post_eof_data) out.fail("data follows the last %%EOF marker");
}

// The applicable trailer is the first-page trailer of a linearized file,
// else the last one. PDF/A-1 also accepts the loaded trailer's ID when no
// trailer was read as written; the later parts want a non-empty one.
void check_trailer_id(const RuleInputs& in, RuleSink& out) {
  const HeaderSummary& header = in.summary.header;
  bool missing = false;
  if (is_pdfa_1(in.profile)) {
    // For PDF/A-1 an empty ID still counts as present. A non-linearized file fails only when both
    // the last trailer's ID and the loaded trailer's ID are absent.
    missing = header.is_linearized ? !header.has_first_linearized_trailer_id
                                   : !header.last_trailer_id && !in.document.trailer_id;
  } else {
    const std::optional<std::string>& id =
        header.is_linearized ? header.first_linearized_trailer_id : header.last_trailer_id;
    // The later parts count an empty ID string as missing.
    missing = !id || id->empty();
  }
  if (missing) out.fail("the applicable document trailer does not contain an ID entry");
}

void check_linearized_trailer_id(const RuleInputs& in, RuleSink& out) {
  const HeaderSummary& header = in.summary.header;
  // Checked only for a linearized file whose last trailer has an ID; it fails when the first-page
  // ID is absent or differs from the last one.
  if (header.is_linearized && header.last_trailer_id &&
      (!header.first_linearized_trailer_id || *header.first_linearized_trailer_id != *header.last_trailer_id))
    out.fail("the first-page and last trailer ID values differ in a linearized PDF");
}

// ---------------------------------------------------------------------------
// Implementation limits: the objects' values first, then the content's.
// PDF/A-1 bounds reals at 32767 and strings at 65535 bytes; the later parts
// bound reals at the single-precision range and strings at 32767 bytes.

void check_integer_range(const RuleInputs& in, RuleSink& out) {
  // Objects and content streams report separately, so one rule can yield two failures.
  fail_runs(out, "an integer is outside the inclusive PDF/A-1 range", object_limits(in).out_of_range_integers);
  out.aggregate(content_limits(in).out_of_range_integers);
}

void check_real_range(const RuleInputs& in, RuleSink& out) {
  const bool pdfa_1 = is_pdfa_1(in.profile);
  const ObjectLimitsSummary& objects = object_limits(in);
  const ContentLimitFindings& content = content_limits(in);
  fail_runs(out, "a real number is outside the inclusive PDF/A range",
            pdfa_1 ? objects.reals_beyond_32767 : objects.reals_beyond_float_range);
  out.aggregate(pdfa_1 ? content.reals_beyond_32767 : content.reals_beyond_float_range);
}

void check_string_length(const RuleInputs& in, RuleSink& out) {
  const bool pdfa_1 = is_pdfa_1(in.profile);
  const ObjectLimitsSummary& objects = object_limits(in);
  const ContentLimitFindings& content = content_limits(in);
  fail_runs(out, "a string exceeds the PDF/A string-length limit",
            pdfa_1 ? objects.strings_over_65535_bytes : objects.strings_over_32767_bytes);
  out.aggregate(pdfa_1 ? content.strings_over_65535_bytes : content.strings_over_32767_bytes);
}

void check_name_length(const RuleInputs& in, RuleSink& out) {
  fail_runs(out, "a name exceeds the 127-byte PDF/A-1 limit", object_limits(in).overlong_names);
  out.aggregate(content_limits(in).overlong_names);
}

void check_array_length(const RuleInputs& in, RuleSink& out) {
  fail_runs(out, "an array exceeds the 8,191-entry PDF/A-1 limit", object_limits(in).oversized_arrays);
}

void check_dictionary_length(const RuleInputs& in, RuleSink& out) {
  fail_runs(out, "a dictionary exceeds the 4,095-entry PDF/A-1 limit", object_limits(in).oversized_dictionaries);
}

// One failure for the objects and the content together, naming the first
// object that holds such a value.
void check_real_minimum(const RuleInputs& in, RuleSink& out) {
  const ObjectIdRuns& objects = object_limits(in).nonzero_reals_below_float_minimum;
  const FindingList& streams = content_limits(in).nonzero_reals_below_float_minimum;
  if (objects.empty() && streams.empty()) return;
  // The object-side id wins when there is one; for example 2 object values and 3 content findings
  // give one failure counted 5 and naming the first object.
  std::optional<PdfObjectId> id = objects.empty() ? streams.front_object_id() : objects.front();
  out.fail("a real number is nonzero but closer to zero than the PDF/A-2/3 minimum", id,
           check_count(saturating_add(objects.size(), streams.size())));
}

void check_indirect_object_count(const RuleInputs& in, RuleSink& out) {
  if (object_limits(in).too_many_indirect_objects)
    out.fail("the document exceeds the 8,388,607 indirect-object PDF/A-1 limit");
}

// ---------------------------------------------------------------------------
// Streams, filters, signatures and raw syntax.

// One failure naming every stream and the keys it holds.
void check_stream_external_data(const RuleInputs& in, RuleSink& out) {
  const std::vector<StreamFailure>& entries = streams(in).external_stream_entries;
  if (entries.empty()) return;
  // Entries are joined with "; ", and each entry's keys with ", "; for example objects 12 0 with
  // keys F and FFilter and 15 0 with key DL give "stream object 12 0 contains F, FFilter; stream
  // object 15 0 contains DL".
  std::string message;
  for (const StreamFailure& entry : entries) {
    if (!message.empty()) message += "; ";
    message += "stream object " + std::to_string(entry.object_id.object_number) + " " +
               std::to_string(entry.object_id.generation) + " contains ";
    for (size_t i = 0; i < entry.keys.size(); ++i) message += (i ? ", " : "") + entry.keys[i];
  }
  std::optional<PdfObjectId> only;
  // As in fail_objects, an object is attached only when exactly one stream is listed.
  if (entries.size() == 1) only = entries.front().object_id;
  out.fail(std::move(message), only, entries.size());
}

void check_stream_lzw(const RuleInputs& in, RuleSink& out) {
  fail_objects(out, "a parsed stream declares the forbidden LZWDecode filter", streams(in).lzw_filters);
}

void check_stream_filter(const RuleInputs& in, RuleSink& out) {
  fail_objects(out, "a parsed stream declares a filter that PDF/A-2 and PDF/A-3 do not permit, including LZWDecode",
               streams(in).lzw_or_nonstandard_filters);
}

void check_signature_byte_range(const RuleInputs& in, RuleSink& out) {
  fail_objects(out, "a signature /ByteRange does not cover the complete PDF except for its signature contents",
               streams(in).invalid_signature_byte_ranges);
}

void check_signature_certificate(const RuleInputs& in, RuleSink& out) {
  fail_objects(out, "a parsed PKCS#7 signature does not contain a signing certificate",
               streams(in).invalid_signature_certificates);
}

void check_signature_signer_count(const RuleInputs& in, RuleSink& out) {
  fail_objects(out, "a parsed PKCS#7 signature does not contain exactly one signer",
               streams(in).invalid_signature_signer_counts);
}

// The first inline image with a filter outside the six an inline image may
// use (ASCIIHex, ASCII85, CCITTFax, DCT, Flate, RunLength).
void check_inline_image_filter(const RuleInputs& in, RuleSink& out) {
  const std::optional<std::string>& context = in.summary.content.inline_image_invalid_filter_context;
  // The stored context describes the offending image, and the message is built by appending to it.
  if (context) out.fail(*context + " declares a filter that PDF/A-2 and PDF/A-3 do not permit");
}

// A cross-reference section read from a stream counts once even when no
// loaded object is typed XRef.
void check_xref_stream(const RuleInputs& in, RuleSink& out) {
  const StreamSafetySummary& s = streams(in);
  // Fails when either the flag is set or any xref stream id was recorded.
  if (!s.has_xref_stream && s.xref_streams.empty()) return;
  std::optional<PdfObjectId> only;
  if (s.xref_streams.size() == 1) only = s.xref_streams.front();
  // The count is at least 1, so a flag-only finding with no recorded ids still counts once and
  // carries no object.
  out.fail("the document contains an xref stream", only, std::max<size_t>(s.xref_streams.size(), 1));
}

// Hexadecimal strings of the objects and of the content streams.
void check_hex_string_length(const RuleInputs& in, RuleSink& out) {
  // Either source alone is enough: the raw object syntax or the content streams.
  if (streams(in).raw_syntax.has_odd_hex_string || content_limits(in).has_odd_hex_string)
    out.fail("a hexadecimal string contains an odd number of non-whitespace characters");
}

void check_hex_string_characters(const RuleInputs& in, RuleSink& out) {
  if (streams(in).raw_syntax.has_non_hex_character || content_limits(in).has_non_hex_character)
    out.fail("a hexadecimal string contains a non-hexadecimal character");
}

void check_xref_subsection_spacing(const RuleInputs& in, RuleSink& out) {
  if (streams(in).raw_syntax.has_invalid_xref_subsection_spacing)
    out.fail("an xref subsection header does not separate its numbers with one SPACE character");
}

void check_xref_eol(const RuleInputs& in, RuleSink& out) {
  if (streams(in).raw_syntax.has_invalid_xref_eol)
    out.fail("the xref keyword is not followed by exactly one EOL marker");
}

void check_indirect_object_syntax(const RuleInputs& in, RuleSink& out) {
  if (streams(in).raw_syntax.has_invalid_indirect_object_syntax)
    out.fail("an indirect object header or endobj keyword has invalid PDF/A-1 spacing");
}

void check_stream_length(const RuleInputs& in, RuleSink& out) {
  fail_objects(out, "a stream /Length does not match its raw content length", streams(in).invalid_lengths);
}

void check_stream_eol(const RuleInputs& in, RuleSink& out) {
  fail_objects(out, "a stream has invalid EOL markers around stream data", streams(in).invalid_eol_markers);
}

// ---------------------------------------------------------------------------
// PDF/UA.

void check_pdfua_header(const RuleInputs& in, RuleSink& out) {
  // Unlike check_header_version, this check reads the 1.0 to 1.7 flag for every profile that runs
  // it.
  if (!in.summary.header.has_version_1_0_to_1_7_header)
    out.fail("the file header must match %PDF-1.n with n between 0 and 7");
}

// Bit 10 of /P permits extracting content for accessibility.
void check_pdfua_encryption_permissions(const RuleInputs& in, RuleSink& out) {
  const PdfDocument& document = in.document;
  // 512 is 1 << 9, the tenth bit counting from 1. An unencrypted document never fails; an
  // encrypted one fails when /P is absent or that bit is clear. For example a /P of -4 keeps the
  // bit and passes.
  if (document.encrypted && (!document.encryption_permissions || (*document.encryption_permissions & 512) == 0))
    out.fail("an encrypted document must contain an encryption-dictionary /P entry with bit 10 set",
             document.encryption_dictionary_object);
}

}  // namespace lorvex
