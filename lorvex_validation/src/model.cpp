/*
 * Reads the first 20 bytes of an ICC profile into an IccHeader and checks its device class, colour
 * space and major version against the PDF/A-1 and PDF/A-2 bounds, with a narrower set of codes for
 * output intents than for input profiles.
 */
#include "model.hpp"

#include <initializer_list>

namespace lorvex {
namespace {

// Writes each byte as the Latin-1 code point in UTF-8: bytes below 0x80 stay as they are and the
// rest become two bytes, so 0xE9 becomes C3 A9.
std::string latin1(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// A four-character code matches only a text of exactly four bytes, so a
// header byte above 0x7F (two bytes in the text) never matches.
bool one_of(const std::string& text, std::initializer_list<std::string_view> codes) {
  for (auto code : codes)
    if (text == code) return true;
  return false;
}

bool header_conforms(const IccHeader& h, bool output_intent, uint8_t major_below) {
  bool class_ok = output_intent ? one_of(h.device_class, {"prtr", "mntr"})
                                : one_of(h.device_class, {"prtr", "mntr", "scnr", "spac"});
  bool space_ok = output_intent ? one_of(h.color_space, {"RGB ", "CMYK", "GRAY"})
                                : one_of(h.color_space, {"RGB ", "CMYK", "GRAY", "Lab "});
  // The major version must be strictly below the bound, so 2 passes the PDF/A-1 bound of 3, while
  // 4 passes only the PDF/A-2 bound of 5.
  return class_ok && space_ok && h.version_major < major_below;
}

}  // namespace

std::optional<IccHeader> IccHeader::parse(std::string_view bytes) {
  if (bytes.size() < 20) return std::nullopt;
  IccHeader h;
  h.device_class = latin1(bytes.substr(12, 4));
  h.color_space = latin1(bytes.substr(16, 4));
  h.version_major = static_cast<uint8_t>(bytes[8]);
  // The minor version is the high nibble of byte 9, so 0x40 gives 4.
  h.version_minor = static_cast<uint8_t>(static_cast<uint8_t>(bytes[9]) >> 4);
  return h;
}

bool IccHeader::conforms_to_pdfa_1_input_profile() const { return header_conforms(*this, false, 3); }
bool IccHeader::conforms_to_pdfa_2_input_profile() const { return header_conforms(*this, false, 5); }
bool IccHeader::conforms_to_pdfa_1_output_intent() const { return header_conforms(*this, true, 3); }
bool IccHeader::conforms_to_pdfa_2_output_intent() const { return header_conforms(*this, true, 5); }

}  // namespace lorvex
