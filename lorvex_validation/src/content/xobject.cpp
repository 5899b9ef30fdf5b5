/*
 * Checks the XObjects that content execution recorded, for images, forms and PostScript.
 * `Inspector::run` resolves each use and dispatches on /Subtype to the image, form or PostScript
 * checks, which `XObjectNeeds` switches on or off. Findings are pushed into one `XObjectSummary`,
 * which `take` hands out at the end. For JPEG2000 images, the raw codestream's SIZ segment or the
 * JP2 box headers are parsed for channels, colour specifications and bit depths. Any error from
 * resolving or decoding stops the whole inspection.
 */
#include "content/xobject.hpp"

#include <pdf_reader/filters.hpp>

namespace lorvex {

using pdf_reader::unexpected;

namespace {

// Reads a big-endian value; the caller must have checked that `at + 1` is in range.
uint32_t be16(std::string_view d, size_t at) {
  return (uint32_t(static_cast<uint8_t>(d[at])) << 8) | static_cast<uint8_t>(d[at + 1]);
}
uint32_t be32(std::string_view d, size_t at) { return (be16(d, at) << 16) | be16(d, at + 2); }

}  // namespace

// Uses the first FF 51 (SIZ) marker found. Each component takes 3 bytes after Csiz, whose low 7
// bits plus one give its depth: Ssiz 0x07 gives 8 bits.
void parse_j2k_siz(std::string_view data, Jpeg2000Facts& facts) {
  size_t marker = std::string_view::npos;
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    if (static_cast<uint8_t>(data[i]) == 0xFF && static_cast<uint8_t>(data[i + 1]) == 0x51) {
      marker = i;
      break;
    }
  }
  // The marker and its 2-byte length need 4 bytes.
  if (marker == std::string_view::npos || data.size() - marker < 4) return;
  const uint64_t length = be16(data, marker + 2);
  const uint64_t segment_end = marker + 2 + length;
  // Testing `length < 2` first keeps the subtraction from wrapping. At least 36 bytes must follow
  // the length so that Csiz at marker+38 exists.
  if (segment_end > data.size() || length < 2 || length - 2 < 36) return;
  const uint32_t channels = be16(data, marker + 38);
  // This is 64-bit arithmetic, so a large Csiz cannot overflow. With the marker at 2 and length
  // 49, the segment ends at 53, and 3 channels need 2+40+9 = 51.
  if (marker + 40 + uint64_t{3} * channels > segment_end) return;
  facts.channels = channels;
  for (uint32_t c = 0; c < channels; ++c)
    facts.bit_depths.push_back((static_cast<uint8_t>(data[marker + 40 + 3 * c]) & 0x7F) + 1u);
}

void parse_jp2_boxes(std::string_view data, Jpeg2000Facts& facts) {
  // The scan in pre-order with an explicit stack of the levels to resume: a
  // superbox that ends where its parent ends needs no entry, so a chain of
  // nested boxes costs no memory.
  struct Resume {
    size_t next;  // where the enclosing level continues
    size_t end;   // and where it ends
  };
  std::vector<Resume> stack;
  size_t pos = 0, end = data.size();
  for (;;) {
    // A box header is 8 bytes: a 4-byte length, then a 4-byte type.
    if (end - pos >= 8) {
      const uint64_t length = be32(data, pos);
      // LBox 0 or 1, a box shorter than its header or longer than what is
      // left end this level.
      if (length >= 8 && length <= end - pos) {
        const std::string_view type = data.substr(pos + 4, 4);
        const std::string_view box = data.substr(pos, length);
        // In ihdr, offset 16 holds the component count and offset 18 the bit depth byte, after the
        // 8-byte header and the 4-byte height and width.
        if (type == "ihdr" && length > 18) {
          facts.channels = be16(box, 16);
          facts.bit_depths.push_back((static_cast<uint8_t>(box[18]) & 0x7F) + 1u);
        } else if (type == "colr" && length > 10) {
          // In colr, offset 8 holds the method, 10 the APPROX field, and 11 to 14 the enumerated
          // colour space, which is read only for method 1.
          const uint8_t method = static_cast<uint8_t>(box[8]);
          facts.methods.push_back(method);
          if (static_cast<uint8_t>(box[10]) == 1) ++facts.approximate_specifications;
          if (length > 14 && method == 1) facts.enumerated_color_space = be32(box, 11);
        }
        // Only these two superboxes are entered, by narrowing `end` to the box and stepping past
        // its header.
        if (type == "jp2h" || type == "jp2c") {
          // A resume point is pushed only when the superbox ends before its parent, so a box that
          // fills its parent costs no stack entry.
          if (pos + length < end) stack.push_back({pos + length, end});
          end = pos + length;
          pos += 8;
        } else {
          pos += length;
        }
        continue;
      }
    }
    // When this level ends, scanning resumes in the enclosing level. An empty stack means the
    // whole data is done.
    if (stack.empty()) return;
    pos = stack.back().next;
    end = stack.back().end;
    stack.pop_back();
  }
}

