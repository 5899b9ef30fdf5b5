/*
 * Tests for the document model: loading a PDF (strict, lenient or repaired), normalizing it into a
 * PdfDocument summary, and preparing it for validation. The tests build small PDFs in memory with
 * PdfBuilder, or read reader fixtures from disk, and check each summary field against the input.
 * The usual order is load_document, then normalize on the loaded result with the same
 * SafetyLimits. prepare_for_validation does both steps in one call and also collects the pages.
 * Error cases are checked through PdfError kinds and message prefixes, not through full messages.
 */
#include "model/model.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/validation.hpp"
#include "pdf_builder.hpp"

namespace lorvex {
namespace {

using pdf_reader::PdfObject;
using testing::one_page_document;
using testing::parse_value;
using testing::PdfBuilder;

// Reads the fixture in binary mode so that encrypted bytes and line endings stay unchanged; the
// path is built from the LORVEX_SOURCE_DIR compile definition.
std::string read_reader_fixture(const std::string& name) {
  auto path = std::filesystem::path(LORVEX_SOURCE_DIR) / "pdf_reader" / "tests" / "data" / name;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void; on failure it returns a default PdfDocument, so the calling test goes on and fails at its
// own checks. The third normalize argument is an optional known page count, and true asks for the
// font summary.
PdfDocument normalized(const std::string& pdf, const SafetyLimits& limits = {}) {
  auto loaded = load_document(pdf, limits);
  EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message());
  if (!loaded) return {};
  auto doc = normalize(*loaded, limits, std::nullopt, true);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().message());
  return doc ? *doc : PdfDocument{};
}

// ---------------------------------------------------------------------------
// Text renderings.

TEST(Text, DecodePdfString) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The expected texts trace each rule. Plain ASCII passes through. A high byte maps through a
  // table (0x80 becomes a bullet). Bytes with no mapping become U+FFFD. The FE FF mark switches to
  // UTF-16BE, which keeps an embedded NUL, replaces an unpaired surrogate or an odd final byte
  // with U+FFFD, and joins surrogate pairs. The EF BB BF mark switches to UTF-8. A two-byte prefix
  // is too short to count as a mark and is decoded byte by byte.
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"\x80", "\u2022"},
      {"\x9F", "\uFFFD"},
      {"\x7F", "\uFFFD"},
      {"\x18\xA0\xAD\xE9", "\u02D8\u20AC\u00AD\u00E9"},
      {std::string("\xFE\xFF\x00\x41\x00\x00", 6), std::string("A\0", 2)},
      {"\xFE\xFF\xD8\x00", "\uFFFD"},                  // unpaired surrogate
      {std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\U0001F600"},  // surrogate pair
      {std::string("\xFE\xFF\x00", 3), "\uFFFD"},                  // odd final byte
      {"\xEF\xBB\xBF\xC3\xA9\xFF", "\u00E9\uFFFD"},    // UTF-8 with an invalid byte
      {"\xEF\xBB", "\u00EF\u00BB"},                    // too short for a mark
      {"\xFE", "\u00FE"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_verapdf_pdf_string(c.bytes), c.text);
}

TEST(Text, ObjectString) {
  struct Case {
    std::string value;
    std::string text;
  };
  // Booleans print as a fixed identity placeholder and dictionaries print only their size. Names
  // have #xx escapes decoded, so #20 becomes a space. Reals keep their written form, such as 3.0,
  // and nested arrays print recursively.
  const Case cases[] = {
      {"[1 2.5 /A (x) true]", "[1, 2.5, /A, x, org.verapdf.cos.COSBoolean@<identity>]"},
      {"<< /A 1 /B 2 /C 3 >>", "dictionary(size = 3)"},
      {"12 0 R", "12 0 R"},
      {"3.0", "3.0"},
      {"-0.125", "-0.125"},
      {"-7", "-7"},
      {"null", "null"},
      {"/A#20B", "/A B"},
      {"[[1 [2]] []]", "[[1, [2]], []]"},
  };
  for (const auto& c : cases) EXPECT_EQ(verapdf_object_string(parse_value(c.value)), c.text) << c.value;
  PdfStream stream;
  stream.data = "12345";
  // A stream prints only its data length: 5 bytes give size = 5.
  EXPECT_EQ(verapdf_object_string(PdfObject::stream(stream)), "stream(size = 5)");
  // signature maps the single high byte 0xE9 to U+00E9 and leaves the ASCII A unchanged.
  EXPECT_EQ(signature("\xE9" "A"), "\u00E9A");
}

