/*
 * Collects findings about streams and signature dictionaries into one StreamSafetySummary, which
 * the rule checks judge later. stream_safety::inspect builds a StreamSafetyInspector, and its run
 * visits every object in the loaded store once. A stream goes through inspect_stream, which
 * records external-data keys, checks its filters, notes the XRef type, and measures its framing
 * against the input bytes. When signatures are needed, a dictionary goes through
 * inspect_signature, which checks ByteRange and reads the Contents as DER. StreamSafetyNeeds
 * switches each group of checks on or off, and the first failed result ends the whole pass with
 * that error.
 */
#include "syntax/stream_safety.hpp"

#include <algorithm>
#include <unordered_set>

namespace lorvex {

namespace {

// Clamps at UINT64_MAX instead of wrapping. For example, UINT64_MAX - 1 plus 5 gives UINT64_MAX,
// so a huge c + d in a ByteRange can never wrap below the input length.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

// All four flags are written explicitly, overriding the all-true defaults. A profile that is
// neither PDF/A-1 nor PDF/A-2 or later therefore gathers none of these findings.
StreamSafetyNeeds StreamSafetyNeeds::for_profile(ValidationProfile profile) {
  StreamSafetyNeeds needs;
  const bool pdfa_1 = is_pdfa_1(profile);
  const bool pdfa_23 = is_pdfa_2_or_later(profile);
  needs.lzw = pdfa_1;
  needs.xref_streams = pdfa_1;
  needs.lzw_or_nonstandard_filters = pdfa_23;
  needs.signatures = pdfa_23;
  return needs;
}

// ---------------------------------------------------------------------------
// Filters.

PdfResult<bool> filter_contains_lzw_decode(const SourceDocument& document, const PdfObject& filter,
                                           uint64_t maximum_depth) {
  LORVEX_TRY(resolved, resolve_optional(document, filter, maximum_depth));
  const PdfObject* value = *resolved;
  // When resolution yields no object, the result is false rather than an error.
  if (value == nullptr) return false;
  if (value->is_name("LZWDecode")) return true;
  const PdfArray* root = value->as_array();
  // A value that is neither the name nor an array, such as a string, counts as having no
  // LZWDecode.
  if (root == nullptr) return false;
  // Depth-first over nested arrays: the path holds (array, next index). An
  // array already finished is not read again, so shared arrays (a DAG of
  // references) cost their size once; one met again on the path is a cycle.
  const uint64_t depth_cap = std::min<uint64_t>(maximum_depth, kContentNestingHardLimit);
  // One frame of the explicit stack: the array being walked and the index of its next element to
  // read.
  struct Step {
    const PdfArray* array;
    size_t next;
  };
  std::vector<Step> path{{root, 0}};
  // on_path mirrors the arrays currently on the stack, for cycle detection. finished holds arrays
  // already fully read.
  std::unordered_set<const PdfArray*> on_path{root};
  std::unordered_set<const PdfArray*> finished;
  while (!path.empty()) {
    // top is a reference into path. It is only used before the push_back below, which may
    // reallocate the vector.
    Step& top = path.back();
    // An exhausted array moves from on_path to finished, so meeting it again later is a cheap skip
    // rather than a cycle.
    if (top.next >= top.array->size()) {
      on_path.erase(top.array);
      finished.insert(top.array);
      path.pop_back();
      continue;
    }
    // The index is advanced before resolving, so when a nested array is popped, this frame resumes
    // at the following element.
    const PdfObject& item = (*top.array)[top.next++];
    LORVEX_TRY(element, resolve_optional(document, item, maximum_depth));
    if (*element == nullptr) continue;
    if ((*element)->is_name("LZWDecode")) return true;
    const PdfArray* nested = (*element)->as_array();
    // A shared array is read once. For [A A] with A = [/FlateDecode], the second A is skipped.
    if (nested == nullptr || finished.count(nested)) continue;
    // A cycle and excessive nesting are both reported as reference_depth(maximum_depth), even when
    // the cap came from kContentNestingHardLimit. With maximum_depth 3, a root plus two nested
    // arrays fill the path, and a third nested level is an error.
    if (on_path.count(nested) || path.size() >= depth_cap)
      return unexpected(PdfError::reference_depth(maximum_depth));
    path.push_back({nested, 0});
    on_path.insert(nested);
  }
  return false;
}

// The eight listed names are accepted whatever their parameters. Crypt is accepted only when its
// parameter dictionary's Name resolves to Identity, and any other name is rejected.
bool pdfa2_filter_is_allowed(const SourceDocument& document, std::string_view name, const PdfObject* decode_parms,
                             uint64_t maximum_depth) {
  static constexpr std::string_view kAllowed[] = {"ASCIIHexDecode", "ASCII85Decode",  "FlateDecode",
                                                  "RunLengthDecode", "CCITTFaxDecode", "JBIG2Decode",
                                                  "DCTDecode",       "JPXDecode"};
  for (std::string_view allowed : kAllowed)
    if (name == allowed) return true;
  if (name != "Crypt" || decode_parms == nullptr) return false;
  const PdfDictionary* parms = decode_parms->as_dictionary();
  if (parms == nullptr) return false;
  auto crypt_name = resolved_name(document, *parms, "Name", maximum_depth);
  // If resolving Name fails or Name is absent, Crypt is treated as not allowed. Such a failure is
  // not passed up.
  return crypt_name && *crypt_name && **crypt_name == "Identity";
}

PdfResult<bool> filter_contains_invalid_pdfa2_filter(const SourceDocument& document, const PdfObject& filter,
                                                     const PdfObject* decode_parms, uint64_t maximum_depth) {
  LORVEX_TRY(resolved, resolve_optional(document, filter, maximum_depth));
  const PdfObject* value = *resolved;
  if (value == nullptr) return false;
  const PdfObject* parms = nullptr;
  // DecodeParms is resolved once up front. For a single filter it is that filter's own parameters;
  // for a Filter array it is expected to be the parallel array.
  if (decode_parms != nullptr) {
    LORVEX_TRY(p, resolve_optional(document, *decode_parms, maximum_depth));
    parms = *p;
  }
  if (const pdf_reader::PdfName* name = value->as_name())
    return !pdfa2_filter_is_allowed(document, name->bytes, parms, maximum_depth);
  const PdfArray* items = value->as_array();
  // A Filter that is neither a name nor an array raises no finding here.
  if (items == nullptr) return false;
  // Element i takes DecodeParms[i] only when DecodeParms is an array. For example, with Filter
  // [/FlateDecode /Crypt] and DecodeParms [null <</Name /Identity>>], the Crypt gets its
  // dictionary and is allowed. With a lone dictionary instead, every element gets no parameters.
  const PdfArray* parms_items = parms ? parms->as_array() : nullptr;
  for (size_t i = 0; i < items->size(); ++i) {
    LORVEX_TRY(element, resolve_optional(document, (*items)[i], maximum_depth));
    const pdf_reader::PdfName* name = *element ? (*element)->as_name() : nullptr;
    // An element that resolves to nothing also lands here and is flagged.
    if (name == nullptr) return true;  // a nested array or any other value
    const PdfObject* own = nullptr;
    if (parms_items && i < parms_items->size()) {
      LORVEX_TRY(p, resolve_optional(document, (*parms_items)[i], maximum_depth));
      own = *p;
    }
    if (!pdfa2_filter_is_allowed(document, name->bytes, own, maximum_depth)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Framing.

namespace {

// Accepts `stream` followed by LF, or by CR LF, ending exactly at data_start. A lone CR is
// rejected. For "stream\r\n" at offset 0 with data_start 8, the LF test at 121 fails, and the CR
// LF test at 122 succeeds.
bool stream_keyword_has_required_eol(std::string_view bytes, uint64_t data_start) {
  // `stream` then LF, or CR LF, ending right before the data.
  if (data_start >= 7 && data_start <= bytes.size() && bytes[data_start - 1] == '\n') {
    if (bytes.compare(data_start - 7, 6, "stream") == 0) return true;
    if (data_start >= 8 && bytes[data_start - 2] == '\r' && bytes.compare(data_start - 8, 6, "stream") == 0)
      return true;
  }
  return false;
}

// The data is exactly `declared_length` bytes, and one end-of-line marker
// (CR LF, CR or LF) lies between its end and `endstream`. A data byte CR
// followed by the marker LF is thus told apart from the marker CR LF. An
// empty stream may share the marker after `stream`.
bool declared_length_ends_at_marker(std::string_view bytes, uint64_t data_start, uint64_t declared_length,
                                    uint64_t endstream) {
  // Rejects a declared length longer than the room before endstream. This also keeps data_start +
  // declared_length from overflowing.
  if (data_start > endstream || declared_length > endstream - data_start) return false;
  const uint64_t end = data_start + declared_length;
  // The gap between the end of the data and endstream must be one of the marker forms. For
  // example, with data_start 100, length 10 and endstream 112, the gap is 2, so bytes 110 and 111
  // must be CR then LF.
  switch (endstream - end) {
    case 0: return declared_length == 0;
    case 1: return bytes[end] == '\r' || bytes[end] == '\n';
    case 2: return bytes[end] == '\r' && bytes[end + 1] == '\n';
    default: return false;
  }
}

}  // namespace

void inspect_raw_stream_measurements(PdfObjectId object_id, uint64_t data_start,
                                     std::optional<uint64_t> declared_length, std::string_view bytes,
                                     std::optional<uint64_t> endstream, StreamSafetySummary& summary) {
  // The EOL finding starts from the `stream` keyword check and can only be switched on afterwards.
  bool eol_finding = !stream_keyword_has_required_eol(bytes, data_start);
  bool length_finding = false;
  // When no endstream was found, the EOL finding is forced on, and no length finding is made.
  if (!endstream) {
    eol_finding = true;
  } else {
    // Clipping to the input size keeps the read at at - 1 inside the bytes. Only the single byte
    // before endstream is tested for a marker.
    const uint64_t at = std::min<uint64_t>(*endstream, bytes.size());
    const bool marker = at > 0 && (bytes[at - 1] == '\r' || bytes[at - 1] == '\n');
    if (!marker) eol_finding = true;
    // Without a length, only a stream framed otherwise right is reported.
    length_finding = declared_length ? !declared_length_ends_at_marker(bytes, data_start, *declared_length, at)
                                     : marker;
  }
  // Without a declared length, an invalid length is reported only when the marker test passed.
  // This keeps a stream from being reported for both findings on the same missing marker.
  if (length_finding) summary.invalid_lengths.push_back(object_id);
  if (eol_finding) summary.invalid_eol_markers.push_back(object_id);
}

// A gap between b and c, where the signature contents sit, is allowed, but c < b is not. For
// example, [0 100 150 850] with an input length of 1000 gives 150 + 850 = 1000, which reaches the
// end, so the result is true.
bool signature_byte_range_covers_document(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t input_length) {
  return a == 0 && c >= b && saturating_add(c, d) >= input_length;
}

// ---------------------------------------------------------------------------
// DER.

std::optional<DerElement> der_tlv(std::string_view bytes, size_t offset) {
  const size_t n = bytes.size();
  // Needs at least the tag byte and the first length byte. Only a single-byte tag is read.
  if (offset > n || n - offset < 2) return std::nullopt;
  DerElement element;
  element.tag = static_cast<unsigned char>(bytes[offset]);
  element.start = offset;
  const unsigned char first = static_cast<unsigned char>(bytes[offset + 1]);
  size_t p = offset + 2;
  uint64_t length = 0;
  // Short form: the length is the byte itself, e.g. 0x05 means five content bytes.
  if (first < 0x80) {
    length = first;
  } else if (first >= 0x81 && first <= 0x84) {
    const size_t count = first - 0x80;
    if (n - p < count) return std::nullopt;
    for (size_t k = 0; k < count; ++k) length = length << 8 | static_cast<unsigned char>(bytes[p + k]);
    p += count;
  } else {
    return std::nullopt;  // indefinite length, or more than four length bytes
  }
  // The content must end within bytes, so end never exceeds bytes.size().
  if (length > n - p) return std::nullopt;
  element.content_start = p;
  element.end = p + static_cast<size_t>(length);
  return element;
}

std::optional<std::vector<DerElement>> der_children(std::string_view bytes, size_t start, size_t end) {
  std::vector<DerElement> children;
  if (end > bytes.size() || start > end) return std::nullopt;
  // Cutting the view at end makes der_tlv reject any child that would run past end. Each child
  // then ends at or before end, and the loop stops exactly there. An empty range yields an empty
  // vector.
  const std::string_view content = bytes.substr(0, end);
  size_t p = start;
  while (p < end) {
    auto child = der_tlv(content, p);
    if (!child) return std::nullopt;
    children.push_back(*child);
    p = child->end;
  }
  return children;
}

std::optional<Pkcs7SignedData> parse_pkcs7_signed_data(std::string_view contents) {
  static constexpr unsigned char kSignedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                     0xF7, 0x0D, 0x01, 0x07, 0x02};
  // 1. The outer SEQUENCE; zero bytes may follow it.
  auto outer = der_tlv(contents, 0);
  // The outer element must be a SEQUENCE (tag 0x30). Bytes after outer->end are ignored, such as
  // padding in a Contents string.
  if (!outer || outer->tag != 0x30) return std::nullopt;
  // 2. ContentInfo: the signed-data type, then [0].
  auto info = der_children(contents, outer->content_start, outer->end);
  if (!info || info->size() < 2) return std::nullopt;
  const DerElement& oid = (*info)[0];
  // The first child is compared byte for byte against kSignedDataOid, which includes the child's
  // tag and length bytes. Its size must match exactly.
  if (oid.end - oid.start != sizeof kSignedDataOid ||
      contents.compare(oid.start, sizeof kSignedDataOid,
                       std::string_view(reinterpret_cast<const char*>(kSignedDataOid), sizeof kSignedDataOid)) != 0)
    return std::nullopt;
  const DerElement& explicit_content = (*info)[1];
  // The second child must carry tag 0xA0.
  if (explicit_content.tag != 0xA0) return std::nullopt;
  // 3. The first SEQUENCE inside [0] is the SignedData.
  auto wrapped = der_children(contents, explicit_content.content_start, explicit_content.end);
  if (!wrapped) return std::nullopt;
  const DerElement* signed_data = nullptr;
  // The first element inside [0] with tag 0x30 is taken; any others are ignored.
  for (const DerElement& child : *wrapped) {
    if (child.tag == 0x30) {
      signed_data = &child;
      break;
    }
  }
  if (signed_data == nullptr) return std::nullopt;
  // 4. Its children: [0] certificates, and the SignerInfos SET last.
  auto fields = der_children(contents, signed_data->content_start, signed_data->end);
  if (!fields) return std::nullopt;
  Pkcs7SignedData out;
  const DerElement* signer_infos = nullptr;
  // Any field tagged 0xA0 marks certificates as present. If several fields carry tag 0x31, the
  // last one is taken as SignerInfos.
  for (const DerElement& field : *fields) {
    if (field.tag == 0xA0) out.has_certificates = true;
    if (field.tag == 0x31) signer_infos = &field;
  }
  // 5. The number of signers.
  if (signer_infos == nullptr) return std::nullopt;
  auto signers = der_children(contents, signer_infos->content_start, signer_infos->end);
  if (!signers) return std::nullopt;
  // Each DER child of the SET counts as one signer, whatever its tag.
  out.signer_count = signers->size();
  return out;
}

// ---------------------------------------------------------------------------
// The inspection.

namespace {

// A one-shot worker: run moves summary_ out, so each instance is run once. The references it holds
// must outlive the run.
class StreamSafetyInspector {
 public:
  StreamSafetyInspector(const SourceDocument& document, const SafetyLimits& limits, std::string_view bytes,
                        const SyntaxSummary& syntax, const RawScanIndex& raw_scan, StreamSafetyNeeds needs)
      : document_(document),
        depth_(limits.max_reference_depth),
        bytes_(bytes),
        syntax_(syntax),
        raw_scan_(raw_scan),
        needs_(needs) {}

  PdfResult<StreamSafetySummary> run() {
    summary_.raw_syntax = syntax_.raw_syntax_flags();
    // has_xref_stream is set when any cross-reference section the reader loaded came from a
    // stream. It is gathered only for profiles that need xref_streams.
    if (needs_.xref_streams)
      for (const pdf_reader::XrefSection& section : document_.xref_sections())
        if (section.stream) summary_.has_xref_stream = true;
    for (const auto& [id, value] : document_.objects()) {
      PdfResult<void> done;
      // Streams never reach inspect_signature, even if their dictionary has Type Sig.
      if (const PdfStream* stream = value.as_stream())
        done = inspect_stream(id, *stream);
      else if (needs_.signatures && value.is_dictionary())
        done = inspect_signature(id, *value.as_dictionary());
      // The first failure discards all findings gathered so far.
      if (!done) return unexpected(std::move(done).error());
    }
    return std::move(summary_);
  }

 private:
  PdfResult<void> inspect_stream(PdfObjectId id, const PdfStream& stream) {
    const PdfDictionary& dict = stream.dict;
    // 1. Data outside the file.
    StreamFailure external{{}, id};
    // Keys are recorded in this fixed order, which is the order StreamFailure documents.
    for (const char* key : {"F", "FFilter", "FDecodeParms"})
      if (contains_key(dict, key)) external.keys.emplace_back(key);
    if (!external.keys.empty()) summary_.external_stream_entries.push_back(std::move(external));
    // 2, 3. Filters.
    if (const PdfObject* filter = dict.get("Filter")) {
      if (needs_.lzw) {
        LORVEX_TRY(lzw, filter_contains_lzw_decode(document_, *filter, depth_));
        if (*lzw) summary_.lzw_filters.push_back(id);
      }
      if (needs_.lzw_or_nonstandard_filters) {
        // DecodeParms is passed unresolved; filter_contains_invalid_pdfa2_filter resolves it
        // itself.
        LORVEX_TRY(invalid, filter_contains_invalid_pdfa2_filter(document_, *filter, dict.get("DecodeParms"), depth_));
        if (*invalid) summary_.lzw_or_nonstandard_filters.push_back(id);
      }
    }
    // 4. Cross-reference streams.
    if (needs_.xref_streams) {
      LORVEX_TRY(type, resolved_name(document_, dict, "Type", depth_));
      if (*type && **type == "XRef") summary_.xref_streams.push_back(id);
    }
    // 5, 6. The stream as written.
    const RawStreamLocation* location = nullptr;
    // Locations are tried in priority order: the raw scan's record by object id, then the data
    // start recorded from the reader mapped through the raw scan, and finally a search by content.
    if (auto it = syntax_.raw_stream_locations.find(id); it != syntax_.raw_stream_locations.end()) {
      location = &it->second;
    } else if (auto start = syntax_.loaded_stream_data_starts.find(id);
               start != syntax_.loaded_stream_data_starts.end()) {
      location = raw_scan_.streams.location_at(start->second);
    }
    if (location == nullptr) {
      // The content search skips data starts already used, so two streams with identical data do
      // not claim the same place in the file.
      location = raw_scan_.streams.locate(stream.data.view(), bytes_, used_starts_);
      if (location) ++summary_.located_by_content;
    }
    // A stream that cannot be placed in the file gets no length or EOL findings.
    if (location == nullptr) return {};
    used_starts_.insert(location->data_start);
    // The raw scan's length wins. Otherwise the Length entry is resolved, and a negative or
    // missing value leaves the length unknown.
    std::optional<uint64_t> declared = location->declared_length;
    if (!declared) {
      LORVEX_TRY(length, resolved_integer(document_, dict, "Length", depth_));
      if (*length && **length >= 0) declared = static_cast<uint64_t>(**length);
    }
    inspect_raw_stream_measurements(id, location->data_start, declared, bytes_, location->endstream, summary_);
    return {};
  }

  PdfResult<void> inspect_signature(PdfObjectId id, const PdfDictionary& dict) {
    LORVEX_TRY(type, resolved_name(document_, dict, "Type", depth_));
    if (!*type || **type != "Sig") return {};
    // ByteRange.
    bool covers = false;
    // A missing ByteRange, a ByteRange that is not a four-element array, or any element that is
    // not a non-negative integer all leave covers false, so the dictionary is flagged.
    if (const PdfObject* entry = dict.get("ByteRange")) {
      LORVEX_TRY(range, resolve_optional(document_, *entry, depth_));
      const PdfArray* items = *range ? (*range)->as_array() : nullptr;
      if (items && items->size() == 4) {
        uint64_t values[4] = {};
        bool valid = true;
        // Resolution stops at the first invalid element.
        for (size_t i = 0; i < 4 && valid; ++i) {
          LORVEX_TRY(v, resolve_optional(document_, (*items)[i], depth_));
          const int64_t* integer = *v ? (*v)->as_integer() : nullptr;
          valid = integer && *integer >= 0;
          if (valid) values[i] = static_cast<uint64_t>(*integer);
        }
        covers = valid && signature_byte_range_covers_document(values[0], values[1], values[2], values[3],
                                                               bytes_.size());
      }
    }
    if (!covers) summary_.invalid_signature_byte_ranges.push_back(id);
    // Contents.
    if (const PdfObject* entry = dict.get("Contents")) {
      LORVEX_TRY(contents, resolve_optional(document_, *entry, depth_));
      const pdf_reader::PdfString* text = *contents ? (*contents)->as_string() : nullptr;
      if (text) {
        // Contents that are not a string, or that cannot be parsed as DER, add neither a
        // certificate finding nor a signer-count finding.
        if (auto parsed = parse_pkcs7_signed_data(text->bytes)) {
          if (!parsed->has_certificates) summary_.invalid_signature_certificates.push_back(id);
          // Exactly one signer is required; zero or several are flagged.
          if (parsed->signer_count != 1) summary_.invalid_signature_signer_counts.push_back(id);
        }
      }
    }
    return {};
  }

  const SourceDocument& document_;
  // Taken from limits.max_reference_depth and passed to every resolution call.
  const uint64_t depth_;
  std::string_view bytes_;
  const SyntaxSummary& syntax_;
  const RawScanIndex& raw_scan_;
  StreamSafetyNeeds needs_;
  // Shared across all streams of one run, so the content search never assigns the same data start
  // twice.
  UsedStreamStarts used_starts_;
  StreamSafetySummary summary_;
};

}  // namespace

namespace stream_safety {

// Each call builds a fresh inspector, so no state carries over between documents.
PdfResult<StreamSafetySummary> inspect(const SourceDocument& document, const SafetyLimits& limits,
                                       std::string_view bytes, const SyntaxSummary& syntax,
                                       const RawScanIndex& raw_scan, StreamSafetyNeeds needs) {
  return StreamSafetyInspector(document, limits, bytes, syntax, raw_scan, needs).run();
}

}  // namespace stream_safety

}  // namespace lorvex