namespace {

// Holds the source, limits and needs for one inspection and collects every finding in `out_`.
class Inspector {
 public:
  Inspector(const SourceDocument& source, const SafetyLimits& limits, XObjectNeeds needs)
      : source_(source), limits_(limits), needs_(needs) {}

  PdfResult<void> run(const ContentExecutionSummary& content) {
    for (const auto& [key, use] : content.xobjects) {
      LORVEX_TRY(resolved, resolve_optional(source_, use.object, depth()));
      // A use that resolves to nothing, or to a non-stream, is skipped.
      const PdfStream* stream = *resolved ? (*resolved)->as_stream() : nullptr;
      if (stream == nullptr) continue;
      const PdfDictionary& dict = stream->dict;
      LORVEX_TRY(subtype, resolved_name(source_, dict, "Subtype", depth()));
      const std::string_view kind = *subtype ? **subtype : std::string_view();
      // An image or PostScript XObject counts only when painted, used as an alternate, or used as
      // an explicit or soft mask. An appearance use also inspects a form whatever its subtype.
      const bool declared = use.painted || use.alternate || use.explicit_mask || use.soft_mask;
      const std::optional<PdfObjectId> id = key.object_id();
      if (kind == "Image" && declared && needs_.images_and_postscript) {
        auto done = inspect_image(*stream, use, id);
        if (!done) return done;
      }
      if ((kind == "Form" && declared) || use.appearance) {
        auto done = inspect_form(dict, id);
        if (!done) return done;
      }
      if (kind == "PS" && declared && needs_.images_and_postscript)
        out_.postscript_xobject.push("XObject has /Subtype /PS", id);
    }
    return {};
  }

  XObjectSummary take() { return std::move(out_); }

 private:
  uint64_t depth() const { return limits_.max_reference_depth; }

  // /Filter is resolved once. Array items are compared as they stand, without being resolved.
  PdfResult<bool> has_jpx_filter(const PdfDictionary& dict) {
    const PdfObject* entry = dict.get("Filter");
    if (entry == nullptr) return false;
    LORVEX_TRY(filter, resolve_optional(source_, *entry, depth()));
    if (*filter == nullptr) return false;
    if ((*filter)->is_name("JPXDecode")) return true;
    if (const PdfArray* list = (*filter)->as_array())
      for (const PdfObject& item : *list)
        if (item.is_name("JPXDecode")) return true;
    return false;
  }

  PdfResult<void> inspect_image(const PdfStream& image, const XObjectUse& use, std::optional<PdfObjectId> id) {
    const PdfDictionary& dict = image.dict;
    if (needs_.jpeg2000) {
      LORVEX_TRY(jpx, has_jpx_filter(dict));
      if (*jpx) {
        auto done = inspect_jpeg2000(image, id);
        if (!done) return done;
      }
    }
    if (contains_key(dict, "OPI")) out_.image_opi.push("image dictionary contains /OPI", id);
    if (contains_key(dict, "Alternates")) out_.image_alternates.push("image dictionary contains /Alternates", id);
    LORVEX_TRY(interpolate, resolved_bool(source_, dict, "Interpolate", depth()));
    // Only an explicit true is reported; a missing or false /Interpolate passes.
    if (*interpolate == std::optional<bool>(true))
      out_.image_interpolate.push("image dictionary /Interpolate is not false", id);
    LORVEX_TRY(bpc, resolved_integer(source_, dict, "BitsPerComponent", depth()));
    // Without a /BitsPerComponent, the depth checks below are skipped.
    if (!*bpc) return {};
    const int64_t n = **bpc;
    // An explicit mask needs 1 bit per component: a value of 8 yields the finding "Some(8)".
    if (use.explicit_mask && n != 1)
      out_.mask_bits_per_component.push("image mask dictionary has /BitsPerComponent Some(" + std::to_string(n) + ")",
                                        id);
    if (use.painted || use.alternate || use.soft_mask) {
      LORVEX_TRY(image_mask, resolved_bool(source_, dict, "ImageMask", depth()));
      // Image masks are exempt. Other images may use only 1, 2, 4 or 8 bits per component, so 16
      // is recorded with its value.
      if (*image_mask != std::optional<bool>(true)) {
        if (n != 1 && n != 2 && n != 4 && n != 8)
          out_.image_bit_depths.push_back(
              {{"image dictionary has /BitsPerComponent Some(" + std::to_string(n) + ")", id}, n});
      }
    }
    return {};
  }

