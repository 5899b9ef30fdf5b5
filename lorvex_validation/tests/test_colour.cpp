// Colour spaces, ICC profiles and output intents; graphics state and
// transparency; XObjects and JPEG2000 data; the rules they feed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "content/content_execution.hpp"
#include "content/graphics.hpp"
#include "content/icc_based.hpp"
#include "content/xobject.hpp"
#include "driver/rule_registry.hpp"
#include "driver/validation.hpp"
#include "model/catalog.hpp"
#include "model/page_tree.hpp"
#include "pdf_builder.hpp"

namespace lorvex {
namespace {

using testing::PdfBuilder;
using P = ValidationProfile;

// The first 20 bytes of an ICC profile.
std::string icc_header(std::string_view device_class, std::string_view space, int major, int minor = 0) {
  // Starts with 20 zero bytes for the fields written below. Twelve more zeros are appended on
  // return, so every header is 32 bytes: longer than the 20-byte prefix the checks read, which a
  // 19-byte stream falls short of.
  std::string h(20, '\0');
  // The major version goes in byte 8. For example, icc_header("prtr", "CMYK", 4, 2) puts 4 here.
  h[8] = static_cast<char>(major);
  // The minor version goes in the high nibble of byte 9: minor 2 gives 0x20. ProfileFindingsPerKey
  // reads it back as version_minor 2.
  h[9] = static_cast<char>(minor << 4);
  // replace swaps exactly four bytes for the given text, so the tag must be four characters or
  // later offsets shift. That is why callers pass "RGB " with its trailing space.
  h.replace(12, 4, device_class);
  h.replace(16, 4, space);
  // The returned 32 bytes carry only class, colour space and version; every other header field
  // stays zero.
  return h + std::string(12, '\0');
}

// A document: a catalog, pages numbered from 3, objects and streams.
struct Doc {
  // Page bodies in order. build() numbers them as objects 3, 4, and so on, so callers keep their
  // own object numbers (10 and up here) clear of that range.
  std::vector<std::string> pages;
  // Text spliced into the catalog dictionary. output_intent appends to it, while some tests assign
  // it outright and drop anything added before.
  std::string catalog_extra;
  // Plain objects as (number, body). They are written in insertion order, so numbers need not be
  // sorted.
  std::vector<std::pair<uint32_t, std::string>> objects;
  // Streams as (number, dictionary entries, raw data). The data goes in unfiltered even when the
  // dictionary names a filter, which is how undecodable streams are made.
  std::vector<std::tuple<uint32_t, std::string, std::string>> streams;

  // The comma expression appends and then yields *this, so calls chain as d.page(...).stream(...).
  Doc& page(std::string body) { return pages.push_back(std::move(body)), *this; }
  Doc& object(uint32_t n, std::string body) { return objects.emplace_back(n, std::move(body)), *this; }
  Doc& stream(uint32_t n, std::string dict, std::string data) {
    return streams.emplace_back(n, std::move(dict), std::move(data)), *this;
  }
  // An output intent with /S `subtype` and its profile in object `n`.
  Doc& output_intent(uint32_t n, std::string_view subtype, std::string profile) {
    // Adds a one-element /OutputIntents array to the catalog that points at object n.
    catalog_extra += " /OutputIntents [<< /Type /OutputIntent /S /" + std::string(subtype) + " /DestOutputProfile " +
                     std::to_string(n) + " 0 R >>]";
    // The profile stream always gets /N 4 whatever colour space its header names; the rules under
    // test read the header's space.
    return stream(n, "/N 4", std::move(profile));
  }
  // Objects 1 and 2 are the catalog and page tree, pages follow from 3, then plain objects, then
  // streams, each in the order they were added.
  std::string build() const {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    std::string kids;
    // With two pages this gives "3 0 R 4 0 R "; with no pages /Kids is empty and /Count is 0.
    for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(3 + i) + " 0 R ";
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    for (size_t i = 0; i < pages.size(); ++i)
      b.object(static_cast<uint32_t>(3 + i), "<< /Type /Page /Parent 2 0 R " + pages[i] + " >>");
    for (const auto& [n, body] : objects) b.object(n, body);
    for (const auto& [n, dict, data] : streams) b.stream(n, dict, data);
    // The trailer's /Root points at the catalog written as object 1.
    b.trailer("/Root 1 0 R");
    return b.build();
  }
};

// A loaded document with its content executed.
struct Inspected {
  // Held by pointer, so the catalog, pages and content below keep referring to this one loaded
  // document.
  std::unique_ptr<SourceDocument> source;
  std::vector<PageEntry> pages;
  ContentExecutionSummary content;
  // Copied once and passed to every later step, so a capped limit applies to loading, content
  // execution and the inspections alike.
  SafetyLimits limits;