TEST(Text, AsciiHexFallback) {
  struct Case {
    std::string filter;
    std::string data;
    uint64_t cap;
    AsciiHexOutcome::Kind kind;
    std::string result;  // bytes or error text
  };
  using K = AsciiHexOutcome::Kind;
  // The cases cover four behaviours. Whitespace is skipped and an odd final nibble is padded with
  // zero: 4 1 and 4 become 0x41 and 0x40, giving A@. The cap is inclusive: 4142 fits a cap of 2,
  // while 41424 pads to three bytes and fails. Only a bare /ASCIIHexDecode name applies; a filter
  // array or another filter gives NotApplicable.
  const Case cases[] = {
      {"/ASCIIHexDecode", "41 42>", 100, K::Decoded, "AB"},
      {"/ASCIIHexDecode", "4 1\n4", 100, K::Decoded, "A@"},  // odd final nibble
      {"/ASCIIHexDecode", "41G2", 100, K::Failed, "invalid ASCII hexadecimal stream"},
      {"/ASCIIHexDecode", "414243", 2, K::Failed, "decoded stream exceeds configured limit of 2 bytes"},
      {"/ASCIIHexDecode", "41424", 2, K::Failed, "decoded stream exceeds configured limit of 2 bytes"},
      {"/ASCIIHexDecode", "4142", 2, K::Decoded, "AB"},
      {"[/ASCIIHexDecode]", "4142", 100, K::NotApplicable, ""},
      {"/FlateDecode", "4142", 100, K::NotApplicable, ""},
  };
  for (const auto& c : cases) {
    PdfStream stream;
    stream.dict = *parse_value("<< /Filter " + c.filter + " >>").as_dictionary();
    stream.data = c.data;
    AsciiHexOutcome out = decode_ascii_hex_stream(stream, c.cap);
    EXPECT_EQ(out.kind, c.kind) << c.data;
    // Decoded cases compare the decoded bytes and Failed cases compare the error text.
    // NotApplicable cases compare the error against an empty string.
    EXPECT_EQ(c.kind == K::Decoded ? out.bytes : out.error, c.kind == K::NotApplicable ? "" : c.result) << c.data;
  }
}

TEST(IccHeaderTest, ParseAndPredicates) {
  // Builds a 20-byte header with the major version at byte 8, the minor version byte at 9, the
  // device class at 12 and the colour space at 16.
  auto header = [](std::string cls, std::string space, char major, char minor) {
    std::string b(20, '\0');
    b[8] = major;
    b[9] = minor;
    b.replace(12, 4, cls);
    b.replace(16, 4, space);
    return b;
  };
  // A 19-byte input is one byte too short for a header, so parsing yields nothing.
  EXPECT_FALSE(IccHeader::parse(std::string(19, '\0')));
  auto v21 = IccHeader::parse(header("mntr", "RGB ", 2, 0x10));
  ASSERT_TRUE(v21);
  EXPECT_EQ(v21->version_major, 2);
  // The minor byte 0x10 gives version_minor 1, so the minor version comes from the high nibble.
  EXPECT_EQ(v21->version_minor, 1);
  auto v4 = *IccHeader::parse(header("prtr", "RGB ", 4, 0x20));
  EXPECT_TRUE(v4.conforms_to_pdfa_2_output_intent());
  EXPECT_TRUE(v4.conforms_to_pdfa_2_input_profile());
  EXPECT_FALSE(v4.conforms_to_pdfa_1_output_intent());
  auto scnr = *IccHeader::parse(header("scnr", "CMYK", 2, 0));
  EXPECT_TRUE(scnr.conforms_to_pdfa_1_input_profile());
  EXPECT_FALSE(scnr.conforms_to_pdfa_1_output_intent());
  auto lab = *IccHeader::parse(header("prtr", "Lab ", 2, 0));
  EXPECT_TRUE(lab.conforms_to_pdfa_1_input_profile());
  EXPECT_FALSE(lab.conforms_to_pdfa_2_output_intent());
  // A device class containing a non-ASCII byte does not pass the input-profile check.
  EXPECT_FALSE(IccHeader::parse(header("pr\xE9r", "RGB ", 2, 0))->conforms_to_pdfa_2_input_profile());
}

