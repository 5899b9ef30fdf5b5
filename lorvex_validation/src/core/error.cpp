/*
 * Builds the errors that stop a validation and turns them into a kind and a message. Each PdfError
 * factory stores a Kind with one payload: up to five numbers, a text, or a wrapped reader error.
 * message() reads back only the payload its kind was built with. ValidationError holds either a
 * PdfError, an operating-system code or a profile declaration problem. Its kind() sorts Pdf errors
 * into SafetyLimit or Parser through is_safety_limit.
 */
#include "core/error.hpp"

#include <cstring>

namespace lorvex {

PdfError PdfError::parse(pdf_reader::Error error) {
  // The 0 only fills numbers_[0]; a Parse error carries its whole payload in reader_, and
  // message() reads nothing else for it.
  PdfError e(Kind::Parse, 0);
  e.reader_ = std::move(error);
  return e;
}

PdfError PdfError::unexpected_object(std::string expected) {
  PdfError e(Kind::UnexpectedObject, 0);
  e.text_ = std::move(expected);
  return e;
}

PdfError PdfError::xmp_decode_limit(std::string text) {
  PdfError e(Kind::XmpDecodeLimit, 0);
  e.text_ = std::move(text);
  return e;
}

PdfError PdfError::icc_decode_limit(std::string text) {
  PdfError e(Kind::IccDecodeLimit, 0);
  e.text_ = std::move(text);
  return e;
}

// The private constructor puts rows and columns in numbers_[0] and [1], and the three maxima
// follow in the slots message() reads in that order. For example, 2000, 10, 1024, 1024 and 1000000
// print as "table grid dimensions 2000x10 violate configured limits: at most 1024 rows, 1024
// columns, and 1000000 cells".
PdfError PdfError::table_grid_limit(uint64_t rows, uint64_t columns, uint64_t max_rows, uint64_t max_columns,
                                    uint64_t max_cells) {
  PdfError e(Kind::TableGridLimit, rows, columns);
  e.numbers_[2] = max_rows;
  e.numbers_[3] = max_columns;
  e.numbers_[4] = max_cells;
  return e;
}

bool PdfError::is_safety_limit() const {
  switch (kind_) {
    case Kind::Parse:
      // The reader reports a decompression that ran over its output cap
      // (one stream's, or the running total of object and cross-reference
      // streams while loading) as its own error kinds; nothing else it says
      // is a resource limit.
      return reader_.kind == pdf_reader::ErrorKind::DecodeOutputLimit ||
             reader_.kind == pdf_reader::ErrorKind::TotalDecodedLimit;
    case Kind::UnexpectedObject:
      return false;
    // Every other kind, including OutOfMemory, the depth limits and all decode limits, counts as a
    // safety limit. A new Kind that reports malformed input needs its own case above, or kind()
    // will report it as SafetyLimit.
    default:
      return true;
  }
}

std::string PdfError::message() const {
  // n(i) prints numbers_[i] in decimal. Each case reads only the slots its factory filled; the
  // others stay 0.
  auto n = [this](int i) { return std::to_string(numbers_[i]); };
  switch (kind_) {
    case Kind::InputTooLarge: return "input is " + n(0) + " bytes, exceeding the " + n(1) + "-byte limit";
    case Kind::Parse: return "PDF parser rejected the input: " + reader_.text();
    case Kind::TooManyObjects: return "PDF contains " + n(0) + " objects, exceeding the " + n(1) + "-object limit";
    case Kind::ReferenceDepth: return "reference chain exceeds the configured depth of " + n(0);
    case Kind::UnexpectedObject: return "required object has an unexpected type: " + text_;
    case Kind::XmpDecodeLimit: return "XMP metadata stream exceeds the decoded-size limit: " + text_;
    case Kind::IccDecodeLimit: return "ICC profile stream exceeds the decoded-size limit: " + text_;
    case Kind::ContentDecodeLimit: return "a content stream exceeds the decoded-size limit of " + n(0) + " bytes";
    case Kind::TotalContentDecodeLimit:
      return "content streams exceed the total decoded-size limit of " + n(0) + " bytes";
    case Kind::TotalDecodedStreamLimit:
      return "decoded content and retained font streams exceed the total decoded-size limit of " + n(0) + " bytes";
    case Kind::FormInvocationLimit: return "Form XObject invocations exceed the configured limit of " + n(0);
    case Kind::TableSpanLimit: return "table cell span " + n(0) + " exceeds the configured " + n(1) + " span limit";
    case Kind::TableGridLimit:
      return "table grid dimensions " + n(0) + "x" + n(1) + " violate configured limits: at most " + n(2) +
             " rows, " + n(3) + " columns, and " + n(4) + " cells";
    case Kind::UnicodeCmapMappingLimit:
      return "ToUnicode CMap expands to " + n(0) + " mappings, exceeding the configured " + n(1) + "-mapping limit";
    case Kind::FontDecodeLimit: return "embedded font program exceeds the decoded-size limit of " + n(0) + " bytes";
    case Kind::XfaDecodeLimit: return "an XFA stream exceeds the decoded-size limit of " + n(0) + " bytes";
    case Kind::OutOfMemory: return "validation ran out of memory";
    case Kind::GraphicsStateDepth: return "graphics state nesting exceeds the configured depth of " + n(0);
  }
  // Reached only when kind_ holds a value that no case names; the message is then empty.
  return {};
}

ValidationError ValidationError::input_io(std::error_code code) {
  ValidationError e(Variant::InputIo);
  e.io_ = code;
  return e;
}

ValidationError ValidationError::missing_profile_declaration() {
  return ValidationError(Variant::MissingProfileDeclaration);
}

ValidationError ValidationError::invalid_profile_declaration(std::string text) {
  ValidationError e(Variant::InvalidProfileDeclaration);
  e.text_ = std::move(text);
  return e;
}

ValidationErrorKind ValidationError::kind() const {
  switch (variant_) {
    case Variant::InputIo: return ValidationErrorKind::InputIo;
    // A reader parse error becomes Parser unless the reader reported one of its two decode-output
    // limits, which is_safety_limit treats as exhausted resources.
    case Variant::Pdf: return pdf_.is_safety_limit() ? ValidationErrorKind::SafetyLimit : ValidationErrorKind::Parser;
    case Variant::MissingProfileDeclaration:
    case Variant::InvalidProfileDeclaration: return ValidationErrorKind::Profile;
  }
  // Fallback for a variant_ value outside the enum.
  return ValidationErrorKind::Parser;
}

// Used by message() and by callers that want the system text without the prefix.
std::string ValidationError::io_error_text() const {
  // The system's own wording plus the error number, as the C library gives it.
  return io_.message() + " (os error " + std::to_string(io_.value()) + ")";
}

std::string ValidationError::message() const {
  switch (variant_) {
    case Variant::InputIo: return "could not read input: " + io_error_text();
    case Variant::Pdf: return pdf_.message();
    case Variant::MissingProfileDeclaration:
      return "document does not declare a PDF/A or PDF/UA validation profile; an explicit profile is required";
    case Variant::InvalidProfileDeclaration:
      return "document has an invalid validation profile declaration: " + text_;
  }
  return {};
}

}  // namespace lorvex