  // Runs load, catalog lookup, page collection and content execution in order, each step feeding
  // the next. The executed content is computed once and reused by icc, graphics and xobjects.
  explicit Inspected(const Doc& doc, SafetyLimits l = {}) : limits(l) {
    auto loaded = SourceDocument::load(doc.build());
    // EXPECT rather than ASSERT: a load failure is recorded, but construction is not aborted.
    EXPECT_TRUE(loaded);
    source = std::make_unique<SourceDocument>(std::move(*loaded));
    auto catalog = resolve_catalog(*source, limits.max_reference_depth);
    auto collected = collect_pages(*source, *(*catalog)->dictionary, limits);
    EXPECT_TRUE(collected);
    pages = std::move(*collected);
    // A fresh content cache for each document, so no decoded content carries over between tests.
    DecodedContentCache cache;
    auto executed = execute_content(*source, pages, cache, {}, limits);
    EXPECT_TRUE(executed) << (executed ? "" : executed.error().message());
    // If execution fails, content stays default-constructed and later inspections see no uses at
    // all.
    if (executed) content = std::move(*executed);
  }
  // Every call builds a new DecodedStreamCache, so calling icc for two profiles on one run decodes
  // the streams separately.
  PdfResult<IccBasedSummary> icc(P profile) {
    DecodedStreamCache streams(*source, limits);
    // IccBasedNeeds::for_profile passes the profile down, so one run can yield different summaries
    // for PDF/A-1 and PDF/A-2.
    return icc_based::inspect(*source, content, limits, streams, IccBasedNeeds::for_profile(profile));
  }
  PdfResult<GraphicsSummary> graphics(P profile) {
    return graphics::inspect(*source, content, pages, limits, GraphicsNeeds::for_profile(profile));
  }
  // Unlike icc, it takes no stream cache; the fourth argument is passed as false in every call
  // shown here.
  PdfResult<XObjectSummary> xobjects(P profile) { return xobject::inspect(*source, content, limits, false, XObjectNeeds::for_profile(profile)); }
};

// The failures of one rule in a full validation: (message, object id, failed checks of the whole report).
struct Reported {
  // Only the failures whose rule_id equals the requested rule exactly, in report order.
  std::vector<ValidationFailure> failures;
  // The failed-check total of the whole report, not only of the selected rule.
  size_t checks = 0;
};
// Validates the built bytes in Exhaustive mode, then keeps the failures of one rule.
Reported report(const Doc& doc, P profile, std::string_view rule) {
  Reported out;
  auto r = validate_bytes_with_mode(doc.build(), profile, {}, ValidationMode::Exhaustive);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  // On a validation error, the empty result makes the caller's size assertion fail with the error
  // already logged.
  if (!r) return out;
  for (const auto& f : r->failures)
    if (f.rule_id == rule) out.failures.push_back(f);
  // Copied from the report's own totals, so it counts failed checks across every rule.
  out.checks = r->checks.failed;
  return out;
}

// The failures of the rules whose identifiers start with `prefix`, judged
// on `summary` alone.
ValidationFailures rules_over(const InspectionSummary& summary, P profile, std::string_view prefix) {
  // An empty PdfDocument is used, so the rules can judge only the findings already in summary.
  const PdfDocument document;
  // Rules are picked by identifier prefix alone; the profile in RuleInputs still changes the
  // verdict. ProfileFindingsPerKey runs the PDFA1B-ICCBASED-001 prefix under PdfA2b and gets one
  // failed check instead of two.
  return run_rule_checks_matching(RuleInputs{document, summary, profile}, prefix);
}
ValidationFailures rules_over(const IccBasedSummary& colour, P profile, std::string_view prefix) {
  // Every other field of the summary stays default, so only colour findings can trigger the
  // selected rules.
  InspectionSummary summary;
  summary.icc_based = colour;
  return rules_over(summary, profile, prefix);
}

// A page whose content is object 10; each caller must add stream 10.
std::string text_page() { return "/Contents 10 0 R"; }

// ---------------------------------------------------------------------------
// ICC profiles and device colour.

TEST(IccBased, DeviceColourAgainstTheOutputIntent) {
  // One content stream, an optional catalog output intent, and the expected text of one rule's
  // single failure.
  struct Case {
    std::string content;
    // Four-character ICC colour-space tag written into the intent profile's header; nullopt means
    // the catalog gets no output intent.
    std::optional<std::string> intent_space;  // GTS_PDFA1 profile colour space
    P profile;
    std::string rule;
    std::optional<std::string> message;  // nothing: no failure of that rule
  };
  // The first case has no intent, so its default DeviceGray use fails. The second passes the gray
  // rule with an RGB intent. "1 0 0 rg" fails under a CMYK intent in PDF/A-1 but passes under an
  // RGB one in PDF/A-2.
  const std::vector<Case> cases = {
      {"BT ET 0 0 m 1 1 l f", std::nullopt, P::PdfA1b, "PDFA1B-DEVICE-GRAY-001",
       "DeviceGray is selected in content default DeviceGray, but no PDF/A-1 output colour space is defined"},
      {"0 0 m 1 1 l f", "RGB ", P::PdfA1b, "PDFA1B-DEVICE-GRAY-001", std::nullopt},
      {"1 0 0 rg", "CMYK", P::PdfA1b, "PDFA1B-DEVICE-RGB-001",
       "DeviceRGB is selected in page 1/DefaultRGB, but the PDF/A-1 output colour space is Some(\"CMYK\")"},
      {"1 0 0 rg", "RGB ", P::PdfA2b, "PDFA2B-DEVICE-RGB-001", std::nullopt},
      {"0 0 0 1 K", std::nullopt, P::PdfA2b, "PDFA2B-DEVICE-CMYK-001",
       "DeviceCMYK is selected in page 1/DefaultCMYK, but the PDF/A-1 output colour space is None"},
  };
  for (const Case& c : cases) {
    Doc d;
    // Each case runs its content as the one page's stream 10.
    d.page(text_page()).stream(10, "", c.content);
    // The intent profile is a version 2 printer-class header in object 20.
    if (c.intent_space) d.output_intent(20, "GTS_PDFA1", icc_header("prtr", *c.intent_space, 2));
    auto r = report(d, c.profile, c.rule);
    // When no message is expected, the rule must report nothing at all.
    if (!c.message) {
      EXPECT_TRUE(r.failures.empty()) << c.content;
      continue;
    }
    // ASSERT stops the whole test at the first case whose count is off; c.content names that case.
    ASSERT_EQ(r.failures.size(), 1u) << c.content;
    EXPECT_EQ(r.failures[0].message, *c.message);
    // These device colour failures carry no object id.
    EXPECT_FALSE(r.failures[0].object_id);
  }
}

TEST(IccBased, ProfileFindingsPerKey) {
  // Keys /A and /B share profile 20 (version 5, GRAY with /N 3). /C reaches profile 24 (version
  // 4.2) through the array object 21. /D's profile 22 takes its /N 3 indirectly from object 23.
  Doc d;
  // One profile used by two arrays, a version-4 one, and one whose /N is indirect.
  d.page("/Contents 10 0 R /Resources << /ColorSpace << /A [/ICCBased 20 0 R] /B [/ICCBased 20 0 R] "
         "/C 21 0 R /D [/ICCBased 22 0 R] >> >>")
      .stream(10, "", "/A cs /B CS /C cs /D cs")
      .stream(20, "/N 3", icc_header("scnr", "GRAY", 5))
      .object(21, "[/ICCBased 24 0 R]")
      .stream(24, "/N 3", icc_header("mntr", "RGB ", 4, 2))
      .object(23, "3")
      .stream(22, "/N 23 0 R", icc_header("mntr", "RGB ", 2));
  // The content selects all four keys, so each profile is reached through a use and not only
  // through the object store.
  Inspected run(d);
  auto a1 = run.icc(P::PdfA1b);
  // ASSERT because a1 is dereferenced below; an inspection error would otherwise make those reads
  // invalid.
  ASSERT_TRUE(a1);
  // The message of profile 20's finding, shared by both profiles' rule runs below.
  const std::string gray5 = "ICCBased profile has class \"scnr\", colour space \"GRAY\", and version 5.0";
  // One entry per key, in key order.
  ASSERT_EQ(a1->profiles.size(), 3u);
  // The first entry is object 20 even though two keys name it.
  EXPECT_EQ(a1->profiles[0].object_id, (PdfObjectId{20, 0}));
  EXPECT_EQ(a1->profiles[2].object_id, (PdfObjectId{24, 0}));
  // A 32-byte profile yields a parsed header.
  ASSERT_TRUE(a1->profiles[2].header);
  EXPECT_EQ(a1->profiles[2].header->device_class, "mntr");
  EXPECT_EQ(a1->profiles[2].header->version_major, 4);
  EXPECT_EQ(a1->profiles[2].header->version_minor, 2);
  // PDF/A-1 refuses versions 5 and 4.2; PDF/A-2 only 5 (version 4 is below 5).
  auto a1_rule = rules_over(*a1, P::PdfA1b, "PDFA1B-ICCBASED-001");
  // Two failed checks fold into one entry carrying the first finding's message.
  ASSERT_EQ(a1_rule.entries().size(), 1u);
  EXPECT_EQ(a1_rule.failed_checks(), 2u);
  EXPECT_EQ(a1_rule.entries()[0].message, gray5);
  // The merged entry holds two different findings, so it keeps no object id.
  EXPECT_FALSE(a1_rule.entries()[0].object_id);
  auto a2_rule = rules_over(*a1, P::PdfA2b, "PDFA1B-ICCBASED-001");
  ASSERT_EQ(a2_rule.entries().size(), 1u);
  // Under PdfA2b only profile 20 fails, leaving one check.
  EXPECT_EQ(a2_rule.failed_checks(), 1u);
  EXPECT_EQ(a2_rule.entries()[0].message, gray5);
  // A single finding keeps its object id, unlike the merged PDF/A-1 entry above.
  EXPECT_EQ(a2_rule.entries()[0].object_id, (PdfObjectId{20, 0}));
  // /N 3 with GRAY; an indirect /N 3 is read as 3.
  ASSERT_EQ(a1->component_failures.size(), 1u);
  // Only profile 20 mismatches; profile 22 has /N 3 read through object 23 and an RGB header.
  EXPECT_EQ(a1->component_failures.front_description(),
            "ICCBased profile has /N Some(3) and data colour space \"GRAY\"");

  // The full validation must agree with the summary-level run above on the single reported
  // message.
  auto direct = report(d, P::PdfA1b, "PDFA1B-ICCBASED-001");
  ASSERT_EQ(direct.failures.size(), 1u);
  EXPECT_EQ(direct.failures[0].message, gray5);  // the first finding has an id: no location
}

TEST(IccBased, ShortUndecodableAndOversizedProfiles) {
  // Object 20 is 19 bytes, one short of the 20-byte header prefix. Object 21 claims /FlateDecode
  // over data that does not inflate.
  Doc d;
  d.page("/Contents 10 0 R /Resources << /ColorSpace << /S [/ICCBased 20 0 R] /U [/ICCBased 21 0 R] >> >>")
      .stream(10, "", "/S cs /U cs")
      .stream(20, "/N 1", std::string(19, 'x'))
      .stream(21, "/N 1 /Filter /FlateDecode", "not deflate data");
  // Content selects both, so both are inspected through a use.
  Inspected run(d);
  auto s = run.icc(P::PdfA2b);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->profiles.size(), 2u);
  // Neither short nor undecodable data yields a header; the reason is kept as text instead.
  EXPECT_FALSE(s->profiles[0].header);
  EXPECT_EQ(s->profiles[0].unreadable,
            "ICCBased profile is shorter than the 20-byte header prefix required by this check");
  EXPECT_FALSE(s->profiles[1].header);
  // Only the prefix is checked, since the decoder's own error text follows it.
  EXPECT_TRUE(s->profiles[1].unreadable.starts_with("could not decode ICCBased profile stream: "));
  // Short and undecodable profiles fail PDF/A-1 only.
  EXPECT_TRUE(rules_over(*s, P::PdfA2b, "PDFA1B-ICCBASED-001").is_empty());
  // Two unreadable profiles give two failed checks folded into one entry.
  auto a1_rule = rules_over(*s, P::PdfA1b, "PDFA1B-ICCBASED-001");
  ASSERT_EQ(a1_rule.entries().size(), 1u);
  EXPECT_EQ(a1_rule.failed_checks(), 2u);
  ASSERT_EQ(s->component_failures.size(), 2u);
  // The two component failures carry different descriptions, so the list is not uniform.
  EXPECT_FALSE(s->component_failures.uniform());
  // A document holding only the undecodable profile, so its component failure is the front one.
  Doc undecodable;
  undecodable.page("/Contents 10 0 R /Resources << /ColorSpace << /U [/ICCBased 21 0 R] >> >>")
      .stream(10, "", "/U cs")
      .stream(21, "/N 1 /Filter /FlateDecode", "not deflate data");
  auto u = Inspected(undecodable).icc(P::PdfA2b);
  ASSERT_TRUE(u);
  ASSERT_EQ(u->component_failures.size(), 1u);
  EXPECT_EQ(u->component_failures.front_description(), "could not decode the ICCBased profile colour space");

  // A 20-byte decode cap against the 32-byte icc_header profile below.
  SafetyLimits small;
  // The 5-byte content stream "/S cs" stays under the cap, so only the profile exceeds it.
  small.max_decoded_stream_size = 20;
  Doc big;
  big.page("/Contents 10 0 R /Resources << /ColorSpace << /S [/ICCBased 20 0 R] >> >>")
      .stream(10, "", "/S cs")
      .stream(20, "/N 3", icc_header("mntr", "RGB ", 2));
  Inspected capped(big, small);
  auto over = capped.icc(P::PdfA2b);
  // Going past the cap ends the inspection with an error instead of producing a finding.
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), PdfError::Kind::IccDecodeLimit);
  EXPECT_TRUE(over.error().text().starts_with("ICCBased profile: "));
}