// ---------------------------------------------------------------------------
// Loading.

TEST(Load, StrictLenientAndRepairedCopies) {
  // Object 3 sits where the table says, but with another generation: the
  // strict load fails with an invalid indirect object, the lenient one works.
  PdfBuilder wrong_gen = one_page_document();
  // The builder records each object's offset. Overwriting the seven bytes of 3 0 obj with 3 1 obj
  // changes only the generation number.
  std::string pdf = wrong_gen.build();
  pdf.replace(wrong_gen.offset_of(3), 7, "3 1 obj");
  auto lenient = load_document_with_origin(pdf, {});
  ASSERT_TRUE(lenient) << lenient.error().message();
  EXPECT_EQ(lenient->copy, LoadedCopy::Input);

  // Junk before the header: the repaired copy loads, offsets map back.
  PdfBuilder junk = one_page_document();
  junk.prefix("JUNK JUNK\n");
  const std::string with_junk = junk.build();
  auto repaired = load_document_with_origin(with_junk, {});
  ASSERT_TRUE(repaired) << repaired.error().message();
  EXPECT_EQ(repaired->copy, LoadedCopy::Repaired);
  // The prefix JUNK JUNK plus a newline is 10 bytes, so offset 0 in the repaired copy maps to
  // input offset 10.
  EXPECT_EQ(repaired->offsets.to_input(0), 10u);
  EXPECT_EQ(repaired->document.object_count(), 3u);

  // A file nothing can load reports the reader's error for the input.
  auto bad = load_document("%PDF-1.4\nnothing here\n", {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), PdfError::Kind::Parse);
  // rfind with position 0 checks that the message starts with this prefix.
  EXPECT_EQ(bad.error().message().rfind("PDF parser rejected the input: ", 0), 0u);

  // Loading stops past the object limit with the object-count error.
  SafetyLimits two;
  two.max_object_count = 2;
  auto many = load_document(one_page_document().build(), two);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().kind(), PdfError::Kind::TooManyObjects);
  EXPECT_TRUE(many.error().is_safety_limit());
}

// ---------------------------------------------------------------------------
// Normalizing.

TEST(Normalize, PlainDocument) {
  PdfBuilder b = one_page_document();
  // Objects 4, 6 and 7 are font dictionaries, and the test expects only one of the three to be
  // counted as embedded. Object 7 points at descriptor 9, which is never defined.
  b.object(4, "<< /Type /Font /Subtype /TrueType /FontDescriptor 5 0 R >>")
      .object(5, "<< /Type /FontDescriptor /FontFile2 null >>")
      .object(6, "<< /Type /Font /Subtype /Type0 >>")
      .object(7, "<< /Type /Font /FontDescriptor 9 0 R >>")  // missing descriptor
      .trailer("/Root 1 0 R /ID [<01> <0203>]");
  const PdfDocument doc = normalized(b.build());
  EXPECT_EQ(doc.version, "1.7");
  EXPECT_FALSE(doc.encrypted);
  EXPECT_TRUE(doc.catalog_present);
  EXPECT_EQ(doc.catalog_reference, std::optional<PdfObjectId>(PdfObjectId{1, 0}));
  EXPECT_EQ(doc.page_count, 1u);
  EXPECT_EQ(doc.object_count, 7u);
  // The keys are expected in sorted order, and Size is among them even though it is not written in
  // the trailer call.
  EXPECT_EQ(doc.trailer_keys, (std::vector<std::string>{"ID", "Root", "Size"}));
  EXPECT_EQ(doc.trailer_id, (std::optional<std::vector<std::string>>({"\x01", "\x02\x03"})));
  EXPECT_EQ(doc.fonts.total, 3u);
  EXPECT_EQ(doc.fonts.embedded, 1u);
  EXPECT_FALSE(doc.catalog_metadata.present);
  EXPECT_FALSE(doc.output_intents_summary.present);

  // Without the font summary the counts stay zero; a known page count is kept.
  auto loaded = load_document(b.build(), {});
  ASSERT_TRUE(loaded);
  // The false argument skips the font summary. The supplied count of 42 replaces the one-page
  // count read from the tree.
  auto light = normalize(*loaded, {}, 42, false);
  ASSERT_TRUE(light);
  EXPECT_EQ(light->fonts.total, 0u);
  EXPECT_EQ(light->page_count, 42u);
}

