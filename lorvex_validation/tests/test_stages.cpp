// The lazy answer against the report, for a file that fails at each stage:
// each fixture breaks one rule whose facts a given stage completes, so a lazy
// answer that evaluated that stage's rules too early (or not at all) would
// call it compliant.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "driver/rule_registry.hpp"
#include "driver/validation.hpp"
#include "pdf_builder.hpp"

namespace lorvex {
namespace {

using testing::PdfBuilder;
using S = InspectionStage;

std::string xmp(const std::string& identification, const std::string& extra = "") {
  return "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" " +
         identification + "</rdf:Description>" + extra + "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

const std::string kPdfA2b =
    "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"><pdfaid:part>2</pdfaid:part>"
    "<pdfaid:conformance>B</pdfaid:conformance>";

// What a fixture changes in a one-page PDF/A-2b document that conforms.
struct Variant {
  std::string catalog_extra;
  std::string page_extra;
  std::string resources = "<< >>";
  std::string content;
  std::string trailer_extra = " /ID [<4c6f72766578> <4c6f72766578>]";
  std::string xmp_extra;
  // Objects from 10 on.
  std::vector<std::string> objects;
  std::vector<std::pair<std::string, std::string>> streams;  // dictionary entries, data
};

std::string build(const Variant& v) {
  PdfBuilder builder;
  builder.object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R" + v.catalog_extra + " >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources " + v.resources +
                     " /Contents 5 0 R" + v.page_extra + " >>")
      .stream(4, "/Type /Metadata /Subtype /XML", xmp(kPdfA2b, v.xmp_extra))
      .stream(5, "", v.content);
  uint32_t number = 10;
  for (const std::string& body : v.objects) builder.object(number++, body);
  for (const auto& [dict, data] : v.streams) builder.stream(number++, dict, data);
  builder.trailer("/Root 1 0 R" + v.trailer_extra);
  return builder.build();
}

// The stage of the rule a report of `profile` prints as `reported`.
std::optional<S> stage_of(const std::string& reported, ValidationProfile profile) {
  for (const RuleRow& row : rule_registry())
    if (!row.id.empty() && row.profiles.contains(profile) && reported_rule_id(row.id, profile) == reported)
      return row.stage;
  return std::nullopt;
}

// Checks that `pdf` conforms to `profile` when `stage` is absent, or else
// fails it with rules of `stage` and of no earlier stage; and that the lazy
// answer agrees.
void expect_verdicts(const std::string& pdf, ValidationProfile profile, std::optional<S> stage) {
  ValidationOptions options;
  options.profile = profile;
  auto report = validate_pdf_bytes(pdf, options);
  ASSERT_TRUE(report) << report.error().message();
  auto lazy = is_pdf_compliant_bytes(pdf, options);
  ASSERT_TRUE(lazy);
  EXPECT_EQ(*lazy, report->is_compliant);
  if (!stage) {
    EXPECT_TRUE(report->is_compliant) << report->to_text();
    return;
  }
  ASSERT_FALSE(report->is_compliant);
  // The earliest stage among the failed rules is the one the fixture aims at.
  std::optional<S> earliest;
  for (const ValidationFailure& failure : report->failures) {
    auto rule_stage = stage_of(failure.rule_id, profile);
    if (!rule_stage) { ADD_FAILURE() << "unknown " << failure.rule_id; continue; }
    if (!earliest || *rule_stage < *earliest) earliest = rule_stage;
  }
  EXPECT_EQ(earliest, stage) << report->to_text();
}

// A fixture: `Fixture{}` with `change` applied.
template <typename Fixture, typename Change>
Fixture with(Change change) {
  Fixture v;
  change(v);
  return v;
}

TEST(LazyStages, AFileFailingAtEachStageIsNotCompliantInEitherMode) {
  const std::map<S, Variant> cases = {
      {S::Encryption, with<Variant>([](Variant& v) { v.trailer_extra += " /Encrypt << /Filter /Unknown >>"; })},
      {S::Document, with<Variant>([](Variant& v) { v.trailer_extra = ""; })},
      {S::XmpSchemas, with<Variant>([](Variant& v) {
         v.xmp_extra = "<rdf:Description rdf:about=\"\" xmlns:ex=\"http://example.com/ns/\"><ex:thing>x</ex:thing>"
                       "</rdf:Description>";
       })},
      {S::IccBased, with<Variant>([](Variant& v) { v.content = "1 0 0 rg 0 0 10 10 re f"; })},
      {S::XObjects, with<Variant>([](Variant& v) {
         v.resources = "<< /XObject << /X1 10 0 R >> >>";
         v.content = "/X1 Do";
         v.objects = {"<< /Type /XObject /Subtype /PS /Length 0 >>\nstream\n\nendstream"};
       })},
      {S::Graphics, with<Variant>([](Variant& v) {
         v.resources = "<< /ExtGState << /G1 << /TR /Identity >> >> >>";
         v.content = "/G1 gs";
       })},
      {S::Actions, with<Variant>([](Variant& v) { v.catalog_extra = " /OpenAction << /S /Launch /F (x.exe) >>"; })},
      {S::Forms, with<Variant>([](Variant& v) { v.catalog_extra = " /AcroForm << /Fields [] /NeedAppearances true >>"; })},
      {S::Annotations,
       with<Variant>([](Variant& v) { v.page_extra = " /Annots [<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] >>]"; })},
      {S::StreamSafety, with<Variant>([](Variant& v) { v.streams = {{"/F (external.dat)", "x"}}; })},
      // A font name that is not UTF-8 (the font itself is not embedded either,
      // which only a later stage sees).
      {S::UnicodeNames, with<Variant>([](Variant& v) {
         v.resources = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /A#FF#FE >> >> >>";
       })},
      {S::Fonts, with<Variant>([](Variant& v) {
         // Painted in a CIE-based colour, which needs no output intent.
         v.resources =
             "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>"
             " /ColorSpace << /L [/Lab << /WhitePoint [0.9505 1 1.089] >>] >> >>";
         v.content = "/L cs 50 0 0 sc BT /F1 12 Tf (a) Tj ET";
       })},
  };
  expect_verdicts(build(Variant{}), ValidationProfile::PdfA2b, std::nullopt);
  for (const auto& [stage, variant] : cases) {
    SCOPED_TRACE(static_cast<int>(stage));
    expect_verdicts(build(variant), ValidationProfile::PdfA2b, stage);
  }
}

// What a fixture changes in a tagged one-page PDF/UA-1 document that
// conforms: a path in marked content 0 of a paragraph.
struct UaVariant {
  std::string catalog_extra = " /Lang (en) /ViewerPreferences << /DisplayDocTitle true >>";
  std::string page_extra;
  std::string resources = "<< >>";
  std::string content = "/P << /MCID 0 >> BDC 0 0 m 10 10 l S EMC";
  std::string title = "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Title</rdf:li></rdf:Alt></dc:title>";
};

std::string build(const UaVariant& v) {
  const std::string metadata = xmp(
      "xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<pdfuaid:part>1</pdfuaid:part>" +
      v.title);
  return PdfBuilder()
      .object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R /StructTreeRoot 6 0 R /MarkInfo << /Marked true >>" +
                     v.catalog_extra + " >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources " + v.resources +
                     " /StructParents 0" + v.page_extra + " >>")
      .stream(4, "", v.content)
      .stream(5, "/Type /Metadata /Subtype /XML", metadata)
      .object(6, "<< /Type /StructTreeRoot /K 7 0 R /ParentTree << /Nums [0 [7 0 R]] >> >>")
      .object(7, "<< /S /P /P 6 0 R /Pg 3 0 R /K 0 >>")
      .trailer("/Root 1 0 R")
      .build();
}

TEST(LazyStages, AFileFailingAtEachStageOfPdfUaIsNotCompliantInEitherMode) {
  const std::map<S, UaVariant> cases = {
      {S::Document, with<UaVariant>([](UaVariant& v) { v.title = ""; })},
      {S::DocumentFeatures,
       with<UaVariant>([](UaVariant& v) { v.catalog_extra = " /Lang (en)"; })},
      {S::Content, with<UaVariant>([](UaVariant& v) { v.content = "0 0 m 10 10 l S"; })},
      {S::Fonts, with<UaVariant>([](UaVariant& v) {
         v.resources = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
         v.content = "/P << /MCID 0 >> BDC BT /F1 12 Tf (a) Tj ET EMC";
       })},
  };
  expect_verdicts(build(UaVariant{}), ValidationProfile::PdfUa1, std::nullopt);
  for (const auto& [stage, variant] : cases) {
    SCOPED_TRACE(static_cast<int>(stage));
    expect_verdicts(build(variant), ValidationProfile::PdfUa1, stage);
  }
}

}  // namespace
}  // namespace lorvex