TEST(IccBased, OutputIntentRules) {
  // One case per catalog /OutputIntents body, checked against streams 20 (19 bytes), 21 (CMYK
  // version 2) and 22 (CMYK version 4).
  struct Case {
    std::string intents;  // the /OutputIntents array body
    P profile;
    std::string rule;
    std::optional<std::string> message;
  };
  const std::string short_profile = "20 0 R";
  // Version 4 profile 22 fails PDF/A-1 but passes PDF/A-2. A PDF/X intent holding
  // /DestOutputProfileRef fails PDF/A-2 but not PDF/A-1.
  const std::vector<Case> cases = {
      {"<< /S /GTS_PDFA1 /DestOutputProfile 20 0 R >>", P::PdfA1b, "PDFA1B-OUTPUTINTENT-001",
       "20 0: ICC output profile is shorter than the 20-byte header prefix required by this check"},
      {"<< /S /GTS_PDFA1 /DestOutputProfile 21 0 R >> << /S /GTS_PDFA1 /DestOutputProfile 22 0 R >>", P::PdfA1b,
       "PDFA1B-OUTPUTINTENT-IDENTITY-001", "output intents reference different indirect destination profiles: 21 0 and 22 0"},
      {"<< /S /GTS_PDFA1 /DestOutputProfile 22 0 R >>", P::PdfA1b, "PDFA1B-OUTPUTINTENT-001",
       "22 0: ICC output profile has class \"prtr\", colour space \"CMYK\", and version 4.0"},
      {"<< /S /GTS_PDFA1 /DestOutputProfile 22 0 R >>", P::PdfA2b, "PDFA2B-OUTPUTINTENT-001", std::nullopt},
      {"<< /S /GTS_PDFX /DestOutputProfileRef << >> >>", P::PdfA2b, "PDFA2B-OUTPUTINTENT-PROFILE-REF-001",
       "a PDF/X OutputIntent contains the forbidden /DestOutputProfileRef entry"},
      {"<< /S /GTS_PDFX /DestOutputProfileRef << >> >>", P::PdfA1b, "PDFA1B-OUTPUTINTENT-PROFILE-REF-001",
       std::nullopt},
  };
  for (const Case& c : cases) {
    Doc d;
    // d.page("") adds a page with no /Contents, and the assignment replaces any catalog text.
    d.page("").catalog_extra = "/OutputIntents [" + c.intents + "]";
    // Every case gets all three streams; only the intents decide which ones are reached.
    d.stream(20, "/N 4", std::string(19, 'x'))
        .stream(21, "/N 4", icc_header("prtr", "CMYK", 2))
        .stream(22, "/N 4", icc_header("prtr", "CMYK", 4));
    // A full validation; only the named rule's failures are compared.
    auto r = report(d, c.profile, c.rule);
    if (!c.message) {
      EXPECT_TRUE(r.failures.empty()) << c.intents;
      continue;
    }
    ASSERT_EQ(r.failures.size(), 1u) << c.intents;
    EXPECT_EQ(r.failures[0].message, *c.message);
  }
}

// ---------------------------------------------------------------------------
// PDF/A-4: colour judged per use, page output intents.

// A 128-byte ICC profile of `space`: profile ID bytes 84-99 all `id` (0:
// none), byte 120 `filler`.
std::string icc_profile(std::string_view space, char id = 0, char filler = 0) {
  // A version 4 printer-class header padded with zeros to 128 bytes.
  std::string p = icc_header("prtr", space, 4);
  p.resize(128, '\0');
  // Bytes 84 to 99 all get id, so icc_profile(s, 'a', 1) and icc_profile(s, 'a', 2) share an ID
  // but differ at byte 120.
  for (size_t i = 84; i < 100; ++i) p[i] = id;
  // The filler makes profiles with equal IDs, or with no ID, differ in bytes.
  p[120] = filler;
  return p;
}

// One validation's failures of one rule, as messages.
std::vector<std::string> messages(const Doc& doc, P profile, std::string_view rule) {
  // Runs a full validation through report and keeps only the message texts.
  std::vector<std::string> out;
  for (const ValidationFailure& f : report(doc, profile, rule).failures) out.push_back(f.message);
  return out;
}

std::string page_intent(uint32_t profile) {
  return "/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 /DestOutputProfile " + std::to_string(profile) +
         " 0 R >>]";
}

TEST(PdfA4Colour, DeviceColourPerPageAndBlendingSpace) {
  // Objects: 20 RGB, 21 CMYK, 22 GRAY profiles; 30 a form drawn as /X.
  struct Case {
    std::string name;
    // Each string adds one page, so {page_intent(20), ""} gives a page with an intent and one
    // without.
    std::vector<std::string> pages;  // page dictionaries' extra entries; each page runs stream 10
    std::string content;
    std::string form_group;          // the form's /Group, when the content draws /X
    std::string catalog_intent;      // profile object of the catalog's intent ("" for none)
    std::string rule;
    size_t failures;
  };
  // A CalRGB array written inline and used as a transparency group's /CS.
  const std::string calrgb = "[/CalRGB << /WhitePoint [0.95 1 1.09] >>]";
  // Objects 20, 21 and 22 are RGB, CMYK and GRAY profiles. Page intents, page groups and isolated
  // form groups each supply a space that can make device colour acceptable. A non-isolated form
  // blends in the page's space, so its CalRGB group does not help.
  const std::vector<Case> cases = {
      {"page intent gives RGB", {page_intent(20)}, "1 0 0 rg", "", "", "PDFA4-DEVICE-RGB-001", 0},
      {"page intent overrides the catalog's", {page_intent(21)}, "1 0 0 rg", "", "20", "PDFA4-DEVICE-RGB-001", 1},
      {"only the page with its own intent", {page_intent(20), ""}, "1 0 0 rg", "", "", "PDFA4-DEVICE-RGB-001", 1},
      {"a page array without a PDF/A intent keeps the catalog's",
       {"/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFX /DestOutputProfile 21 0 R >>]"}, "1 0 0 rg", "", "20",
       "PDFA4-DEVICE-RGB-001", 0},
      {"page group CalRGB", {"/Group << /S /Transparency /CS " + calrgb + " >>"}, "1 0 0 rg", "", "",
       "PDFA4-DEVICE-RGB-001", 0},
      {"page group CMYK profile", {"/Group << /S /Transparency /CS [/ICCBased 21 0 R] >>"}, "0 0 0 1 k", "", "",
       "PDFA4-DEVICE-CMYK-001", 0},
      {"page group RGB does not give CMYK", {"/Group << /S /Transparency /CS " + calrgb + " >>"}, "0 0 0 1 k", "",
       "", "PDFA4-DEVICE-CMYK-001", 1},
      {"isolated form group", {""}, "/X Do", "<< /S /Transparency /I true /CS " + calrgb + " >>", "",
       "PDFA4-DEVICE-RGB-001", 0},
      {"non-isolated form group blends in the page's", {""}, "/X Do", "<< /S /Transparency /CS " + calrgb + " >>",
       "", "PDFA4-DEVICE-RGB-001", 1},
      {"device group inside an RGB page group", {"/Group << /S /Transparency /CS [/ICCBased 20 0 R] >>"}, "/X Do",
       "<< /S /Transparency /I true /CS /DeviceRGB >>", "", "PDFA4-DEVICE-RGB-001", 0},
      {"gray with a page intent", {page_intent(22)}, "0 0 10 10 re f", "", "", "PDFA4-DEVICE-GRAY-001", 0},
      {"default gray on a page without intent", {page_intent(22), ""}, "BT ET 0 0 10 10 re f", "", "",
       "PDFA4-DEVICE-GRAY-001", 1},
  };
  for (const Case& c : cases) {
    Doc d;
    // Every page runs stream 10 and can draw form 30 as /X.
    for (const std::string& extra : c.pages) d.page("/Contents 10 0 R /Resources << /XObject << /X 30 0 R >> >> " + extra);
    d.stream(10, "", c.content)
        .stream(20, "/N 3", icc_profile("RGB "))
        .stream(21, "/N 4", icc_profile("CMYK"))
        .stream(22, "/N 1", icc_profile("GRAY"))
        .stream(30, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]" + (c.form_group.empty() ? "" : " /Group " + c.form_group),
                "1 0 0 rg 0 0 10 10 re f");
    // The catalog intent is given as digits, so "20" becomes page_intent(20) and "" leaves the
    // catalog without one.
    if (!c.catalog_intent.empty()) d.catalog_extra = page_intent(static_cast<uint32_t>(std::stoul(c.catalog_intent)));
    EXPECT_EQ(messages(d, P::PdfA4, c.rule).size(), c.failures) << c.name;
  }

  // A soft mask's group is drawn too (PDF/A-4 only), isolated whatever its /I.
  for (const auto& [group, profile, failures] :
       std::vector<std::tuple<std::string, P, size_t>>{{" /Group << /S /Transparency /CS " + calrgb + " >>", P::PdfA4, 0},
                                                       {"", P::PdfA4, 1},
                                                       {"", P::PdfA2b, 0}}) {
    // A luminosity soft mask whose /G is form 30, painting "1 0 0 rg" under a GRAY catalog intent.
    Doc masked;
    masked.page("/Contents 10 0 R /Resources << /ExtGState << /M << /SMask << /S /Luminosity /G 30 0 R >> >> >> >>")
        .stream(10, "", "/M gs 0 0 10 10 re f")
        .stream(30, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]" + group, "1 0 0 rg 0 0 10 10 re f")
        .stream(22, "/N 1", icc_profile("GRAY"));
    // The GRAY catalog intent cannot excuse RGB, so only a blending space or the profile decides.
    masked.catalog_extra = page_intent(22);
    // Each profile checks its own rule identifier, one for PDF/A-4 and one for PDF/A-2.
    const std::string rule = profile == P::PdfA4 ? "PDFA4-DEVICE-RGB-001" : "PDFA2B-DEVICE-RGB-001";
    EXPECT_EQ(messages(masked, profile, rule).size(), failures) << group;
  }

  // The message names the use and the page's output space.
  Doc two;
  // One page with a CMYK page intent selects RGB, so both the blending space and the page's output
  // space miss it.
  two.page("/Contents 10 0 R " + page_intent(21)).stream(10, "", "1 0 0 rg").stream(21, "/N 4", icc_profile("CMYK"));
  EXPECT_EQ(messages(two, P::PdfA4, "PDFA4-DEVICE-RGB-001"),
            std::vector<std::string>{"DeviceRGB is selected in page 1/DefaultRGB, but neither the blending colour "
                                     "space nor the page's output colour space (Some(\"CMYK\")) matches it"});
  // PDF/A-2 keeps judging by the catalog's intent alone.
  Doc grouped;
  // A CalRGB page group plus an RGB page intent, with no catalog intent.
  grouped.page("/Contents 10 0 R /Group << /S /Transparency /CS " + calrgb + " >> " + page_intent(20))
      .stream(10, "", "1 0 0 rg")
      .stream(20, "/N 3", icc_profile("RGB "));
  // PDF/A-2 still fails because neither the group nor the page intent counts there.
  EXPECT_EQ(messages(grouped, P::PdfA2b, "PDFA2B-DEVICE-RGB-001").size(), 1u);
  EXPECT_TRUE(messages(grouped, P::PdfA4, "PDFA4-DEVICE-RGB-001").empty());
}