TEST(Normalize, TrailerId) {
  struct Case {
    std::string id;
    bool present;
  };
  // An ID is kept only when it is a direct array of exactly two strings, hex or literal. A
  // one-element or three-element array, a non-string element, or a reference to object 4 (which
  // holds a valid array) all leave trailer_id empty.
  const Case cases[] = {{"[<01> (b)]", true},    {"[<01>]", false}, {"[<01> <02> <03>]", false},
                        {"4 0 R", false},         {"[<01> 5]", false}};
  for (const auto& c : cases) {
    PdfBuilder b = one_page_document();
    b.object(4, "[<01> <02>]").trailer("/Root 1 0 R /ID " + c.id);
    EXPECT_EQ(normalized(b.build()).trailer_id.has_value(), c.present) << c.id;
  }
}

TEST(Normalize, DocumentInformation) {
  PdfBuilder b = one_page_document();
  b.object(4,
           "<< /Title <FEFF00410000> /CreationDate <FEFF00410000> /Author 5 /Trapped /True /Subject 9 0 R "
           "/Keywords null /Creator 6 0 R /ModDate 7 /Producer [1 /X] /Other (ignored) >>")
      .object(6, "(Made with \x80)")
      .trailer("/Root 1 0 R /Info 4 0 R");
  const PdfDocument doc = normalized(b.build());
  EXPECT_EQ(doc.info_object, std::optional<PdfObjectId>(PdfObjectId{4, 0}));
  // The Title's trailing NUL is dropped while the CreationDate keeps it. Integer Author 5 and
  // array Producer are rendered with the object-string rules. Creator is resolved through its
  // reference and decoded. Trapped, the unresolvable Subject, null Keywords, integer ModDate and
  // unknown keys do not appear.
  const std::map<std::string, std::string> want = {
      {"Title", "A"},
      {"CreationDate", std::string("A\0", 2)},
      {"Author", "5"},
      {"Creator", "Made with \u2022"},
      {"Producer", "[1, /X]"},
  };
  EXPECT_EQ(doc.info.values, want);
}

