/*
 * Tests the reference-resolution helpers on small documents built by make_document from
 * object-number-to-text maps. resolve and resolve_optional follow reference chains under a hop
 * limit, and they report loops and missing objects in different ways. Typed lookups build on them
 * for dictionary entries. Visited, ResourceKey ordering, walk_inherited over /Parent chains and
 * resolve_catalog are covered too. Failures come back as PdfResult errors whose PdfError kind and
 * text are checked.
 */
#include "model/object_resolution.hpp"

#include <gtest/gtest.h>

#include "model/catalog.hpp"
#include "pdf_builder.hpp"

namespace lorvex {
namespace {

using testing::make_document;
using testing::parse_value;

// A reference to object n with generation 0.
PdfObject ref(uint32_t n) { return PdfObject::reference({n, 0}); }

TEST(Resolve, ChainsLoopsAndMissingObjects) {
  // Object 3 refers to itself, and objects 4 and 5 refer to each other. Object 9 does not exist.
  const SourceDocument doc = make_document({{1, "2 0 R"}, {2, "5"}, {3, "3 0 R"}, {4, "5 0 R"}, {5, "4 0 R"}});
  // 1 -> 2 -> 5: two hops.
  auto two = resolve(doc, ref(1), 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(*(*two)->as_integer(), 5);
  // Reaching 5 from reference 1 takes two hops, so a limit of 1 fails with ReferenceDepth. The
  // message states the configured depth.
  auto one = resolve(doc, ref(1), 1);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().kind(), PdfError::Kind::ReferenceDepth);
  EXPECT_EQ(one.error().message(), "reference chain exceeds the configured depth of 1");
  // Depth 0: every reference fails, a direct value passes.
  EXPECT_FALSE(resolve(doc, ref(2), 0));
  EXPECT_TRUE(resolve(doc, PdfObject::integer(3), 0));

  // Loops fail with ReferenceDepth in both forms, even with a huge limit.
  for (uint32_t start : {3u, 4u}) {
    // Loops are reported even with kUnlimited, so they are not found only by running out of depth.
    auto r = resolve(doc, ref(start), kUnlimited);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), PdfError::Kind::ReferenceDepth);
    auto o = resolve_optional(doc, ref(start), kUnlimited);
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().kind(), PdfError::Kind::ReferenceDepth);
  }

  // Missing object: an error for resolve, nothing for the optional form.
  auto missing = resolve(doc, ref(9), 8);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), PdfError::Kind::UnexpectedObject);
  EXPECT_EQ(missing.error().text(), "missing indirect object");
  // resolve_optional succeeds on a missing object and returns a null pointer instead of an error.
  auto optional = resolve_optional(doc, ref(9), 8);
  ASSERT_TRUE(optional);
  EXPECT_EQ(*optional, nullptr);
}

TEST(Resolve, TypedLookups) {
  // Object 6 refers to itself and is used for the loop case.
  const SourceDocument doc = make_document({{1, "/Named"}, {2, "42"}, {3, "true"}, {4, "null"}, {5, "(x)"}, {6, "6 0 R"}});
  const PdfObject dict_value =
      parse_value("<< /N 1 0 R /I 2 0 R /B 3 0 R /Null 4 0 R /S 5 0 R /Empty () /Miss 9 0 R /Loop 6 0 R /D null >>");
  const PdfDictionary& d = *dict_value.as_dictionary();
  // A lookup that finds a value of the wrong kind, a missing object or an absent key gives
  // nullopt, not an error. Only the loop at /Loop gives an error.
  EXPECT_EQ(*resolved_name(doc, d, "N", 8), std::optional<std::string_view>("Named"));
  EXPECT_EQ(*resolved_name(doc, d, "I", 8), std::nullopt);  // another kind
  EXPECT_EQ(*resolved_name(doc, d, "Miss", 8), std::nullopt);
  EXPECT_EQ(*resolved_name(doc, d, "Absent", 8), std::nullopt);
  EXPECT_EQ(*resolved_integer(doc, d, "I", 8), std::optional<int64_t>(42));
  EXPECT_EQ(*resolved_bool(doc, d, "B", 8), std::optional<bool>(true));
  EXPECT_TRUE(*has_non_empty_string_entry(doc, d, "S", 8));
  // An empty literal string counts as no string entry.
  EXPECT_FALSE(*has_non_empty_string_entry(doc, d, "Empty", 8));
  // A reference that resolves to null counts as a null entry.
  EXPECT_FALSE(*has_non_null_entry(doc, d, "Null", 8));
  EXPECT_TRUE(*has_non_null_entry(doc, d, "I", 8));
  EXPECT_FALSE(resolved_integer(doc, d, "Loop", 8));  // loops are errors
  // contains_key never resolves: a reference to null counts, a direct null does not.
  EXPECT_TRUE(contains_key(d, "Null"));
  EXPECT_FALSE(contains_key(d, "D"));
  EXPECT_FALSE(contains_key(d, "Absent"));
  // object_number takes no document, so a reference is not followed and gives nullopt.
  EXPECT_EQ(object_number(parse_value("2.5")), std::optional<double>(2.5));
  EXPECT_EQ(object_number(ref(2)), std::nullopt);
}

