/*
 * Tests for the state that validation checks share: a cache of decoded streams with a per-stream
 * cap and a total budget, a memo for inherited page-tree values, and a page annotation list that
 * is built once. Each test builds a small document with PdfBuilder or make_document, loads it
 * through the helpers below, and checks results and counters against what decoding or walking
 * directly would give. The cache tests lean on decode_count and total_decoded to show which
 * lookups really decoded, and which bytes were charged to the budget and how often.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "model/object_resolution.hpp"
#include "model/page_tree.hpp"
#include "model/shared_state.hpp"
#include "model/stream_cache.hpp"
#include "pdf_builder.hpp"

namespace lorvex {
namespace {

using testing::make_document;
using testing::PdfBuilder;

// Compresses with zlib at level 9 into a buffer sized by compressBound, then shrinks the string to
// the length compress2 reports, giving FlateDecode data for the streams below.
std::string deflate(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

// A document that fails to load is reported as a test failure here, not at the call site.
SourceDocument load(const std::string& pdf) {
  auto loaded = SourceDocument::load(pdf);
  EXPECT_TRUE(loaded.has_value());
  return std::move(*loaded);
}

// Looks the object up with generation 0; an absent number fails the test before the stream is
// read.
const pdf_reader::PdfStream& stream_of(const SourceDocument& doc, uint32_t number) {
  const PdfObject* object = doc.get(PdfObjectId{number, 0});
  EXPECT_NE(object, nullptr);
  return *object->as_stream();
}

// Stream 2 decodes, stream 3 is data zlib rejects, and stream 4 inflates to 5000 bytes against a
// cap of 1000, so all three outcomes are cached side by side.
TEST(DecodedStreamCache, DecodesEachStreamOnceAndKeepsEveryOutcome) {
  const std::string bomb = deflate(std::string(5000, 'a'));
  const SourceDocument doc = load(PdfBuilder()
                                      .object(1, "<< /Type /Catalog >>")
                                      .stream(2, "/Filter /FlateDecode", deflate("font program"))
                                      .stream(3, "/Filter /FlateDecode", "not deflate data")
                                      .stream(4, "/Filter /FlateDecode", bomb)
                                      .trailer("/Root 1 0 R")
                                      .build());
  SafetyLimits limits;
  limits.max_decoded_stream_size = 1000;
  DecodedStreamCache cache(doc, limits);

  // Three rounds over the same streams; only the first may decode, the later ones must be served
  // from the cache, failures and over-cap results included.
  for (int round = 0; round < 3; ++round) {
    auto ok = cache.decode(stream_of(doc, 2), PdfObjectId{2, 0});
    ASSERT_TRUE(ok);
    EXPECT_TRUE((*ok)->decoded());
    EXPECT_EQ(*(*ok)->bytes, "font program");

    auto bad = cache.decode(stream_of(doc, 3), PdfObjectId{3, 0});
    ASSERT_TRUE(bad);
    EXPECT_EQ((*bad)->outcome, DecodedStream::Outcome::Failed);
    EXPECT_FALSE((*bad)->error.empty());

    auto big = cache.decode(stream_of(doc, 4), PdfObjectId{4, 0});
    ASSERT_TRUE(big);
    EXPECT_TRUE((*big)->over_cap());
  }
  // Three decodes in nine lookups: one per stream, whatever its outcome.
  EXPECT_EQ(cache.decode_count(), 3u);
  // The stream over the cap counts the bytes the reader produced before it stopped.
  EXPECT_EQ(cache.total_decoded(), 12u + 1000u);
}

// A visitor through inspect sees the decoded bytes, but the cache records only the length, so a
// later decode must decode again and keep the bytes.
TEST(DecodedStreamCache, LengthOnlyCallersDoNotKeepBytes) {
  const SourceDocument doc = load(PdfBuilder()
                                      .object(1, "<< /Type /Catalog >>")
                                      .stream(2, "", "embedded file data")
                                      .trailer("/Root 1 0 R")
                                      .build());
  SafetyLimits limits;
  DecodedStreamCache cache(doc, limits);
  size_t seen = 0;
  auto first = cache.inspect(stream_of(doc, 2), PdfObjectId{2, 0}, [&](std::string_view b) { seen = b.size(); });
  ASSERT_TRUE(first);
  // Eighteen is the length of "embedded file data".
  EXPECT_EQ(seen, 18u);
  EXPECT_EQ((*first)->length, 18u);
  EXPECT_FALSE((*first)->bytes.has_value());
  // A caller that needs the bytes gets them; later visitors reuse them.
  auto kept = cache.decode(stream_of(doc, 2), PdfObjectId{2, 0});
  ASSERT_TRUE(kept);
  EXPECT_EQ(*(*kept)->bytes, "embedded file data");
  seen = 0;
  ASSERT_TRUE(cache.inspect(stream_of(doc, 2), PdfObjectId{2, 0}, [&](std::string_view b) { seen = b.size(); }));
  EXPECT_EQ(seen, 18u);
  // Two decodes: the first inspect and the decode that kept the bytes; the last inspect reused
  // what was kept.
  EXPECT_EQ(cache.decode_count(), 2u);
}

TEST(DecodedStreamCache, TotalBudgetEndsTheValidation) {
  // Many small decompression bombs: each stays under the per-stream cap,
  // together they pass the total.
  const std::string bomb = deflate(std::string(900, 'x'));
  // Objects 2 through 39 each hold the same 900-byte bomb, far more than the budget allows.
  PdfBuilder builder;
  builder.object(1, "<< /Type /Catalog >>");
  for (uint32_t n = 2; n < 40; ++n) builder.stream(n, "/Filter /FlateDecode", bomb);
  const SourceDocument doc = load(builder.trailer("/Root 1 0 R").build());
  SafetyLimits limits;
  limits.max_decoded_stream_size = 1000;
  limits.max_total_decoded_content_size = 10000;
  DecodedStreamCache cache(doc, limits);
  // Starts with a different kind, so the final check only passes when the error was copied from a
  // failed decode.
  PdfError error = PdfError::input_too_large(0, 0);
  bool failed = false;
  // Streams 2 through 12 add up to 9900 bytes; stream 13 would bring the total to 10800, over
  // 10000, so the loop stops there.
  for (uint32_t n = 2; n < 40 && !failed; ++n) {
    auto decoded = cache.decode(stream_of(doc, n), PdfObjectId{n, 0});
    if (!decoded) {
      failed = true;
      error = decoded.error();
      EXPECT_EQ(n, 13u);  // 12 streams of 900 bytes pass 10000
    }
  }
  ASSERT_TRUE(failed);
  EXPECT_EQ(error.kind(), PdfError::Kind::TotalDecodedStreamLimit);
}

// An adopted stream is never decoded again, and its first lookup counts it
// toward the total and keeps it (or only its length) as a first decode would.
TEST(DecodedStreamCache, AdoptedStreamsBehaveLikeTheirFirstDecode) {
  const SourceDocument doc = load(PdfBuilder()
                                      .object(1, "<< /Type /Catalog >>")
                                      .stream(2, "/Filter /FlateDecode", deflate("profile bytes"))
                                      .stream(3, "/Filter /FlateDecode", deflate("other profile"))
                                      .trailer("/Root 1 0 R")
                                      .build());
  SafetyLimits limits;
  DecodedStreamCache cache(doc, limits);
  cache.adopt(stream_of(doc, 2), PdfObjectId{2, 0}, "profile bytes");
  cache.adopt(stream_of(doc, 3), PdfObjectId{3, 0}, "other profile");
  // Adopting charges nothing; the bytes are counted on the first lookup instead.
  EXPECT_EQ(cache.total_decoded(), 0u);
  std::string seen;
  auto visited = cache.inspect(stream_of(doc, 2), PdfObjectId{2, 0}, [&](std::string_view b) { seen = b; });
  ASSERT_TRUE(visited);
  EXPECT_EQ(seen, "profile bytes");
  // Even with adopted bytes at hand, an inspect keeps only the length, just as a first inspect
  // after decoding would.
  EXPECT_FALSE((*visited)->bytes.has_value());
  auto kept = cache.decode(stream_of(doc, 3), PdfObjectId{3, 0});
  ASSERT_TRUE(kept);
  EXPECT_EQ(*(*kept)->bytes, "other profile");
  // Both adopted texts are 13 bytes, so 26 after one lookup of each, and no decode happened at
  // all.
  EXPECT_EQ(cache.total_decoded(), 26u);
  EXPECT_EQ(cache.decode_count(), 0u);
  // Counted once: later lookups add nothing.
  ASSERT_TRUE(cache.decode(stream_of(doc, 3), PdfObjectId{3, 0}));
  EXPECT_EQ(cache.total_decoded(), 26u);

  // Past the total, the first lookup ends the validation.
  limits.max_total_decoded_content_size = 12;
  DecodedStreamCache small(doc, limits);
  small.adopt(stream_of(doc, 2), PdfObjectId{2, 0}, "profile bytes");
  auto over = small.inspect(stream_of(doc, 2), PdfObjectId{2, 0}, [](std::string_view) {});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), PdfError::Kind::TotalDecodedStreamLimit);
}

// A stream decoded elsewhere counts as a visit of it would, whatever the
// cache already holds of it: nothing, its kept bytes, only its length, or
// adopted bytes; and a later lookup counts as after that visit.
TEST(DecodedStreamCache, CountingADecodeDoneElsewhereEqualsAVisit) {
  // The text is 14 bytes long, which the limits below are built from.
  const std::string text = "500 0 d0 glyph";
  const SourceDocument doc = load(PdfBuilder()
                                      .object(1, "<< /Type /Catalog >>")
                                      .stream(2, "/Filter /FlateDecode", deflate(text))
                                      .trailer("/Root 1 0 R")
                                      .build());
  const pdf_reader::PdfStream& stream = stream_of(doc, 2);
  const PdfObjectId id{2, 0};
  enum class Before { Nothing, Kept, LengthOnly, Adopted };
  for (Before before : {Before::Nothing, Before::Kept, Before::LengthOnly, Before::Adopted}) {
    // A limit of 27 allows one count of the 14 bytes but not two, so any double counting shows up
    // as a failure on one side only.
    for (uint64_t total_limit : {uint64_t(1000), uint64_t(2 * text.size() - 1)}) {
      SCOPED_TRACE(int(before));
      SCOPED_TRACE(total_limit);
      SafetyLimits limits;
      limits.max_total_decoded_content_size = total_limit;
      // Both caches are prepared the same way; one then sees the stream through inspect, the other
      // is told through count_decoded_elsewhere, and their totals and pass or fail must match.
      DecodedStreamCache visited(doc, limits), counted(doc, limits);
      for (DecodedStreamCache* cache : {&visited, &counted}) {
        if (before == Before::Kept) {
          ASSERT_TRUE(cache->decode(stream, id));
        } else if (before == Before::LengthOnly) {
          ASSERT_TRUE(cache->inspect(stream, id, [](std::string_view) {}));
        }
        if (before == Before::Adopted) cache->adopt(stream, id, text);
      }
      const uint64_t decodes_before = counted.decode_count();
      auto by_visit = visited.inspect(stream, id, [](std::string_view) {});
      auto by_count = counted.count_decoded_elsewhere(stream, id, text.size());
      ASSERT_EQ(by_visit.has_value(), by_count.has_value());
      EXPECT_EQ(counted.total_decoded(), visited.total_decoded());
      // Counting a decode done elsewhere must never raise the cache's own decode count.
      EXPECT_EQ(counted.decode_count(), decodes_before);
      if (!by_visit) continue;
      // A later lookup after either path must also agree, so neither path leaves the stream
      // counted differently.
      auto later_visit = visited.decode(stream, id);
      auto later_count = counted.decode(stream, id);
      ASSERT_EQ(later_visit.has_value(), later_count.has_value());
      EXPECT_EQ(counted.total_decoded(), visited.total_decoded());
    }
  }
}

TEST(DecodedStreamCache, DirectStreamsAreKeyedByTheirSharedBlock) {
  const SourceDocument doc = load(PdfBuilder()
                                      .object(1, "<< /Type /Catalog >>")
                                      .stream(2, "", "shared")
                                      .trailer("/Root 1 0 R")
                                      .build());
  SafetyLimits limits;
  DecodedStreamCache cache(doc, limits);
  const PdfObject* object = doc.get(PdfObjectId{2, 0});
  PdfObject copy = *object;  // copies share the stream's block
  // With no object id the cache keys the entry by the stream's shared block, so the copy finds the
  // entry the original made.
  ASSERT_TRUE(cache.decode(*object, std::nullopt));
  ASSERT_TRUE(cache.decode(copy, std::nullopt));
  EXPECT_EQ(cache.decode_count(), 1u);
}

// Inherited lookups through the memo agree with the plain walk, for every
// node of a tree with shared parents, a loop and a chain deeper than the limit.
TEST(InheritedValues, AgreesWithThePlainWalk) {
  // Object 1 is the root carrying /Resources and /MediaBox, 2 adds /CropBox, page 4 overrides
  // /MediaBox, and page 5 hangs straight from the root.
  std::map<uint32_t, std::string> objects = {
      {1, "<< /Type /Pages /Resources << /Font << >> >> /MediaBox [0 0 10 10] >>"},
      {2, "<< /Type /Pages /Parent 1 0 R /CropBox [0 0 5 5] >>"},
      {3, "<< /Type /Page /Parent 2 0 R >>"},
      {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] >>"},
      {5, "<< /Type /Page /Parent 1 0 R >>"},
      {6, "<< /Type /Pages /Parent 7 0 R >>"},  // 6 and 7 loop
      {7, "<< /Type /Pages /Parent 6 0 R >>"},
      {8, "<< /Type /Page /Parent 6 0 R >>"},
  };
  // A chain 10 deep above page 20.
  for (uint32_t n = 20; n < 30; ++n) objects[n] = "<< /Parent " + std::to_string(n + 1) + " 0 R >>";
  // Ten /Parent links separate object 20 from the /Rotate on object 30.
  objects[30] = "<< /Rotate 90 >>";
  const SourceDocument doc = make_document(objects);
  // Depths 9 and 10 sit on either side of that ten-link chain, so the memo must trip the depth
  // limit exactly where the plain walk does.
  for (uint64_t depth : {uint64_t{256}, uint64_t{9}, uint64_t{10}}) {
    SafetyLimits limits;
    limits.max_reference_depth = depth;
    InheritedValues memo(doc, limits);
    // Ask in two orders so that memo hits are met from below and from above.
    for (int pass = 0; pass < 2; ++pass) {
      // Pages come before their parents here, and the second pass asks again, so memo entries are
      // met from both directions.
      for (uint32_t n : {3u, 4u, 5u, 2u, 1u, 8u, 6u, 20u, 25u, 30u, 21u}) {
        const PdfDictionary* node = doc.get(PdfObjectId{n, 0})->as_dictionary();
        for (const char* key : {"Resources", "MediaBox", "CropBox", "Rotate", "Missing"}) {
          auto plain = find_inherited(doc, *node, limits, key);
          auto memoized = memo.find(*node, key);
          ASSERT_EQ(plain.has_value(), memoized.has_value()) << n << " " << key << " depth " << depth;
          // Results must match by value, and failures by error kind, including those from the loop
          // and the depth limit.
          if (plain) EXPECT_EQ(*plain, *memoized) << n << " " << key;
          else EXPECT_EQ(plain.error().kind(), memoized.error().kind());
        }
      }
    }
  }
}

TEST(PageAnnotations, OneEntryPerPageAndPositionWithOneBudget) {
  // Pages 3 and 4 share one /Annots array; a non-dictionary element keeps its position.
  const SourceDocument doc = make_document({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /Annots 5 0 R >>"},
      {4, "<< /Type /Page /Parent 2 0 R /Annots 5 0 R >>"},
      {5, "[6 0 R 42 << /Subtype /Link >>]"},
      {6, "<< /Subtype /Text >>"},
  });
  SafetyLimits limits;
  const PdfDictionary* catalog = doc.get(PdfObjectId{1, 0})->as_dictionary();
  auto pages = collect_pages(doc, *catalog, limits);
  ASSERT_TRUE(pages);
  ValidationState state(doc, *pages, limits);
  auto list = state.page_annotations();
  ASSERT_TRUE(list);
  // Two dictionary entries per page: the integer 42 yields no entry but still takes index 1, which
  // is why the direct dictionary keeps index 2.
  ASSERT_EQ((*list)->size(), 4u);
  const auto& a = **list;
  EXPECT_EQ(a[0].page_number(), 1u);
  EXPECT_EQ(a[0].index, 0u);
  EXPECT_EQ(a[0].id, (PdfObjectId{6, 0}));
  EXPECT_EQ(a[1].index, 2u);
  // The direct dictionary has no object id.
  EXPECT_FALSE(a[1].id.has_value());
  EXPECT_EQ(a[2].page_number(), 2u);
  // Page 2's first entry points at the same dictionary as page 1's, since both read the shared
  // array.
  EXPECT_EQ(a[2].dictionary, a[0].dictionary);
  // Built once: the same list on the next call.
  auto again = state.page_annotations();
  ASSERT_TRUE(again);
  // The second call returns the same stored list, not a rebuilt one.
  EXPECT_EQ(*again, *list);

  // Each page alone stays within three, but one budget spans the whole collection, so collecting
  // for both pages fails.
  limits.max_object_count = 3;
  auto over = collect_page_annotations(doc, *pages, limits);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), PdfError::Kind::TooManyObjects);
}

}  // namespace
}  // namespace lorvex