// Object 20 is the catalog intent's CMYK profile with no ID and filler 0. Object 23 has the same
// bytes. Object 24 differs only at byte 120. Objects 21 and 22 share ID 'a' with different
// fillers, and 25 has ID 'b'.
TEST(PdfA4Colour, IccCmykRepeatingTheOutputOrBlendingProfile) {
  // Object 20 is the catalog intent's CMYK profile (no ID), 21 and 22 carry
  // an ID, 23 is 20's bytes again; content selects [/ICCBased n] as /C.
  struct Case {
    std::string name;
    std::string color_space;  // /C
    std::string page_extra;
    size_t failures;
  };
  // A use matching the output profile fails whether it names the same object or a byte-identical
  // one, including as a DeviceN alternate. Against the page group's profile 21, profile 22 fails
  // on its equal ID despite different bytes, while 25's different ID passes.
  const std::vector<Case> cases = {
      {"the intent's own object", "[/ICCBased 20 0 R]", "", 1},
      {"the same bytes in another object", "[/ICCBased 23 0 R]", "", 1},
      {"another profile", "[/ICCBased 24 0 R]", "", 0},
      {"alternate of a DeviceN", "[/DeviceN [/Cyan] [/ICCBased 23 0 R] << /FunctionType 2 /Domain [0 1] /N 1 >>]", "",
       1},
      {"equal profile IDs over different bytes", "[/ICCBased 22 0 R]",
       "/Group << /S /Transparency /CS [/ICCBased 21 0 R] >>", 1},
      {"different profile IDs", "[/ICCBased 25 0 R]", "/Group << /S /Transparency /CS [/ICCBased 21 0 R] >>", 0},
  };
  for (const Case& c : cases) {
    Doc d;
    // Content selects /C and paints, so each case's space is judged as a real use.
    d.page("/Contents 10 0 R /Resources << /ColorSpace << /C " + c.color_space + " >> >> " + c.page_extra)
        .stream(10, "", "/C cs 1 sc 0 0 10 10 re f")
        .output_intent(20, "GTS_PDFA1", icc_profile("CMYK"))
        .stream(21, "/N 4", icc_profile("CMYK", 'a', 1))
        .stream(22, "/N 4", icc_profile("CMYK", 'a', 2))
        .stream(23, "/N 4", icc_profile("CMYK"))
        .stream(24, "/N 4", icc_profile("CMYK", 0, 3))
        .stream(25, "/N 4", icc_profile("CMYK", 'b', 1));
    // Only the count of this one rule is compared.
    EXPECT_EQ(messages(d, P::PdfA4, "PDFA4-ICCBASED-CMYK-OUTPUT-PROFILE-001").size(), c.failures) << c.name;
  }
}

TEST(PdfA4Colour, Pdf2GraphicsAndPageOutputIntents) {
  struct Case {
    std::string page_extra, content;
    P profile;
    std::string rule;
    std::optional<std::string> message;
  };
  // Annotation prefix ending in "/BM "; each case appends a blend mode name and closes the array.
  const std::string annotation = "/Annots [<< /Type /Annot /Subtype /Square /Rect [0 0 1 1] /F 4 /BM ";
  // Under PDF/A-4, /HTO fails the HTP rule while /HTP passes; PDF/A-2 does not flag /HTO. A
  // /Multiply annotation needs a blending space or a page output intent. Output intents here sit
  // in the page dictionary, and profile 22's version 5 header fails only PDF/A-4.
  const std::vector<Case> cases = {
      {"/Resources << /ExtGState << /G << /HTO [0 1] >> >> >>", "/G gs", P::PdfA4, "PDFA4-EXTGSTATE-HTP-001",
       "a used ExtGState dictionary contains /HTO"},
      {"/Resources << /ExtGState << /G << /HTP [0 1] >> >> >>", "/G gs", P::PdfA4, "PDFA4-EXTGSTATE-HTP-001",
       std::nullopt},
      {"/Resources << /ExtGState << /G << /HTO [0 1] >> >> >>", "/G gs", P::PdfA2b, "PDFA2B-EXTGSTATE-HTP-001",
       std::nullopt},
      {annotation + "/Dodge >>]", "", P::PdfA4, "PDFA4-EXTGSTATE-BLEND-MODE-001",
       "annotation dictionary has unsupported blend mode /Dodge"},
      {annotation + "/Multiply >>]", "", P::PdfA4, "PDFA4-TRANSPARENCY-GROUP-CS-001",
       "page contains transparency without a /Group /CS blending colour space or an output intent"},
      {annotation + "/Multiply >>] " + page_intent(20), "", P::PdfA4, "PDFA4-TRANSPARENCY-GROUP-CS-001",
       std::nullopt},
      {"/OutputIntents [<< /S /GTS_PDFA1 /DestOutputProfile 20 0 R /DestOutputProfileRef << >> >>]", "", P::PdfA4,
       "PDFA4-OUTPUTINTENT-PROFILE-REF-001", "an OutputIntent contains the forbidden /DestOutputProfileRef entry"},
      {"/OutputIntents [<< /S /GTS_PDFA1 /DestOutputProfile 20 0 R >> << /S /GTS_PDFX /DestOutputProfile 21 0 R >>]",
       "", P::PdfA4, "PDFA4-OUTPUTINTENT-IDENTITY-001",
       "output intents reference different indirect destination profiles: 20 0 and 21 0"},
      {"/OutputIntents [<< /S /GTS_PDFA1 /DestOutputProfile 22 0 R >>]", "", P::PdfA4, "PDFA4-OUTPUTINTENT-001",
       "22 0: ICC output profile has class \"prtr\", colour space \"RGB \", and version 5.0"},
      {"/OutputIntents [<< /S /GTS_PDFA1 /DestOutputProfile 22 0 R >>]", "", P::PdfA2b, "PDFA2B-OUTPUTINTENT-001",
       std::nullopt},
  };
  for (const Case& c : cases) {
    Doc d;
    // Every case shares streams 20 to 22, and page_extra supplies whatever the case tests.
    d.page("/Contents 10 0 R " + c.page_extra)
        .stream(10, "", c.content)
        .stream(20, "/N 3", icc_profile("RGB "))
        .stream(21, "/N 4", icc_profile("CMYK"))
        .stream(22, "/N 3", icc_header("prtr", "RGB ", 5));
    // The whole message list is compared, so an extra failure of the rule also fails the case.
    const std::vector<std::string> got = messages(d, c.profile, c.rule);
    if (!c.message) {
      EXPECT_TRUE(got.empty()) << c.page_extra;
      continue;
    }
    EXPECT_EQ(got, std::vector<std::string>{*c.message}) << c.page_extra;
  }
}

TEST(IccBased, DeviceNComponentsAndColorants) {
  // names(3) gives "/S0 /S1 /S2 ", used both as colorant lists and as /Colorants content.
  auto names = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "/S" + std::to_string(i) + " ";
    return out;
  };
  struct Case {
    std::string space;
    // Expected findings per summary: PDF/A-1 components, PDF/A-2 components, and invalid
    // colorants. Each counts findings per source, and the checks below double them.
    size_t pdfa1, pdfa2, colorants;
  };
  // Nine colorants fail PDF/A-1 only, while 33 fail both parts. The fourth case differs from the
  // third only by a /Colorants entry for /Spot1, and that clears the colorant finding.
  const std::vector<Case> cases = {
      {"[/DeviceN [" + names(9) + "] /DeviceCMYK 30 0 R << /Colorants << " + names(9).replace(0, 0, "") + " >> >>]", 1, 0, 1},
      {"[/DeviceN [" + names(33) + "] /DeviceCMYK 30 0 R]", 1, 1, 1},
      {"[/DeviceN [/Cyan /Spot1] /DeviceCMYK 30 0 R]", 0, 0, 1},
      {"[/DeviceN [/Cyan /Spot1] /DeviceCMYK 30 0 R << /Colorants << /Spot1 [/Separation /Spot1 /DeviceGray 30 0 R] >> >>]",
       0, 0, 0},
  };
  for (const Case& c : cases) {
    Doc d;
    // /N here is a resource key naming the space, which is kept indirect in object 20.
    d.page("/Contents 10 0 R /Resources << /ColorSpace << /N 20 0 R >> >>")
        .stream(10, "", "/N cs")
        .object(20, c.space)
        .object(30, "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>");
    Inspected run(d);
    // The same run is inspected for both profiles, and each call decodes independently.
    auto s = run.icc(P::PdfA2b);
    ASSERT_TRUE(s);
    auto a1 = run.icc(P::PdfA1b);
    ASSERT_TRUE(a1);
    // Content and store findings for the same space: one from each, with
    // and without the owner's id.
    EXPECT_EQ(a1->devicen_components, s->devicen_components) << c.space;
    // Times two because one finding comes from the content use and one from object 20 in the
    // store.
    EXPECT_EQ(a1->devicen_components.size(), c.pdfa1 * 2) << c.space;
    EXPECT_EQ(rules_over(*a1, P::PdfA1b, "PDFA1B-DEVICEN-COMPONENTS").failed_checks(), c.pdfa1 * 2) << c.space;
    // The PDF/A-1 rule prefix under the PdfA2b profile counts only PDF/A-2's limit.
    EXPECT_EQ(rules_over(*s, P::PdfA2b, "PDFA1B-DEVICEN-COMPONENTS").failed_checks(), c.pdfa2 * 2) << c.space;
    EXPECT_EQ(s->invalid_devicen_colorants.size(), c.colorants * 2) << c.space;
    if (c.pdfa1) {
      // The content finding comes first and names the use, as in "page 1/N".
      EXPECT_EQ(a1->devicen_components[0].finding.description.substr(0, 40),
                "page 1/N uses a DeviceN colour space wit");
      // The store finding comes second and carries the owning object's id.
      EXPECT_EQ(a1->devicen_components[1].finding.object_id, (PdfObjectId{20, 0}));
    }
  }
}

