#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_reader/content.hpp"
#include "pdf_reader/parser.hpp"

using namespace pdf_reader;

namespace {

std::vector<std::string> ops_of(const std::vector<ContentOperation>& ops) {
  std::vector<std::string> out;
  for (const auto& o : ops) out.push_back(o.op);
  return out;
}

TEST(Content, OperatorsCollectTheirOperands) {
  auto r = parse_content("q 1 0 0 1 72.5 720 cm /F1 12 Tf\n(Hi) Tj [(a) -120 <62>] TJ % comment\n1 0 R true null d0 Q");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(ops_of(*r), (std::vector<std::string>{"q", "cm", "Tf", "Tj", "TJ", "R", "d0", "Q"}));
  const auto& cm = (*r)[1].operands;
  ASSERT_EQ(cm.size(), 6u);
  EXPECT_EQ(cm[4], PdfObject::real(72.5f));
  EXPECT_EQ((*r)[2].operands[0], PdfObject::name("F1"));
  ASSERT_EQ((*r)[4].operands.size(), 1u);
  EXPECT_EQ((*r)[4].operands[0].as_array()->size(), 3u);
  // No references in content: `1 0 R` is two integers and the operator R.
  EXPECT_EQ((*r)[5].operands, (std::vector<PdfObject>{PdfObject::integer(1), PdfObject::integer(0)}));
  EXPECT_EQ((*r)[6].operands, (std::vector<PdfObject>{PdfObject::boolean(true), PdfObject::null()}));
  EXPECT_TRUE((*r)[7].operands.empty());
}

TEST(Content, InlineImagesAreOneOperation) {
  struct Case {
    std::string content;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"q BI /W 2 /H 1 /BPC 8 /CS /G /F /AHx ID 4142> EI Q", "4142>"},
      // Binary data holding "EI" inside a longer token is not the end.
      {std::string("q BI /W 4 /H 1 ID \x01" "EIx\x00 EI Q", 28), std::string("\x01" "EIx\x00", 5)},
      // A declared length wins even when the data holds " EI ".
      {"q BI /W 5 /H 1 /L 6 ID ab EI  EI Q", "ab EI "},
  };
  for (const auto& c : cases) {
    auto r = parse_content(c.content);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(ops_of(*r), (std::vector<std::string>{"q", "BI", "Q"}));
    const auto& bi = (*r)[1].operands;
    ASSERT_EQ(bi.size(), 2u);
    ASSERT_TRUE(bi[0].is_dictionary());
    EXPECT_EQ(*bi[0].as_dictionary()->get("H"), PdfObject::integer(1));
    EXPECT_EQ(*bi[1].as_string(), (PdfString{c.data, false}));
  }
  auto r = parse_content("BI /W 1 /F /AHx ID 41> EI");
  ASSERT_TRUE(r);
  EXPECT_EQ(*(*r)[0].operands[0].as_dictionary()->get("F"), PdfObject::name("AHx"));

  // A bare BI (an inline image already cut out) is an operator without operands.
  for (const char* content : {"q BI  Q", "q BI", "q BI /W Q"}) {
    auto bare = parse_content(content);
    ASSERT_TRUE(bare) << content;
    ASSERT_GE(bare->size(), 2u) << content;
    EXPECT_EQ((*bare)[1].op, "BI") << content;
    EXPECT_TRUE((*bare)[1].operands.empty()) << content;
  }
  auto bare = parse_content("BI 1 2 re");
  ASSERT_TRUE(bare);
  EXPECT_EQ(ops_of(*bare), (std::vector<std::string>{"BI", "re"}));
}

TEST(Content, MalformedContentIsAnErrorValue) {
  const std::vector<std::string> cases = {
      "q ] Q", "(unterminated Tj", "[1 2 Tj", "<< /A 1 Tj", "BI /W 1 ID abc", "{ 1 }", std::string(20000, '['),
  };
  for (const auto& c : cases) {
    auto r = parse_content(c);
    EXPECT_FALSE(r) << c.substr(0, 20);
  }
  // Operands without an operator at the end are dropped.
  auto r = parse_content("q 1 2");
  ASSERT_TRUE(r);
  EXPECT_EQ(ops_of(*r), (std::vector<std::string>{"q"}));
  auto empty = parse_content("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Content, FlatFormHoldsTheSameOperations) {
  const std::string content = "1 2 m /F1 12 Tf [(a) 3] TJ 7 BI /W 1 ID x EI BI Q 9 9";
  auto list = parse_content(content);
  ASSERT_TRUE(list);
  ContentOperations flat;
  ASSERT_TRUE(parse_content_into(content, flat));
  ASSERT_EQ(flat.operations.size(), list->size());
  for (size_t i = 0; i < list->size(); ++i) {
    EXPECT_EQ(flat.operations[i].op, (*list)[i].op);
    auto operands = flat.operands_of(flat.operations[i]);
    EXPECT_EQ(std::vector<PdfObject>(operands.begin(), operands.end()), (*list)[i].operands) << i;
  }
  // The operand 7 before BI and the trailing 9 9 belong to no operation.
  EXPECT_EQ(flat.operands.size(), 2u + 2u + 1u + 2u);
  // On an error the operations before it stay.
  EXPECT_FALSE(parse_content_into("q 1 w ] Q", flat));
  ASSERT_EQ(flat.operations.size(), 2u);
  EXPECT_EQ(flat.operations[1].op, "w");
  EXPECT_EQ(flat.operands.size(), 1u);
}

}  // namespace
