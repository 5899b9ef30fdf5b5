// CMaps: tokens, CID CMaps and their decoders, predefined CMaps, facts read
// from CMap text and ToUnicode CMaps.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "content/content_execution.hpp"
#include "fonts/cmaps.hpp"
#include "fonts/font_embedding.hpp"
#include "fonts/predefined_cmaps.hpp"
#include "model/catalog.hpp"
#include "model/page_tree.hpp"
#include "model/shared_state.hpp"
#include "font_rules.hpp"
#include "pdf_builder.hpp"

namespace lorvex {
namespace {

std::string cmap_text(const std::string& body) {
  return "%!PS-Adobe-3.0 Resource-CMap\n/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n" + body +
         "\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

std::vector<uint16_t> cids(std::initializer_list<uint16_t> list) { return list; }

TEST(CmapTokens, CommentsStringsAndValues) {
  const auto tokens = cmap_tokens("a%b c\rd <00><01>\t/N(x) % y\n%z\n(p%q) r");
  EXPECT_EQ(tokens, (std::vector<std::string_view>{"a", "d", "<00><01>", "/N(x)", "(p"}));
  EXPECT_EQ(cmap_whitespace_tokens("a%b c"), (std::vector<std::string_view>{"a%b", "c"}));

  EXPECT_EQ(parse_cmap_code("<0a>"), (CmapCode{1, 0x0A}));
  EXPECT_EQ(parse_cmap_code("<FFFFFFFF>"), (CmapCode{4, 0xFFFFFFFF}));
  for (auto bad : {"<0>", "<000>", "<0000000000>", "<0g>", "00", "<>"}) EXPECT_FALSE(parse_cmap_code(bad)) << bad;
  EXPECT_EQ(parse_cmap_integer("+65535"), 65535u);
  EXPECT_EQ(parse_cmap_integer("4294967295"), 4294967295u);
  for (auto bad : {"4294967296", "+", "-1", "1a", ""}) EXPECT_FALSE(parse_cmap_integer(bad)) << bad;
  EXPECT_EQ(parse_cmap_bytes("<006600660069>"), std::string("\x00\x66\x00\x66\x00\x69", 6));
  for (auto bad : {"<>", "<0>", "[<00>]", "<0x>"}) EXPECT_FALSE(parse_cmap_bytes(bad)) << bad;
  EXPECT_EQ(parse_cmap_block_count("18446744073709551615"), UINT64_MAX);
  EXPECT_FALSE(parse_cmap_block_count("18446744073709551616"));
  EXPECT_FALSE(parse_cmap_block_count("+1"));
}

struct DecodeCase {
  const char* name;
  std::string body;
  std::string bytes;
  std::optional<std::vector<uint16_t>> expected;
};

TEST(CmapDecode, TableOfCmaps) {
  const std::string two_byte = "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
  const std::vector<DecodeCase> cases = {
      {"range ending at CID 65,536 dropped",
       two_byte + "3 begincidrange <0000> <00FF> 0 <0100> <FFFF> 256 <0000> <0001> 65535 endcidrange",
       std::string("\x00\x05\x01\x00\xFF\xFF", 6), cids({5, 256, 65535})},
      {"1-byte space wins over a 2-byte one",
       "2 begincodespacerange <00> <80> <8140> <FFFF> endcodespacerange\n"
       "1 begincidrange <00> <80> 1 endcidrange 1 begincidrange <8140> <FFFF> 500 endcidrange\n"
       "1 begincidchar <0041> 9 endcidchar",
       std::string("\x41\x81\x40", 3), cids({0x42, 500})},
      {"code without a mapping", two_byte + "1 begincidchar <0041> 9 endcidchar", std::string("\x00\x41\x00\x42", 4),
       std::nullopt},
      {"code outside every space", two_byte + "1 begincidchar <0041> 9 endcidchar", std::string("\x00\x41\x00", 3),
       std::nullopt},
      {"chars before ranges before notdef",
       two_byte + "1 begincidrange <0000> <00FF> 100 endcidrange 1 begincidchar <0001> 7 endcidchar "
                  "1 beginnotdefrange <0000> <FFFF> 3 endnotdefrange 1 beginnotdefchar <0200> 4 endnotdefchar",
       std::string("\x00\x01\x00\x02\x02\x00\x03\x00", 8), cids({7, 102, 4, 3})},
      {"earliest overlapping range wins",
       two_byte + "2 begincidrange <0010> <0020> 1000 <0000> <00FF> 0 endcidrange",
       std::string("\x00\x10\x00\x21\x00\x0F", 6), cids({1000, 0x21, 0x0F})},
      {"a huge count reads what is there",
       two_byte + "99999999999 begincidchar <0041> 9", std::string("\x00\x41", 2), cids({9})},
      {"a count over 64 bits is no block",
       two_byte + "99999999999999999999 begincidchar <0041> 9 1 begincidchar <0042> 8 endcidchar",
       std::string("\x00\x41", 2), std::nullopt},
      {"only a usecmap of the identity", "/Identity-H usecmap 1 begincidchar <0041> 9 endcidchar",
       std::string("\x00\x41\x12\x34", 4), cids({9, 0x1234})},
      {"usecmap of a predefined CMap", "/UniJIS-UCS2-H usecmap 1 begincidchar <0041> 9 endcidchar",
       std::string("\x00\x41\x30\x42", 4), cids({9, 843})},  // <3041> <3093> 842 in the base
      {"empty input", two_byte + "1 begincidchar <0041> 9 endcidchar", "", cids({})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cmap = parse_cmap(cmap_text(c.body));
    ASSERT_TRUE(cmap);
    auto decoded = cmap->decode(c.bytes);
    EXPECT_EQ(decoded, c.expected);
  }
  // No entries at all: no CMap.
  EXPECT_FALSE(parse_cmap(cmap_text("/CMapName /X def")));
  EXPECT_FALSE(parse_cmap("usecmap"));
}

TEST(CmapDecode, DecodersAndCodes) {
  const CmapDecoder identity = CmapDecoder::identity();
  EXPECT_EQ(identity.decode(std::string("\x00\x41\x42", 3)), cids({0x41, 0x42}));
  EXPECT_EQ(identity.decode("A"), cids({0x41}));
  EXPECT_EQ(identity.codes(std::string("\x00\x41\x42", 3)), (std::vector<std::string_view>{std::string_view("\0A", 2)}));
  EXPECT_FALSE(CmapDecoder::unavailable().decode("A"));
  EXPECT_FALSE(CmapDecoder::unavailable().codes("A"));
  auto cmap = parse_cmap(cmap_text("2 begincodespacerange <00> <7F> <8000> <FFFF> endcodespacerange "
                                   "1 begincidchar <41> 1 endcidchar"));
  ASSERT_TRUE(cmap);
  const std::string bytes("\x41\x80\x00\x42", 4);
  EXPECT_EQ(cmap->codes(bytes), (std::vector<std::string_view>{"A", std::string_view("\x80\x00", 2), "B"}));
  EXPECT_FALSE(cmap->decode(bytes));
}

TEST(CmapDecode, BaseCyclesAndDepth) {
  std::map<std::string, std::string> table;
  table["A"] = cmap_text("/B usecmap 1 begincidchar <0001> 1 endcidchar");
  table["B"] = cmap_text("/A usecmap 1 begincidchar <0002> 2 endcidchar");
  for (int i = 0; i < 20; ++i)
    table["D" + std::to_string(i)] =
        cmap_text("/D" + std::to_string(i + 1) + " usecmap 1 begincidchar <0001> 1 endcidchar");
  table["E"] = cmap_text("/D10 usecmap 1 begincidchar <0001> 1 endcidchar");
  const CmapBaseSource source = [&](std::string_view name) -> std::optional<std::string_view> {
    auto it = table.find(std::string(name));
    if (it == table.end()) return std::nullopt;
    return std::string_view(it->second);
  };
  EXPECT_FALSE(parse_cmap(cmap_text("/A usecmap 1 begincidchar <0003> 3 endcidchar"), &source));
  EXPECT_FALSE(parse_cmap(cmap_text("/D0 usecmap 1 begincidchar <0003> 3 endcidchar"), &source));
  // D10 reaches D20, which names no known base: a chain of 12.
  auto shallow = parse_cmap(
      cmap_text("/E usecmap 1 begincodespacerange <0000> <FFFF> endcodespacerange 1 begincidchar <0003> 3 endcidchar"),
      &source);
  ASSERT_TRUE(shallow);
  EXPECT_EQ(shallow->decode(std::string("\0\3\0\1", 4)), cids({3, 1}));
  // Own chars win over the base's.
  auto own = parse_cmap(
      cmap_text("/E usecmap 1 begincodespacerange <0000> <FFFF> endcodespacerange 1 begincidchar <0001> 7 endcidchar"),
      &source);
  EXPECT_EQ(own->decode(std::string("\0\1", 2)), cids({7}));
}

// The lookup order of the spelled-out algorithm, over the raw entries.
std::optional<std::vector<uint16_t>> naive_decode(const CmapEntries& e, std::string_view bytes) {
  auto spaces = e.code_spaces;
  std::stable_sort(spaces.begin(), spaces.end(), [](auto& a, auto& b) { return a.bytes < b.bytes; });
  std::vector<uint16_t> out;
  size_t p = 0;
  while (p < bytes.size()) {
    bool matched = false;
    for (const auto& s : spaces) {
      if (p + s.bytes > bytes.size()) continue;
      uint32_t v = 0;
      for (size_t i = 0; i < s.bytes; ++i) v = v << 8 | uint8_t(bytes[p + i]);
      if (v < s.start || v > s.end) continue;
      std::optional<uint16_t> cid;
      for (auto it = e.chars.rbegin(); it != e.chars.rend() && !cid; ++it)
        if (it->bytes == s.bytes && it->code == v) cid = it->cid;
      for (size_t i = 0; i < e.ranges.size() && !cid; ++i)
        if (e.ranges[i].bytes == s.bytes && v >= e.ranges[i].start && v <= e.ranges[i].end)
          cid = uint16_t(e.ranges[i].first_cid + (v - e.ranges[i].start));
      for (auto it = e.notdef_chars.rbegin(); it != e.notdef_chars.rend() && !cid; ++it)
        if (it->bytes == s.bytes && it->code == v) cid = it->cid;
      for (size_t i = 0; i < e.notdef_ranges.size() && !cid; ++i)
        if (e.notdef_ranges[i].bytes == s.bytes && v >= e.notdef_ranges[i].start && v <= e.notdef_ranges[i].end)
          cid = e.notdef_ranges[i].cid;
      if (!cid) return std::nullopt;
      out.push_back(*cid);
      p += s.bytes;
      matched = true;
      break;
    }
    if (!matched) return std::nullopt;
  }
  return out;
}

TEST(CmapDecode, IndexedEqualsNaiveOnRandomCmaps) {
  std::mt19937 random(7);
  auto pick = [&](uint32_t n) { return uint32_t(random() % n); };
  for (int round = 0; round < 300; ++round) {
    CmapEntries e;
    for (uint32_t i = 0, n = 1 + pick(3); i < n; ++i) {
      const uint8_t len = uint8_t(1 + pick(2));
      const uint32_t max = len == 1 ? 0xFF : 0x3FF;
      uint32_t a = pick(max + 1), b = pick(max + 1);
      e.code_spaces.push_back({len, std::min(a, b), std::max(a, b)});
    }
    for (uint32_t i = 0, n = pick(30); i < n; ++i) {
      const uint8_t len = uint8_t(1 + pick(2));
      const uint32_t max = len == 1 ? 0xFF : 0x3FF;
      uint32_t a = pick(max + 1), b = pick(max + 1);
      switch (pick(4)) {
        case 0: e.ranges.push_back({len, std::min(a, b), std::max(a, b), uint16_t(pick(1000))}); break;
        case 1: e.chars.push_back({len, a, uint16_t(pick(1000))}); break;
        case 2: e.notdef_chars.push_back({len, a, uint16_t(pick(1000))}); break;
        default: e.notdef_ranges.push_back({len, std::min(a, b), std::max(a, b), uint16_t(pick(1000))});
      }
    }
    const ParsedCmap cmap(e);
    for (int t = 0; t < 50; ++t) {
      std::string bytes;
      for (uint32_t i = 0, n = pick(6); i < n; ++i) bytes.push_back(char(pick(4) == 0 ? pick(4) : pick(256)));
      ASSERT_EQ(cmap.decode(bytes), naive_decode(e, bytes)) << round << " " << t;
    }
  }
}

TEST(PredefinedCmaps, NamesAndData) {
  EXPECT_TRUE(predefined_cmaps::is_pdfa_2_3_predefined_cmap("UniJIS-UCS2-H"));
  EXPECT_TRUE(predefined_cmaps::is_pdfa_2_3_predefined_cmap("Identity-V"));
  EXPECT_FALSE(predefined_cmaps::is_pdfa_2_3_predefined_cmap("UniGB-UTF32-H"));
  EXPECT_FALSE(predefined_cmaps::is_pdfa_2_3_predefined_cmap("unijis-ucs2-h"));
  int known = 0;
  for (auto name : {"GB-EUC-H", "UniGB-UTF32-H", "Adobe-Japan2-0", "KSCpc-EUC-V", "Identity-H", "H", "V"}) {
    auto bytes = predefined_cmaps::get(name);
    ASSERT_TRUE(bytes) << name;
    EXPECT_NE(bytes->find(std::string("/CMapName /") + name + " def"), std::string_view::npos) << name;
    ++known;
  }
  EXPECT_EQ(known, 7);
  EXPECT_FALSE(predefined_cmaps::get("Identity-UTF16-H"));
  EXPECT_FALSE(predefined_cmaps::get("h"));
  auto info = cmap_bytes_system_info(*predefined_cmaps::get("UniJIS-UCS2-H"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->registry, "Adobe");
  EXPECT_EQ(info->ordering, "Japan1");
  EXPECT_EQ(info->supplement, 4);
  // CID CMaps parse to usable decoders (the Adobe-*-UCS2 files map CIDs to
  // Unicode and have no CID blocks).
  for (auto name : {"UniGB-UTF32-V", "90ms-RKSJ-V", "UniJIS-UCS2-HW-V", "Adobe-Japan2-0", "Identity-H"})
    EXPECT_TRUE(parse_cmap(*predefined_cmaps::get(name))) << name;
}

TEST(CmapFacts, TextFacts) {
  EXPECT_EQ(cmap_usecmap_name(cmap_text("/Foo usecmap")), "Foo");
  EXPECT_FALSE(cmap_usecmap_name(cmap_text("Foo usecmap")));
  EXPECT_EQ(cmap_maximal_cid(cmap_text("1 begincidrange <0000> <00FF> 65500 endcidrange")), 65755u);
  EXPECT_EQ(cmap_maximal_cid(cmap_text("1 begincidrange <00FF> <0000> 7 endcidrange 1 begincidchar <01> 5 endcidchar")),
            7u);
  EXPECT_EQ(cmap_maximal_cid(cmap_text("1 begincidrange <00000000> <FFFFFFFF> 4294967295 endcidrange")),
            4294967295u);
  EXPECT_EQ(cmap_maximal_cid(cmap_text("1 beginnotdefrange x y 70000 endnotdefrange")), 70000u);
  EXPECT_FALSE(cmap_maximal_cid(cmap_text("1 begincidchar <01> -5 endcidchar")));
  // Comments are not removed here: "%" glued to a count hides the block.
  EXPECT_EQ(cmap_maximal_cid("%1 begincidchar <01> 70000"), std::nullopt);
  EXPECT_EQ(cmap_maximal_cid("% 1 begincidchar <01> 70000"), 70000u);
  EXPECT_EQ(cmap_content_wmode("/WMode 1 def"), 1);
  EXPECT_EQ(cmap_content_wmode("/WMode -9223372036854775808 def"), INT64_MIN);
  EXPECT_FALSE(cmap_content_wmode("/WMode x /WMode 1"));
  EXPECT_FALSE(cmap_content_wmode("/WMode 9223372036854775808"));
  EXPECT_FALSE(cmap_bytes_system_info("/Registry (Adobe) /Ordering (Japan1)"));
}

PdfResult<std::optional<UnicodeCmap>> to_unicode(const std::string& body, uint64_t limit = 1'000'000) {
  return UnicodeCmap::parse(cmap_text(body), limit);
}

TEST(UnicodeCmaps, ParseTable) {
  auto ffi = to_unicode("1 beginbfrange <01> <03> <006600660069> endbfrange");
  ASSERT_TRUE(ffi && *ffi);
  EXPECT_EQ(*(*ffi)->find("\x03"), std::string("\x00\x66\x00\x66\x00\x6B", 6));
  EXPECT_FALSE((*ffi)->has_reserved_values());
  // Carry across bytes of the source and the destination.
  auto carry = to_unicode("1 beginbfrange <00FF> <0101> <00FF> endbfrange");
  ASSERT_TRUE(carry && *carry);
  EXPECT_EQ(*(*carry)->find(std::string("\x01\x00", 2)), std::string("\x01\x00", 2));
  EXPECT_EQ((*carry)->size(), 3u);
  // Without one readable source code there is no CMap.
  for (auto bad : {"1 beginbfrange <01> <0003> <0041> endbfrange", "1 beginbfrange <03> <01> <0041> endbfrange",
                   "1 beginbfrange <000000> <010000> <0041> endbfrange", "1 beginbfchar /A <0041> endbfchar",
                   "/CMapName /X def"}) {
    auto r = to_unicode(bad);
    ASSERT_TRUE(r) << bad;
    EXPECT_FALSE(*r) << bad;
  }
  auto reserved = to_unicode("2 beginbfchar <01> <0000> <02> <0041> endbfchar");
  ASSERT_TRUE(reserved && *reserved);
  EXPECT_TRUE((*reserved)->has_reserved_values());
  EXPECT_TRUE((*reserved)->maps_reserved("\x01"));
  EXPECT_FALSE((*reserved)->maps_reserved("\x02"));
  auto pua = to_unicode("2 beginbfchar <01> <E001> <02> <DB80DC00> endbfchar 1 beginbfchar <03> <0041> endbfchar");
  ASSERT_TRUE(pua && *pua);
  EXPECT_TRUE((*pua)->maps_pua("\x01"));
  EXPECT_TRUE((*pua)->maps_pua("\x02"));  // U+F0000
  EXPECT_FALSE((*pua)->maps_pua("\x03"));
  EXPECT_TRUE((*pua)->maps_usable("\x03"));
  EXPECT_FALSE((*pua)->maps_usable("\x04"));
  EXPECT_TRUE((*pua)->has_private_use_values());
  EXPECT_FALSE((*pua)->has_reserved_values());
  EXPECT_FALSE((*reserved)->has_private_use_values());
  // One value at different lengths is different codes; codes longer than
  // four bytes are found too.
  auto lengths = to_unicode("3 beginbfchar <01> <0041> <0001> <E000> <0000000001> <0000> endbfchar");
  ASSERT_TRUE(lengths && *lengths);
  EXPECT_EQ((*lengths)->size(), 3u);
  EXPECT_FALSE((*lengths)->maps_pua("\x01"));
  EXPECT_TRUE((*lengths)->maps_pua(std::string("\0\x01", 2)));
  EXPECT_FALSE((*lengths)->maps_usable(std::string("\0\0\x01", 3)));
  EXPECT_FALSE((*lengths)->maps_usable(""));
  EXPECT_TRUE((*lengths)->maps_reserved(std::string("\0\0\0\0\x01", 5)));
  EXPECT_FALSE((*lengths)->maps_reserved("\x01"));
  EXPECT_FALSE((*lengths)->maps_usable(std::string("\0\0\0\0\x02", 5)));
  // A later duplicate wins; a "%" inside a string starts a comment.
  auto dup = to_unicode("2 beginbfchar <01> <0041> <01> <0042> endbfchar");
  EXPECT_EQ(*(*dup)->find("\x01"), std::string("\x00\x42", 2));
  auto percent = to_unicode("2 beginbfchar <01> <0041> (a%b) <0042>\n<02> <0043> endbfchar");
  ASSERT_TRUE(percent && *percent);  // "(a" is no hex string: that pair is lost, the first kept
  EXPECT_TRUE((*percent)->maps_usable("\x01"));
  EXPECT_FALSE((*percent)->find("\x02"));
}

TEST(UnicodeCmaps, BadEntriesConcernOnlyTheirOwnCodes) {
  // Each text maps codes 01 to 04; `usable` lists the codes with a usable
  // destination, `mapped` the codes that have one at all.
  struct Case {
    const char* name;
    const char* body;
    const char* usable;
    const char* mapped;
  };
  const std::vector<Case> cases = {
      {"a lone surrogate", "4 beginbfchar <01> <0041> <02> <D800> <03> <0043> <04> <0044> endbfchar", "\x01\x03\x04",
       "\x01\x02\x03\x04"},
      {"an empty destination", "2 beginbfchar <01> <> <02> <0042> endbfchar", "\x02", "\x01\x02"},
      {"an odd-length destination", "2 beginbfchar <01> <41> <02> <0042> endbfchar", "\x02", "\x01\x02"},
      {"a name destination", "2 beginbfchar <01> /A <02> <0042> endbfchar", "\x02", "\x01\x02"},
      {"a bfchar mapping to an array", "2 beginbfchar <01> [<0041>] <02> <0042> endbfchar", "\x02", "\x01\x02"},
      {"a range of an array", "1 beginbfrange <01> <04> [<0041> <> <0043>] endbfrange", "\x01\x03",
       "\x01\x02\x03"},
      {"a bad range among good entries",
       "1 beginbfrange <01> <0002> <0041> endbfrange 2 beginbfchar <03> <0043> <04> <0044> endbfchar", "\x03\x04",
       "\x03\x04"},
      {"hex strings without spaces", "1 beginbfchar <01><0041> endbfchar 1 beginbfrange <02><03>[<0042><0043>] "
       "endbfrange", "\x01\x02\x03", "\x01\x02\x03"},
      {"a count below the entries", "1 beginbfchar <01> <0041> <02> <0042> endbfchar", "\x01\x02", "\x01\x02"},
      {"a count above the entries", "9 beginbfchar <01> <0041> endbfchar 1 beginbfchar <02> <0042> endbfchar",
       "\x01\x02", "\x01\x02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = to_unicode(c.body);
    ASSERT_TRUE(r && *r);
    const std::string usable(c.usable), mapped(c.mapped);
    for (char code = 1; code <= 4; ++code) {
      const std::string source(1, code);
      EXPECT_EQ((*r)->maps_usable(source), usable.find(code) != std::string::npos) << int(code);
      EXPECT_EQ((*r)->find(source).has_value(), mapped.find(code) != std::string::npos) << int(code);
    }
  }
  // A reserved or private-use value counts only where it is usable.
  auto r = to_unicode("2 beginbfchar <01> <0000> <02> <E000D800> endbfchar");
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE((*r)->has_reserved_values());
  EXPECT_FALSE((*r)->has_private_use_values());
}

TEST(UnicodeCmaps, MappingLimitAndCharge) {
  const std::string two_ranges = "2 beginbfrange <0000> <EA5F> <0041> <EA60> <FFFF> <0041> endbfrange";
  auto r = to_unicode("2 beginbfrange <0000> <EA5F> <0041> <0000> <EA5F> <0041> endbfrange", 100'000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), PdfError::Kind::UnicodeCmapMappingLimit);
  EXPECT_NE(r.error().message().find("120000"), std::string::npos) << r.error().message();
  EXPECT_TRUE(to_unicode(two_ranges, 65'536));
  // The bytes a range will take are charged before it is expanded.
  uint64_t charged = 0;
  const std::function<PdfResult<void>(uint64_t)> charge = [&](uint64_t n) -> PdfResult<void> {
    charged += n;
    if (charged > 1000) return pdf_reader::unexpected(PdfError::total_decoded_stream_limit(1000));
    return {};
  };
  auto big = UnicodeCmap::parse(cmap_text("1 beginbfrange <0000> <FFFF> <" + std::string(4000, '0') + "> endbfrange"),
                                1'000'000, &charge);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind(), PdfError::Kind::TotalDecodedStreamLimit);
  EXPECT_EQ(charged, 65536u * (2 + 2000));
}


// ---------------------------------------------------------------------------
// Documents with composite fonts.

struct Loaded {
  SafetyLimits limits;
  std::unique_ptr<SourceDocument> source;
  std::vector<PageEntry> pages;
  std::unique_ptr<ValidationState> state;
  ContentExecutionSummary content;
};

std::unique_ptr<Loaded> load(const std::string& pdf, const SafetyLimits& limits = {}) {
  auto out = std::make_unique<Loaded>();
  out->limits = limits;
  auto loaded = SourceDocument::load(pdf);
  EXPECT_TRUE(loaded);
  if (!loaded) return out;
  out->source = std::make_unique<SourceDocument>(std::move(*loaded));
  auto catalog = resolve_catalog(*out->source, limits.max_reference_depth);
  auto pages = collect_pages(*out->source, *(*catalog)->dictionary, limits);
  out->pages = std::move(*pages);
  out->state = std::make_unique<ValidationState>(*out->source, out->pages, out->limits);
  DecodedContentCache cache;
  auto content = execute_content(*out->state, cache, {});
  EXPECT_TRUE(content);
  if (content) out->content = std::move(*content);
  return out;
}

// One page showing `content` with /F1 = object 10, a Type0 font over the
// CIDFont 11 (Adobe-Japan1-4), /Encoding as given; `extra` objects added.
std::string type0_document(const std::string& encoding, const std::string& content,
                           const std::vector<std::pair<uint32_t, std::string>>& objects = {},
                           const std::vector<std::tuple<uint32_t, std::string, std::string>>& streams = {}) {
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 10 0 R >> >> /Contents 4 0 R >>");
  b.stream(4, "", content);
  b.object(10, "<< /Type /Font /Subtype /Type0 /BaseFont /K " + encoding + " /DescendantFonts [11 0 R] >>");
  b.object(11, "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /K /CIDSystemInfo << /Registry (Adobe) "
               "/Ordering (Japan1) /Supplement 4 >> >>");
  for (const auto& [n, body] : objects) b.object(n, body);
  for (const auto& [n, dict, data] : streams) b.stream(n, dict, data);
  b.trailer("/Root 1 0 R");
  return b.build();
}

// The CMap rule ids each profile reports.
std::string cmap_rules(const PdfResult<FontEmbeddingSummary>& summary, ValidationProfile profile,
                       std::vector<RuleFailure>* entries = nullptr) {
  EXPECT_TRUE(summary);
  if (!summary) return "error";
  const ValidationFailures failures = testing::font_rule_failures(*summary, profile);
  std::string out;
  for (const auto& f : failures.entries()) {
    if (f.rule_id.find("CMAP") == std::string::npos) continue;
    out += (out.empty() ? "" : " ") + f.rule_id;
    if (entries) entries->push_back(RuleFailure{f.message, f.object_id});
  }
  return out;
}

struct RuleCase {
  const char* name;
  std::string encoding;
  std::vector<std::tuple<uint32_t, std::string, std::string>> streams;
  const char* pdfa1;
  const char* pdfa2;
  const char* pdfua;
};

TEST(CmapRules, TableOfEncodingsPerProfile) {
  const std::string japan = "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 4 >>";
  auto cmap = [&](const std::string& dict, const std::string& body) {
    return std::make_tuple(uint32_t(20), "/Type /CMap /CMapName /Custom " + japan + " " + dict, cmap_text(body));
  };
  const std::string ranges = "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
  const std::vector<RuleCase> cases = {
      {"predefined Table 118 name", "/Encoding /UniJIS-UCS2-H", {}, "PDFA1B-CMAP-EMBEDDING-001", "", ""},
      {"identity", "/Encoding /Identity-H", {}, "", "", ""},
      {"missing encoding", "", {}, "", "PDFA1B-CMAP-EMBEDDING-001", "PDFUA1-CMAP-EMBEDDING-001"},
      {"name outside Table 118", "/Encoding /UniGB-UTF32-H", {}, "", "PDFA1B-CMAP-EMBEDDING-001",
       "PDFUA1-CMAP-EMBEDDING-001"},
      {"embedded, consistent", "/Encoding 20 0 R",
       {cmap("/WMode 1", "/WMode 1 def /UniJIS-UCS2-H usecmap " + ranges + "1 begincidchar <0041> 1 endcidchar")},
       "", "", ""},
      {"embedded, WMode differs", "/Encoding 20 0 R",
       {cmap("", "/WMode 1 def " + ranges + "1 begincidchar <0041> 1 endcidchar")}, "PDFA1B-CMAP-WMODE-001",
       "PDFA1B-CMAP-WMODE-001", "PDFUA1-CMAP-WMODE-001"},
      {"embedded, CID above 65,535", "/Encoding 20 0 R",
       {cmap("", ranges + "1 begincidrange <0000> <00FF> 69900 endcidrange")},
       "PDFA1B-CMAP-CID-RANGE-001 PDFA1B-CMAP-MAX-CID-001", "PDFA1B-CMAP-CID-RANGE-001 PDFA1B-CMAP-MAX-CID-001", ""},
      {"embedded, usecmap outside Table 118", "/Encoding 20 0 R",
       {cmap("", "/UniGB-UTF32-H usecmap " + ranges + "1 begincidchar <0041> 1 endcidchar")}, "",
       "PDFA1B-CMAP-REFERENCE-001", "PDFUA1-CMAP-REFERENCE-001"},
      {"embedded, /UseCMap outside Table 118", "/Encoding 20 0 R",
       {cmap("/UseCMap /Foo", ranges + "1 begincidchar <0041> 1 endcidchar")}, "", "PDFA1B-CMAP-REFERENCE-001",
       "PDFUA1-CMAP-REFERENCE-001"},
      {"embedded under an identity name", "/Encoding 20 0 R",
       {std::make_tuple(uint32_t(20), "/Type /CMap /CMapName /Identity-H /WMode 0",
                        cmap_text("/WMode 1 def /Foo usecmap"))},
       "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = load(type0_document(c.encoding, "BT /F1 12 Tf <0041> Tj ET", {}, c.streams));
    const auto summary = font_embedding::inspect(*run->state, run->content, true);
    EXPECT_EQ(cmap_rules(summary, ValidationProfile::PdfA1b), c.pdfa1);
    EXPECT_EQ(cmap_rules(summary, ValidationProfile::PdfA2u), c.pdfa2);
    EXPECT_EQ(cmap_rules(summary, ValidationProfile::PdfUa1), c.pdfua);
  }
}

TEST(CmapRules, MessagesObjectsAndUnusedStreams) {
  const std::string ranges = "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
  auto run = load(type0_document(
      "/Encoding 20 0 R", "BT /F1 12 Tf <0041> Tj ET", {},
      {{20, "/Type /CMap /CMapName /Custom /WMode 0", cmap_text("/WMode 1 def " + ranges + "1 begincidchar <0041> 1 endcidchar")},
       {21, "/Type /CMap /CMapName /Unused", cmap_text(ranges + "1 begincidchar <0041> 70000 endcidchar")}}));
  const auto summary = font_embedding::inspect(*run->state, run->content, true);
  std::vector<RuleFailure> entries;
  EXPECT_EQ(cmap_rules(summary, ValidationProfile::PdfA2b, &entries), "PDFA1B-CMAP-WMODE-001 PDFA1B-CMAP-MAX-CID-001");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].description, "font object 10 0 has embedded CMap WMode 1 but dictionary /WMode 0");
  EXPECT_EQ(entries[0].object_id, (PdfObjectId{10, 0}));
  EXPECT_EQ(entries[1].description, "embedded CMap stream 21 0 contains a CID greater than 65,535");
  EXPECT_EQ(entries[1].object_id, (PdfObjectId{21, 0}));
  // The file-wide scan runs when no font is inspected, too.
  const auto scan_only = font_embedding::inspect(*run->state, run->content, false);
  ASSERT_TRUE(scan_only);
  ASSERT_EQ(scan_only->oversized_cmap_cids.size(), 1u);
  EXPECT_TRUE(scan_only->invalid_cmap_wmodes.empty());
}

TEST(CmapCache, RenderedCidsPerRunAndDecodersOnce) {
  const std::string ranges = "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
  // Two visible runs and an invisible one; <0099> has no mapping.
  auto run = load(type0_document(
      "/Encoding 20 0 R", "BT /F1 12 Tf <00410042> Tj <0042> Tj 3 Tr <0043> Tj ET", {},
      {{20, "/Type /CMap /CMapName /Custom", cmap_text(ranges + "1 begincidrange <0041> <0043> 7 endcidrange")}}));
  ASSERT_EQ(run->content.fonts.size(), 1u);
  CmapCache cache(*run->state);
  const PdfDictionary& type0 = *run->source->get({10, 0})->as_dictionary();
  auto rendered = cache.rendered_cids(type0, run->content.fonts[0]);
  ASSERT_TRUE(rendered);
  EXPECT_TRUE((*rendered)->visible_available);
  EXPECT_EQ((*rendered)->visible, cids({7, 8}));
  EXPECT_EQ((*rendered)->all, cids({7, 8, 9}));
  EXPECT_EQ(*cache.rendered_cids(type0, run->content.fonts[0]), *rendered);  // memoized

  auto bad = load(type0_document(
      "/Encoding 20 0 R", "BT /F1 12 Tf <0041> Tj 3 Tr <0099> Tj ET", {},
      {{20, "/Type /CMap /CMapName /Custom", cmap_text(ranges + "1 begincidrange <0041> <0043> 7 endcidrange")}}));
  CmapCache bad_cache(*bad->state);
  auto partial = bad_cache.rendered_cids(*bad->source->get({10, 0})->as_dictionary(), bad->content.fonts[0]);
  ASSERT_TRUE(partial);
  EXPECT_TRUE((*partial)->visible_available);
  EXPECT_FALSE((*partial)->all_available);
  EXPECT_TRUE((*partial)->all.empty());
  EXPECT_FALSE((*rendered)->shows_cid_zero);
  // CID 0 from a run that decodes counts even when another run fails.
  auto zero = load(type0_document(
      "/Encoding 20 0 R", "BT /F1 12 Tf 3 Tr <0041> Tj <0099> Tj ET", {},
      {{20, "/Type /CMap /CMapName /Custom", cmap_text(ranges + "1 begincidrange <0041> <0043> 0 endcidrange")}}));
  CmapCache zero_cache(*zero->state);
  auto zero_cids = zero_cache.rendered_cids(*zero->source->get({10, 0})->as_dictionary(), zero->content.fonts[0]);
  ASSERT_TRUE(zero_cids);
  EXPECT_FALSE((*zero_cids)->all_available);
  EXPECT_TRUE((*zero_cids)->shows_cid_zero);

  // A ToUnicode stream is parsed once, however many fonts name it.
  auto shared_map = load(type0_document("/Encoding /Identity-H", "BT /F1 12 Tf <0041> Tj ET", {},
                                        {{30, "", "1 beginbfchar <0041> <0041> endbfchar"}}));
  CmapCache map_cache(*shared_map->state);
  const PdfObject reference = testing::parse_value("30 0 R");
  const PdfStream* stream = shared_map->source->get({30, 0})->as_stream();
  ASSERT_NE(stream, nullptr);
  for (int i = 0; i < 3; ++i) {
    auto parsed = map_cache.unicode_cmap(reference, *stream);
    ASSERT_TRUE(parsed && *parsed);
    EXPECT_TRUE((*parsed)->maps_usable(std::string("\0A", 2)));
  }
  EXPECT_EQ(map_cache.unicode_cmaps_parsed(), 1u);

  // Many fonts on one predefined name: one decoder.
  std::map<uint32_t, std::string> objects;
  for (uint32_t i = 0; i < 1000; ++i) objects[100 + i] = "<< /Subtype /Type0 /Encoding /UniJIS-UCS2-H >>";
  const SourceDocument many = testing::make_document(objects);
  std::vector<PageEntry> pages;
  SafetyLimits limits;
  ValidationState state(many, pages, limits);
  CmapCache shared(state);
  for (uint32_t i = 0; i < 1000; ++i) {
    auto decoder = shared.decoder(*many.get({100 + i, 0})->as_dictionary());
    ASSERT_TRUE(decoder);
    EXPECT_EQ((*decoder)->decode(std::string("\x30\x42", 2)), cids({843}));
  }
  EXPECT_EQ(shared.decoders_built(), 1u);
}

TEST(CmapHostile, LargeCmapsAndManyStreams) {
  // 200,000 ranges and 1 MB of codes: each code is a few binary searches.
  std::string body = "1 begincodespacerange <00000000> <FFFFFFFF> endcodespacerange\n200000 begincidrange\n";
  char line[64];
  for (uint32_t i = 0; i < 200000; ++i) {
    std::snprintf(line, sizeof line, "<%08X> <%08X> %u\n", i * 16, i * 16 + 15, i % 60000);
    body += line;
  }
  body += "endcidrange";
  auto cmap = parse_cmap(cmap_text(body));
  ASSERT_TRUE(cmap);
  std::string codes;
  for (uint32_t i = 0; codes.size() < (1u << 20); ++i) {
    const uint32_t code = (i * 7919) % (200000 * 16);
    codes += std::string{char(code >> 24), char(code >> 16 & 0xFF), char(code >> 8 & 0xFF), char(code & 0xFF)};
  }
  std::vector<uint16_t> out;
  EXPECT_TRUE(cmap->decode_into(codes, out));
  EXPECT_EQ(out.size(), codes.size() / 4);

  // Many CMap streams: their decodes count toward the total.
  std::map<uint32_t, std::string> objects;
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  for (uint32_t i = 0; i < 200; ++i)
    b.stream(10 + i, "/CMapName /X", cmap_text("1 begincidchar <01> 1 endcidchar") + std::string(1000, ' '));
  b.trailer("/Root 1 0 R");
  SafetyLimits limits;
  limits.max_total_decoded_content_size = 100'000;
  auto run = load(b.build(), limits);
  CmapCache cache(*run->state);
  auto scanned = inspect_all_embedded_cmap_cids(cache);
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error().kind(), PdfError::Kind::TotalDecodedStreamLimit);

  // A used CMap stream over the per-stream cap, and a ToUnicode CMap over
  // the mapping limit, end the font inspection with their errors.
  SafetyLimits small;
  small.max_decoded_stream_size = 100;
  auto capped = load(type0_document("/Encoding 20 0 R", "BT /F1 12 Tf <0041> Tj ET", {},
                                    {{20, "/Type /CMap", cmap_text("1 begincidchar <0041> 1 endcidchar")}}),
                     small);
  auto capped_fonts = font_embedding::inspect(*capped->state, capped->content, true);
  ASSERT_FALSE(capped_fonts);
  EXPECT_EQ(capped_fonts.error().kind(), PdfError::Kind::FontDecodeLimit);
  SafetyLimits few;
  few.max_unicode_cmap_mappings = 10;
  auto mapped = load(type0_document("/Encoding /Identity-H /ToUnicode 30 0 R", "BT /F1 12 Tf <0041> Tj ET", {},
                                    {{30, "", "1 beginbfrange <0000> <00FF> <0041> endbfrange"}}),
                     few);
  auto mapped_fonts = font_embedding::inspect(*mapped->state, mapped->content, true);
  ASSERT_FALSE(mapped_fonts);
  EXPECT_EQ(mapped_fonts.error().kind(), PdfError::Kind::UnicodeCmapMappingLimit);
}

}  // namespace
}  // namespace lorvex
