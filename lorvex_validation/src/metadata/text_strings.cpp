/*
 * Finds text strings that hold Private Use Area characters across every object of a source
 * document. inspect walks each object's direct values on an explicit stack and picks the values
 * stored under selected keys. It resolves those values, and has_private_use decodes each string it
 * reaches and scans its code points. A hit is recorded in one to three finding lists, depending on
 * the request and the key.
 */
#include "metadata/text_strings.hpp"

#include <string>
#include <vector>

#include "model/model.hpp"

namespace lorvex::text_strings {

namespace {

bool private_use_code_point(uint32_t cp) {
  return (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xF0000 && cp <= 0xFFFFD) || (cp >= 0x100000 && cp <= 0x10FFFD);
}

// The keys whose values are human-readable text strings.
bool is_text_string_key(std::string_view key) {
  // Keys are matched exactly and case-sensitively by a linear scan. ActualText and Alt are
  // included, so an all-strings request reports them as well.
  static constexpr std::string_view kKeys[] = {"Title",   "Author",     "Subject", "Keywords", "Creator", "Producer",
                                               "Contents", "Alt",       "ActualText", "E",     "TU",      "TM",
                                               "Desc",    "T",          "CA",      "RC",       "AC"};
  for (std::string_view k : kKeys)
    if (key == k) return true;
  return false;
}

}  // namespace

bool has_private_use(std::string_view text_string) {
  const std::string text = decode_verapdf_pdf_string(text_string);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char b = bytes[i];
    // The length comes from the lead byte. A continuation byte, an invalid lead byte, or a
    // sequence cut off by the end is skipped one byte at a time. Continuation bytes are masked,
    // not checked: EE 80 80 decodes to U+E000.
    size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (length == 1 || i + length > n) {
      ++i;
      continue;
    }
    uint32_t cp = b & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (size_t j = 1; j < length; ++j) cp = (cp << 6) | (bytes[i + j] & 0x3F);
    if (private_use_code_point(cp)) return true;
    i += length;
  }
  return false;
}

PdfResult<PrivateUseTextFindings> inspect(const SourceDocument& source, const SafetyLimits& limits,
                                          PrivateUseRequest request) {
  PrivateUseTextFindings out;
  if (!request.actual_text_and_alt && !request.all_text_strings) return out;
  const uint64_t depth = limits.max_reference_depth;
  std::vector<const PdfObject*> stack;
  for (const auto& [id, object] : source) {
    // The stack is reused across objects, and each object restarts it with its own value.
    stack.assign(1, &object);
    while (!stack.empty()) {
      const PdfObject* value = stack.back();
      stack.pop_back();
      if (const PdfArray* items = value->as_array()) {
        for (const PdfObject& item : *items)
          if (item.as_array() || dictionary_based(item)) stack.push_back(&item);
        continue;
      }
      const PdfDictionary* dict = dictionary_based(*value);
      if (dict == nullptr) continue;
      for (const auto& entry : dict->entries()) {
        const PdfObject& item = entry.second;
        if (item.as_array() || dictionary_based(item)) {
          stack.push_back(&item);
          continue;
        }
        const std::string_view key = entry.first;
        const bool actual = key == "ActualText", alt = key == "Alt";
        // A value is read only when some requested list wants its key.
        if (!(request.all_text_strings && is_text_string_key(key)) && !(request.actual_text_and_alt && (actual || alt)))
          continue;
        // Indirect values are resolved within the reference depth limit, and a failure ends the
        // whole walk with that error. A dictionary reached only through a reference is not entered
        // from here.
        LORVEX_TRY(resolved, resolve_optional(source, item, depth));
        const pdf_reader::PdfString* text = *resolved ? (*resolved)->as_string() : nullptr;
        if (text == nullptr || !has_private_use(text->bytes)) continue;
        const std::string where = "the /" + std::string(key) + " text string of object " +
                                  std::to_string(id.object_number) + " holds a Private Use Area character";
        // One string can land in two lists, for example an /Alt string under a request that asks
        // for both.
        if (request.actual_text_and_alt && actual) out.actual_texts.push(where, id);
        if (request.actual_text_and_alt && alt) out.alternate_descriptions.push(where, id);
        if (request.all_text_strings) out.text_strings.push(where, id);
      }
    }
  }
  return out;
}

}  // namespace lorvex::text_strings
