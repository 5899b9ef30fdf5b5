// A validation that runs out of memory ends with the validator's own error,
// and leaves nothing behind that changes the next validation's verdict.
//
// This binary replaces the global operator new so that a chosen allocation
// fails; it is built apart from the other suites for that reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "driver/validation.hpp"
#include "pdf_builder.hpp"

namespace {

// Counts allocations while `counting`; the allocation that takes
// `fail_countdown` to zero throws.
thread_local long fail_countdown = 0;
thread_local bool counting = false;
thread_local long allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (fail_countdown > 0 && --fail_countdown == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// An allocation that may fail without throwing (std::stable_sort's buffer)
// is left alone: its caller copes with a failure, so it is never the one
// chosen to fail.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace lorvex {
namespace {

std::string sample_pdf() {
  std::ifstream in(LORVEX_SAMPLE_PDF, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string xmp_2b() {
  return "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">"
         "<pdfaid:part>2</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>"
         "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

// A PDF/A-2b document whose EmbeddedFiles name tree holds `inner`.
std::string embedding(const std::string& inner) {
  return testing::PdfBuilder()
      .object(1,
              "<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R"
              " /Names << /EmbeddedFiles << /Names [(inner.pdf) 5 0 R] >> >> >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >> >>")
      .stream(4, "/Type /Metadata /Subtype /XML", xmp_2b())
      .object(5, "<< /Type /Filespec /F (inner.pdf) /UF (inner.pdf) /EF << /F 6 0 R >> >>")
      .stream(6, "/Type /EmbeddedFile /Subtype /application#2Fpdf", inner)
      .trailer("/Root 1 0 R /ID [<4c6f72766578> <4c6f72766578>]")
      .build();
}

TEST(AllocationFailure, EndsAsTheValidatorsErrorAndChangesNoLaterVerdict) {
  std::string sample = sample_pdf();
  ASSERT_FALSE(sample.empty());
  // Three levels of embedded PDF/A documents: the deepest the nested
  // validation judges, so a level lost to a stale nesting would fail it.
  const std::string document = embedding(embedding(embedding(sample)));
  ValidationOptions options;
  options.profile = ValidationProfile::PdfA2b;

  auto before = validate_pdf_bytes(document, options);
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->is_compliant);

  // The number of allocations each mode makes on this document.
  auto count_allocations = [&](auto&& validate) {
    counting = true;
    allocations = 0;
    EXPECT_TRUE(validate());
    counting = false;
    return allocations;
  };
  const long lazy_total = count_allocations([&] { return bool(is_pdf_compliant_bytes(document, options)); });
  const long report_total = count_allocations([&] { return bool(validate_pdf_bytes(document, options)); });
  ASSERT_GT(lazy_total, 50);
  ASSERT_GT(report_total, 50);

  // Fail allocations at several points, most of them inside the nested
  // validations, in both modes.
  for (int tenths : {1, 5, 9}) {
    SCOPED_TRACE(tenths);
    fail_countdown = lazy_total * tenths / 10;
    auto lazy = is_pdf_compliant_bytes(document, options);
    fail_countdown = 0;
    ASSERT_FALSE(lazy);
    EXPECT_EQ(lazy.error().kind(), ValidationErrorKind::SafetyLimit);
    EXPECT_EQ(lazy.error().message(), "validation ran out of memory");

    fail_countdown = report_total * tenths / 10;
    auto report = validate_pdf_bytes(document, options);
    fail_countdown = 0;
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind(), ValidationErrorKind::SafetyLimit);

    auto after = validate_pdf_bytes(document, options);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->is_compliant);
    EXPECT_EQ(after->to_json(), before->to_json());
    auto lazy_after = is_pdf_compliant_bytes(document, options);
    ASSERT_TRUE(lazy_after);
    EXPECT_TRUE(*lazy_after);
  }
}

}  // namespace
}  // namespace lorvex
