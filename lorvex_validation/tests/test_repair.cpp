#include "model/repair.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "pdf_builder.hpp"

namespace lorvex {
namespace {

using testing::one_page_document;
using testing::PdfBuilder;

std::string replace_once(std::string s, const std::string& from, const std::string& to) {
  size_t p = s.find(from);
  EXPECT_NE(p, std::string::npos) << from;
  if (p != std::string::npos) s.replace(p, from.size(), to);
  return s;
}

TEST(Repair, WellFormedFileNeedsNoRepair) {
  EXPECT_FALSE(repair_for_reader(one_page_document().build()).has_value());
  EXPECT_FALSE(repair_for_reader("").has_value());
  EXPECT_FALSE(repair_for_reader("not a pdf at all").has_value());
}

TEST(Repair, JunkBeforeHeaderIsRemovedAndOffsetsShifted) {
  const std::string pdf = one_page_document().build();
  PdfBuilder junk = one_page_document();
  junk.prefix(std::string(99, 'J') + "\n");
  const std::string input = junk.build();
  auto repaired = repair_for_reader(input);
  ASSERT_TRUE(repaired);
  // Every xref offset and the startxref value drop by exactly 100.
  EXPECT_EQ(repaired->bytes, pdf);
  EXPECT_EQ(repaired->offsets.to_input(0), 100u);
  EXPECT_EQ(repaired->offsets.to_input(pdf.find("trailer")), input.find("trailer"));
  EXPECT_EQ(repaired->offsets.to_input(pdf.size() - 1), input.size() - 1);
}

TEST(Repair, HeaderSyntax) {
  struct Case {
    std::string in;
    std::string out;
    bool changed;
  };
  const Case cases[] = {
      {"%PDF-A.4\nrest", "%PDF-1.4\nrest", true},
      {"%PDF-1.4   \rrest", "%PDF-1.4\n  \rrest", true},
      {"%PDF-1.4\t\nrest", "%PDF-1.4\n\nrest", true},
      {"%PDF-A.4", "%PDF-A.4", false},  // no end of line: header kept
      {"%PDF-1.4\nrest", "%PDF-1.4\nrest", false},
      {"xx%PDF-A.4", "%PDF-A.4", true},  // the deletion stays
  };
  for (const auto& c : cases) {
    std::string buf = c.in;
    std::vector<OffsetSegment> step;
    EXPECT_EQ(repair_header_syntax(buf, step), c.changed) << c.in;
    EXPECT_EQ(buf, c.out) << c.in;
  }
}

TEST(Repair, StartxrefPointingAtWhiteSpace) {
  PdfBuilder b = one_page_document();
  std::string pdf = b.build();
  const size_t x = b.xref_offset();
  // Two more bytes of white space before "xref"; startxref still names x.
  std::string broken = pdf.substr(0, x) + "\r\n" + pdf.substr(x);
  // Object offsets are unchanged (they precede the insertion).
  std::string buf = broken;
  EXPECT_TRUE(repair_startxref_whitespace(buf));
  EXPECT_NE(buf.find("startxref\n" + std::to_string(x + 2) + "\n"), std::string::npos);
  // Different digit count: left alone.
  std::string s = "xref\n0 1\n0000000000 65535 f \ntrailer\n<<>>\n";
  std::string padded = std::string(8, ' ') + s + "startxref\n5\n%%EOF";
  std::string two = std::string(10, ' ') + s + "startxref\n9\n%%EOF";
  EXPECT_FALSE(repair_startxref_whitespace(two));
  EXPECT_TRUE(repair_startxref_whitespace(padded));
  EXPECT_NE(padded.find("startxref\n8\n"), std::string::npos);
}

TEST(Repair, ShortEntryLinesGetTheirSpace) {
  PdfBuilder standard = one_page_document();
  PdfBuilder short_eol = one_page_document();
  short_eol.entry_eol("\n");
  const std::string want = standard.build();
  const std::string input = short_eol.build();
  auto repaired = repair_for_reader(input);
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->bytes, want);
  // Offsets after the inserted spaces map back to the input as given.
  const size_t trailer_repaired = want.find("trailer");
  EXPECT_EQ(repaired->offsets.to_input(trailer_repaired), input.find("trailer"));
  EXPECT_EQ(repaired->offsets.to_input(standard.offset_of(3)), short_eol.offset_of(3));
}

TEST(Repair, JunkAndShortEntriesCompose) {
  PdfBuilder standard = one_page_document();
  PdfBuilder short_eol = one_page_document();
  short_eol.entry_eol("\r").prefix("garbage\n");
  const std::string want = standard.build();
  const std::string input = short_eol.build();
  auto repaired = repair_for_reader(input);
  ASSERT_TRUE(repaired);
  // The entries end in " \r" rather than " \n"; everything else matches.
  std::string expected = want;
  for (size_t p = expected.find(" n \n"); p != std::string::npos; p = expected.find(" n \n", p)) expected[p + 3] = '\r';
  for (size_t p = expected.find(" f \n"); p != std::string::npos; p = expected.find(" f \n", p)) expected[p + 3] = '\r';
  EXPECT_EQ(repaired->bytes, expected);
  EXPECT_EQ(repaired->offsets.to_input(expected.find("trailer")), input.find("trailer"));
  EXPECT_EQ(repaired->offsets.to_input(standard.offset_of(2)), short_eol.offset_of(2));
}

TEST(Repair, SubsectionHeaderSpacing) {
  struct Case {
    std::string header;
    std::string want;
  };
  const Case cases[] = {{"0  2", "0 02"}, {"0\t2", "0 2"}, {" 0 2", "00 2"}, {"0 x 2", "0 002"}};
  for (const auto& c : cases) {
    std::string table = "xref\n" + c.header +
                        "\n0000000000 65535 f \n0000000009 00000 n \ntrailer\n<< /Size 2 >>\nstartxref\n0\n%%EOF\n";
    std::string buf = table;
    EXPECT_TRUE(repair_xref_syntax(buf, 1024)) << c.header;
    EXPECT_EQ(buf, replace_once(table, "\n" + c.header + "\n", "\n" + c.want + "\n")) << c.header;
  }
  // "xref" followed by an empty line.
  std::string buf = "xref\n\n0 1\n0000000000 65535 f \ntrailer\n<<>>\nstartxref\n0\n";
  EXPECT_TRUE(repair_xref_syntax(buf, 1024));
  EXPECT_EQ(buf.substr(0, 6), "xref \n");
}

TEST(Repair, XrefSyntaxFollowsPrevWithinTheRevisionBound) {
  // Two tables: the final one (at offset 0) names the older one by /Prev;
  // the older one has a TAB separator. A third table links back to the
  // first (a loop).
  std::string older = "xref\n0\t1\n0000000000 65535 f \ntrailer\n<< /Prev 0 >>\n";
  std::string newest_head = "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Prev ";
  size_t older_offset = newest_head.size() + 10;
  std::string newest = newest_head + std::to_string(older_offset);
  newest.resize(older_offset, ' ');
  newest[older_offset - 1] = '\n';
  newest.replace(newest.size() - 2, 2, ">>");
  std::string file = newest + older + "startxref\n0\n%%EOF\n";
  ASSERT_EQ(file.compare(older_offset, 4, "xref"), 0);

  std::string buf = file;
  EXPECT_TRUE(repair_xref_syntax(buf, 1024));
  EXPECT_EQ(buf.compare(older_offset, 9, "xref\n0 1\n"), 0);
  // With a bound of one revision the older table is not reached.
  buf = file;
  EXPECT_FALSE(repair_xref_syntax(buf, 1));
  EXPECT_EQ(buf, file);
}

TEST(Repair, EntryOffsetsPointingOffAreRewritten) {
  PdfBuilder b = one_page_document();
  b.object(5, "(no header for this one)");
  const std::string pdf = b.build();
  char wrong[11], right[11];
  std::snprintf(right, sizeof right, "%010zu", b.offset_of(2));
  std::snprintf(wrong, sizeof wrong, "%010zu", b.offset_of(2) + 3);
  const std::string broken = replace_once(pdf, std::string(right) + " 00000 n", std::string(wrong) + " 00000 n");
  auto repaired = repair_for_reader(broken);
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->bytes, pdf);

