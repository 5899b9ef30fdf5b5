// The value model: copies share their blocks, modifications never show
// through other copies, and pointers into a block stay valid while any copy
// holds it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pdf_reader/object.hpp"

using namespace pdf_reader;

namespace {

PdfObject num(int64_t v) { return PdfObject::integer(v); }

std::vector<std::string> keys_of(const PdfDictionary& d) {
  std::vector<std::string> out;
  for (const auto& [k, v] : d) out.emplace_back(k);
  return out;
}

// The answer of a plain scan, which dictionaries of any size must agree with.
const PdfObject* scan(const PdfDictionary& d, std::string_view key) {
  for (const auto& e : d)
    if (e.first == key) return &e.second;
  return nullptr;
}

// Keys that share prefixes, hold bytes above 0x7F and include the empty name.
std::string random_key(std::mt19937& rng) {
  static const char* const stems[] = {"", "A", "AB", "Font", "F", "\xE9t\xE9", "K\x80", "K"};
  std::string k = stems[rng() % 8];
  if (rng() % 4) k += std::to_string(rng() % 60);
  return k;
}

// Every key of `d` and a set of probes agree with a scan.
void expect_lookups_agree(const PdfDictionary& d, const std::vector<std::string>& probes, const char* what) {
  for (const auto& e : d) EXPECT_EQ(d.get(e.first), &e.second) << what << " " << std::string(e.first);
  for (const auto& k : probes) EXPECT_EQ(d.get(k), scan(d, k)) << what << " " << k;
}

}  // namespace