// Separation spaces of one colorant name compare alternates and tint
// transforms by value.
TEST(IccBased, SeparationConsistency) {
  // The tint function written inline; /A references the same text as object 30.
  const std::string fn = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";
  struct Case {
    std::string second;  // the second /Spot1 space
    size_t findings;
  };
  // An inline dictionary equal to object 30 agrees with it. A different /Domain or alternate space
  // disagrees. A different colorant name is never compared. A stream with the same entries differs
  // from a dictionary.
  const std::vector<Case> cases = {
      {"[/Separation /Spot1 /DeviceGray " + fn + "]", 0},
      {"[/Separation /Spot1 /DeviceGray << /FunctionType 2 /Domain [0 2] /C0 [0] /C1 [1] /N 1 >>]", 1},
      {"[/Separation /Spot1 /DeviceRGB 30 0 R]", 1},
      {"[/Separation /Spot2 /DeviceRGB 30 0 R]", 0},
      {"[/Separation /Spot1 /DeviceGray 31 0 R]", 1},  // a stream is not a dictionary
  };
  for (const Case& c : cases) {
    Doc d;
    // Each space is selected twice, which doubles every finding.
    d.page("/Contents 10 0 R /Resources << /ColorSpace << /A [/Separation /Spot1 /DeviceGray 30 0 R] /B " + c.second +
           " >> >>")
        .stream(10, "", "/A cs /B cs /A cs /B cs")
        .object(30, fn)
        .stream(31, "/FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1", "");
    Inspected run(d);
    auto s = run.icc(P::PdfA2b);
    ASSERT_TRUE(s) << s.error().message();
    // Each selection of the second space repeats its finding.
    EXPECT_EQ(s->inconsistent_separations.size(), c.findings * 2) << c.second;
    if (c.findings) {
      EXPECT_EQ(s->inconsistent_separations.front_description(),
                "Separation /Spot1 has inconsistent alternate space or tint transform");
    }
  }
}

TEST(IccBased, SeparationTintStreamsSharedCyclicAndUndecodable) {
  // Two /Spot1 spaces sharing one undecodable tint stream are equivalent.
  Doc shared;
  // /B carries an extra /x element but the same tint stream, object 30, as /A.
  shared.page("/Contents 10 0 R /Resources << /ColorSpace << /A [/Separation /Spot1 /DeviceGray 30 0 R] "
              "/B [/Separation /Spot1 /DeviceGray 30 0 R /x] >> >>")
      .stream(10, "", "/A cs /B cs")
      .stream(30, "/FunctionType 4 /Filter /FlateDecode", "garbage");
  Inspected a(shared);
  auto s = a.icc(P::PdfA2b);
  ASSERT_TRUE(s) << s.error().message();
  // Inspection succeeds and finds nothing, although the shared stream cannot be decoded.
  EXPECT_TRUE(s->inconsistent_separations.empty());

  // Streams compare by their decoded data, whatever their filters (their
  // other entries, /Length included, must agree).
  for (const auto& [data, findings] : std::vector<std::pair<std::string, size_t>>{{"@:E^ ~>", 0}, {"@:F^ ~>", 1}}) {
    // Object 30 is hex-encoded and object 31 is ASCII85-encoded; each case only changes 31's data.
    Doc streams;
    streams.page("/Contents 10 0 R /Resources << /ColorSpace << /A [/Separation /Spot1 /DeviceGray 30 0 R] "
                 "/B [/Separation /Spot1 /DeviceGray 31 0 R] >> >>")
        .stream(10, "", "/A cs /B cs")
        .stream(30, "/FunctionType 4 /Filter /ASCIIHexDecode", "616263>")
        .stream(31, "/FunctionType 4 /Filter /ASCII85Decode", data);
    Inspected run(streams);
    auto compared = run.icc(P::PdfA2b);
    ASSERT_TRUE(compared) << compared.error().message();
    // The first data agrees with object 30 after decoding and the second does not, so the count is
    // 0 then 1.
    EXPECT_EQ(compared->inconsistent_separations.size(), findings) << data;
  }

  // Different undecodable streams end the validation.
  Doc different = shared;
  // shared has no plain objects, so this clear leaves its streams in place.
  different.objects.clear();
  // Adds stream 31 with the same undecodable data as 30; the page appended here is replaced on the
  // next line.
  different.page("").stream(31, "/FunctionType 4 /Filter /FlateDecode", "garbage");
  // Assignment leaves a single page whose /B names stream 31 instead of 30.
  different.pages = {"/Contents 10 0 R /Resources << /ColorSpace << /A [/Separation /Spot1 /DeviceGray 30 0 R] "
                     "/B [/Separation /Spot1 /DeviceGray 31 0 R] >> >>"};
  Inspected b(different);
  auto e = b.icc(P::PdfA2b);
  ASSERT_FALSE(e);
  // Two different streams that both fail to decode end the inspection with UnexpectedObject
  // instead of a finding.
  EXPECT_EQ(e.error().kind(), PdfError::Kind::UnexpectedObject);
  EXPECT_EQ(e.error().text(), "could not decode Separation stream");

  // Cyclic tint dictionaries compared with each other never end: ReferenceDepth.
  Doc cyclic;
  // /A's tint dictionary 30 points to 31 and back again, and /B's 32 points to 33 and back.
  cyclic.page("/Contents 10 0 R /Resources << /ColorSpace << /A [/Separation /Spot1 /DeviceGray 30 0 R] "
              "/B [/Separation /Spot1 /DeviceGray 32 0 R] >> >>")
      .stream(10, "", "/A cs /B cs")
      .object(30, "<< /FunctionType 2 /Next 31 0 R >>")
      .object(31, "<< /FunctionType 2 /Next 30 0 R >>")
      .object(32, "<< /FunctionType 2 /Next 33 0 R >>")
      .object(33, "<< /FunctionType 2 /Next 32 0 R >>");
  Inspected c(cyclic);
  auto cycle = c.icc(P::PdfA2b);
  ASSERT_FALSE(cycle);
  // Comparing /Next pairs (30,32), then (31,33), then (30,32) again never ends, so the reference
  // depth limit stops it.
  EXPECT_EQ(cycle.error().kind(), PdfError::Kind::ReferenceDepth);
}

// ---------------------------------------------------------------------------
// Hostile inputs: each finishes quickly and with the specified counts.

TEST(IccBasedHostile, LongArrayChainInTheStore) {
  // Objects 1 to 99,999 each hold an array that references the next; object 100,000 is a
  // nine-colorant DeviceN.
  std::map<uint32_t, std::string> objects;
  const uint32_t n = 100000;
  // For example, object 1 is "[2 0 R]" and object 99,999 is "[100000 0 R]".
  for (uint32_t i = 1; i < n; ++i) objects[i] = "[" + std::to_string(i + 1) + " 0 R]";
  objects[n] = "[/DeviceN [/A /B /C /D /E /F /G /H /I] /DeviceCMYK 1 0 R]";
  // make_document builds a source straight from the object map, with no pages or catalog.
  SourceDocument source = testing::make_document(objects);
  SafetyLimits limits;
  DecodedStreamCache streams(source, limits);
  // An empty content summary, so any finding must come from the object store walk.
  auto s = icc_based::inspect(source, ContentExecutionSummary{}, limits, streams, IccBasedNeeds::for_profile(P::PdfA1b));
  ASSERT_TRUE(s);
  // A single finding, although the DeviceN can be reached through the whole chain.
  ASSERT_EQ(s->devicen_components.size(), 1u);
  EXPECT_EQ(s->devicen_components[0].finding,
            (RuleFailure{"an object uses a DeviceN colour space with 9 components", PdfObjectId{n, 0}}));
  EXPECT_EQ(s->devicen_components[0].components, 9u);
}

TEST(IccBasedHostile, SeparationDagSelectedManyTimes) {
  // Two nodes per level, each pointing at both nodes of the next level, 64
  // levels: 2^64 paths, 130 objects. The leaves disagree about /Spot1.
  std::map<uint32_t, std::string> objects;
  // node(0, 0) is 100 and node(0, 1) is 101; level 64 gives 228 and 229.
  auto node = [](int level, int j) { return static_cast<uint32_t>(100 + level * 2 + j); };
  // Levels 0 to 63 are arrays that each reference both nodes of the level below.
  for (int level = 0; level < 64; ++level)
    for (int j = 0; j < 2; ++j)
      objects[node(level, j)] = "[" + std::to_string(node(level + 1, 0)) + " 0 R " +
                                std::to_string(node(level + 1, 1)) + " 0 R]";
  // The two leaves give /Spot1 a DeviceGray and a DeviceRGB alternate, so they disagree.
  objects[node(64, 0)] = "[/Separation /Spot1 /DeviceGray 1 0 R]";
  objects[node(64, 1)] = "[/Separation /Spot1 /DeviceRGB 1 0 R]";
  // Object 1 is the tint dictionary that both leaves share.
  objects[1] = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";
  SourceDocument source = testing::make_document(objects);
  ContentExecutionSummary content;
  // A single recorded selection whose count is 10,000, in context "page 1/X", that reaches the DAG
  // through nodes 100 and 101.
  content.selected_color_spaces.push_back(SelectedColorSpace{
      testing::parse_value("[/Indexed 100 0 R 101 0 R]"), std::make_shared<const std::string>("page 1/X"), 10000});
  SafetyLimits limits;
  // 100 is above the 65 levels the chain takes, so depth alone does not stop the walk.
  limits.max_reference_depth = 100;
  DecodedStreamCache streams(source, limits);
  auto start = std::chrono::steady_clock::now();
  auto s = icc_based::inspect(source, content, limits, streams, IccBasedNeeds::for_profile(P::PdfA2b));
  ASSERT_TRUE(s) << s.error().message();
  // The bound would fail if each of the 2^64 paths were walked one by one.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // One inconsistent leaf per walk, once per selection.
  EXPECT_EQ(s->inconsistent_separations.size(), 10000u);

  // 32 is below the 65 levels, so the same walk now ends in an error.
  limits.max_reference_depth = 32;  // the chain is 65 levels deep
  // A fresh cache, so nothing decoded under the earlier limit is reused.
  DecodedStreamCache again(source, limits);
  auto deep = icc_based::inspect(source, content, limits, again, IccBasedNeeds::for_profile(P::PdfA2b));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind(), PdfError::Kind::ReferenceDepth);
}