TEST(Normalize, CatalogMetadataAndXmp) {
  const std::string packet =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" pdfaid:part=\"1\" "
      "pdfaid:conformance=\"B\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  struct Case {
    const char* name;
    std::string metadata_entry;  // value of the catalog's /Metadata
    bool stream;                 // object 4 is a stream with this dictionary
    std::string object4;
    bool is_valid;
    std::optional<std::string> error;
    bool xmp;
  };
  // A stream reference counts as valid metadata even when its data cannot be decoded; that failure
  // is reported only through xmp_parse_error. A non-stream or a missing object makes the metadata
  // invalid, and the reason goes into xmp_parse_error.
  const Case cases[] = {
      {"missing object", "9 0 R", false, "null", false,
       "required object has an unexpected type: Metadata reference does not resolve to an object", false},
      {"not a stream", "4 0 R", false, "<< /Type /Metadata >>", false,
       "required object has an unexpected type: Metadata is not a stream", false},
      {"valid packet", "4 0 R", true, "/Type /Metadata /Subtype /XML", true, std::nullopt, true},
      {"undecodable", "4 0 R", true, "/Type /Metadata /Subtype /XML /Filter /FlateDecode", true,
       "could not decode XMP stream: ", false},
  };
  for (const auto& c : cases) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata " + c.metadata_entry + " >>")
        .object(2, "<< /Type /Pages /Kids [] >>")
        .trailer("/Root 1 0 R");
    if (c.stream)
      b.stream(4, c.object4, packet);
    else
      b.object(4, c.object4);
    const PdfDocument doc = normalized(b.build());
    EXPECT_TRUE(doc.catalog_metadata.present) << c.name;
    EXPECT_EQ(doc.catalog_metadata.is_valid(), c.is_valid) << c.name;
    EXPECT_EQ(doc.xmp.has_value(), c.xmp) << c.name;
    // For the undecodable case only the message prefix is fixed, since the filter's own error text
    // follows it.
    if (c.error && std::string(c.name) == "undecodable") {
      ASSERT_TRUE(doc.xmp_parse_error) << c.name;
      EXPECT_EQ(doc.xmp_parse_error->rfind(*c.error, 0), 0u) << *doc.xmp_parse_error;
      EXPECT_TRUE(doc.catalog_metadata.has_filter);
    } else {
      EXPECT_EQ(doc.xmp_parse_error, c.error) << c.name;
    }
  }
  PdfBuilder direct;
  direct.object(1, "<< /Type /Catalog /Metadata 4 0 R >>").stream(4, "/Type /Metadata /Subtype /XML", packet);
  const PdfDocument parsed = normalized(direct.trailer("/Root 1 0 R").build());
  ASSERT_TRUE(parsed.xmp);
  EXPECT_EQ(parsed.xmp->pdfa_part, std::optional<std::string>("1"));
  EXPECT_EQ(parsed.xmp_object, std::optional<PdfObjectId>(PdfObjectId{4, 0}));

  // A packet that decodes past the cap ends normalization.
  SafetyLimits small;
  // The packet is far longer than 16 bytes. Here exceeding the cap is a hard error, not a recorded
  // parse error.
  small.max_decoded_stream_size = 16;
  auto loaded = load_document(direct.build(), small);
  ASSERT_TRUE(loaded);
  auto over = normalize(*loaded, small, std::nullopt, false);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), PdfError::Kind::XmpDecodeLimit);
}