TEST(ObjectModel, ModifyingACopyLeavesTheOriginalAlone) {
  PdfArray a{num(1), num(2)};
  PdfArray b = a;
  b.push_back(num(3));
  b.set(0, PdfObject::name("X"));
  EXPECT_EQ(a, (PdfArray{num(1), num(2)}));
  EXPECT_EQ(b, (PdfArray{PdfObject::name("X"), num(2), num(3)}));

  PdfDictionary d;
  d.set("A", num(1));
  d.set("B", num(2));
  PdfDictionary e = d;
  e.set("A", num(10));
  e.remove("B");
  e.set("C", num(3));
  EXPECT_EQ(keys_of(d), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(*d.get("A"), num(1));
  EXPECT_EQ(keys_of(e), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(*e.get("A"), num(10));

  // A value made from a handle does not change when the handle does.
  PdfObject stored = PdfObject::dictionary(d);
  d.set("A", num(99));
  EXPECT_EQ(*stored.as_dictionary()->get("A"), num(1));
}

TEST(ObjectModel, GrowingAndShrinkingKeepsOrderAndValues) {
  PdfArray a;
  PdfDictionary d;
  for (int i = 0; i < 200; ++i) {
    a.push_back(num(i));
    d.set("K" + std::to_string(i), num(i));
    if (i % 3 == 2) d.remove("K" + std::to_string(i - 1));
  }
  ASSERT_EQ(a.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(a[i], num(i));
  PdfObject frozen = PdfObject::array(a);
  a.push_back(num(200));
  EXPECT_EQ(frozen.as_array()->size(), 200u);
  EXPECT_EQ(a.back(), num(200));

  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i)
    if (i % 3 != 1 || i == 199) expected.push_back("K" + std::to_string(i));
  EXPECT_EQ(keys_of(d), expected);
  EXPECT_EQ(*d.get("K198"), num(198));
  EXPECT_EQ(d.get("K1"), nullptr);
}

TEST(ObjectModel, RepeatedKeysKeepFirstPositionAndLastValue) {
  // Small and large dictionaries take different paths.
  for (int n : {3, 40}) {
    std::vector<PdfDictionary::Entry> entries;
    for (int i = 0; i < n; ++i) entries.push_back({PdfKey("K" + std::to_string(i)), num(i)});
    entries.push_back({PdfKey("K1"), PdfObject::name("Last")});
    entries.push_back({PdfKey("K0"), PdfObject::null()});
    PdfDictionary d = PdfDictionary::from_entries(std::move(entries));
    ASSERT_EQ(d.size(), size_t(n)) << n;
    EXPECT_EQ(d.begin()[0].first, "K0");
    EXPECT_TRUE(d.begin()[0].second.is_null());
    EXPECT_TRUE(d.begin()[1].second.is_name("Last"));
    EXPECT_EQ(*d.begin()[2].second.as_integer(), 2);
  }
}

TEST(ObjectModel, PointersIntoABlockOutliveTheValueTheyCameFrom) {
  const PdfDictionary* dict = nullptr;
  const PdfString* text = nullptr;
  PdfObject keeper;
  {
    PdfDictionary d;
    d.set("T", PdfObject::string(std::string("stored bytes"), true));
    PdfObject original = PdfObject::dictionary(std::move(d));
    keeper = original;
    dict = original.as_dictionary();
    text = dict->get("T")->as_string();
  }
  EXPECT_EQ(keeper.as_dictionary(), dict);
  EXPECT_EQ(text->bytes, "stored bytes");
  EXPECT_TRUE(text->hexadecimal);
  PdfDictionary copy = *dict;  // a handle made from the pointer shares the block
  EXPECT_EQ(copy.begin(), dict->begin());
}

TEST(ObjectModel, EqualityAndKinds) {
  EXPECT_EQ(PdfObject::string("a", false), PdfObject::string("a", false));
  EXPECT_NE(PdfObject::string("a", false), PdfObject::string("a", true));
  EXPECT_NE(PdfObject::integer(1), PdfObject::real(1));
  EXPECT_EQ(PdfObject::name("N"), PdfObject::name(PdfKey("N")));
  EXPECT_EQ(PdfObject::reference({3, 1}), PdfObject::reference({3, 1}));
  EXPECT_NE(PdfObject::reference({3, 1}), PdfObject::reference({3, 0}));
  EXPECT_EQ(PdfObject::array(PdfArray{}), PdfObject::array(PdfArray{}));
  EXPECT_TRUE(PdfObject::array(PdfArray{}).as_array()->empty());
  EXPECT_TRUE(PdfObject::dictionary(PdfDictionary{}).as_dictionary()->empty());
  EXPECT_EQ(PdfObject().kind(), PdfObject::Kind::Null);
  EXPECT_EQ(PdfObject::name("N").as_key(), "N");
  EXPECT_TRUE(PdfObject::integer(5).as_key().empty());

  PdfObject moved = PdfObject::name("M");
  PdfObject target = std::move(moved);
  EXPECT_TRUE(target.is_name("M"));
  EXPECT_TRUE(moved.is_null());  // NOLINT: a moved-from value is null
}

TEST(ObjectModel, IndexedLookupAgreesWithAScan) {
  std::mt19937 rng(7);
  std::vector<std::string> probes;
  for (int i = 0; i < 200; ++i) probes.push_back(random_key(rng));
  probes.push_back("zzz");
  const size_t t = PdfDictionary::kIndexedSize;
  for (size_t n : {t - 1, t, t + 1, t + 2, 2 * t, 2 * t + 1, size_t{300}}) {
    for (int round = 0; round < 4; ++round) {
      // As the parser builds it, repeated keys included (first position, last value) ...
      std::vector<PdfDictionary::Entry> entries;
      for (size_t i = 0; i < n; ++i) entries.push_back({PdfKey(random_key(rng)), num(int64_t(i))});
      PdfDictionary parsed = PdfDictionary::from_entries(entries);
      expect_lookups_agree(parsed, probes, "parsed");
      for (const auto& e : parsed) {  // the last value of a repeated key
        int64_t last = -1;
        for (size_t i = 0; i < n; ++i)
          if (entries[i].first == e.first) last = int64_t(i);
        EXPECT_EQ(*e.second.as_integer(), last);
      }

      // ... and as repeated set() grows it, then modified in place after
      // lookups have built its index.
      PdfDictionary grown;
      for (size_t i = 0; grown.size() < n; ++i) grown.set(random_key(rng) + "g", num(int64_t(i)));
      expect_lookups_agree(grown, probes, "grown");
      PdfDictionary copy = grown;  // shares the block and its index
      std::vector<std::string> keys;
      for (const auto& e : grown) keys.emplace_back(e.first);
      grown.remove(keys[rng() % keys.size()]);
      grown.remove(keys[0]);
      grown.set("new" + std::to_string(round), num(-1));
      grown.set(keys.back(), num(-2));
      std::vector<std::string> all = probes;
      all.insert(all.end(), keys.begin(), keys.end());
      all.push_back("new" + std::to_string(round));
      expect_lookups_agree(grown, all, "modified");
      EXPECT_EQ(grown.get(keys[0]), nullptr);
      EXPECT_EQ(*grown.get(keys.back()), num(-2));
      expect_lookups_agree(copy, all, "copy");
      EXPECT_NE(copy.get(keys[0]), nullptr);

      // A block modified where it stands, after lookups built its index: a
      // grown dictionary that one handle holds loses a key and gains two.
      PdfDictionary alone;
      for (const auto& e : parsed) alone.set(e.first, e.second);
      expect_lookups_agree(alone, probes, "alone");
      const std::string gone(alone.begin()[alone.size() / 2].first);
      const std::string kept(alone.begin()[0].first);
      all.push_back("added");
      alone.remove(gone);
      EXPECT_EQ(alone.get(gone), nullptr);
      expect_lookups_agree(alone, all, "removed");
      alone.set("added", num(5));
      EXPECT_EQ(*alone.get("added"), num(5));
      expect_lookups_agree(alone, all, "added");
      alone.set(PdfKey(gone), num(6));
      EXPECT_EQ(*alone.get(gone), num(6));
      expect_lookups_agree(alone, all, "added again");
      alone.set(kept, num(7));
      EXPECT_EQ(*alone.get(kept), num(7));
    }
  }
}

TEST(ObjectModel, FirstLookupsFromManyThreads) {
  std::vector<PdfDictionary::Entry> entries;
  for (int i = 0; i < 500; ++i) entries.push_back({PdfKey("K" + std::to_string(i)), num(i)});
  for (int round = 0; round < 20; ++round) {
    const PdfObject shared = PdfObject::dictionary(PdfDictionary::from_entries(entries));
    const PdfDictionary& d = *shared.as_dictionary();
    std::vector<std::thread> readers;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
      readers.emplace_back([&d, &wrong, t] {
        for (int i = 0; i < 500; ++i) {
          const PdfObject* v = d.get("K" + std::to_string((i * 7 + t) % 500));
          if (!v || *v->as_integer() != (i * 7 + t) % 500) ++wrong[t];
        }
      });
    for (auto& r : readers) r.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
  }
}
