/*
 * Loads PDF bytes and condenses them into a PdfDocument. Loading tries a strict read, then a
 * lenient one, then a repaired copy of the bytes, and any resource-limit error ends the attempts.
 * normalize then reads the trailer and encryption facts, stopping there when the trailer has
 * /Encrypt. Otherwise it goes on to the catalog, /Info, XMP, output intents, page count and an
 * optional font tally. Output profiles are decoded once per stream through a memo on the page
 * path. The text renderers turn PDF strings and objects into the display strings that the recorded
 * info values use.
 */
#include "model/model.hpp"

#include <nettle/md5.h>
#include <pdf_reader/utf8.hpp>

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "model/catalog.hpp"
#include "model/object_resolution.hpp"
#include "model/page_tree.hpp"

namespace lorvex {
namespace {

// Writes each byte as its Latin-1 code point in UTF-8, so the output is at most twice the input
// length; 0xE9 becomes C3 A9.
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

// Output intents accept fewer device classes (only prtr and mntr) and no Lab colour space; the
// major version must be strictly below the bound, so 4 fails against 3 but passes against 5.
bool header_conforms(const IccHeader& h, bool output_intent, uint8_t major_below) {
  bool class_ok = output_intent ? one_of(h.device_class, {"prtr", "mntr"})
                                : one_of(h.device_class, {"prtr", "mntr", "scnr", "spac"});
  bool space_ok = output_intent ? one_of(h.color_space, {"RGB ", "CMYK", "GRAY"})
                                : one_of(h.color_space, {"RGB ", "CMYK", "GRAY", "Lab "});
  return class_ok && space_ok && h.version_major < major_below;
}

}  // namespace

// Needs only the first 20 bytes; shorter input gives nullopt. Nothing checks the profile's own
// size field or its signature.
std::optional<IccHeader> IccHeader::parse(std::string_view bytes) {
  if (bytes.size() < 20) return std::nullopt;
  IccHeader h;
  h.device_class = latin1(bytes.substr(12, 4));
  h.color_space = latin1(bytes.substr(16, 4));
  h.version_major = static_cast<uint8_t>(bytes[8]);
  h.version_minor = static_cast<uint8_t>(static_cast<uint8_t>(bytes[9]) >> 4);
  return h;
}

// The MD5 always covers the whole byte string; the 16-byte profile ID at offsets 84 to 99 is
// copied only from profiles of at least 100 bytes and otherwise keeps its constructed value.
IccProfileIdentity IccProfileIdentity::of(std::string_view bytes, std::optional<PdfObjectId> id) {
  IccProfileIdentity identity;
  identity.object_id = id;
  if (bytes.size() >= 100)
    std::copy(bytes.begin() + 84, bytes.begin() + 100, identity.profile_id.begin());
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  md5_digest(&ctx, identity.md5.size(), identity.md5.data());
  return identity;
}

// The checks run in order: the same object id decides first; then, when neither profile ID equals
// kUnset, the IDs alone decide, whatever the MD5s say; only otherwise are the MD5s of the full
// bytes compared.
bool IccProfileIdentity::same_profile(const IccProfileIdentity& other) const {
  if (object_id && other.object_id && *object_id == *other.object_id) return true;
  constexpr std::array<uint8_t, 16> kUnset{};
  if (profile_id != kUnset && other.profile_id != kUnset) return profile_id == other.profile_id;
  return md5 == other.md5;
}

bool IccHeader::conforms_to_pdfa_1_input_profile() const { return header_conforms(*this, false, 3); }
bool IccHeader::conforms_to_pdfa_2_input_profile() const { return header_conforms(*this, false, 5); }
bool IccHeader::conforms_to_pdfa_1_output_intent() const { return header_conforms(*this, true, 3); }
bool IccHeader::conforms_to_pdfa_2_output_intent() const { return header_conforms(*this, true, 5); }

// ---------------------------------------------------------------------------
// Text renderings.

namespace {

using pdf_reader::ErrorKind;
using pdf_reader::PdfDictionary;
using pdf_reader::PdfObject;
using pdf_reader::PdfStream;
using pdf_reader::SourceDocument;

// Stands in for every byte or code unit that cannot be decoded.
constexpr char32_t kReplacement = 0xFFFD;

using pdf_reader::append_utf8;

// PDFDocEncoding, ISO 32000-1 Annex D.
char32_t pdfdoc_codepoint(unsigned char b) {
  static constexpr char16_t k18[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
  static constexpr char16_t k80[33] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039,
                                       0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A,
                                       0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160, 0x0178, 0x017D, 0x0131,
                                       0x0142, 0x0153, 0x0161, 0x017E, 0xFFFD, 0x20AC};
  // Only 0x18 to 0x1F and 0x80 to 0xA0 go through the tables, and 0x7F becomes the replacement
  // character; every other byte maps to the code point of the same value.
  if (b >= 0x18 && b <= 0x1F) return k18[b - 0x18];
  if (b == 0x7F) return kReplacement;
  if (b >= 0x80 && b <= 0xA0) return k80[b - 0x80];
  return b;
}

// Reads big-endian 16-bit units and joins surrogate pairs: D83D DE00 gives 0x10000 + (0x3D << 10)
// + 0x200 = 0x1F600. A lone surrogate of either kind, or an odd final byte, yields one U+FFFD
// each. The reserve call is only a first guess at the output size.
std::string decode_utf16be(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  auto unit = [&](size_t at) {
    return static_cast<char16_t>((static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]));
  };
  while (i + 1 < bytes.size()) {
    char16_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // When the unit after a high surrogate is not a low surrogate, it is left unread and decoded
      // on its own in the next pass.
      if (i + 1 < bytes.size()) {
        char16_t low = unit(i);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 2;
          append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
          continue;
        }
      }
      append_utf8(out, kReplacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  if (i < bytes.size()) append_utf8(out, kReplacement);
  return out;
}

}  // namespace

// Empty input gives empty output. A leading FE FF selects UTF-16BE and a leading EF BB BF selects
// lossy UTF-8, each with the mark dropped. Any other input is read byte by byte as PDFDocEncoding,
// so a lone FE byte is never taken as a mark.
std::string decode_verapdf_pdf_string(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF)
    return decode_utf16be(bytes.substr(2));
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return utf8_lossy(bytes.substr(3));
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) append_utf8(out, pdfdoc_codepoint(b));
  return out;
}

