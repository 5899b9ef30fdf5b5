// The value model: copies share their blocks, modifications never show
// through other copies, and pointers into a block stay valid while any copy
// holds it.
#include <gtest/gtest.h>

#include <string>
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