  // An entry naming an object that has no header anywhere is left alone.
  std::snprintf(right, sizeof right, "%010zu", b.offset_of(5));
  std::string no_header = replace_once(pdf, "5 0 obj", "5 0 xbj");
  std::snprintf(wrong, sizeof wrong, "%010zu", b.offset_of(5) + 1);
  no_header = replace_once(no_header, std::string(right) + " 00000 n", std::string(wrong) + " 00000 n");
  EXPECT_FALSE(repair_for_reader(no_header).has_value());
}

TEST(Repair, CorrectEntriesAreNeverRewritten) {
  // Object 2 appears twice (an older and a newer copy). The table names the
  // first copy, which holds a matching header: it stays, although the index
  // of headers remembers the later one.
  std::string file = "%PDF-1.4\n2 0 obj\n(old)\nendobj\n2 0 obj\n(new)\nendobj\n";
  const size_t xref = file.size();
  file += "xref\n2 1\n0000000009 00000 n \ntrailer\n<< /Size 3 >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  std::string buf = file;
  EXPECT_FALSE(repair_xref_offsets(buf));
  EXPECT_EQ(buf, file);
}

TEST(Repair, HeadersInsideStreamDataAreNotObjects) {
  // Stream data holding a line "2 0 obj": the entry for object 2 points off,
  // and must be repaired with the real header, not the one in the stream.
  PdfBuilder b = one_page_document();
  b.stream(4, "", "junk\n2 0 obj\n<< >>\nendobj");
  const std::string pdf = b.build();
  char right[11], wrong[11];
  std::snprintf(right, sizeof right, "%010zu", b.offset_of(2));
  std::snprintf(wrong, sizeof wrong, "%010zu", b.offset_of(2) + 1);
  std::string broken = replace_once(pdf, std::string(right) + " 00000 n", std::string(wrong) + " 00000 n");
  std::string buf = broken;
  EXPECT_TRUE(repair_xref_offsets(buf));
  EXPECT_EQ(buf, pdf);
}