// The Latin-1 rendering turns a name byte above 0x7F into two characters, so a name holding one
// never equals a four-character ASCII code.
std::string signature(std::string_view bytes) { return latin1(bytes); }

std::string verapdf_object_string(const PdfObject& object) {
  switch (object.kind()) {
    case PdfObject::Kind::Null: return "null";
    // true and false render to the same fixed text; the value is not shown.
    case PdfObject::Kind::Boolean: return "org.verapdf.cos.COSBoolean@<identity>";
    case PdfObject::Kind::Integer: return std::to_string(*object.as_integer());
    case PdfObject::Kind::Real: {
      char buf[64];
      // Prints six decimals, then drops trailing zeros but keeps ".0": 1.5 gives "1.500000" and
      // then "1.5", and 2 gives "2.000000" and then "2.0".
      std::snprintf(buf, sizeof buf, "%.6f", static_cast<double>(*object.as_real()));
      std::string text = buf;
      while (text.size() >= 2 && text.back() == '0' && text.compare(text.size() - 2, 2, ".0") != 0) text.pop_back();
      return text;
    }
    case PdfObject::Kind::Name: return "/" + utf8_lossy(object.as_name()->bytes);
    case PdfObject::Kind::String: return decode_verapdf_pdf_string(object.as_string()->bytes);
    case PdfObject::Kind::Array: {
      // Nested arrays are rendered with an explicit stack (hostile nesting).
      std::string out = "[";
      struct Frame {
        const pdf_reader::PdfArray* items;
        size_t next;
      };
      // A stack of frames stands in for recursion, so deep nesting cannot exhaust the call stack.
      // Elements are separated by ", ", so [1 [2 3]] renders as "[1, [2, 3]]": the inner frame
      // opens after "1, " and closes before the outer "]".
      std::vector<Frame> stack{{object.as_array(), 0}};
      while (!stack.empty()) {
        // f is taken again on each pass because push_back can move the frames; it is not used
        // after a push within the same pass.
        Frame& f = stack.back();
        if (f.next >= f.items->size()) {
          out += ']';
          stack.pop_back();
          continue;
        }
        if (f.next > 0) out += ", ";
        const PdfObject& item = (*f.items)[f.next++];
        if (const pdf_reader::PdfArray* inner = item.as_array()) {
          out += '[';
          stack.push_back({inner, 0});
        } else {
          out += verapdf_object_string(item);
        }
      }
      return out;
    }
    // Dictionaries and streams render only their entry count or data size, never their contents.
    case PdfObject::Kind::Dictionary: return "dictionary(size = " + std::to_string(object.as_dictionary()->size()) + ")";
    case PdfObject::Kind::Stream: return "stream(size = " + std::to_string(object.as_stream()->data.size()) + ")";
    case PdfObject::Kind::Reference: {
      const PdfObjectId* id = object.as_reference();
      return std::to_string(id->object_number) + " " + std::to_string(id->generation) + " R";
    }
  }
  // Reached only if the kind is none of those listed.
  return {};
}

