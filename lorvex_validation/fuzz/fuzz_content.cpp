// libFuzzer target: the content tokenizer, the byte-level passes and the
// content executor over arbitrary content bytes.
//
// Build and run:
//   CC=clang CXX=clang++ cmake -S . -B build-h7-fuzz -G Ninja -DLORVEX_BUILD_FUZZ=ON -DLORVEX_BUILD_TESTS=OFF
//   cmake --build build-h7-fuzz -j2 --target fuzz_content
//   ./build-h7-fuzz/lorvex_validation/fuzz_content -max_total_time=900 -max_len=4096 -rss_limit_mb=2048
//
// The input is executed as a page's content stream. The same bytes are also
// the content of a form XObject (/Fm, which may draw itself), a tiling
// pattern (/P) and a Type 3 glyph procedure (font /T3, glyphs a to z), so
// nested executions, cycles and the budgets are reached from the content.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>
#include <string>
#include <string_view>

#include <pdf_reader/document.hpp>

#include "content/content_execution.hpp"
#include "content/content_support.hpp"
#include "driver/validation.hpp"
#include "model/catalog.hpp"
#include "model/page_tree.hpp"

namespace {

std::string object(int n, const std::string& body) {
  return std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
}

std::string stream(int n, const std::string& dict, std::string_view data) {
  return object(n, "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + std::string(data) +
                       "\nendstream");
}

std::string document(std::string_view content) {
  std::vector<std::string> objects(15);
  objects[1] = object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  objects[2] = object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Resources 5 0 R >>");
  objects[3] = object(3, "<< /Type /Page /Parent 2 0 R /Contents 10 0 R /Annots [6 0 R] >>");
  objects[4] = object(4, "<< /Type /Page /Parent 2 0 R /Contents [10 0 R 10 0 R] /Resources 5 0 R >>");
  objects[5] = object(
      5,
      "<< /XObject << /Fm 11 0 R /Im 14 0 R >> /Pattern << /P 12 0 R /Sh << /PatternType 2 /Shading "
      "<< /ColorSpace /CS0 >> >> >> /Font << /T3 13 0 R /F1 << /Subtype /Type1 >> >> /ColorSpace << /CS0 "
      "[/Indexed /DeviceRGB 1 <00FF>] /DefaultRGB /DeviceRGB /CS1 /CS0 >> /ExtGState << /G << /ca 0.5 "
      "/OP true /OPM 1 >> >> /Properties << /MC << /MCID 1 /Lang (en) >> >> /Shading << /S << /ColorSpace "
      "/DeviceGray >> >> >>");
  objects[6] = object(6, "<< /Subtype /Widget /AP << /N 11 0 R /D << /On 11 0 R /Off 7 0 R >> >> >>");
  objects[7] = object(7, "<< /Loop 7 0 R /Form 11 0 R >>");
  objects[10] = stream(10, "", content);
  objects[11] = stream(11, "/Subtype /Form /Group << /S /Transparency >> /Resources 5 0 R", content);
  objects[12] = stream(12, "/PatternType 1 /Resources 5 0 R", content);
  objects[13] = object(13,
                       "<< /Type /Font /Subtype /Type3 /Encoding << /Differences [97 /a /b /c] >> /CharProcs << /a "
                       "10 0 R /b 12 0 R /c 11 0 R >> /Resources 5 0 R >>");
  objects[14] = stream(14, "/Subtype /Image /SMask 14 0 R /Alternates [<< /Image 14 0 R >>] /ColorSpace /CS1", "x");
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> offsets(objects.size(), 0);
  for (size_t n = 0; n < objects.size(); ++n) {
    if (objects[n].empty()) continue;
    offsets[n] = out.size();
    out += objects[n];
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size()) + "\n";
  char line[32];
  for (size_t n = 0; n < objects.size(); ++n) {
    if (objects[n].empty())
      std::snprintf(line, sizeof line, "%010u %05u f \n", 0u, n == 0 ? 65535u : 0u);
    else
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[n]);
    out += line;
  }
  out += "trailer\n<< /Root 1 0 R /Size " + std::to_string(objects.size()) + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lorvex;
  std::string_view content(reinterpret_cast<const char*>(data), size);

  // Byte-level passes.
  size_t cursor = 0;
  while (auto t = next_content_token(content, cursor)) {
    if (t->end <= cursor) __builtin_trap();  // the tokenizer must always advance
    cursor = t->end;
  }
  (void)content_syntax_is_balanced(content);
  InlineImageTokenization images = tokenize_inline_images(content);
  (void)content_syntax_is_balanced(images.ordinary_content);
  (void)normalize_digit_suffixed_operators(images.ordinary_content);
  (void)starts_with_uncolored_glyph_header(content);

  // Execution.
  auto loaded = pdf_reader::SourceDocument::load(document(content));
  if (!loaded) return 0;
  SafetyLimits limits;
  limits.max_reference_depth = 64;
  limits.max_form_invocations = 200;
  limits.max_decoded_stream_size = 1 << 20;
  limits.max_total_decoded_content_size = 8 << 20;
  auto catalog = resolve_catalog(*loaded, limits.max_reference_depth);
  if (!catalog || !*catalog) return 0;
  auto pages = collect_pages(*loaded, *(*catalog)->dictionary, limits);
  if (!pages) return 0;
  DecodedContentCache cache;
  TaggedTextLanguage tagged{{PdfObjectId{3, 0}, 1}};
  auto summary = execute_content(*loaded, *pages, cache, tagged, limits);
  if (summary) {
    // The rules that read the content summary alone.
    PdfDocument document;
    InspectionSummary inspected;
    inspected.content = std::move(*summary);
    for (ValidationProfile profile : {ValidationProfile::PdfA2a, ValidationProfile::PdfUa1}) {
      ValidationFailures failures;
      run_rule_checks(RuleInputs{document, inspected, profile}, InspectionStage::Content, false, failures);
    }
  }
  return 0;
}