TEST(Visited, SpillsAfterEightIds) {
  Visited v;
  // The first eight distinct ids are held without spilling. The ninth spills, and the earlier ids
  // are still found after that.
  for (uint32_t i = 1; i <= 8; ++i) EXPECT_TRUE(v.insert({i, 0}));
  EXPECT_FALSE(v.is_spilled());
  EXPECT_TRUE(v.insert({9, 0}));
  EXPECT_TRUE(v.is_spilled());
  for (uint32_t i = 1; i <= 9; ++i) EXPECT_FALSE(v.insert({i, 0}));
  EXPECT_TRUE(v.insert({1, 1}));  // generation matters
  // Large sets stay correct once indexed.
  for (uint32_t i = 100; i < 200; ++i) EXPECT_TRUE(v.insert({i, 0}));
  for (uint32_t i = 100; i < 200; ++i) EXPECT_FALSE(v.insert({i, 0}));
  // 9 ids with generation 0, {1, 1} and 100 more make 110.
  EXPECT_EQ(v.size(), 110u);
}

TEST(ResourceKeyOrder, IndirectBeforeDirect) {
  std::vector<ResourceKey> keys = {ResourceKey::direct("b"), ResourceKey::indirect({7, 0}), ResourceKey::direct("a"),
                                   ResourceKey::indirect({2, 1}), ResourceKey::indirect({2, 0})};
  // Indirect keys sort first, by object number and then by generation, and direct keys follow in
  // text order.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys[0], ResourceKey::indirect({2, 0}));
  EXPECT_EQ(keys[1], ResourceKey::indirect({2, 1}));
  EXPECT_EQ(keys[2], ResourceKey::indirect({7, 0}));
  EXPECT_EQ(keys[3], ResourceKey::direct("a"));
  EXPECT_EQ(keys[4].text(), "b");
  // Only an indirect key has an object id.
  EXPECT_EQ(keys[0].object_id(), std::optional<PdfObjectId>(PdfObjectId{2, 0}));
  EXPECT_EQ(keys[3].object_id(), std::nullopt);
}

PdfResult<std::optional<int64_t>> inherited_int(const SourceDocument& doc, uint32_t node, uint64_t depth) {
  SafetyLimits limits;
  // The same depth limits the /Parent walk through SafetyLimits and the value's own resolution in
  // the callback.
  limits.max_reference_depth = depth;
  return walk_inherited<int64_t>(doc, *doc.get({node, 0})->as_dictionary(), limits, "Resources",
                                 [&](const PdfObject& v) -> PdfResult<std::optional<int64_t>> {
                                   // A resolution error is passed on. A missing or non-integer
                                   // value becomes nullopt.
                                   auto r = resolve_optional(doc, v, depth);
                                   if (!r) return pdf_reader::unexpected(std::move(r).error());
                                   const int64_t* i = *r ? (*r)->as_integer() : nullptr;
                                   return i ? std::optional<int64_t>(*i) : std::nullopt;
                                 });
}

TEST(WalkInherited, ParentChains) {
  const SourceDocument doc = make_document({
      {1, "<< /Resources 7 >>"},
      {2, "<< /Parent 1 0 R >>"},
      {3, "<< /Parent 2 0 R >>"},                   // inherits from its grandparent
      {4, "<< /Parent 2 0 R /Resources /NotInt >>"},  // own value wins, even unusable
      {5, "<< /Parent 6 0 R >>"},
      {6, "<< /Parent 5 0 R >>"},  // a loop
      {8, "<< /Parent 9 0 R >>"},  // a missing parent
  });
  EXPECT_EQ(*inherited_int(doc, 3, 8), std::optional<int64_t>(7));
  // Node 4's own /NotInt stops the walk, so the parent's 7 is never used.
  EXPECT_EQ(*inherited_int(doc, 4, 8), std::nullopt);
  // A missing parent ends the walk without an error.
  EXPECT_EQ(*inherited_int(doc, 8, 8), std::nullopt);
  // The loop between nodes 5 and 6 fails even with a depth of 100.
  auto loop = inherited_int(doc, 5, 100);
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind(), PdfError::Kind::ReferenceDepth);
  // Two ancestors are needed from node 3.
  EXPECT_TRUE(inherited_int(doc, 3, 2));
  // With depth 1 the walk cannot reach object 1 from node 3.
  EXPECT_FALSE(inherited_int(doc, 3, 1));
}

TEST(Catalog, OnlyAReferencedCatalogDictionary) {
  struct Case {
    std::map<uint32_t, std::string> objects;
    std::string trailer;
    bool found;
  };
  // Only a /Root reference to a dictionary whose /Type is /Catalog is found. A direct /Root, a
  // missing /Type, a missing object, an array or an absent /Root give an empty optional, not an
  // error.
  const Case cases[] = {
      {{{1, "<< /Type /Catalog >>"}}, "<< /Root 1 0 R >>", true},
      {{{1, "<< /Type /Catalog >>"}}, "<< /Root << /Type /Catalog >> >>", false},  // direct
      {{{1, "<< /Pages 2 0 R >>"}}, "<< /Root 1 0 R >>", false},                 // no /Type
      {{{1, "<< /Type /Catalog >>"}}, "<< /Root 2 0 R >>", false},               // missing
      {{{1, "[ /Type /Catalog ]"}}, "<< /Root 1 0 R >>", false},
      {{}, "<< >>", false},
  };
  for (const auto& c : cases) {
    const SourceDocument doc = make_document(c.objects, c.trailer);
    auto catalog = resolve_catalog(doc, 8);
    ASSERT_TRUE(catalog) << c.trailer;
    EXPECT_EQ(catalog->has_value(), c.found) << c.trailer;
    if (c.found) {
      // The catalog carries the id of the object that /Root refers to.
      EXPECT_EQ((*catalog)->id, (PdfObjectId{1, 0}));
    }
  }
  // The /Root object refers to itself, which fails with ReferenceDepth.
  auto loop = resolve_catalog(make_document({{1, "1 0 R"}}, "<< /Root 1 0 R >>"), 8);
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind(), PdfError::Kind::ReferenceDepth);
}

}  // namespace
}  // namespace lorvex