TEST(IccBasedHostile, ManyColorantNames) {
  std::string names, colorants;
  // 100,000 colorant names, each listed in /Colorants with the value 1.
  for (int i = 0; i < 100000; ++i) {
    names += "/C" + std::to_string(i) + " ";
    colorants += "/C" + std::to_string(i) + " 1 ";
  }
  SourceDocument source = testing::make_document(
      {{1, "[/DeviceN [" + names + "] /DeviceCMYK 2 0 R << /Colorants << " + colorants + " >> >>]"},
       {2, "<< /FunctionType 2 >>"}});
  SafetyLimits limits;
  DecodedStreamCache streams(source, limits);
  // Store-only inspection again, with no content uses.
  auto s = icc_based::inspect(source, ContentExecutionSummary{}, limits, streams, IccBasedNeeds::for_profile(P::PdfA2b));
  ASSERT_TRUE(s);
  // No colorant finding arises from these entries.
  EXPECT_TRUE(s->invalid_devicen_colorants.empty());
  ASSERT_EQ(s->devicen_components.size(), 1u);
  // The single DeviceN finding records all 100,000 components.
  EXPECT_EQ(s->devicen_components[0].components, 100000u);
}

// ---------------------------------------------------------------------------
// Content records each distinct selection once.

TEST(ContentRecords, RepeatedSelectionsAreCounted) {
  std::string ops;
  // Each repetition selects /A, sets RGB via rg, and applies /G and /G2: 4,000 operators in all.
  for (int i = 0; i < 1000; ++i) ops += "/A cs 1 0 0 rg /G gs /G2 gs ";
  Doc d;
  // /G and /G2 are two keys for the same object 20.
  d.page("/Contents 10 0 R /Resources << /ColorSpace << /A [/Indexed /DeviceRGB 1 <000000FFFFFF>] >> "
         "/ExtGState << /G 20 0 R /G2 20 0 R >> >>")
      .stream(10, "", ops)
      .object(20, "<< /CA 0.5 >>");
  Inspected run(d);
  const auto& selected = run.content.selected_color_spaces;
  // Two distinct selections: the Indexed space under /A, and DeviceRGB through rg.
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(selected[0].context(), "page 1/A");
  EXPECT_EQ(selected[0].count, 1000u);
  // rg is recorded as the page's DefaultRGB selection.
  EXPECT_EQ(selected[1].context(), "page 1/DefaultRGB");
  EXPECT_EQ(selected[1].count, 1000u);
  ASSERT_EQ(run.content.extgstates.size(), 1u);
  // Both keys resolve to object 20, so they merge into one record counted 2,000 times.
  EXPECT_EQ(run.content.extgstates[0].count, 2000u);
}

// ---------------------------------------------------------------------------
// Graphics state.

TEST(Graphics, ExtGStateEntries) {
  struct Case {
    std::string entries;
    P profile;
    std::string rule;
    std::optional<std::string> message;
  };
  // /CA 0.9999999 passes while 0.99 fails, and the message keeps the value as written, for example
  // 0.0000001. /BM as an array holding /Multiply passes PDF/A-1, and /TR null passes PDF/A-2.
  const std::vector<Case> cases = {
      {"/TR2 /Default", P::PdfA1b, "PDFA1B-EXTGSTATE-TR2-001", std::nullopt},
      {"/TR2 << /FunctionType 2 >>", P::PdfA1b, "PDFA1B-EXTGSTATE-TR2-001",
       "used ExtGState dictionary has /TR2 other than /Default"},
      {"/TR /Identity", P::PdfA2b, "PDFA2B-EXTGSTATE-TR-001", "used ExtGState dictionary contains /TR"},
      {"/TR null", P::PdfA2b, "PDFA2B-EXTGSTATE-TR-001", std::nullopt},
      {"/BM /Multiply", P::PdfA1b, "PDFA1B-EXTGSTATE-BLEND-MODE-001",
       "used ExtGState dictionary has /BM /Multiply outside PDF/A-1's allowed set"},
      {"/BM /Multiply", P::PdfA2b, "PDFA2B-EXTGSTATE-BLEND-MODE-001", std::nullopt},
      {"/BM /Foo", P::PdfA2b, "PDFA2B-EXTGSTATE-BLEND-MODE-001", "used ExtGState dictionary has unsupported blend mode /Foo"},
      {"/BM [/Multiply]", P::PdfA1b, "PDFA1B-EXTGSTATE-BLEND-MODE-001", std::nullopt},
      {"/CA 1.0 /ca 1", P::PdfA1b, "PDFA1B-EXTGSTATE-STROKE-ALPHA-001", std::nullopt},
      {"/CA 0.9999999", P::PdfA1b, "PDFA1B-EXTGSTATE-STROKE-ALPHA-001", std::nullopt},
      {"/CA 0.99", P::PdfA1b, "PDFA1B-EXTGSTATE-STROKE-ALPHA-001",
       "used ExtGState dictionary has stroke alpha 0.99 instead of 1"},
      {"/ca 0.0000001", P::PdfA1b, "PDFA1B-EXTGSTATE-FILL-ALPHA-001",
       "used ExtGState dictionary has fill alpha 0.0000001 instead of 1"},
      {"/ca 2", P::PdfA1b, "PDFA1B-EXTGSTATE-FILL-ALPHA-001", "used ExtGState dictionary has fill alpha 2 instead of 1"},
      {"/SMask /None", P::PdfA1b, "PDFA1B-EXTGSTATE-SMASK-001", std::nullopt},
      {"/SMask << /S /Luminosity >>", P::PdfA1b, "PDFA1B-EXTGSTATE-SMASK-001",
       "used ExtGState dictionary has /SMask other than /None"},
      {"/RI /Foo", P::PdfA1b, "PDFA1B-RENDERING-INTENT-001", "used ExtGState uses rendering intent /Foo"},
      {"/HTP [1 1]", P::PdfA2b, "PDFA2B-EXTGSTATE-HTP-001", "a used ExtGState dictionary contains /HTP"},
  };
  for (const Case& c : cases) {
    Doc d;
    // Every case's state is object 20, reached through the page's /G.
    d.page("/Contents 10 0 R /Resources << /ExtGState << /G 20 0 R >> >>")
        .stream(10, "", "/G gs")
        .object(20, "<< " + c.entries + " >>");
    // Full validation of one rule per case.
    auto r = report(d, c.profile, c.rule);
    if (!c.message) {
      EXPECT_TRUE(r.failures.empty()) << c.entries;
      continue;
    }
    ASSERT_EQ(r.failures.size(), 1u) << c.entries;
    EXPECT_EQ(r.failures[0].message, *c.message) << c.entries;
    // /HTP is found twice (used, and in the store) with two texts: no id.
    const std::optional<PdfObjectId> id =
        c.rule.ends_with("HTP-001") ? std::nullopt : std::optional<PdfObjectId>(PdfObjectId{20, 0});
    // Only the HTP rule expects no id; every other rule keeps object 20's id.
    EXPECT_EQ(r.failures[0].object_id, id) << c.entries;
  }
}

TEST(Graphics, DirectExtGStatesOfOneStreamAreEachChecked) {
  // Two states written in the resource dictionary itself: the second one
  // a stream uses is checked as well as the first, on the page and in a
  // form of its own.
  const std::string states = "/ExtGState << /a1 << /ca 1 >> /a0.6 << /ca 0.6 >> >>";
  // Runs once on the page's resources and once inside form 11's own resources.
  for (bool in_form : {false, true}) {
    // Names the in_form value in any failure message.
    SCOPED_TRACE(in_form);
    Doc d;
    // In a form, the page only draws /X and the states live in the form's resources.
    if (in_form)
      d.page("/Contents 10 0 R /Resources << /XObject << /X 11 0 R >> >>")
          .stream(10, "", "/X Do")
          .stream(11, "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << " + states + " >>",
                  "/a1 gs /a0.6 gs");
    else
      d.page("/Contents 10 0 R /Resources << " + states + " >>").stream(10, "", "/a1 gs /a0.6 gs");
    // /a1 sets fill alpha 1 and /a0.6 sets 0.6, so only the second state fails.
    auto r = report(d, P::PdfA1b, "PDFA1B-EXTGSTATE-FILL-ALPHA-001");
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_EQ(r.failures[0].message, "used ExtGState dictionary has fill alpha 0.6 instead of 1");
  }
}