TEST(Normalize, OutputIntents) {
  std::string icc(40, '\0');
  // Bytes 8 and 9 give version 2.1; class mntr and space RGB follow at offset 12, inside a 40-byte
  // profile.
  icc.replace(8, 2, "\x02\x10");
  icc.replace(12, 8, "mntrRGB ");
  std::string icc_hex;
  for (unsigned char ch : icc) {
    static const char* digits = "0123456789ABCDEF";
    icc_hex += digits[ch >> 4];
    icc_hex += digits[ch & 15];
  }
  PdfBuilder b;
  // The array holds five references, the integer 42 and an inline dictionary whose /S is an
  // indirect name. That makes seven entries, in order.
  b.object(1, "<< /Type /Catalog /OutputIntents [5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 42 << /S 10 0 R >>] >>")
      .object(5, "<< /S /GTS_PDFA1 /DestOutputProfile 11 0 R >>")
      .object(6, "<< /S /GTS_PDFA1 /DestOutputProfile 12 0 R /DestOutputProfileRef << >> >>")
      .object(7, "<< /DestOutputProfile 13 0 R >>")
      .object(8, "<< /DestOutputProfile 14 0 R >>")
      .object(9, "<< /DestOutputProfile 15 0 R >>")
      .object(10, "/GTS_PDFA2")
      .stream(11, "/N 3", icc)
      .stream(12, "/N 3 /Filter /ASCIIHexDecode", icc_hex + ">")
      .stream(13, "/N 3 /Filter /ASCIIHexDecode", "41G2>")
      .stream(14, "/N 3 /Filter /Unknown", "xx")
      .stream(15, "/N 3", "short")
      .trailer("/Root 1 0 R");
  const PdfDocument doc = normalized(b.build());
  const OutputIntentsSummary& s = doc.output_intents_summary;
  EXPECT_TRUE(s.present);
  EXPECT_TRUE(s.is_array);
  ASSERT_EQ(s.entries.size(), 7u);
  EXPECT_EQ(s.entries[0].object_id, std::optional<PdfObjectId>(PdfObjectId{5, 0}));
  EXPECT_EQ(s.entries[0].subtype, std::optional<std::string>("GTS_PDFA1"));
  EXPECT_EQ(s.entries[0].dest_output_profile_id, std::optional<PdfObjectId>(PdfObjectId{11, 0}));
  ASSERT_TRUE(s.entries[0].dest_output_profile_header);
  EXPECT_EQ(s.entries[0].dest_output_profile_header->device_class, "mntr");
  EXPECT_FALSE(s.entries[0].dest_output_profile_ref_present);
  ASSERT_TRUE(s.entries[1].dest_output_profile_header);
  EXPECT_TRUE(s.entries[1].dest_output_profile_ref_present);
  EXPECT_EQ(s.entries[2].dest_output_profile_decode_error,
            std::optional<std::string>("could not decode ICC output profile stream: invalid ASCII hexadecimal stream"));
  ASSERT_TRUE(s.entries[3].dest_output_profile_decode_error);
  EXPECT_EQ(s.entries[3].dest_output_profile_decode_error->rfind("could not decode ICC output profile stream: ", 0), 0u);
  // The unfiltered profile object 15 holds only 5 bytes, under the 20-byte header size.
  EXPECT_TRUE(s.entries[4].dest_output_profile_is_stream);  // fewer than 20 bytes: no header, no error
  EXPECT_FALSE(s.entries[4].dest_output_profile_header);
  EXPECT_FALSE(s.entries[4].dest_output_profile_decode_error);
  EXPECT_FALSE(s.entries[5].is_dictionary_based);  // the integer 42
  EXPECT_TRUE(s.entries[6].subtype_present);
  EXPECT_EQ(s.entries[6].subtype, std::optional<std::string>("GTS_PDFA2"));

  SafetyLimits small;
  // The 40-byte profile of object 11 exceeds a cap of 30, so normalization fails rather than
  // recording a per-entry decode error.
  small.max_decoded_stream_size = 30;
  auto loaded = load_document(b.build(), small);
  ASSERT_TRUE(loaded);
  auto over = normalize(*loaded, small, std::nullopt, false);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), PdfError::Kind::IccDecodeLimit);
}

TEST(Normalize, ResolutionErrorsEndNormalization) {
  PdfBuilder loop = one_page_document();
  // Object 4 refers to itself, so resolving /Info keeps following references until the depth limit
  // stops it.
  loop.object(4, "4 0 R").trailer("/Root 1 0 R /Info 4 0 R");
  auto loaded = load_document(loop.build(), {});
  ASSERT_TRUE(loaded);
  auto doc = normalize(*loaded, {}, std::nullopt, false);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().kind(), PdfError::Kind::ReferenceDepth);
}

// ---------------------------------------------------------------------------
// Encryption.