  // The JPEG2000 data: the stored bytes (viewed, not copied) when JPXDecode
  // is the only filter, else the data with the filters before it undone.
  PdfResult<void> inspect_jpeg2000(const PdfStream& image, std::optional<PdfObjectId> id) {
    const uint64_t cap = limits_.max_decoded_stream_size;
    std::string decoded;
    std::string_view data;
    const PdfObject* filter = image.dict.get("Filter");
    if (filter != nullptr && filter->is_name("JPXDecode")) {
      // The stored bytes are checked against the decode cap as they are viewed in place.
      if (exceeds(image.data.size(), cap)) return unexpected(PdfError::content_decode_limit(cap));
      data = image.data.view();
    } else {
      pdf_reader::Resolver resolver = [this](const PdfObject& o) { return source_.resolve(o); };
      auto undone = pdf_reader::decode_filters_to_image_codec(image.data.view(), image.dict, cap, resolver);
      if (!undone) {
        // Exceeding the cap is reported as a content decode limit; other decode failures become
        // parse errors.
        if (undone.error().kind == pdf_reader::ErrorKind::DecodeOutputLimit)
          return unexpected(PdfError::content_decode_limit(cap));
        return unexpected(PdfError::parse(std::move(undone).error()));
      }
      decoded = std::move(undone->data);
      data = decoded;
    }
    Jpeg2000Facts facts;
    // Data starting FF 4F is a raw codestream, read through its SIZ segment; anything else is
    // parsed as JP2 boxes.
    if (data.size() >= 2 && static_cast<uint8_t>(data[0]) == 0xFF && static_cast<uint8_t>(data[1]) == 0x4F)
      parse_j2k_siz(data, facts);
    else
      parse_jp2_boxes(data, facts);

    auto& lists = out_.jpeg2000_failures;
    // The five lists each hold one kind of finding. Channel counts other than 1, 3 or 4 are
    // reported, 2 for example.
    if (facts.channels && *facts.channels != 1 && *facts.channels != 3 && *facts.channels != 4)
      lists[0].push("has " + std::to_string(*facts.channels) + " colour channels", id);
    // With a /ColorSpace in the image dictionary the colour boxes are not used.
    if (!contains_key(image.dict, "ColorSpace")) {
      // Several colour specifications need exactly one with APPROX=1.
      if (facts.methods.size() > 1 && facts.approximate_specifications != 1)
        lists[1].push("has an invalid number of APPROX=1 colour specifications", id);
      // At most one finding per image, however many methods fall outside 1 to 3.
      for (uint8_t method : facts.methods) {
        if (method < 1 || method > 3) {
          lists[2].push("has an invalid JPEG2000 colour method", id);
          break;
        }
      }
      if (facts.enumerated_color_space == std::optional<uint32_t>(19))
        lists[3].push("uses enumerated colour space 19 (CIEJab)", id);
    }
    bool depth_invalid = false;
    // Every depth must lie in 1 to 38 and equal the first, so {8, 8, 16} is reported.
    for (uint32_t d : facts.bit_depths)
      if (d < 1 || d > 38 || d != facts.bit_depths.front()) depth_invalid = true;
    if (depth_invalid) lists[4].push("has an invalid or inconsistent bit depth", id);
    return {};
  }

  PdfResult<void> inspect_form(const PdfDictionary& dict, std::optional<PdfObjectId> id) {
    if (needs_.images_and_postscript) {
      if (contains_key(dict, "OPI")) out_.form_opi.push("Form dictionary contains /OPI", id);
      LORVEX_TRY(subtype2, resolved_name(source_, dict, "Subtype2", depth()));
      // An XObject counts as PostScript through /Subtype2 /PS, or through a /PS entry that
      // resolves to a stream.
      bool postscript = *subtype2 == std::optional<std::string_view>("PS");
      if (!postscript) {
        if (const PdfObject* ps = dict.get("PS")) {
          LORVEX_TRY(resolved, resolve_optional(source_, *ps, depth()));
          postscript = *resolved && (*resolved)->is_stream();
        }
      }
      if (postscript) out_.form_postscript.push("Form dictionary contains /PS or /Subtype2 /PS", id);
    }
    // /Ref is checked even when image and PostScript checks are off.
    if (contains_key(dict, "Ref")) out_.form_reference.push("Form dictionary contains /Ref", id);
    return {};
  }

  const SourceDocument& source_;
  const SafetyLimits& limits_;
  XObjectNeeds needs_;
  XObjectSummary out_;
};

}  // namespace

XObjectNeeds XObjectNeeds::for_profile(ValidationProfile profile) {
  XObjectNeeds needs;
  // PDF/UA profiles skip image and PostScript checks; JPEG2000 checks start with PDF/A-2.
  needs.images_and_postscript = !is_pdfua(profile);
  needs.jpeg2000 = is_pdfa_2_or_later(profile);
  return needs;
}

namespace xobject {

PdfResult<XObjectSummary> inspect(const SourceDocument& source, const ContentExecutionSummary& content,
                                  const SafetyLimits& limits, bool skip, XObjectNeeds needs) {
  // A skipped inspection returns an empty summary without reading any XObject.
  if (skip) return XObjectSummary{};
  Inspector inspector(source, limits, needs);
  LORVEX_TRY(done, inspector.run(content));
  return inspector.take();
}

}  // namespace xobject

}  // namespace lorvex