TEST(Graphics, PagesGroupsAndOperators) {
  struct Case {
    std::string page_extra, content, catalog_extra;
    P profile;
    std::string rule;
    std::optional<std::string> message;
  };
  const std::string alpha = "/ExtGState << /G << /ca 0.5 >> >>";
  // A /Group with a /CS excuses transparency under PDF/A-2. A bare transparency group fails
  // PDF/A-1. Undefined operators and rendering intents are reported with the page.
  const std::vector<Case> cases = {
      {"/Group << /S /Transparency /CS /DeviceRGB >> /Resources << " + alpha + " >>", "/G gs", "", P::PdfA2b,
       "PDFA2B-TRANSPARENCY-GROUP-CS-001", std::nullopt},
      {"/Resources << " + alpha + " >>", "/G gs", "", P::PdfA2b, "PDFA2B-TRANSPARENCY-GROUP-CS-001",
       "page contains transparency without a /Group /CS blending colour space"},
      {"/Group << /S /Transparency >>", "", "", P::PdfA1b, "PDFA1B-TRANSPARENCY-GROUP-001",
       "page contains a transparency group"},
      {"", "0 0 m foo", "", P::PdfA1b, "PDFA1B-CONTENT-OPERATOR-001",
       "content uses operators not defined by PDF 1.4: page 1: foo"},
      {"", "/Foo ri", "", P::PdfA1b, "PDFA1B-RENDERING-INTENT-001", "content in page 1 uses rendering intent /Foo"},
  };
  for (const Case& c : cases) {
    Doc d;
    d.page("/Contents 10 0 R " + c.page_extra).stream(10, "", c.content);
    // Every case leaves catalog_extra empty.
    d.catalog_extra = c.catalog_extra;
    auto r = report(d, c.profile, c.rule);
    if (!c.message) {
      EXPECT_TRUE(r.failures.empty()) << c.page_extra;
      continue;
    }
    ASSERT_EQ(r.failures.size(), 1u) << c.page_extra;
    EXPECT_EQ(r.failures[0].message, *c.message);
  }

  // A readable GTS_PDFA1 output intent supplies the blending space.
  Doc with_intent;
  // The page uses alpha 0.5 with no page group, but the catalog has a readable CMYK intent.
  with_intent.page("/Contents 10 0 R /Resources << " + alpha + " >>")
      .stream(10, "", "/G gs")
      .output_intent(20, "GTS_PDFA1", icc_header("prtr", "CMYK", 2));
  EXPECT_TRUE(report(with_intent, P::PdfA2b, "PDFA2B-TRANSPARENCY-GROUP-CS-001").failures.empty());

  // Operators in byte order, each with its first context.
  Doc ops;
  // Page 1 runs "foo" and page 2 runs "bar foo". bar sorts first with context page 2, and foo
  // keeps its first context, page 1.
  ops.page("/Contents 10 0 R").page("/Contents 11 0 R").stream(10, "", "foo").stream(11, "", "bar foo");
  auto r = report(ops, P::PdfA1b, "PDFA1B-CONTENT-OPERATOR-001");
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0].message, "content uses operators not defined by PDF 1.4: page 2: bar; page 1: foo");
}

TEST(Graphics, Halftones) {
  struct Case {
    std::string halftone;
    std::vector<std::string> transfer;  // texts, in order
    std::optional<std::string> type;
  };
  // A transfer function set to /Identity on /Cyan is reported, while /Default with the same entry
  // is not. A /Spot1 component without one is reported, while /Default and /Magenta are not. Type
  // 6 fails the type check.
  const std::vector<Case> cases = {
      {"<< /HalftoneType 5 /Cyan << /HalftoneType 1 /TransferFunction /Identity >> /Default << /HalftoneType 1 "
       "/TransferFunction /Identity >> >>",
       {"a /Cyan halftone has an invalid /TransferFunction entry"}, std::nullopt},
      {"<< /HalftoneType 5 /Spot1 << /HalftoneType 1 >> /Default << /HalftoneType 1 >> /Magenta << /HalftoneType 1 >> >>",
       {"a /Spot1 halftone has an invalid /TransferFunction entry"}, std::nullopt},
      {"<< /HalftoneType 1 /TransferFunction /Identity >>", {"a root halftone has an invalid /TransferFunction entry"},
       std::nullopt},
      {"<< /HalftoneType 6 /HalftoneName (x) >>", {}, "a halftone dictionary has /HalftoneType 6 instead of 1 or 5"},
  };
  for (const Case& c : cases) {
    Doc d;
    // Every halftone is object 20, reached through a state applied by the content.
    d.page("/Contents 10 0 R /Resources << /ExtGState << /G << /HT 20 0 R >> >> >>")
        .stream(10, "", "/G gs")
        .object(20, c.halftone);
    // The graphics summary is inspected directly, not through a report.
    Inspected run(d);
    auto g = run.graphics(P::PdfA2b);
    ASSERT_TRUE(g);
    // Each list entry counts once; only the first description is compared below.
    EXPECT_EQ(g->halftone_transfer_functions.size(), c.transfer.size()) << c.halftone;
    if (!c.transfer.empty()) {
      EXPECT_EQ(g->halftone_transfer_functions.front_description(), c.transfer[0]);
    }
    // A used halftone is found twice: through its ExtGState and in the store.
    EXPECT_EQ(g->halftone_types.size(), c.type ? 2u : 0u) << c.halftone;
    if (c.type) {
      // Both findings of the type list carry the same description.
      EXPECT_EQ(g->halftone_types.front_description(), *c.type);
    }
  }
}

TEST(GraphicsHostile, SharedHalftoneBehindManyExtGStates) {
  // 10,000 components in one halftone, referenced by 10,000 states.
  const int n = 10000;
  std::string components;
  // Every component is type 1 without /TransferFunction.
  for (int i = 0; i < n; ++i) components += "/Spot" + std::to_string(i) + " << /HalftoneType 1 >> ";
  std::map<uint32_t, std::string> objects{{1, "<< /HalftoneType 5 " + components + ">>"}};
  ContentExecutionSummary content;
  for (int i = 0; i < n; ++i) {
    // States 10 to 10,009 all point their /HT at object 1.
    objects[static_cast<uint32_t>(10 + i)] = "<< /HT 1 0 R >>";
    // Each state is recorded as used, without running any content.
    content.extgstates.push_back(
        ExtGStateUse{ResourceKey::indirect({static_cast<uint32_t>(10 + i), 0}), testing::parse_value("<< /HT 1 0 R >>")});
  }
  SourceDocument source = testing::make_document(objects);
  auto start = std::chrono::steady_clock::now();
  // No pages are passed, and default limits apply.
  auto g = graphics::inspect(source, content, {}, SafetyLimits{}, GraphicsNeeds::for_profile(P::PdfA2b));
  ASSERT_TRUE(g);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // 10,000 states times 10,000 components gives 100,000,000 counted findings, all within the
  // five-second bound.
  EXPECT_EQ(g->halftone_transfer_functions.size(), size_t(n) * n);
  EXPECT_EQ(g->halftone_transfer_functions.front(),
            (RuleFailure{"a /Spot0 halftone has an invalid /TransferFunction entry", PdfObjectId{10, 0}}));
  // The findings have different texts.
  EXPECT_FALSE(g->halftone_transfer_functions.uniform());
}

// ---------------------------------------------------------------------------
// XObjects and JPEG2000.

// A JP2 box.
std::string box(std::string_view type, std::string_view body) {
  // The length counts the 8-byte header, so box("jp2h", 22-byte body) gets 30.
  uint32_t n = static_cast<uint32_t>(8 + body.size());
  // The four length bytes go most significant first.
  std::string out{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  return out + std::string(type) + std::string(body);
}
std::string ihdr(int channels, int depth) {
  // A 14-byte ihdr body with everything but the fields below left at zero.
  std::string body(14, '\0');
  // Channel count in bytes 8 and 9: ihdr(3, 8) puts 3 in byte 9.
  body[8] = static_cast<char>(channels >> 8);
  body[9] = static_cast<char>(channels);
  // Depth is stored minus one, so depth 8 becomes 7 and 39 becomes 38.
  body[10] = static_cast<char>(depth - 1);
  return box("ihdr", body);
}
// A seven-byte colr body of method, a zero byte, approximation, and a four-byte big-endian
// enumerated value.
std::string colr(int method, int approx, uint32_t enum_cs = 16) {
  std::string body{char(method), 0, char(approx), char(enum_cs >> 24), char(enum_cs >> 16), char(enum_cs >> 8),
                   char(enum_cs)};
  return box("colr", body);
}
// A raw codestream whose SIZ lists the given component depths.
std::string codestream(const std::vector<int>& depths) {
  // A 36-byte SIZ body whose last two bytes hold the component count.
  std::string siz(36, '\0');
  siz[34] = static_cast<char>(depths.size() >> 8);
  siz[35] = static_cast<char>(depths.size());
  // Three bytes per component, depth minus one first, so {8, 8} adds 6 bytes.
  for (int d : depths) siz += std::string{char(d - 1), 1, 1};
  // The length field counts its own two bytes: {8, 8, 8, 8} gives 36 + 12 + 2 = 50.
  size_t length = siz.size() + 2;
  // The FF4F and FF51 markers precede the big-endian length and the body.
  return std::string("\xFF\x4F\xFF\x51", 4) + char(length >> 8) + char(length) + siz;
}

TEST(Jpeg2000, FactsAndFindings) {
  struct Case {
    std::string data;
    bool with_color_space;
    // Expected sizes of the five jpeg2000_failures lists, in index order.
    std::array<size_t, 5> findings;
  };
  // List 0 is hit by two channels in either form, and list 4 by depth 39 or a 16-bit component.
  // Two colr boxes with approximation 0 hit list 1, unless the first has approximation 1 or the
  // dictionary has a /ColorSpace. Methods 4 and 5 hit list 2, and the enumerated value 19 hits
  // list 3.
  const std::vector<Case> cases = {
      {box("jp2h", ihdr(3, 8) + colr(1, 0) + colr(2, 0)), false, {0, 1, 0, 0, 0}},
      {box("jp2h", ihdr(3, 8) + colr(1, 1) + colr(2, 0)), false, {0, 0, 0, 0, 0}},
      {box("jp2h", ihdr(3, 8) + colr(1, 0) + colr(2, 0)), true, {0, 0, 0, 0, 0}},
      {box("jp2h", ihdr(2, 8)), false, {1, 0, 0, 0, 0}},
      {box("jp2h", ihdr(3, 8) + colr(1, 0, 19)), false, {0, 0, 0, 1, 0}},
      {box("jp2h", ihdr(3, 8) + colr(4, 0) + colr(5, 1)), false, {0, 0, 1, 0, 0}},
      {box("jp2h", ihdr(3, 39)), false, {0, 0, 0, 0, 1}},
      {codestream({8, 8, 8, 8}), false, {0, 0, 0, 0, 0}},
      {codestream({8, 8, 16}), false, {0, 0, 0, 0, 1}},
      {codestream({8, 8}), false, {1, 0, 0, 0, 0}},
      // A truncated SIZ gives no facts.
      {codestream({8, 8}).substr(0, 30), false, {0, 0, 0, 0, 0}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Doc d;
    // The image is object 20, drawn once as /Im.
    d.page("/Contents 10 0 R /Resources << /XObject << /Im 20 0 R >> >>")
        .stream(10, "", "/Im Do")
        .stream(20,
                std::string("/Subtype /Image /Width 1 /Height 1 /Filter /JPXDecode") +
                    (c.with_color_space ? " /ColorSpace /DeviceRGB" : ""),
                c.data);
    // Runs the content, then inspects the XObjects under PdfA2b.
    Inspected run(d);
    auto x = run.xobjects(P::PdfA2b);
    ASSERT_TRUE(x) << i;
    // k is the list index matching the position in c.findings.
    for (size_t k = 0; k < 5; ++k) EXPECT_EQ(x->jpeg2000_failures[k].size(), c.findings[k]) << i << " list " << k;
  }
}

TEST(Jpeg2000, RowsArePdfA2AndLater) {
  Doc d;
  d.page("/Contents 10 0 R /Resources << /XObject << /Im 20 0 R >> >>")
      .stream(10, "", "/Im Do")
      .stream(20, "/Subtype /Image /Width 1 /Height 1 /Filter /JPXDecode", box("jp2h", ihdr(2, 8)));
  // PDF/A-1 does not apply this rule.
  EXPECT_TRUE(report(d, P::PdfA1b, "PDFA1B-JPEG2000-CHANNELS-001").failures.empty());
  auto r = report(d, P::PdfA3b, "PDFA3B-JPEG2000-CHANNELS-001");
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0].message, "has 2 colour channels");
  // This failure keeps the image's object id.
  EXPECT_EQ(r.failures[0].object_id, (PdfObjectId{20, 0}));
}

