/*
 * Tests the stream-safety inspection piece by piece, then through full validation. The pieces are
 * raw framing of one stream against its declared length, the filter checks (LZW, and filters not
 * allowed under PDF/A-2) that follow references within a depth budget, a small DER reader for
 * PKCS#7 signed data, and signature byte-range coverage. The validation tests build documents with
 * PdfBuilder and find failures by rule-id suffix. The last two tests write a file by hand and call
 * prepare_for_validation and stream_safety::inspect with an empty SyntaxSummary, so the inspection
 * has to locate each stream by its data.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/validation.hpp"
#include "pdf_builder.hpp"
#include "syntax/stream_safety.hpp"

namespace lorvex {
namespace {

using testing::PdfBuilder;

// ---------------------------------------------------------------------------
// Framing of one stream as written.

struct Measured {
  // Set when the inspection recorded the stream in invalid_lengths.
  bool length = false;
  // Set when the inspection recorded the stream in invalid_eol_markers.
  bool eol = false;
};

// `written` is everything from `stream` to `endstream` inclusive.
Measured measure(const std::string& written, std::optional<uint64_t> declared) {
  // Wraps the stream in an object header so offsets are file offsets as the inspection sees them:
  // the prefix is 14 bytes, so the keyword sits at 14 and the data would start at 20 before any
  // end-of-line skipping.
  std::string bytes = "1 0 obj\n<< >>\n" + written + "\nendobj\n";
  // The first "stream" is the keyword, since "endstream" always comes later in these inputs.
  size_t keyword = bytes.find("stream");
  // The data start is found here, not by the inspection: skip the keyword, any spaces, then at
  // most one CR and at most one LF, so "stream\r\n" gives 22 and "stream\r" gives 21.
  size_t data_start = keyword + 6;
  while (bytes[data_start] == ' ') ++data_start;
  if (bytes[data_start] == '\r') ++data_start;
  if (bytes[data_start] == '\n') ++data_start;
  // Missing endstream is passed as an absent end, which the inspection flags as a bad end-of-line
  // marker rather than a bad length.
  size_t end = bytes.find("endstream");
  StreamSafetySummary summary;
  // Object {1, 0} matches the wrapper's header; the summary lists collect what the call finds.
  inspect_raw_stream_measurements({1, 0}, data_start, declared, bytes,
                                  end == std::string::npos ? std::nullopt : std::optional<uint64_t>(end), summary);
  // Only whether each list is non-empty matters, not how many entries it got.
  return {!summary.invalid_lengths.empty(), !summary.invalid_eol_markers.empty()};
}

// Each case pairs the bytes from stream to endstream with the declared /Length and the two
// expected flags.
TEST(StreamSafety, RawFraming) {
  // Ten data bytes, so a declared length of 10 frames exactly the data and 11 or 12 take in bytes
  // of the marker.
  const std::string data(10, 'd');
  struct Case {
    std::string written;
    std::optional<uint64_t> declared;
    // With no declared length, correct framing is still a length failure, while data running
    // straight into endstream is reported only as an end-of-line failure.
    bool length, eol;
  } cases[] = {
      {"stream\r\n" + data + "\r\nendstream", 10, false, false},
      {"stream\n" + data + "\nendstream", 10, false, false},
      {"stream\r\n" + data + "\r\nendstream", 12, true, false},
      // The data is decided by the declared length: what follows it up to
      // endstream must be one end-of-line marker. A last data byte CR
      // followed by the marker LF is as right as data followed by CR LF.
      {"stream\r\n" + data + "\r\nendstream", 11, false, false},
      {"stream\n" + data + "\r\rendstream", 11, false, false},
      {"stream\n" + data + "\r\rendstream", 10, true, false},  // CR CR is two markers
      {"stream\n" + data + "\n\nendstream", 10, true, false},
      {"stream\n" + data + "\r\nendstream", 9, true, false},
      {"stream\n" + data + "\rendstream", 10, false, false},
      {"stream\n\nendstream", 0, false, false},
      {"stream\nendstream", 0, false, false},  // empty data shares the marker after stream
      {"stream\nendstream", 1, true, false},
      {"stream\r\n" + data + "\r\nendstream", std::nullopt, true, false},
      {"stream\r" + data + "\nendstream", 10, false, true},  // lone CR after the keyword
      {"stream \n" + data + "\nendstream", 10, false, true},
      {"stream\n" + data + "endstream", 10, true, true},  // no EOL before endstream
      {"stream\n" + data + "endstream", std::nullopt, false, true},
      {"stream\n" + data, 10, false, true},  // no endstream
      // The declared end one byte before endstream, after NUL CR LF.
      {"stream\n" + data + std::string("\0\r\n", 3) + "endstream", 12, false, false},
  };
  // Each case is judged on its own; the trace prints the written bytes when a flag differs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    Measured m = measure(c.written, c.declared);
    EXPECT_EQ(m.length, c.length);
    EXPECT_EQ(m.eol, c.eol);
  }
}

// ---------------------------------------------------------------------------
// Filters.

TEST(StreamSafety, Filters) {
  // Objects the filter and parms values may reference: object 10 is an array that refers to 11, so
  // "10 0 R" reaches LZWDecode two references deep, and 12 is an Identity crypt parms dictionary
  // given indirectly.
  pdf_reader::SourceDocument document = testing::make_document({
      {10, "[/FlateDecode 11 0 R]"},
      {11, "[/LZWDecode]"},
      {12, "<< /Name /Identity >>"},
  });
  struct Case {
    std::string filter;
    // An empty string is passed on as a null parms pointer, not as a parsed empty value.
    std::string parms;  // empty: none
    bool lzw, invalid;
  } cases[] = {
      {"/FlateDecode", "", false, false},
      {"/LZWDecode", "", true, true},
      {"[/FlateDecode /LZWDecode]", "", true, true},
      {"10 0 R", "", true, true},  // nested through references
      {"/Crypt", "<< /Name /Identity >>", false, false},
      {"/Crypt", "12 0 R", false, false},
      {"/Crypt", "", false, true},
      {"/Crypt", "<< /Name /Other >>", false, true},
      {"[/FlateDecode /Crypt]", "[null << /Name /Identity >>]", false, false},
      {"[/FlateDecode /Crypt]", "[<< /Name /Identity >>]", false, true},
      {"/Fl", "", false, true},
      {"[/FlateDecode [/DCTDecode]]", "", false, true},  // a nested array is not allowed
  };
  // Both checks get a depth budget of 32, far above the depth of these values, so each call must
  // succeed and only its answer is compared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter + " " + c.parms);
    pdf_reader::PdfObject filter = testing::parse_value(c.filter);
    pdf_reader::PdfObject parms = testing::parse_value(c.parms);
    // LZWDecode counts as found anywhere in the array or through references; the nested
    // [/DCTDecode] array is invalid but holds no LZW.
    auto lzw = filter_contains_lzw_decode(document, filter, 32);
    ASSERT_TRUE(lzw);
    EXPECT_EQ(*lzw, c.lzw);
    // Parms line up with filters by position: with [/FlateDecode /Crypt], the parms [null << /Name
    // /Identity >>] give Crypt its Identity, while [<< /Name /Identity >>] gives it to FlateDecode
    // and leaves Crypt without one, so the filter is invalid.
    auto invalid = filter_contains_invalid_pdfa2_filter(document, filter, c.parms.empty() ? nullptr : &parms, 32);
    ASSERT_TRUE(invalid);
    EXPECT_EQ(*invalid, c.invalid);
  }
}

// Objects 1 to 63 each name the next twice and 64 ends the chain, so a walk that re-read shared
// objects would face 2^64 paths.
TEST(StreamSafety, HostileFilterArrays) {
  // A 64-deep chain of arrays each naming the next one twice: 2^64 paths,
  // read once each.
  std::map<uint32_t, std::string> objects;
  for (uint32_t i = 1; i < 64; ++i)
    objects[i] = "[" + std::to_string(i + 1) + " 0 R " + std::to_string(i + 1) + " 0 R]";
  objects[64] = "[/FlateDecode]";
  objects[100] = "[/FlateDecode 100 0 R]";  // refers to itself
  pdf_reader::SourceDocument document = testing::make_document(objects);
  // UINT64_MAX lifts the depth budget, so only the shape of the graph decides the outcome.
  const uint64_t lifted = UINT64_MAX;
  // With the budget lifted the walk finishes and finds no LZW, which the test relies on being
  // reached by reading each object once.
  auto dag = filter_contains_lzw_decode(document, testing::parse_value("1 0 R"), lifted);
  ASSERT_TRUE(dag);
  EXPECT_FALSE(*dag);
  // The chain is 64 references deep, so a budget of 16 ends in a ReferenceDepth error instead of
  // an answer.
  auto shallow = filter_contains_lzw_decode(document, testing::parse_value("1 0 R"), 16);
  ASSERT_FALSE(shallow);
  EXPECT_EQ(shallow.error().kind(), PdfError::Kind::ReferenceDepth);
  // Object 100 refers to itself: even with no budget the cycle ends in a ReferenceDepth error
  // rather than an endless walk.
  auto cycle = filter_contains_lzw_decode(document, testing::parse_value("100 0 R"), lifted);
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error().kind(), PdfError::Kind::ReferenceDepth);
}

// ---------------------------------------------------------------------------
// Signatures.

std::string der(unsigned char tag, const std::string& content) {
  // Builds one DER element: the tag byte, the length, then the content.
  std::string out(1, static_cast<char>(tag));
  size_t n = content.size();
  // Below 0x80 the length is one byte; 200 bytes give 0x81 0xC8 and 300 bytes give 0x82 0x01 0x2C,
  // big-endian.
  if (n < 0x80) {
    out.push_back(static_cast<char>(n));
  } else if (n < 0x100) {
    out += "\x81";
    out.push_back(static_cast<char>(n));
  } else {
    out += "\x82";
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  }
  return out + content;
}

// The 11-byte encoded object identifier pkcs7 writes first; its length is given so the constructor
// takes exactly these bytes.
const std::string kSignedDataOid("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02", 11);

// Wraps the fields as SEQUENCE { identifier, [0] { SEQUENCE { fields } } }, the nesting the parser
// walks.
std::string pkcs7(const std::string& signed_data_fields) {
  return der(0x30, kSignedDataOid + der(0xA0, der(0x30, signed_data_fields)));
}

// The parser reports whether a certificates element is present and how many signers the signer SET
// holds, or fails outright.
TEST(StreamSafety, Pkcs7SignedData) {
  // Building blocks: INTEGER 1 as the version, an empty SET of digest algorithms, a content info
  // SEQUENCE holding one identifier, a [0] certificates element, and a signer that is a SEQUENCE
  // holding just the version.
  const std::string version = der(0x02, "\x01");
  const std::string digests = der(0x31, "");
  const std::string info = der(0x30, der(0x06, "\x2A"));
  const std::string certificates = der(0xA0, der(0x30, "cert"));
  const std::string signer = der(0x30, version);
  struct Case {
    const char* name;
    std::string blob;
    // Absent means the parse must fail; otherwise the pair is (has certificates, signer count).
    std::optional<std::pair<bool, size_t>> expected;  // certificates, signers
  } cases[] = {
      {"valid", pkcs7(version + digests + info + certificates + der(0x31, signer)), std::pair{true, size_t{1}}},
      {"zero padding", pkcs7(version + digests + info + certificates + der(0x31, signer)) + std::string(40, '\0'),
       std::pair{true, size_t{1}}},
      {"two signers", pkcs7(version + digests + info + certificates + der(0x31, signer + signer)),
       std::pair{true, size_t{2}}},
      {"no certificates", pkcs7(version + digests + info + der(0x31, signer)), std::pair{false, size_t{1}}},
      // The digest-algorithm SET is the only SET: it is taken as the signers.
      {"only one SET", pkcs7(version + digests + info), std::pair{false, size_t{0}}},
      {"no SET", pkcs7(version + info + certificates), std::nullopt},
      {"indefinite length", std::string("\x30\x80", 2) + kSignedDataOid + std::string(4, '\0'), std::nullopt},
      {"wrong type", der(0x30, der(0x06, "\x2A\x86") + der(0xA0, der(0x30, ""))), std::nullopt},
      {"four length bytes past the end", std::string("\x30\x84\x00\x00\x10\x00", 6) + kSignedDataOid, std::nullopt},
      {"four length bytes of 2^32-1", std::string("\x30\x84\xFF\xFF\xFF\xFF", 6), std::nullopt},
      {"five length bytes", std::string("\x30\x85\x00\x00\x00\x00\x01\x00", 8), std::nullopt},
      {"one byte", std::string("\x30", 1), std::nullopt},
  };
  // Zero bytes after the outer element are accepted, while an indefinite length, an unexpected
  // second element, a length past the end, five length bytes or a single byte all fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_pkcs7_signed_data(c.blob);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->has_certificates, c.expected->first);
    EXPECT_EQ(parsed->signer_count, c.expected->second);
  }
}

// der_children splits [begin, end) into consecutive elements that must fill it exactly.
TEST(StreamSafety, DerChildrenMustFillTheContent) {
  // Two three-byte INTEGERs (tag, one length byte, one content byte): six bytes in all.
  std::string two = der(0x02, "\x01") + der(0x02, "\x02");
  auto children = der_children(two, 0, two.size());
  ASSERT_TRUE(children);
  EXPECT_EQ(children->size(), 2u);
  // Ending the range at 5 leaves the second element one byte short, so the whole call fails rather
  // than returning one child.
  EXPECT_FALSE(der_children(two, 0, two.size() - 1));  // the last runs past the end
  // An empty range (3, 3) succeeds with no children.
  auto none = der_children(two, 3, 3);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// The arguments read as the four ByteRange numbers and then the file length: [0 100 200 50] covers
// bytes 0 to 100 and 200 to 250 of a 250-byte file.
TEST(StreamSafety, ByteRangeCoverage) {
  EXPECT_TRUE(signature_byte_range_covers_document(0, 100, 200, 50, 250));
  // The second range starts at 90, inside the first, so the two overlap.
  EXPECT_FALSE(signature_byte_range_covers_document(0, 100, 90, 160, 250));  // c below b
  // The ranges end at 240, short of the 250-byte file.
  EXPECT_FALSE(signature_byte_range_covers_document(0, 100, 200, 40, 250));
  // The first range must start at byte 0.
  EXPECT_FALSE(signature_byte_range_covers_document(1, 100, 200, 50, 250));
  EXPECT_TRUE(signature_byte_range_covers_document(0, 100, UINT64_MAX, UINT64_MAX, 250));  // saturates
}

// ---------------------------------------------------------------------------
// Through the validation.

ValidationReport validate(const std::string& bytes, ValidationProfile profile) {
  // Validates with only the profile set, leaving the other options at their defaults.
  ValidationOptions options;
  options.profile = profile;
  auto report = validate_pdf_bytes(bytes, options);
  // A failed validation is recorded as a test failure, and an empty report is returned so callers'
  // find calls give null instead of crashing.
  EXPECT_TRUE(report);
  return report ? *report : ValidationReport{};
}

// Matches by suffix because the reported rule ids carry a profile-dependent prefix; the same
// suffix serves the PDF/A-1b and PDF/A-2b reports.
const ValidationFailure* find(const ValidationReport& report, std::string_view suffix) {
  for (const auto& f : report.failures)
    if (f.rule_id.ends_with(suffix)) return &f;
  return nullptr;
}

// One file breaks several rules at once: stream 4 has an LZW filter plus F and FFilter keys, and
// object 5 is a signature whose byte range does not cover the file. The trailer's /Extra array is
// what links both objects into the file.
TEST(StreamSafety, RulesThroughTheValidation) {
  PdfBuilder b = testing::one_page_document();
  b.stream(4, "/Filter [/FlateDecode /LZWDecode] /F (external.dat) /FFilter /FlateDecode", "x")
      .object(5, "<< /Type /Sig /ByteRange [0 10 20 30] /Contents <3000> >>")
      .trailer("/Root 1 0 R /Extra [4 0 R 5 0 R]");
  std::string bytes = b.build();
  ValidationReport a1 = validate(bytes, ValidationProfile::PdfA1b);
  ValidationReport a2 = validate(bytes, ValidationProfile::PdfA2b);

  const ValidationFailure* external = find(a1, "STREAM-EXTERNAL-DATA-001");
  ASSERT_NE(external, nullptr);
  // The message lists the offending keys in the order F, FFilter.
  EXPECT_EQ(external->message, "stream object 4 0 contains F, FFilter");
  EXPECT_EQ(external->object_id, (PdfObjectId{4, 0}));
  // Under PDF/A-1b LZW is its own failure, while the PDF/A-2 filter rule and the byte-range rule
  // are not reported.
  EXPECT_NE(find(a1, "STREAM-LZW-001"), nullptr);
  EXPECT_EQ(find(a1, "STREAM-FILTER-001"), nullptr);
  EXPECT_EQ(find(a1, "SIGNATURE-BYTERANGE-001"), nullptr);

  // Under PDF/A-2b the same LZW filter is reported through the filter rule instead, and the
  // signature's byte range is checked.
  EXPECT_EQ(find(a2, "STREAM-LZW-001"), nullptr);
  const ValidationFailure* filter = find(a2, "STREAM-FILTER-001");
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->object_id, (PdfObjectId{4, 0}));
  const ValidationFailure* range = find(a2, "SIGNATURE-BYTERANGE-001");
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->object_id, (PdfObjectId{5, 0}));
  // The builder frames streams exactly.
  EXPECT_EQ(find(a2, "STREAM-LENGTH-001"), nullptr);
  EXPECT_EQ(find(a2, "STREAM-EOL-001"), nullptr);
}

// The data is 19 bytes ending in CR, then the LF that precedes endstream; per the framing table, a
// last data byte CR followed by the marker LF is correct framing.
TEST(StreamSafety, DataEndingInCarriageReturn) {
  // Stream data whose last byte is CR, then the LF before endstream, with
  // the length written directly and through a reference.
  const std::string data = std::string("q 1 0 0 1 0 0 cm Q\r");
  // The length goes through object 5 in the indirect case, so it must be resolved before framing
  // is judged for the verdict to match.
  for (bool indirect : {false, true}) {
    SCOPED_TRACE(indirect);
    PdfBuilder b = testing::one_page_document();
    const std::string length = std::to_string(data.size());
    // Written with object() rather than stream(), so the test lays out the stream framing itself.
    b.object(4, "<< /Length " + (indirect ? std::string("5 0 R") : length) + " >>\nstream\n" + data + "\nendstream")
        .object(5, length)
        .trailer("/Root 1 0 R /Extra 4 0 R");
    ValidationReport report = validate(b.build(), ValidationProfile::PdfA2b);
    EXPECT_EQ(find(report, "STREAM-LENGTH-001"), nullptr);
    EXPECT_EQ(find(report, "STREAM-EOL-001"), nullptr);
  }
}

// The builder writes a cross-reference stream, as object 4 per the expected id; it is reported
// under PDF/A-1b only.
TEST(StreamSafety, XrefStreams) {
  PdfBuilder b = testing::one_page_document();
  std::string bytes = b.xref_stream().build();
  ValidationReport a1 = validate(bytes, ValidationProfile::PdfA1b);
  const ValidationFailure* xref = find(a1, "XREF-STREAM-001");
  ASSERT_NE(xref, nullptr);
  EXPECT_EQ(xref->message, "the document contains an xref stream");
  EXPECT_EQ(xref->object_id, (PdfObjectId{4, 0}));
  EXPECT_EQ(find(validate(bytes, ValidationProfile::PdfA2b), "XREF-STREAM-001"), nullptr);
}

// A file whose objects are written on their header lines (catalog 1, pages
// 2, then `bodies` from 3 on), and its stream safety summary without the
// places the syntax inspection found: every stream is located by its data.
StreamSafetySummary located_by_data(const std::vector<std::string>& bodies) {
  // A header and a binary comment line, then objects written on their header lines, each offset
  // noted for the xref table.
  std::string bytes = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  offsets.push_back(bytes.size());
  bytes += "1 0 obj << /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  offsets.push_back(bytes.size());
  bytes += "2 0 obj << /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  for (size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(bytes.size());
    bytes += std::to_string(i + 3) + " 0 obj " + bodies[i] + "\nendobj\n";
  }
  size_t xref = bytes.size();
  // Entry count is offsets + 1 because entry 0 is the free head of the list.
  bytes += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (size_t o : offsets) {
    // %010zu plus the fixed fields make each entry exactly 20 bytes, as xref tables need.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    bytes += line;
  }
  bytes += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
  ValidationOptions options;
  // Uses the default limits from a default ValidationOptions.
  auto prepared = prepare_for_validation(bytes, options.limits);
  EXPECT_TRUE(prepared);
  if (!prepared) return {};
  // An empty SyntaxSummary gives the inspection no stream places, so it has to find each stream in
  // the raw scan by its data.
  auto summary = stream_safety::inspect(prepared->document, options.limits, bytes, SyntaxSummary{},
                                        prepared->raw_scan);
  EXPECT_TRUE(summary);
  return summary ? *summary : StreamSafetySummary{};
}

// All 100000 streams hold the same four bytes, so locating by content alone would keep matching
// the first one; each must be counted at its own start.
TEST(StreamSafety, EqualStreamsAreLocatedAtDistinctPlaces) {
  // 10^5 streams with equal data: each is placed at its own start, and the
  // search stays linear.
  const size_t count = 100000;
  StreamSafetySummary summary =
      located_by_data(std::vector<std::string>(count, "<< /Length 4 >> stream\r\ndata\nendstream"));
  EXPECT_EQ(summary.located_by_content, count);
  EXPECT_EQ(summary.invalid_lengths.size(), 0u);
  EXPECT_EQ(summary.invalid_eol_markers.size(), 0u);
}

// /Length 5 takes "data" plus the CR, while the raw scan stops before the CR LF; the stream must
// still be located and judged well framed.
TEST(StreamSafety, DataEndingInCarriageReturnIsLocatedByItsData) {
  // Without the length the scan frames the data up to the CR LF before
  // endstream; the loaded data holds the CR as its last byte.
  StreamSafetySummary summary = located_by_data({"<< /Length 5 >> stream\r\ndata\r\nendstream"});
  EXPECT_EQ(summary.located_by_content, 1u);
  EXPECT_EQ(summary.invalid_lengths.size(), 0u);
  EXPECT_EQ(summary.invalid_eol_markers.size(), 0u);
}

}  // namespace
}  // namespace lorvex
