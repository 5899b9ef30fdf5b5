// Stream filters: undoing the /Filter stages of a stream or an inline image,
// with a cap on the decoded output.
//
// Behaviour shared by every decoder here:
// - Output is capped: producing more than `cap` bytes (strictly greater) stops
//   decoding with ErrorKind::DecodeOutputLimit and the text
//   "decoded stream exceeds configured limit of N bytes". The output buffer
//   grows in bounded steps and its capacity never exceeds the cap, so a
//   decompression bomb stops without allocating past it. The largest uint64_t
//   lifts the cap.
// - Data that simply ends early (a Flate stream without its end marker or
//   checksum, hexadecimal or ASCII85 data without its end marker, LZW or
//   run-length data without EOD, a last predictor row that is short) is decoded
//   as far as it goes: real files are often cut this way and the bytes that are
//   there are good. Bytes that cannot be valid (bad Flate data, characters
//   outside a filter's alphabet, undefined LZW codes, an unknown PNG row filter)
//   are ErrorKind::Decode.
// - DCTDecode, JPXDecode, CCITTFaxDecode and JBIG2Decode are not decoded:
//   ErrorKind::UnsupportedFilter. So is any unknown filter name.
// - In a chain, each stage but the last may produce up to four times the cap
//   (a stage followed by ASCIIHexDecode legitimately doubles the data); the
//   last stage is held to the cap itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_reader/error.hpp"
#include "pdf_reader/object.hpp"

namespace pdf_reader {

// Dereferences a value that may be a reference; returns the value itself when
// it is direct, nullptr for a missing object.
using Resolver = std::function<const PdfObject*(const PdfObject&)>;

// The data of a stream with all its /Filter stages undone. /Filter is a name
// or an array of names; /DecodeParms a dictionary or an array parallel to
// /Filter (null entries allowed); any of them may be references. The data is
// expected to be decrypted already (a Crypt stage passes data through).
ReaderResult<std::string> decode_filters(std::string_view encoded, const PdfDictionary& stream_dict, uint64_t cap,
                                         const Resolver& resolve);

// The same with the filter and parameter values given directly (either may be
// nullptr for absent): for inline images, whose dictionaries write /F and /DP.
// Abbreviated filter names (AHx, A85, LZW, Fl, RL, CCF, DCT) are accepted here
// and in decode_filters.
ReaderResult<std::string> decode_filter_chain(std::string_view encoded, const PdfObject* filter,
                                              const PdfObject* decode_parms, uint64_t cap, const Resolver& resolve);

// Image data as far as the reader decodes it: the stages before the first
// image-codec filter (DCTDecode, JPXDecode, CCITTFaxDecode, JBIG2Decode) are
// undone, that filter and any after it are not. `codec` names the filter
// where decoding stopped (empty when the stream has none, and then `data` is
// what decode_filters gives). Used for the JPEG2000 checks, which read the
// codestream itself.
struct ImageFilterData {
  std::string data;
  std::string codec;
};
ReaderResult<ImageFilterData> decode_filters_to_image_codec(std::string_view encoded, const PdfDictionary& stream_dict,
                                                            uint64_t cap, const Resolver& resolve);

// The full filter name for a name or its inline-image abbreviation
// ("AHx" -> "ASCIIHexDecode"); other names are returned unchanged.
std::string_view canonical_filter_name(std::string_view name);

// Text of the output-limit error, shared with callers that cap other decoders.
std::string decode_limit_message(uint64_t cap);

// Parameters of the Flate and LZW predictors (/DecodeParms).
struct PredictorParams {
  int64_t predictor = 1;           // 1 none, 2 TIFF, 10-15 PNG
  int64_t colors = 1;              // >= 1
  int64_t bits_per_component = 8;  // 1, 2, 4, 8 or 16
  int64_t columns = 1;             // >= 1
};

// Single-filter decoders.
ReaderResult<std::string> flate_decode(std::string_view encoded, uint64_t cap);
ReaderResult<std::string> lzw_decode(std::string_view encoded, bool early_change, uint64_t cap);
ReaderResult<std::string> ascii_hex_decode(std::string_view encoded, uint64_t cap);
ReaderResult<std::string> ascii85_decode(std::string_view encoded, uint64_t cap);
ReaderResult<std::string> run_length_decode(std::string_view encoded, uint64_t cap);
// Undoes a TIFF or PNG predictor (predictor 1 returns the data unchanged).
ReaderResult<std::string> apply_predictor(std::string_view data, const PredictorParams& params, uint64_t cap);

}  // namespace pdf_reader