TEST(Jpeg2000, DeeplyNestedBoxesAndLengthsPastTheEnd) {
  // 10^6 nested jp2h boxes around one ihdr.
  std::string inner = ihdr(2, 8);
  // Holds the ten-byte-per-level headers and then the ihdr box.
  std::string data;
  const size_t levels = 1000000;
  data.reserve(inner.size() + 8 * levels);
  std::vector<uint32_t> lengths(levels);
  // lengths[i] is 22 plus 8 times the levels left, so each box exactly covers everything after its
  // own start.
  for (size_t i = 0; i < levels; ++i) lengths[i] = static_cast<uint32_t>(inner.size() + 8 * (levels - i));
  // Writes each length big-endian, followed by "jp2h", outermost first.
  for (uint32_t n : lengths) data += std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + "jp2h";
  data += inner;
  Jpeg2000Facts facts;
  // Parses straight from bytes, without a document or a stream.
  parse_jp2_boxes(data, facts);
  // The ihdr at the innermost level is still read.
  EXPECT_EQ(facts.channels, std::optional<uint32_t>(2));

  // A box longer than what is left ends its level; the enclosing one goes on.
  Jpeg2000Facts partial;
  // Inside jp2h, a colr box claims 4,096 bytes but only 2 follow. The ihdr sits after jp2h at the
  // top level.
  std::string bad = box("jp2h", std::string("\x00\x00\x10\x00colr", 8) + "xx") + ihdr(4, 8);
  parse_jp2_boxes(bad, partial);
  // The four channels come from the top-level ihdr, after the nested level ended.
  EXPECT_EQ(partial.channels, std::optional<uint32_t>(4));
  // The oversized colr box is never parsed, so no method is recorded.
  EXPECT_TRUE(partial.methods.empty());
}

TEST(XObjects, ImagesAndForms) {
  struct Case {
    std::string dict;
    std::string use;  // content using /X
    P profile;
    std::string rule;
    std::optional<std::string> message;
    // Number of findings this rule gets for the case; more than one means the report drops the
    // object id.
    size_t checks_of_rule = 1;
  };
  // /BitsPerComponent 16 fails PDF/A-1 but passes PDF/A-2, while 12 fails PDF/A-2. A one-bit image
  // mask passes. A form with both /Subtype2 /PS and /OPI gives PDF/A-2 two findings.
  const std::vector<Case> cases = {
      {"/Subtype /Image /BitsPerComponent 16", "/X Do", P::PdfA1b, "PDFA1B-IMAGE-BPC-001",
       "image dictionary has /BitsPerComponent Some(16)"},
      {"/Subtype /Image /BitsPerComponent 16", "/X Do", P::PdfA2b, "PDFA2B-IMAGE-BPC-001", std::nullopt},
      {"/Subtype /Image /BitsPerComponent 12", "/X Do", P::PdfA2b, "PDFA2B-IMAGE-BPC-001",
       "image dictionary has /BitsPerComponent Some(12)"},
      {"/Subtype /Image /ImageMask true /BitsPerComponent 1", "/X Do", P::PdfA1b, "PDFA1B-IMAGE-BPC-001", std::nullopt},
      {"/Subtype /Image /Interpolate true", "/X Do", P::PdfA1b, "PDFA1B-IMAGE-INTERPOLATE-001",
       "image dictionary /Interpolate is not false"},
      {"/Subtype /Image /Alternates []", "/X Do", P::PdfA2b, "PDFA2B-IMAGE-ALTERNATES-001",
       "image dictionary contains /Alternates"},
      {"/Subtype /Form /Subtype2 /PS /OPI << >>", "/X Do", P::PdfA2b, "PDFA2B-FORM-POSTSCRIPT-001",
       "Form dictionary contains /OPI", 2},
      {"/Subtype /Form /Subtype2 /PS /OPI << >>", "/X Do", P::PdfA1b, "PDFA1B-FORM-POSTSCRIPT-001",
       "Form dictionary contains /PS or /Subtype2 /PS"},
      {"/Subtype /Form /Ref << >>", "/X Do", P::PdfUa1, "PDFUA1-FORM-REFERENCE-001", "Form dictionary contains /Ref"},
      {"/Subtype /PS", "/X Do", P::PdfA1b, "PDFA1B-XOBJECT-POSTSCRIPT-001", "XObject has /Subtype /PS"},
  };
  for (const Case& c : cases) {
    Doc d;
    // Object 20 has empty data and is drawn once by the page.
    d.page("/Contents 10 0 R /Resources << /XObject << /X 20 0 R >> >>").stream(10, "", c.use).stream(20, c.dict, "");
    auto r = report(d, c.profile, c.rule);
    if (!c.message) {
      EXPECT_TRUE(r.failures.empty()) << c.dict;
      continue;
    }
    ASSERT_EQ(r.failures.size(), 1u) << c.dict;
    EXPECT_EQ(r.failures[0].message, *c.message) << c.dict;
    // Two findings with different texts keep no id.
    const std::optional<PdfObjectId> id =
        c.checks_of_rule > 1 ? std::nullopt : std::optional<PdfObjectId>(PdfObjectId{20, 0});
    EXPECT_EQ(r.failures[0].object_id, id) << c.dict;
  }

  // Used only as a mask: the mask depth rule; only as an appearance: the form entries alone.
  Doc d;
  // Image 20 has image 21 as its /Mask. Object 31 is used only as annotation 30's appearance.
  d.page("/Contents 10 0 R /Resources << /XObject << /X 20 0 R >> >> /Annots [30 0 R]")
      .stream(10, "", "/X Do")
      .stream(20, "/Subtype /Image /BitsPerComponent 8 /Mask 21 0 R", "")
      .stream(21, "/Subtype /Image /BitsPerComponent 8", "")
      .object(30, "<< /Type /Annot /Subtype /Square /AP << /N 31 0 R >> >>")
      .stream(31, "/Subtype /Image /OPI << >> /Ref << >> /BitsPerComponent 3", "");
  Inspected run(d);
  // XObject summary under PDF/A-1, so the 8-bit mask fails.
  auto x = run.xobjects(P::PdfA1b);
  ASSERT_TRUE(x);
  // Only mask 21 is flagged; image 20 has the same depth but is not a mask.
  ASSERT_EQ(x->mask_bits_per_component.size(), 1u);
  EXPECT_EQ(x->mask_bits_per_component.front(),
            (RuleFailure{"image mask dictionary has /BitsPerComponent Some(8)", PdfObjectId{21, 0}}));
  EXPECT_TRUE(x->image_opi.empty());
  // Neither the 3-bit appearance nor image 20 adds an image depth finding.
  EXPECT_TRUE(x->image_bit_depths.empty());
  EXPECT_EQ(x->form_opi.size(), 1u);
  // The appearance's /OPI and /Ref count as form findings.
  EXPECT_EQ(x->form_reference.size(), 1u);
}

// Image XObjects and inline images share one interpolation rule: the
// XObjects' failure comes first, each is counted, in every PDF/A part.
TEST(XObjects, InterpolationOfImagesAndInlineImages) {
  Doc d;
  // One interpolating XObject and one inline image with /I true on the same page.
  d.page("/Contents 10 0 R /Resources << /XObject << /X 20 0 R >> >>")
      .stream(10, "", "/X Do BI /W 1 /H 1 /I true ID x EI")
      .stream(20, "/Subtype /Image /Interpolate true", "");
  // Two PDF/A parts, each with its own rule identifier, give the same two failures.
  for (P profile : {P::PdfA1b, P::PdfA3b}) {
    const std::string rule = profile == P::PdfA1b ? "PDFA1B-IMAGE-INTERPOLATE-001" : "PDFA3B-IMAGE-INTERPOLATE-001";
    auto r = report(d, profile, rule);
    ASSERT_EQ(r.failures.size(), 2u) << rule;
    EXPECT_EQ(r.failures[0].message, "image dictionary /Interpolate is not false");
    EXPECT_EQ(r.failures[0].object_id, (PdfObjectId{20, 0}));
    EXPECT_EQ(r.failures[1].message, "page 1/inline image sets the forbidden true inline-image interpolation flag");
    // The inline image has no object, so its failure names the page instead.
    EXPECT_FALSE(r.failures[1].object_id);
  }
}

}  // namespace
}  // namespace lorvex