// Applies only when /Filter is directly the name ASCIIHexDecode; an array, a reference or any
// other filter returns the outcome untouched.
AsciiHexOutcome decode_ascii_hex_stream(const PdfStream& stream, uint64_t max_decoded_size) {
  AsciiHexOutcome result;
  const PdfObject* filter = stream.dict.get("Filter");
  if (filter == nullptr || !filter->is_name("ASCIIHexDecode")) return result;
  auto nibble = [](unsigned char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  int high = -1;
  auto append = [&](int value) {
    // The limit is inclusive: with a limit of 2, "ABCDEF" keeps AB and CD, and the third byte
    // fails.
    if (out.size() >= max_decoded_size) return false;
    out.push_back(static_cast<char>(value));
    return true;
  };
  auto over_limit = [&]() {
    result.kind = AsciiHexOutcome::Kind::Failed;
    result.error = "decoded stream exceeds configured limit of " + std::to_string(max_decoded_size) + " bytes";
    return result;
  };
  for (unsigned char c : stream.data) {
    // Whitespace is skipped and '>' ends the data; any other character that is not a hex digit
    // fails the whole decode.
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') continue;
    if (c == '>') break;
    int v = nibble(c);
    if (v < 0) {
      result.kind = AsciiHexOutcome::Kind::Failed;
      result.error = "invalid ASCII hexadecimal stream";
      return result;
    }
    if (high < 0) {
      high = v;
      continue;
    }
    if (!append((high << 4) | v)) return over_limit();
    high = -1;
  }
  // An odd digit count pads the last nibble with zero, so "ABC>" yields AB C0.
  if (high >= 0 && !append(high << 4)) return over_limit();
  result.kind = AsciiHexOutcome::Kind::Decoded;
  result.bytes = std::move(out);
  return result;
}

// ---------------------------------------------------------------------------
// Loading.

namespace {

// These four kinds are resource limits; hitting one ends loading at once without trying another
// copy or mode.
bool is_limit(const pdf_reader::Error& e) {
  return e.kind == ErrorKind::LimitExceeded || e.kind == ErrorKind::DecodeOutputLimit ||
         e.kind == ErrorKind::ObjectCountLimit || e.kind == ErrorKind::TotalDecodedLimit;
}

// The error of a failed load. The reader stops past the object-count limit
// while loading; that is the object-count error. Its cap on all decoded
// object and cross-reference streams together is a decoded-size limit.
PdfError load_error(pdf_reader::Error e, const SafetyLimits& limits) {
  if (e.kind == ErrorKind::ObjectCountLimit) {
    // The reader stops one object past the limit, so limit + 1 is reported as the actual count; an
    // unlimited limit stays unlimited rather than overflowing.
    uint64_t actual = limits.max_object_count == kUnlimited ? kUnlimited : limits.max_object_count + 1;
    return PdfError::too_many_objects(actual, limits.max_object_count);
  }
  return PdfError::parse(std::move(e));
}

}  // namespace

PdfResult<LoadedDocument> load_document_with_origin(std::string_view bytes, const SafetyLimits& limits,
                                                    std::shared_ptr<const void> owner,
                                                    const WorkBudget* budget) {
  pdf_reader::LoadOptions options;
  options.strict = true;
  options.max_decoded_stream_size = limits.max_decoded_stream_size;
  options.max_object_count = limits.max_object_count;
  options.max_total_decoded_size = limits.max_total_decoded_content_size;
  // A shared budget shrinks the object allowance by what earlier loads used: a limit of 1000 with
  // 300 objects already spent leaves 700, and a spent budget leaves 0. Earlier decoded stream
  // bytes also count toward the total decoded cap.
  if (budget != nullptr) {
    if (limits.max_object_count != kUnlimited)
      options.max_object_count = budget->objects >= limits.max_object_count ? 0 : limits.max_object_count - budget->objects;
    options.already_decoded = budget->loaded_stream_bytes;
  }
  pdf_reader::LoadOptions lenient = options;
  lenient.strict = false;

  // When repair returns nothing, only the input bytes are tried. The repaired bytes sit in a
  // shared string so that the loaded document can keep them alive.
  std::optional<RepairedBytes> repaired = repair_for_reader(bytes, limits.max_xref_revisions);
  std::shared_ptr<const std::string> repaired_bytes;
  if (repaired) repaired_bytes = std::make_shared<const std::string>(std::move(repaired->bytes));
  auto load_input = [&](const pdf_reader::LoadOptions& o) {
    return pdf_reader::SourceDocument::load(bytes, owner, o);
  };
  auto load_repaired = [&](const pdf_reader::LoadOptions& o) {
    return pdf_reader::SourceDocument::load(repaired_bytes, o);
  };

  auto from_input = [&](pdf_reader::SourceDocument&& d) {
    // The input copy uses an identity offset map over its length; the repaired copy below carries
    // the map that repair produced.
    return LoadedDocument{std::move(d), LoadedCopy::Input, OffsetMap::identity(bytes.size())};
  };
  auto from_repaired = [&](pdf_reader::SourceDocument&& d) {
    return LoadedDocument{std::move(d), LoadedCopy::Repaired, repaired->offsets};
  };

  // Without a repair, the lenient mode is tried only after an InvalidIndirectObject error. If it
  // then fails for any reason other than a limit, the strict error is the one reported.
  if (!repaired) {
    auto strict = load_input(options);
    if (strict) return from_input(std::move(*strict));
    if (strict.error().kind == ErrorKind::InvalidIndirectObject) {
      auto relaxed = load_input(lenient);
      if (relaxed) return from_input(std::move(*relaxed));
      if (is_limit(relaxed.error())) return pdf_reader::unexpected(load_error(std::move(relaxed).error(), limits));
    }
    return pdf_reader::unexpected(load_error(std::move(strict).error(), limits));
  }

  // A resource limit ends loading at once: another copy would only hit it again.
  auto repaired_strict = load_repaired(options);
  if (repaired_strict) return from_repaired(std::move(*repaired_strict));
  if (is_limit(repaired_strict.error()))
    return pdf_reader::unexpected(load_error(std::move(repaired_strict).error(), limits));

  const size_t marker = bytes.find("%PDF-");
  // Bytes before the %PDF- marker: the input is tried leniently, then strictly, and the strict
  // error is reported if both fail.
  if (marker != std::string_view::npos && marker > 0) {
    auto a = load_input(lenient);
    if (a) return from_input(std::move(*a));
    if (is_limit(a.error())) return pdf_reader::unexpected(load_error(std::move(a).error(), limits));
    // The repaired copy loaded strictly has already failed above with the
    // same options; loading it again would give the same answer.
    auto c = load_input(options);
    if (c) return from_input(std::move(*c));
    return pdf_reader::unexpected(load_error(std::move(c).error(), limits));
  }

  // Otherwise the input is read strictly, then leniently, then the repaired copy leniently, the
  // last two only after an InvalidIndirectObject error; when everything fails, the strict input
  // error is reported.
  auto strict = load_input(options);
  if (strict) return from_input(std::move(*strict));
  if (strict.error().kind == ErrorKind::InvalidIndirectObject) {
    auto relaxed = load_input(lenient);
    if (relaxed) return from_input(std::move(*relaxed));
    if (is_limit(relaxed.error())) return pdf_reader::unexpected(load_error(std::move(relaxed).error(), limits));
    auto repaired_relaxed = load_repaired(lenient);
    if (repaired_relaxed) return from_repaired(std::move(*repaired_relaxed));
    if (is_limit(repaired_relaxed.error()))
      return pdf_reader::unexpected(load_error(std::move(repaired_relaxed).error(), limits));
  }
  return pdf_reader::unexpected(load_error(std::move(strict).error(), limits));
}

// Drops which copy was loaded and its offset map, keeping only the document.
PdfResult<pdf_reader::SourceDocument> load_document(std::string_view bytes, const SafetyLimits& limits) {
  auto loaded = load_document_with_origin(bytes, limits);
  if (!loaded) return pdf_reader::unexpected(std::move(loaded).error());
  return std::move(loaded->document);
}

// ---------------------------------------------------------------------------
// Normalizing.

namespace {

bool trailer_has_encrypt(const SourceDocument& source) { return contains_key(source.trailer(), "Encrypt"); }

// Only a direct reference yields an id; a null pointer or any other kind gives nullopt.
std::optional<PdfObjectId> reference_of(const PdfObject* value) {
  const PdfObjectId* id = value ? value->as_reference() : nullptr;
  return id ? std::optional<PdfObjectId>(*id) : std::nullopt;
}

// /ID must be a direct array of exactly two direct strings; nothing is resolved, and the raw bytes
// are copied as they are.
std::optional<std::vector<std::string>> extract_trailer_id(const PdfDictionary& trailer) {
  const PdfObject* id = trailer.get("ID");
  const pdf_reader::PdfArray* items = id ? id->as_array() : nullptr;
  if (items == nullptr || items->size() != 2) return std::nullopt;
  const pdf_reader::PdfString* a = (*items)[0].as_string();
  const pdf_reader::PdfString* b = (*items)[1].as_string();
  if (a == nullptr || b == nullptr) return std::nullopt;
  return std::vector<std::string>{std::string(a->bytes), std::string(b->bytes)};
}

// A missing /Info leaves everything untouched. The reference is recorded before resolution, so it
// stays even when /Info does not resolve to a dictionary. Every key is listed in dictionary order.
PdfResult<void> extract_info(const SourceDocument& source, const SafetyLimits& limits, PdfDocument& doc) {
  const PdfObject* entry = source.trailer().get("Info");
  if (entry == nullptr) return {};
  doc.info_object = reference_of(entry);
  auto resolved = resolve_optional(source, *entry, limits.max_reference_depth);
  if (!resolved) return pdf_reader::unexpected(std::move(resolved).error());
  const PdfDictionary* info = *resolved ? (*resolved)->as_dictionary() : nullptr;
  if (info == nullptr) return {};
  for (const auto& [key, value] : *info) doc.info.keys.push_back(utf8_lossy(key));
  static constexpr std::string_view kKeys[] = {"Title",   "Author",   "Subject",      "Keywords", "Creator",
                                               "Producer", "CreationDate", "ModDate", "Trapped"};
  // A value that fails to resolve, or is null, is skipped, whereas a failure to resolve /Info
  // itself aborts normalization.
  for (size_t k = 0; k < std::size(kKeys); ++k) {
    // Depends on the order of kKeys: the first six are text keys and the last three are kept only
    // when they are strings, so a /Trapped name is dropped.
    const bool text_key = k < 6;
    const PdfObject* value = info->get(kKeys[k]);
    if (value == nullptr) continue;
    auto v = resolve(source, *value, limits.max_reference_depth);
    if (!v || (*v)->is_null()) continue;
    std::string text;
    if (const pdf_reader::PdfString* s = (*v)->as_string()) {
      text = decode_verapdf_pdf_string(s->bytes);
      // A single trailing NUL is removed from text values; a second one would stay.
      if (text_key && !text.empty() && text.back() == '\0') text.pop_back();
    } else if (text_key) {
      // A non-string text value, such as a number or a name, is recorded through its object
      // rendering.
      text = verapdf_object_string(**v);
    } else {
      continue;
    }
    doc.info.values[std::string(kKeys[k])] = std::move(text);
  }
  return {};
}

// The caller must first check that the catalog has /Metadata, since the entry is dereferenced
// without a null check; present is set before resolution, so it holds even if resolving fails.
PdfResult<void> inspect_catalog_metadata(const SourceDocument& source, const PdfDictionary& catalog,
                                         const SafetyLimits& limits, PdfDocument& doc) {
  const PdfObject* entry = catalog.get("Metadata");
  doc.catalog_metadata.present = true;
  auto resolved = resolve_optional(source, *entry, limits.max_reference_depth);
  if (!resolved) return pdf_reader::unexpected(std::move(resolved).error());
  const PdfStream* stream = *resolved ? (*resolved)->as_stream() : nullptr;
  if (stream == nullptr) return {};
  CatalogMetadataStream& m = doc.catalog_metadata;
  m.is_stream = true;
  const PdfObject* type = stream->dict.get("Type");
  const PdfObject* subtype = stream->dict.get("Subtype");
  m.type_is_metadata = type && type->is_name("Metadata");
  m.subtype_is_xml = subtype && subtype->is_name("XML");
  m.has_filter = contains_key(stream->dict, "Filter");
  return {};
}

// Takes the same precondition on /Metadata. An entry that does not resolve, or is not a stream, is
// recorded as a parse error rather than a failure; only a decode-size limit aborts normalization.
PdfResult<void> extract_xmp(const SourceDocument& source, const PdfDictionary& catalog, const SafetyLimits& limits,
                            PdfDocument& doc) {
  const PdfObject* entry = catalog.get("Metadata");
  doc.xmp_object = reference_of(entry);
  auto resolved = resolve_optional(source, *entry, limits.max_reference_depth);
  if (!resolved) return pdf_reader::unexpected(std::move(resolved).error());
  if (*resolved == nullptr) {
    doc.xmp_parse_error = PdfError::unexpected_object("Metadata reference does not resolve to an object").message();
    return {};
  }
  const PdfStream* stream = (*resolved)->as_stream();
  if (stream == nullptr) {
    doc.xmp_parse_error = PdfError::unexpected_object("Metadata is not a stream").message();
    return {};
  }
  auto decoded = source.decode_stream(*stream, limits.max_decoded_stream_size);
  if (!decoded) {
    if (decoded.error().kind == ErrorKind::DecodeOutputLimit)
      return pdf_reader::unexpected(PdfError::xmp_decode_limit(decoded.error().text()));
    // Other decode failures are kept as a parse error, and the XMP stays absent.
    doc.xmp_parse_error = "could not decode XMP stream: " + decoded.error().text();
    return {};
  }
  auto parsed = parse_xmp(*decoded);
  if (parsed)
    doc.xmp = std::move(*parsed);
  else
    doc.xmp_parse_error = std::move(parsed).error();
  return {};
}

// What decoding an output profile stream told, kept per stream so that a
// profile shared by many intents is decoded once.
struct OutputProfileFacts {
  std::optional<IccHeader> header;
  std::optional<std::string> decode_error;
  std::optional<IccProfileIdentity> identity;
};
using OutputProfileMemo = std::map<const PdfStream*, OutputProfileFacts>;

// On a successful decode the header is parsed, and an identity is computed only when the colour
// space is exactly "CMYK". A reader decode-size limit is fatal. Any other failure falls back to
// the ASCIIHex decoder, whose failures, its own size limit included, become decode_error text
// instead of an error.
PdfResult<OutputProfileFacts> read_output_profile(const SourceDocument& source, const PdfStream& stream,
                                                  std::optional<PdfObjectId> id, const SafetyLimits& limits,
                                                  std::vector<DecodedProfileStream>* decoded_profiles) {
  OutputProfileFacts facts;
  auto keep = [&](std::string_view bytes) {
    facts.header = IccHeader::parse(bytes);
    if (facts.header && facts.header->color_space == "CMYK") facts.identity = IccProfileIdentity::of(bytes, id);
  };
  auto decoded = source.decode_stream(stream, limits.max_decoded_stream_size);
  if (decoded) {
    keep(*decoded);
    // Only streams the reader decoded are handed on; bytes from the ASCIIHex fallback are not.
    if (decoded_profiles) decoded_profiles->push_back({&stream, id, std::move(*decoded)});
    return facts;
  }
  if (decoded.error().kind == ErrorKind::DecodeOutputLimit)
    return pdf_reader::unexpected(PdfError::icc_decode_limit(decoded.error().text()));
  AsciiHexOutcome fallback = decode_ascii_hex_stream(stream, limits.max_decoded_stream_size);
  switch (fallback.kind) {
    case AsciiHexOutcome::Kind::Decoded: keep(fallback.bytes); break;
    case AsciiHexOutcome::Kind::Failed:
      facts.decode_error = "could not decode ICC output profile stream: " + fallback.error;
      break;
    case AsciiHexOutcome::Kind::NotApplicable:
      facts.decode_error = "could not decode ICC output profile stream: " + decoded.error().text();
      break;
  }
  return facts;
}

PdfResult<OutputIntentSummary> inspect_output_intent(const SourceDocument& source, const PdfObject& element,
                                                     const SafetyLimits& limits,
                                                     std::vector<DecodedProfileStream>* decoded_profiles,
                                                     OutputProfileMemo* memo = nullptr) {
  OutputIntentSummary out;
  out.object_id = reference_of(&element);
  const uint64_t depth = limits.max_reference_depth;
  auto resolved = resolve_optional(source, element, depth);
  if (!resolved) return pdf_reader::unexpected(std::move(resolved).error());
  // The intent may be written directly or by reference; anything that does not yield a dictionary
  // is reported only by is_dictionary_based staying false.
  const PdfDictionary* dict = *resolved ? dictionary_based(**resolved) : nullptr;
  if (dict == nullptr) return out;
  out.is_dictionary_based = true;

  if (const PdfObject* s = dict->get("S"); s && !s->is_null()) {
    out.subtype_present = true;
    auto r = resolve_optional(source, *s, depth);
    if (!r) return pdf_reader::unexpected(std::move(r).error());
    // When /S resolves to nothing, the unresolved entry is used, so a dangling reference gives no
    // subtype while subtype_present stays true.
    const PdfObject* value = *r ? *r : s;
    if (const pdf_reader::PdfName* name = value->as_name()) out.subtype = signature(name->bytes);
  }
  // Only the presence of /DestOutputProfileRef is recorded; its value is never read.
  out.dest_output_profile_ref_present = contains_key(*dict, "DestOutputProfileRef");

  const PdfObject* profile = dict->get("DestOutputProfile");
  if (profile == nullptr || profile->is_null()) return out;
  out.dest_output_profile_present = true;
  out.dest_output_profile_id = reference_of(profile);
  auto r = resolve_optional(source, *profile, depth);
  if (!r) return pdf_reader::unexpected(std::move(r).error());
  const PdfStream* stream = *r ? (*r)->as_stream() : nullptr;
  if (stream == nullptr) return out;
  out.dest_output_profile_is_stream = true;
  // Without a memo, as on the catalog path, every intent decodes its profile again.
  const OutputProfileFacts* known = nullptr;
  if (memo) {
    auto it = memo->find(stream);
    if (it != memo->end()) known = &it->second;
  }
  OutputProfileFacts facts;
  if (known) {
    facts = *known;
  } else {
    auto read = read_output_profile(source, *stream, out.dest_output_profile_id, limits, decoded_profiles);
    if (!read) return pdf_reader::unexpected(std::move(read).error());
    facts = std::move(*read);
    if (memo) memo->emplace(stream, facts);
  }
  out.dest_output_profile_header = std::move(facts.header);
  out.dest_output_profile_decode_error = std::move(facts.decode_error);
  out.dest_output_profile_identity = std::move(facts.identity);
  // A memo hit carries the identity of the intent that first read the stream, so the object id is
  // reset to this intent's own reference.
  if (out.dest_output_profile_identity) out.dest_output_profile_identity->object_id = out.dest_output_profile_id;
  return out;
}

// The caller must first check that the catalog has /OutputIntents. A non-array value leaves
// is_array false and no entries, and any error from one intent aborts the whole walk.
PdfResult<void> extract_output_intents(const SourceDocument& source, const PdfDictionary& catalog,
                                       const SafetyLimits& limits, PdfDocument& doc,
                                       std::vector<DecodedProfileStream>* decoded_profiles) {
  const PdfObject* entry = catalog.get("OutputIntents");
  OutputIntentsSummary& summary = doc.output_intents_summary;
  summary.present = true;
  auto resolved = resolve_optional(source, *entry, limits.max_reference_depth);
  if (!resolved) return pdf_reader::unexpected(std::move(resolved).error());
  const pdf_reader::PdfArray* items = *resolved ? (*resolved)->as_array() : nullptr;
  if (items == nullptr) return {};
  summary.is_array = true;
  summary.entries.reserve(items->size());
  for (const PdfObject& element : *items) {
    auto intent = inspect_output_intent(source, element, limits, decoded_profiles);
    if (!intent) return pdf_reader::unexpected(std::move(intent).error());
    summary.entries.push_back(std::move(*intent));
  }
  return {};
}

// Walks every object in the store rather than page resources, counting each dictionary-based
// object whose /Type is Font. A font counts as embedded when its descriptor resolves to a
// dictionary with FontFile, FontFile2 or FontFile3; a font without /FontDescriptor counts only
// toward the total.
PdfResult<FontSummary> summarize_fonts(const SourceDocument& source, const SafetyLimits& limits) {
  FontSummary fonts;
  for (const auto& [id, object] : source) {
    const PdfDictionary* dict = dictionary_based(object);
    if (dict == nullptr || dict->type() != "Font") continue;
    ++fonts.total;
    const PdfObject* descriptor = dict->get("FontDescriptor");
    if (descriptor == nullptr) continue;
    auto resolved = resolve_optional(source, *descriptor, limits.max_reference_depth);
    if (!resolved) return pdf_reader::unexpected(std::move(resolved).error());
    const PdfDictionary* d = *resolved ? (*resolved)->as_dictionary() : nullptr;
    if (d && (d->contains("FontFile") || d->contains("FontFile2") || d->contains("FontFile3"))) ++fonts.embedded;
  }
  return fonts;
}

}  // namespace

PdfResult<void> extract_page_output_intents(const SourceDocument& source, const std::vector<PageEntry>& pages,
                                            const SafetyLimits& limits, PdfDocument& doc,
                                            std::vector<DecodedProfileStream>* decoded_profiles) {
  // Arrays by reference, intents by reference and profiles by stream: pages
  // that share them cost one read.
  std::map<PdfObjectId, size_t> arrays;
  std::map<PdfObjectId, OutputIntentSummary> intents;
  OutputProfileMemo profiles;
  for (size_t i = 0; i < pages.size(); ++i) {
    const PdfDictionary* page = pages[i].resolve(source);
    const PdfObject* entry = page ? page->get("OutputIntents") : nullptr;
    if (entry == nullptr || entry->is_null()) continue;
    // Page numbers are 1-based and capped at UINT32_MAX.
    const uint32_t number = static_cast<uint32_t>(std::min<size_t>(i + 1, UINT32_MAX));
    const std::optional<PdfObjectId> array_id = reference_of(entry);
    if (array_id) {
      if (auto known = arrays.find(*array_id); known != arrays.end()) {
        doc.page_output_intent_index.emplace(number, known->second);
        continue;
      }
    }
    PageOutputIntents own;
    own.first_page = number;
    own.first_page_id = pages[i].object_id();
    own.intents.present = true;
    auto resolved = resolve_optional(source, *entry, limits.max_reference_depth);
    if (!resolved) return pdf_reader::unexpected(std::move(resolved).error());
    // A value that is not an array still gets a record, with is_array false and no entries.
    if (const pdf_reader::PdfArray* items = *resolved ? (*resolved)->as_array() : nullptr) {
      own.intents.is_array = true;
      own.intents.entries.reserve(items->size());
      for (const PdfObject& element : *items) {
        const std::optional<PdfObjectId> intent_id = reference_of(&element);
        if (intent_id) {
          if (auto known = intents.find(*intent_id); known != intents.end()) {
            own.intents.entries.push_back(known->second);
            continue;
          }
        }
        auto intent = inspect_output_intent(source, element, limits, decoded_profiles, &profiles);
        if (!intent) return pdf_reader::unexpected(std::move(intent).error());
        // Only referenced intents are cached; a direct intent is inspected anew wherever it
        // appears.
        if (intent_id) intents.emplace(*intent_id, *intent);
        own.intents.entries.push_back(std::move(*intent));
      }
    }
    const size_t index = doc.page_output_intents.size();
    doc.page_output_intents.push_back(std::move(own));
    doc.page_output_intent_index.emplace(number, index);
    if (array_id) arrays.emplace(*array_id, index);
  }
  return {};
}

// The trailer facts come first and are gathered even for encrypted files. A known page count is
// trusted as given; otherwise pages are collected from the catalog, and without a catalog the
// count stays as constructed.
PdfResult<PdfDocument> normalize(const SourceDocument& source, const SafetyLimits& limits,
                                 std::optional<size_t> known_page_count, bool include_font_summary,
                                 std::vector<DecodedProfileStream>* decoded_profiles) {
  PdfDocument doc;
  const PdfDictionary& trailer = source.trailer();
  doc.catalog_reference = reference_of(trailer.get("Root"));
  const bool has_encrypt = trailer_has_encrypt(source);
  doc.encryption_dictionary_object = reference_of(trailer.get("Encrypt"));
  if (!doc.encryption_dictionary_object && source.encryption())
    doc.encryption_dictionary_object = source.encryption()->dictionary_id;
  if (auto dict = source.encryption_dictionary(); dict && *dict) {
    const PdfObject* p = (*dict)->get("P");
    // /P is read only as a direct integer and cast to unsigned, so -4 becomes 0xFFFFFFFFFFFFFFFC;
    // the reader's own permissions fill in only when that fails.
    if (const int64_t* bits = p ? p->as_integer() : nullptr) doc.encryption_permissions = static_cast<uint64_t>(*bits);
  }
  if (!doc.encryption_permissions && source.encryption()) doc.encryption_permissions = source.encryption()->permissions;
  for (const auto& [key, value] : trailer) doc.trailer_keys.push_back(utf8_lossy(key));
  // Sorted so that the key list does not depend on dictionary order.
  std::sort(doc.trailer_keys.begin(), doc.trailer_keys.end());
  doc.trailer_id = extract_trailer_id(trailer);
  doc.version = source.version();
  doc.object_count = source.object_count();

  // With /Encrypt in the trailer, nothing past the trailer is read: no catalog, /Info, XMP, output
  // intents, pages or fonts.
  if (has_encrypt) {
    doc.encrypted = true;
    doc.encrypted_content_unavailable = true;
    return doc;
  }

  auto catalog = resolve_catalog(source, limits.max_reference_depth);
  if (!catalog) return pdf_reader::unexpected(std::move(catalog).error());
  // /Info is read even when there is no catalog.
  if (auto r = extract_info(source, limits, doc); !r) return pdf_reader::unexpected(r.error());
  if (*catalog) {
    const PdfDictionary& cat = *(*catalog)->dictionary;
    if (const PdfObject* version = cat.get("Version")) {
      // A resolution error here is not passed on; it leaves the version empty, just as a value
      // that is not a name does.
      auto resolved = resolve(source, *version, limits.max_reference_depth);
      const pdf_reader::PdfName* name = resolved ? (*resolved)->as_name() : nullptr;
      doc.catalog_version = name ? utf8_lossy(name->bytes) : std::string();
    }
    doc.catalog_has_piece_info = contains_key(cat, "PieceInfo");
    if (contains_key(cat, "Metadata")) {
      if (auto r = inspect_catalog_metadata(source, cat, limits, doc); !r) return pdf_reader::unexpected(r.error());
      if (auto r = extract_xmp(source, cat, limits, doc); !r) return pdf_reader::unexpected(r.error());
    }
    if (contains_key(cat, "OutputIntents")) {
      if (auto r = extract_output_intents(source, cat, limits, doc, decoded_profiles); !r)
        return pdf_reader::unexpected(r.error());
    }
  }
  if (known_page_count) {
    doc.page_count = *known_page_count;
  } else if (*catalog) {
    auto pages = collect_pages(source, *(*catalog)->dictionary, limits);
    if (!pages) return pdf_reader::unexpected(std::move(pages).error());
    doc.page_count = pages->size();
  }
  if (include_font_summary) {
    auto fonts = summarize_fonts(source, limits);
    if (!fonts) return pdf_reader::unexpected(std::move(fonts).error());
    doc.fonts = *fonts;
  }
  // Taken from the reader's encryption state, independent of the /Encrypt check above.
  doc.encrypted = source.encryption().has_value();
  doc.encrypted_content_unavailable = false;
  doc.catalog_present = catalog->has_value();
  return doc;
}

}  // namespace lorvex