TEST(Normalize, EncryptionStates) {
  // Decrypted with the empty user password.
  const PdfDocument open = normalized(read_reader_fixture("encrypted-r4-rc4-128.pdf"));
  EXPECT_TRUE(open.encrypted);
  EXPECT_FALSE(open.encrypted_content_unavailable);
  EXPECT_TRUE(open.catalog_present);
  EXPECT_TRUE(open.encryption_permissions.has_value());
  EXPECT_EQ(open.encryption_dictionary_object, std::optional<PdfObjectId>(PdfObjectId{7, 0}));
  EXPECT_EQ(open.info.values.at("Title"), "Secret title");

  // A user password: the content stays encrypted; the frame is still filled.
  const PdfDocument closed = normalized(read_reader_fixture("encrypted-r4-user-password.pdf"));
  EXPECT_TRUE(closed.encrypted);
  EXPECT_TRUE(closed.encrypted_content_unavailable);
  EXPECT_FALSE(closed.catalog_present);
  EXPECT_EQ(closed.page_count, 0u);
  EXPECT_TRUE(closed.info.values.empty());
  EXPECT_FALSE(closed.xmp);
  EXPECT_FALSE(closed.xmp_parse_error);
  // The fixture's permissions are stored as the unsigned 64-bit bits of -4.
  EXPECT_EQ(closed.encryption_permissions, std::optional<uint64_t>(uint64_t(-4)));
  EXPECT_EQ(closed.encryption_dictionary_object, std::optional<PdfObjectId>(PdfObjectId{7, 0}));
  EXPECT_EQ(closed.catalog_reference, std::optional<PdfObjectId>(PdfObjectId{1, 0}));
  EXPECT_TRUE(closed.trailer_id);
  EXPECT_GT(closed.object_count, 0u);
  EXPECT_FALSE(closed.version.empty());

  // The preparation keeps no pages for it and succeeds.
  auto prepared = prepare_for_validation(read_reader_fixture("encrypted-r4-user-password.pdf"), {});
  ASSERT_TRUE(prepared) << prepared.error().message();
  EXPECT_FALSE(prepared->pages.has_value());

  // /P -3904 as two's complement bits, from an encryption dictionary the
  // reader cannot use.
  PdfBuilder b = one_page_document();
  b.object(4, "<< /Filter /Unknown /P -3904 >>").trailer("/Root 1 0 R /Encrypt 4 0 R");
  const PdfDocument p = normalized(b.build());
  EXPECT_TRUE(p.encrypted_content_unavailable);
  // Two's complement gives 2^64 - 3904 = 18446744073709547712.
  EXPECT_EQ(p.encryption_permissions, std::optional<uint64_t>(18446744073709547712ull));
}

// ---------------------------------------------------------------------------
// Preparation.

TEST(Preparation, LimitsAndPages) {
  const std::string pdf = one_page_document().build();
  SafetyLimits exact;
  // The size limit is inclusive: the exact size passes and one byte less fails with InputTooLarge.
  exact.max_input_size = pdf.size();
  auto ok = prepare_for_validation(pdf, exact);
  ASSERT_TRUE(ok) << ok.error().message();
  ASSERT_TRUE(ok->pages);
  EXPECT_EQ(ok->pages->size(), 1u);
  EXPECT_EQ(ok->normalized.page_count, 1u);
  EXPECT_EQ(ok->loaded_copy, LoadedCopy::Input);

  SafetyLimits short_by_one = exact;
  short_by_one.max_input_size = pdf.size() - 1;
  auto too_large = prepare_for_validation(pdf, short_by_one);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().kind(), PdfError::Kind::InputTooLarge);

  SafetyLimits objects;
  // The one-page document has three objects, so a limit of 3 passes and a limit of 2 fails.
  objects.max_object_count = 3;
  EXPECT_TRUE(prepare_for_validation(pdf, objects));
  objects.max_object_count = 2;
  auto too_many = prepare_for_validation(pdf, objects);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind(), PdfError::Kind::TooManyObjects);

  // /Root that is not a reference: no pages, page count 0.
  PdfBuilder direct_root;
  // With a direct /Root dictionary there is no catalog reference to follow. Pages is set but
  // empty, and catalog_present is false.
  direct_root.object(1, "<< /Type /Pages /Kids [] >>").trailer("/Root << /Type /Catalog /Pages 1 0 R >>");
  auto no_catalog = prepare_for_validation(direct_root.build(), {});
  ASSERT_TRUE(no_catalog) << no_catalog.error().message();
  ASSERT_TRUE(no_catalog->pages);
  EXPECT_TRUE(no_catalog->pages->empty());
  EXPECT_FALSE(no_catalog->normalized.catalog_present);
}

}  // namespace
}  // namespace lorvex
