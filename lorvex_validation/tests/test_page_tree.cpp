/*
 * Tests collect_pages, which walks the page tree from the catalog's /Pages under SafetyLimits on
 * reference depth and object count. Leaf pages come back in document order as PageEntry values.
 * Each entry has the id of the reference that named it, or no id for a direct page, and it
 * resolves back to the page dictionary. Both ordinary trees and failing ones are covered: an
 * unknown /Type, loops, the depth limit, the object limit, and a very deep chain with the limits
 * lifted.
 */
#include "model/page_tree.hpp"

#include <gtest/gtest.h>

#include "pdf_builder.hpp"

namespace lorvex {
namespace {

using testing::make_document;

// The catalog is always taken from object 1, and the depth and object limits default to 256 and
// 1000000.
PdfResult<std::vector<PageEntry>> pages_of(const SourceDocument& doc, uint64_t depth = 256,
                                           uint64_t max_objects = 1000000) {
  SafetyLimits limits;
  limits.max_reference_depth = depth;
  limits.max_object_count = max_objects;
  return collect_pages(doc, *doc.get({1, 0})->as_dictionary(), limits);
}

TEST(PageTree, CountsLeavesInDocumentOrder) {
  struct Case {
    const char* name;
    std::map<uint32_t, std::string> objects;
    std::vector<std::optional<uint32_t>> want;  // page ids (nullopt for a direct page)
  };
  // A page or subtree named twice appears once for each reference; nothing is removed as a
  // duplicate. Kids that are integers, missing objects, arrays or null are skipped without an
  // error. A page that is direct inside a /Kids array reached through a reference has no id.
  const Case cases[] = {
      {"flat",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"},
        {3, "<< /Type /Page >>"},
        {4, "<< /Type /Page >>"}},
       {3, 4}},
      {"shared page counts twice",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R 3 0 R] >>"}, {3, "<< /Type /Page >>"}},
       {3, 3}},
      {"shared subtree counts twice",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [5 0 R 3 0 R 5 0 R] >>"},
        {3, "<< /Type /Page >>"},
        {5, "<< /Type /Pages /Kids [6 0 R] >>"},
        {6, "<< /Type /Page >>"}},
       {6, 3, 6}},
      {"skipped kids: integer, missing, stream-free array, null",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [7 9 0 R [3 0 R] null 3 0 R] >>"},
        {3, "<< /Type /Page >>"}},
       {3}},
      {"direct page and kids through a reference",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids 4 0 R >>"}, {4, "[<< /Type /Page >>]"}},
       {std::nullopt}},
      {"no /Pages", {{1, "<< /Type /Catalog >>"}}, {}},
      {"/Pages without /Kids", {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages >>"}}, {}},
  };
  for (const auto& c : cases) {
    const SourceDocument doc = make_document(c.objects);
    auto pages = pages_of(doc);
    ASSERT_TRUE(pages) << c.name << ": " << pages.error().message();
    ASSERT_EQ(pages->size(), c.want.size()) << c.name;
    for (size_t i = 0; i < c.want.size(); ++i) {
      auto id = (*pages)[i].object_id();
      EXPECT_EQ(id.has_value(), c.want[i].has_value()) << c.name;
      if (id && c.want[i]) {
        EXPECT_EQ(id->object_number, *c.want[i]) << c.name;
      }
      // Every entry, with or without an id, must resolve to a dictionary whose /Type is Page.
      const PdfDictionary* page = (*pages)[i].resolve(doc);
      ASSERT_NE(page, nullptr) << c.name;
      EXPECT_EQ(page->type(), "Page") << c.name;
    }
  }
}

TEST(PageTree, PageBehindAReferenceChainIsInspectable) {
  // /Kids names 3 0 R, which is a reference to the page 4: the page counts,
  // and its entry resolves to the page dictionary itself.
  const SourceDocument doc = make_document({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                            {2, "<< /Type /Pages /Kids [3 0 R] >>"},
                                            {3, "4 0 R"},
                                            {4, "<< /Type /Page /Contents 9 0 R >>"}});
  auto pages = pages_of(doc);
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 1u);
  // The id is 3, from the /Kids reference, not 4, where the page dictionary lives.
  EXPECT_EQ((*pages)[0].object_id(), std::optional<PdfObjectId>(PdfObjectId{3, 0}));
  const PdfDictionary* page = (*pages)[0].resolve(doc);
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->contains("Contents"));
}

