// The errors that stop a validation. Rule failures are not errors.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

#include <pdf_reader/error.hpp>
#include <pdf_reader/result.hpp>

namespace lorvex {

// The error of everything below the driver.
class PdfError {
 public:
  enum class Kind : uint8_t {
    InputTooLarge,
    Parse,
    TooManyObjects,
    ReferenceDepth,
    UnexpectedObject,
    XmpDecodeLimit,
    IccDecodeLimit,
    ContentDecodeLimit,
    TotalContentDecodeLimit,
    TotalDecodedStreamLimit,
    FormInvocationLimit,
    TableSpanLimit,
    TableGridLimit,
    UnicodeCmapMappingLimit,
    FontDecodeLimit,
    XfaDecodeLimit,
    OutOfMemory,
    GraphicsStateDepth,
  };

  static PdfError input_too_large(uint64_t actual, uint64_t limit) { return {Kind::InputTooLarge, actual, limit}; }
  // Wraps a reader error.
  static PdfError parse(pdf_reader::Error error);
  static PdfError too_many_objects(uint64_t actual, uint64_t limit) { return {Kind::TooManyObjects, actual, limit}; }
  // A chain of references, or of values that lead one to the next, longer
  // than the depth limit.
  static PdfError reference_depth(uint64_t limit) { return {Kind::ReferenceDepth, limit}; }
  // Saved graphics states (q without Q) nested deeper than the depth limit.
  static PdfError graphics_state_depth(uint64_t limit) { return {Kind::GraphicsStateDepth, limit}; }
  // `expected` describes the expected type, e.g. "Metadata is not a stream".
  static PdfError unexpected_object(std::string expected);
  static PdfError xmp_decode_limit(std::string text);
  static PdfError icc_decode_limit(std::string text);
  static PdfError content_decode_limit(uint64_t limit) { return {Kind::ContentDecodeLimit, limit}; }
  static PdfError total_content_decode_limit(uint64_t limit) { return {Kind::TotalContentDecodeLimit, limit}; }
  static PdfError total_decoded_stream_limit(uint64_t limit) { return {Kind::TotalDecodedStreamLimit, limit}; }
  static PdfError form_invocation_limit(uint64_t limit) { return {Kind::FormInvocationLimit, limit}; }
  static PdfError table_span_limit(uint64_t actual, uint64_t limit) { return {Kind::TableSpanLimit, actual, limit}; }
  static PdfError table_grid_limit(uint64_t rows, uint64_t columns, uint64_t max_rows, uint64_t max_columns,
                                   uint64_t max_cells);
  static PdfError unicode_cmap_mapping_limit(uint64_t actual, uint64_t limit) {
    return {Kind::UnicodeCmapMappingLimit, actual, limit};
  }
  static PdfError font_decode_limit(uint64_t limit) { return {Kind::FontDecodeLimit, limit}; }
  static PdfError xfa_decode_limit(uint64_t limit) { return {Kind::XfaDecodeLimit, limit}; }
  // An allocation failed: the file asked for more memory than there is.
  static PdfError out_of_memory() { return {Kind::OutOfMemory, 0}; }

  Kind kind() const { return kind_; }
  // True when the error reports an exhausted resource rather than malformed input.
  bool is_safety_limit() const;
  // The Display text.
  std::string message() const;
  // The wrapped reader error of a `Parse` error.
  const pdf_reader::Error& reader_error() const { return reader_; }
  // The text payload of UnexpectedObject, XmpDecodeLimit and IccDecodeLimit.
  const std::string& text() const { return text_; }
  const uint64_t* numbers() const { return numbers_; }

  PdfError() = default;

 private:
  PdfError(Kind kind, uint64_t a, uint64_t b = 0) : kind_(kind), numbers_{a, b, 0, 0, 0} {}

  Kind kind_ = Kind::Parse;
  uint64_t numbers_[5] = {0, 0, 0, 0, 0};
  std::string text_;
  pdf_reader::Error reader_;
};

enum class ValidationErrorKind : uint8_t { InputIo = 0, Parser = 1, SafetyLimit = 2, Profile = 3 };

// The error that leaves the validator.
class ValidationError {
 public:
  enum class Variant : uint8_t { InputIo, Pdf, MissingProfileDeclaration, InvalidProfileDeclaration };

  static ValidationError input_io(std::error_code code);
  ValidationError(PdfError error) : variant_(Variant::Pdf), pdf_(std::move(error)) {}
  static ValidationError missing_profile_declaration();
  static ValidationError invalid_profile_declaration(std::string text);

  Variant variant() const { return variant_; }
  ValidationErrorKind kind() const;
  std::string message() const;
  const PdfError& pdf_error() const { return pdf_; }
  // The operating-system error of InputIo.
  const std::error_code& io_error() const { return io_; }
  // The system error's own text, without the "could not read input" prefix.
  std::string io_error_text() const;

 private:
  explicit ValidationError(Variant v) : variant_(v) {}
  Variant variant_;
  PdfError pdf_;
  std::error_code io_;
  std::string text_;
};

template <typename T>
using PdfResult = pdf_reader::Result<T, PdfError>;
template <typename T>
using ValidationResult = pdf_reader::Result<T, ValidationError>;

}  // namespace lorvex