TEST(Repair, HexStrings) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"<48 65 6Z>", "<48 65 60>"},
      {"(a<b)", "(a<b)"},
      {"(a\\)<zz)", "(a\\)<zz)"},
      {"<< /A <4G> >>", "<< /A <40> >>"},
      {"% <zz>\n<zz>", "% <zz>\n<00>"},
      {"<< >>\nstream\n<zz>\nendstream\n<zz>", "<< >>\nstream\n<zz>\nendstream\n<00>"},
      {"stream\n<zz>", "stream\n<zz>"},  // no endstream: the scan ends
  };
  for (const auto& c : cases) {
    std::string buf = c.in;
    EXPECT_EQ(repair_hex_strings(buf), c.in != c.out) << c.in;
    EXPECT_EQ(buf, c.out) << c.in;
  }
}

TEST(Repair, HostileInputsStayLinear) {
  // Many object headers each followed by an unterminated dictionary, and a
  // /Prev chain that loops; both must finish quickly.
  std::string many;
  for (int i = 0; i < 100000; ++i) many += std::to_string(i + 1) + " 0 obj\n<< /Length [ (\n";
  many += "xref\n0 1\n0000000000 65535 f\ntrailer\n<< /Prev 0 >>\nstartxref\n" + std::to_string(many.size()) + "\n";
  auto start = std::chrono::steady_clock::now();
  (void)repair_for_reader(many);
  std::string hex(2000000, '<');
  (void)repair_for_reader(hex);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 5.0);
}

TEST(Repair, OffsetMapComposition) {
  // Copy 1 drops 10 leading bytes; copy 2 inserts 2 bytes at offset 5.
  OffsetMap m = OffsetMap::identity(100).then({{0, 10, 90}});
  m = m.then({{0, 0, 5}, {7, 5, 85}});
  EXPECT_EQ(m.to_input(0), 10u);
  EXPECT_EQ(m.to_input(4), 14u);
  EXPECT_EQ(m.to_input(5), 15u);  // inserted bytes map to the next input byte
  EXPECT_EQ(m.to_input(6), 15u);
  EXPECT_EQ(m.to_input(7), 15u);
  EXPECT_EQ(m.to_input(91), 99u);
  EXPECT_FALSE(m.is_identity());
  EXPECT_TRUE(OffsetMap::identity(5).is_identity());
}

}  // namespace
}  // namespace lorvex