TEST(PageTree, Errors) {
  struct Case {
    const char* name;
    std::map<uint32_t, std::string> objects;
    uint64_t depth;
    uint64_t max_objects;
    PdfError::Kind kind;
  };
  const std::map<uint32_t, std::string> three_levels = {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                                        {2, "<< /Type /Pages /Kids [3 0 R] >>"},
                                                        {3, "<< /Type /Pages /Kids [4 0 R] >>"},
                                                        {4, "<< /Type /Page >>"}};
  // Object 3 naming object 2 as a kid is a loop and fails with ReferenceDepth, even with depth
  // 256.
  const Case cases[] = {
      {"unknown /Type",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R] >>"}, {3, "<< /Type /Foo >>"}},
       256, 1000000, PdfError::Kind::UnexpectedObject},
      {"node without /Type",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Kids [] >>"}},
       256, 1000000, PdfError::Kind::UnexpectedObject},
      {"kid pointing back to an ancestor",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R] >>"},
        {3, "<< /Type /Pages /Kids [2 0 R] >>"}},
       256, 1000000, PdfError::Kind::ReferenceDepth},
      {"three levels, depth 2", three_levels, 2, 1000000, PdfError::Kind::ReferenceDepth},
      {"three nodes, object limit 2", three_levels, 256, 2, PdfError::Kind::TooManyObjects},
  };
  for (const auto& c : cases) {
    auto pages = pages_of(make_document(c.objects), c.depth, c.max_objects);
    ASSERT_FALSE(pages) << c.name;
    EXPECT_EQ(pages.error().kind(), c.kind) << c.name;
  }
  auto unknown = pages_of(make_document(cases[0].objects));
  // The text of the error is the same for an unknown /Type and for a missing one.
  EXPECT_EQ(unknown.error().text(), "page tree node has a missing or unrecognized /Type");
  // One more level of depth, or one more allowed object, lets the three-level tree pass. Together
  // with the failing cases above, this pins both limits exactly.
  EXPECT_TRUE(pages_of(make_document(three_levels), 3));
  EXPECT_TRUE(pages_of(make_document(three_levels), 256, 3));
}

TEST(PageTree, SharedSubtreesAreBoundedByTheObjectLimit) {
  // Each level names the next one twice: 2^40 leaves if walked in full.
  std::map<uint32_t, std::string> objects = {{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
  // Objects 2 to 41 each name the next object twice, and object 42 is the only page.
  for (uint32_t n = 2; n < 42; ++n)
    objects[n] = "<< /Type /Pages /Kids [" + std::to_string(n + 1) + " 0 R " + std::to_string(n + 1) + " 0 R] >>";
  objects[42] = "<< /Type /Page >>";
  auto pages = pages_of(make_document(objects), 256, 100000);
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error().kind(), PdfError::Kind::TooManyObjects);
  // Nodes are counted again at each visit, so the walk stops as soon as the count reaches 100001,
  // one over the limit.
  EXPECT_EQ(pages.error().message(), "PDF contains 100001 objects, exceeding the 100000-object limit");
}

TEST(PageTree, DeepTreeWithLiftedDepthLimitDoesNotOverflowTheStack) {
  std::map<uint32_t, std::string> objects = {{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
  // A chain of 49999 /Pages nodes leading to one page, walked with both limits set to kUnlimited.
  const uint32_t levels = 50000;
  for (uint32_t n = 2; n < levels; ++n) objects[n] = "<< /Type /Pages /Kids [" + std::to_string(n + 1) + " 0 R] >>";
  objects[levels] = "<< /Type /Page >>";
  auto pages = pages_of(make_document(objects), kUnlimited, kUnlimited);
  ASSERT_TRUE(pages);
  EXPECT_EQ(pages->size(), 1u);
}

}  // namespace
}  // namespace lorvex
