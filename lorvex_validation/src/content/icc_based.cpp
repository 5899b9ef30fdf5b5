/*
 * Inspects the colour spaces that content selected and reports the facts colour rules read. Each
 * selection is walked twice along its chain of Separation and DeviceN alternates and Indexed
 * bases: once to record which device spaces it reaches and its DeviceN findings, once to reach an
 * ICCBased profile, whose first 20 header bytes are checked against its /N. `icc_based::inspect`
 * runs the passes in a fixed order: selections first, then blending spaces and CMYK profile uses,
 * then every object of the store for DeviceN, then Separation consistency. The later passes read
 * `profiles_` and `cmyk_identities_`, which only the selection pass fills. `Equivalence` decides
 * whether two Separations with one colorant name agree, memoising pairs of objects and hashing
 * decoded stream data.
 */
#include "content/icc_based.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include <nettle/sha2.h>
#include <pdf_reader/filters.hpp>

#include "content/content_support.hpp"
#include "content/value_identity.hpp"

namespace lorvex {

using pdf_reader::unexpected;

namespace {

// Depth bound of every walk here: the configured one, and the hard bound
// that holds when limits are lifted.
bool too_deep(uint64_t depth, const SafetyLimits& limits) {
  // Fails if either bound is passed. For example, with max_reference_depth 32, depth 33 fails even
  // though it is well under the hard limit.
  return depth > limits.max_reference_depth || depth > kContentNestingHardLimit;
}

// The error always names the configured bound, even when it was the hard limit that tripped.
PdfError depth_error(const SafetyLimits& limits) { return PdfError::reference_depth(limits.max_reference_depth); }

// Yields the bytes of the first element when that element is a name, and null for an empty array
// or any other first element. The pointer lives only as long as the array does.
const std::string* array_family(const PdfArray& items) {
  if (items.empty()) return nullptr;
  const pdf_reader::PdfName* name = items[0].as_name();
  return name ? &name->bytes : nullptr;
}

// The order of sorted findings: no object id first, then by id, then by
// description bytes.
bool sorts_before(const RuleFailure& a, const RuleFailure& b) {
  // A finding without an id sorts before every finding with one. Two ids that differ decide the
  // order, and only equal or absent ids fall back to the text.
  if (a.object_id.has_value() != b.object_id.has_value()) return !a.object_id.has_value();
  if (a.object_id && *a.object_id != *b.object_id) return *a.object_id < *b.object_id;
  return a.description < b.description;
}

// Sorted by finding, equal neighbours removed.
void sort_unique(std::vector<DeviceNComponents>& list) {
  // The sort is stable and looks at the finding only, so equal findings end up next to each other.
  // `std::unique` then drops the neighbours that compare equal under the type's own ==.
  std::stable_sort(list.begin(), list.end(),
                   [](const DeviceNComponents& a, const DeviceNComponents& b) {
                     return sorts_before(a.finding, b.finding);
                   });
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

// Takes the list by value, so the caller's vector is moved in and consumed. The result holds each
// distinct finding once, in `sorts_before` order.
FindingList sorted_findings(std::vector<RuleFailure> list) {
  std::stable_sort(list.begin(), list.end(), sorts_before);
  list.erase(std::unique(list.begin(), list.end()), list.end());
  FindingList out;
  for (const RuleFailure& finding : list) out.push(finding);
  return out;
}

// ---------------------------------------------------------------------------
// Equivalence of Separation alternates and tint transforms.

class Equivalence {
 public:
  // Keeps references only, so the source, the limits and the stream cache must outlive this
  // object.
  Equivalence(const SourceDocument& source, const SafetyLimits& limits, DecodedStreamCache& streams)
      : source_(source), limits_(limits), streams_(streams) {}

  // The memo is keyed by the ordered pair of references, so (a, b) and (b, a) are separate
  // entries. Direct objects have no key and are compared afresh on each call.
  PdfResult<bool> equivalent(const PdfObject& left, const PdfObject& right, uint64_t depth) {
    if (too_deep(depth, limits_)) return unexpected(depth_error(limits_));
    const PdfObjectId* left_id = left.as_reference();
    const PdfObjectId* right_id = right.as_reference();
    // One object is equivalent to itself; its data is never decoded.
    if (left_id && right_id && *left_id == *right_id) return true;
    std::optional<std::pair<PdfObjectId, PdfObjectId>> pair;
    if (left_id && right_id) {
      pair.emplace(*left_id, *right_id);
      auto known = memo_.find(*pair);
      if (known != memo_.end()) {
        // Met again on its own path: the comparison would never end.
        if (known->second == State::Open) return unexpected(depth_error(limits_));
        return known->second == State::Equal;
      }
      memo_[*pair] = State::Open;
    }
    // A failed comparison erases its Open mark, so a later call tries again instead of being
    // reported as a cycle. A success stores Equal or Different.
    auto result = compare(left, right, depth);
    if (pair) {
      if (!result) {
        memo_.erase(*pair);
      } else {
        memo_[*pair] = *result ? State::Equal : State::Different;
      }
    }
    return result;
  }

 private:
  // Open marks a pair whose comparison is still in progress further up the call stack.
  enum class State : uint8_t { Open, Equal, Different };
  // Two streams match only when both the decoded length and the SHA-256 of the decoded bytes
  // agree.
  struct Digest {
    uint64_t length = 0;
    std::array<uint8_t, SHA256_DIGEST_SIZE> sha{};
    friend bool operator==(const Digest&, const Digest&) = default;
  };

  // Both sides are resolved first. A missing object and an explicit null both become `kNull`, and
  // their shared address makes them equal. Arrays are compared element by element and dictionaries
  // key by key, one level deeper each time. Streams compare their dictionaries without /Filter and
  // /DecodeParms and then their decoded digests, so the same data under different filters counts
  // as equal. Any other value falls back to ==.
  PdfResult<bool> compare(const PdfObject& left, const PdfObject& right, uint64_t depth) {
    LORVEX_TRY(l, resolve_optional(source_, left, limits_.max_reference_depth));
    LORVEX_TRY(r, resolve_optional(source_, right, limits_.max_reference_depth));
    static const PdfObject kNull;
    const PdfObject& a = *l ? **l : kNull;
    const PdfObject& b = *r ? **r : kNull;
    if (&a == &b) return true;
    if (const PdfArray* x = a.as_array()) {
      const PdfArray* y = b.as_array();
      if (y == nullptr) return false;
      if (x == y) return true;
      if (x->size() != y->size()) return false;
      for (size_t i = 0; i < x->size(); ++i) {
        auto same = equivalent((*x)[i], (*y)[i], depth + 1);
        if (!same || !*same) return same;
      }
      return true;
    }
    if (const PdfDictionary* x = a.as_dictionary()) {
      const PdfDictionary* y = b.as_dictionary();
      if (y == nullptr) return false;
      return dictionaries(*x, *y, false, depth);
    }
    if (const PdfStream* x = a.as_stream()) {
      const PdfStream* y = b.as_stream();
      if (y == nullptr) return false;
      auto same = dictionaries(x->dict, y->dict, true, depth);
      if (!same || !*same) return same;
      // The ids come from the original operands, so the stream cache receives an id only when the
      // operand was itself a reference.
      LORVEX_TRY(dx, digest(*x, left.as_reference()));
      LORVEX_TRY(dy, digest(*y, right.as_reference()));
      return *dx == *dy;
    }
    return a == b;
  }

  // Keys that describe only the encoding, which stream comparison skips.
  static bool filter_key(std::string_view key) { return key == "Filter" || key == "DecodeParms"; }

  // Same number of entries, and every key of the left has an equivalent
  // value in the right (lookups go through the dictionary's index).
  PdfResult<bool> dictionaries(const PdfDictionary& x, const PdfDictionary& y, bool ignore_filters, uint64_t depth) {
    // Comparing the same dictionary with itself returns at once, before any entry is looked at.
    if (&x == &y) return true;
    auto counted = [&](const PdfDictionary& d) {
      size_t n = 0;
      for (const auto& entry : d)
        if (!ignore_filters || !filter_key(entry.first)) ++n;
      return n;
    };
    // Comparing the counts first means a right-hand dictionary with extra entries cannot pass the
    // key-by-key loop below.
    if (counted(x) != counted(y)) return false;
    for (const auto& entry : x) {
      if (ignore_filters && filter_key(entry.first)) continue;
      const PdfObject* other = y.get(entry.first);
      if (other == nullptr) return false;
      auto same = equivalent(entry.second, *other, depth + 1);
      if (!same || !*same) return same;
    }
    return true;
  }

  // Results are cached by stream address, so each stream is hashed at most once. A failure is not
  // cached and is reported again on every call.
  PdfResult<Digest> digest(const PdfStream& stream, const PdfObjectId* id) {
    auto known = digests_.find(&stream);
    if (known != digests_.end()) return known->second;
    Digest d;
    auto decoded = streams_.inspect(stream, id ? std::optional<PdfObjectId>(*id) : std::nullopt,
                                    [&](std::string_view bytes) {
                                      sha256_ctx ctx;
                                      sha256_init(&ctx);
                                      sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
                                      sha256_digest(&ctx, d.sha.size(), d.sha.data());
                                    });
    if (!decoded) return unexpected(std::move(decoded).error());
    // A stream that cannot be decoded makes the whole comparison fail instead of counting as
    // different.
    if (!(*decoded)->decoded()) return unexpected(PdfError::unexpected_object("could not decode Separation stream"));
    d.length = (*decoded)->length;
    digests_.emplace(&stream, d);
    return d;
  }

  // Packs each id as the object number shifted above a 16-bit generation field. The first value is
  // multiplied before the xor, so swapping the pair usually gives a different hash.
  struct PairHash {
    size_t operator()(const std::pair<PdfObjectId, PdfObjectId>& p) const {
      auto h = [](PdfObjectId id) { return (uint64_t{id.object_number} << 16) | id.generation; };
      return std::hash<uint64_t>{}(h(p.first) * 0x9E3779B97F4A7C15ull ^ h(p.second));
    }
  };

  const SourceDocument& source_;
  const SafetyLimits& limits_;
  DecodedStreamCache& streams_;
  std::unordered_map<std::pair<PdfObjectId, PdfObjectId>, State, PairHash> memo_;
  // Keyed by address, which holds only while the source keeps its objects in place.
  std::unordered_map<const PdfStream*, Digest> digests_;
};

// ---------------------------------------------------------------------------
// The inspector.

class Inspector {
 public:
  // `per_use` turns on the per-use facts: device uses keyed by page and blending space, and CMYK
  // profile identities.
  Inspector(const SourceDocument& source, const SafetyLimits& limits, DecodedStreamCache& streams, bool per_use)
      : source_(source), limits_(limits), streams_(streams), equivalence_(source, limits, streams), per_use_(per_use) {}

  // Sets `use_` so that `record_device_color` can attribute what it finds to this selection's page
  // and blending space. If the device walk fails, the ICC walk never runs. `use_` points into the
  // caller's summary, which must outlive these calls.
  PdfResult<void> inspect_selected_color_space(const SelectedColorSpace& selected) {
    use_ = &selected;
    auto device = inspect_device_color_space_at_depth(selected.value, selected.context(), 0);
    if (!device) return device;
    return inspect_icc_color_space_at_depth(selected.value, selected.context(), 0);
  }

  // The per-use facts, once every selection is inspected.
  PdfResult<void> inspect_blending_spaces(const ContentExecutionSummary& execution);
  // Compares each CMYK profile used against the page's output intent and against its blending
  // space. It needs `cmyk_identities_`, which is filled while selections are inspected.
  PdfResult<void> inspect_cmyk_profile_uses(const ContentExecutionSummary& execution, const PdfDocument* document);

  // Walks every object of the store for DeviceN spaces, and checks /Colorants only when
  // `want_colorants` is set.
  PdfResult<void> inspect_all_devicen_components(bool want_colorants);
  // Walks each distinct selected array for Separations, comparing same-named ones across all
  // selections.
  PdfResult<void> inspect_separation_consistency(const ContentExecutionSummary& execution);

  // Moves everything out, so it is meant to be called once, at the end. Profiles and component
  // failures come out in ResourceKey order because they live in ordered maps. DeviceN lists from
  // selections and from the store are merged, sorted and deduplicated; the other lists keep the
  // order found.
  IccBasedSummary finish() {
    IccBasedSummary out;
    for (auto& [key, facts] : profiles_) out.profiles.push_back(std::move(facts));
    for (auto& [key, finding] : component_failures_) out.component_failures.push(finding);
    out.device_gray_context = std::move(device_gray_context_);
    out.device_rgb_context = std::move(device_rgb_context_);
    out.device_cmyk_context = std::move(device_cmyk_context_);
    // Appends the store list to the selection list by moving its elements, then hands back the
    // selection list.
    auto join = [](auto& own, auto& store) {
      own.insert(own.end(), std::make_move_iterator(store.begin()), std::make_move_iterator(store.end()));
      return std::move(own);
    };
    out.devicen_components = join(devicen_components_, store_components_);
    sort_unique(out.devicen_components);
    out.invalid_devicen_colorants = sorted_findings(join(invalid_devicen_colorants_, store_colorants_));
    out.inconsistent_separations = std::move(inconsistent_separations_);
    out.device_uses = std::move(device_uses_);
    out.blending_families = std::move(blending_families_);
    out.icc_cmyk_repeating_output_or_blending_profile = std::move(repeated_profiles_);
    return out;
  }

  // Must run before any selection. `record_device_color` only fills an empty slot, so this text
  // stays the first Gray context.
  void start_with_default_gray() { device_gray_context_ = "content default DeviceGray"; }

 private:
  PdfResult<void> inspect_device_color_space_at_depth(const PdfObject& value, const std::string& context,
                                                      uint64_t depth);
  PdfResult<void> inspect_icc_color_space_at_depth(const PdfObject& value, const std::string& context,
                                                   uint64_t depth);
  PdfResult<void> inspect_profile(const PdfObject& element, const std::string& context);
  // The first context seen for each device space is the one kept. With per-use on, a (space, page,
  // blending) triple is recorded once. For example, two DeviceGray uses on page 3 with blending 0
  // give one `DeviceColourUse`.
  void record_device_color(DeviceColorSpace space, const std::string& context) {
    std::optional<std::string>& slot = space == DeviceColorSpace::Gray  ? device_gray_context_
                                       : space == DeviceColorSpace::Rgb ? device_rgb_context_
                                                                        : device_cmyk_context_;
    if (!slot) slot = context;
    if (per_use_ && use_ && device_use_keys_.insert({uint8_t(space), use_->page, use_->blending}).second)
      device_uses_.push_back(DeviceColourUse{space, context, use_->page, use_->blending});
  }
  // The ICC profile stream at the end of a chain of bases and alternates.
  PdfResult<std::pair<const PdfStream*, std::optional<PdfObjectId>>> icc_profile_of(const PdfObject& value);
  PdfResult<BlendingFamily> blending_family(const PdfObject& value);
  // `try_emplace` keeps the first facts recorded for a key and ignores later ones.
  void record_profile(const ResourceKey& key, std::optional<IccHeader> header, std::string unreadable = {}) {
    profiles_.try_emplace(key, IccProfileFacts{key.object_id(), std::move(header), std::move(unreadable)});
  }
  void record_component_failure(const ResourceKey& key, std::string text) {
    component_failures_.try_emplace(key, RuleFailure{std::move(text), key.object_id()});
  }
  PdfResult<void> collect_separations(const PdfObject& value, std::map<std::string, std::pair<PdfObject, PdfObject>>& by_name,
                                      FindingList& findings);

  const SourceDocument& source_;
  const SafetyLimits& limits_;
  DecodedStreamCache& streams_;
  Equivalence equivalence_;
  // A profile is read once per key: its reference id when it has one, otherwise the context text
  // of the direct value.
  std::set<ResourceKey> inspected_profiles_;
  std::map<ResourceKey, IccProfileFacts> profiles_;
  std::map<ResourceKey, RuleFailure> component_failures_;
  std::optional<std::string> device_gray_context_, device_rgb_context_, device_cmyk_context_;
  // The first list comes from selections and the second from the store walk; `finish` merges them.
  std::vector<DeviceNComponents> devicen_components_, store_components_;
  std::vector<RuleFailure> invalid_devicen_colorants_, store_colorants_;
  FindingList inconsistent_separations_;
  // Per use.
  bool per_use_ = false;
  const SelectedColorSpace* use_ = nullptr;  // the selection being inspected
  // Holds the per-use triples already recorded, so each one is pushed to `device_uses_` only once.
  std::set<std::tuple<uint8_t, uint32_t, uint32_t>> device_use_keys_;
  std::vector<DeviceColourUse> device_uses_;
  std::vector<BlendingFamily> blending_families_;
  // The identity of each CMYK profile read, by stream.
  std::unordered_map<const PdfStream*, IccProfileIdentity> cmyk_identities_;
  FindingList repeated_profiles_;
};

// Each turn of the loop follows one step along the chain, one depth further on. A device name,
// given in full or abbreviated (G, RGB, CMYK), is recorded and ends the walk. DeviceN and
// Separation continue at element 2 and Indexed at element 1. Any other family, including ICCBased,
// ends the walk here. The context grows as it goes, for example "X" becomes "X/alternate or base".
PdfResult<void> Inspector::inspect_device_color_space_at_depth(const PdfObject& value, const std::string& context,
                                                               uint64_t depth) {
  // Alternates nest one level per step; a loop here means a long chain.
  const PdfObject* current = &value;
  std::string current_context = context;
  for (;; ++depth) {
    if (too_deep(depth, limits_)) return unexpected(depth_error(limits_));
    LORVEX_TRY(resolved, resolve_optional(source_, *current, limits_.max_reference_depth));
    if (*resolved == nullptr) return {};
    const PdfObject& cs = **resolved;
    if (const pdf_reader::PdfName* name = cs.as_name()) {
      const std::string& n = name->bytes;
      if (n == "G" || n == "DeviceGray") record_device_color(DeviceColorSpace::Gray, current_context);
      else if (n == "RGB" || n == "DeviceRGB") record_device_color(DeviceColorSpace::Rgb, current_context);
      else if (n == "CMYK" || n == "DeviceCMYK") record_device_color(DeviceColorSpace::Cmyk, current_context);
      return {};
    }
    const PdfArray* items = cs.as_array();
    if (items == nullptr) return {};
    const std::string* family = array_family(*items);
    if (family == nullptr) return {};
    size_t next;
    if (*family == "DeviceN") {
      LORVEX_TRY(count, devicen_component_count(source_, *items, limits_));
      std::optional<PdfObjectId> id;
      // The id is known only when the current step was reached through a reference. After an
      // alternate is followed, it is that alternate's reference.
      if (const PdfObjectId* ref = current->as_reference()) id = *ref;
      // Only counts above 8 are reported. For example, a names array of 10 entries gives "... with
      // 10 components" and a count of 10.
      if (*count > 8)
        devicen_components_.push_back(
            {{current_context + " uses a DeviceN colour space with " + std::to_string(*count) + " components", id},
             *count});
      LORVEX_TRY(present, devicen_colorants_present(source_, *items, limits_));
      if (!*present)
        invalid_devicen_colorants_.push_back(
            {current_context + " uses a spot colour without a matching DeviceN /Colorants entry", id});
      // A DeviceN array too short to hold an alternate still has its findings recorded above, but
      // the walk stops here.
      if (items->size() < 3) return {};
      next = 2;
    } else if (*family == "Indexed" && items->size() >= 2) {
      next = 1;
    } else if (*family == "Separation" && items->size() >= 3) {
      next = 2;
    } else {
      return {};
    }
    current = &(*items)[next];
    current_context += "/alternate or base";
  }
}

// Follows the same chain as the device walk but reads the ICCBased profile at the end of it, with
// different context suffixes. A name, or any other family, ends the walk without a finding.
PdfResult<void> Inspector::inspect_icc_color_space_at_depth(const PdfObject& value, const std::string& context,
                                                            uint64_t depth) {
  const PdfObject* current = &value;
  std::string current_context = context;
  for (;; ++depth) {
    if (too_deep(depth, limits_)) return unexpected(depth_error(limits_));
    LORVEX_TRY(resolved, resolve_optional(source_, *current, limits_.max_reference_depth));
    if (*resolved == nullptr) return {};
    const PdfArray* items = (*resolved)->as_array();
    if (items == nullptr) return {};
    const std::string* family = array_family(*items);
    if (family == nullptr) return {};
    if ((*family == "DeviceN" || *family == "Separation") && items->size() >= 3) {
      current = &(*items)[2];
      current_context += "/alternate";
    } else if (*family == "Indexed" && items->size() >= 2) {
      current = &(*items)[1];
      current_context += "/Indexed base";
    } else if (*family == "ICCBased" && items->size() >= 2) {
      return inspect_profile((*items)[1], current_context);
    } else {
      return {};
    }
  }
}

// Returns early for a key already seen. Failures are recorded as findings rather than errors,
// except a stream over the decode cap, which fails the whole inspection. For example, a profile
// with /N 3 whose header says CMYK gets a component failure naming "Some(3)". A missing /N makes
// any header invalid and is named "None".
PdfResult<void> Inspector::inspect_profile(const PdfObject& element, const std::string& context) {
  const PdfObjectId* ref = element.as_reference();
  ResourceKey key = ref ? ResourceKey::indirect(*ref) : ResourceKey::direct(context);
  if (!inspected_profiles_.insert(key).second) return {};
  LORVEX_TRY(resolved, resolve_optional(source_, element, limits_.max_reference_depth));
  const PdfStream* stream = *resolved ? (*resolved)->as_stream() : nullptr;
  if (stream == nullptr) return {};
  // Only the header is read: keep its first 20 bytes (and, per use, the
  // identity of a CMYK profile).
  std::string header_bytes;
  const std::optional<PdfObjectId> id = ref ? std::optional<PdfObjectId>(*ref) : std::nullopt;
  auto decoded = streams_.inspect(*stream, id, [&](std::string_view bytes) {
    // Data shorter than 20 bytes is kept whole, and `IccHeader::parse` then rejects it below.
    header_bytes.assign(bytes.substr(0, 20));
    // Reads the header's data colour space field, at offset 16. Only CMYK profiles get an
    // identity, and only when per-use is on.
    if (per_use_ && bytes.size() >= 20 && bytes.substr(16, 4) == "CMYK")
      cmyk_identities_.emplace(stream, IccProfileIdentity::of(bytes, id));
  });
  if (!decoded) return unexpected(std::move(decoded).error());
  const DecodedStream& outcome = **decoded;
  if (outcome.over_cap())
    return unexpected(
        PdfError::icc_decode_limit("ICCBased profile: " + pdf_reader::decode_limit_message(limits_.max_decoded_stream_size)));
  if (!outcome.decoded()) {
    record_profile(key, std::nullopt, "could not decode ICCBased profile stream: " + outcome.error);
    record_component_failure(key, "could not decode the ICCBased profile colour space");
    return {};
  }
  std::optional<IccHeader> header = IccHeader::parse(header_bytes);
  if (!header) {
    record_profile(key, std::nullopt,
                   "ICCBased profile is shorter than the 20-byte header prefix required by this check");
    record_component_failure(key, "ICCBased profile is too short to determine its data colour space");
    return {};
  }
  record_profile(key, header);
  // /N is resolved first: an indirect count is still a count.
  LORVEX_TRY(n, resolved_integer(source_, stream->dict, "N", limits_.max_reference_depth));
  const std::string& space = header->color_space;
  bool valid = *n && ((**n == 1 && space == "GRAY") || (**n == 3 && (space == "RGB " || space == "Lab ")) ||
                      (**n == 4 && space == "CMYK"));
  if (!valid)
    record_component_failure(key, "ICCBased profile has /N " + (*n ? "Some(" + std::to_string(**n) + ")" : std::string("None")) +
                                      " and data colour space " + debug_quoted(space));
  return {};
}

// Follows alternates and bases to an ICCBased array and returns its profile stream together with
// the reference that named it. Any other ending gives a null stream, so callers skip it.
PdfResult<std::pair<const PdfStream*, std::optional<PdfObjectId>>> Inspector::icc_profile_of(const PdfObject& value) {
  using Found = std::pair<const PdfStream*, std::optional<PdfObjectId>>;
  const PdfObject* current = &value;
  for (uint64_t depth = 0;; ++depth) {
    if (too_deep(depth, limits_)) return unexpected(depth_error(limits_));
    LORVEX_TRY(resolved, resolve_optional(source_, *current, limits_.max_reference_depth));
    const PdfArray* items = *resolved ? (*resolved)->as_array() : nullptr;
    const std::string* family = items ? array_family(*items) : nullptr;
    if (family == nullptr) return Found{};
    if ((*family == "DeviceN" || *family == "Separation") && items->size() >= 3) {
      current = &(*items)[2];
    } else if (*family == "Indexed" && items->size() >= 2) {
      current = &(*items)[1];
    } else if (*family == "ICCBased" && items->size() >= 2) {
      const PdfObjectId* ref = (*items)[1].as_reference();
      LORVEX_TRY(profile, resolve_optional(source_, (*items)[1], limits_.max_reference_depth));
      const PdfStream* stream = *profile ? (*profile)->as_stream() : nullptr;
      return Found{stream, ref ? std::optional<PdfObjectId>(*ref) : std::nullopt};
    } else {
      return Found{};
    }
  }
}

// Device names and CalRGB or CalGray map directly. For ICCBased, the header recorded for an
// indirect profile decides, and a "Lab " header counts as Other. A direct profile, or one not yet
// read, falls back to /N: 1 is Gray, 3 is RGB, 4 is CMYK, and anything else is Other.
PdfResult<BlendingFamily> Inspector::blending_family(const PdfObject& value) {
  LORVEX_TRY(resolved, resolve_optional(source_, value, limits_.max_reference_depth));
  if (*resolved == nullptr) return BlendingFamily::Other;
  if (const pdf_reader::PdfName* name = (*resolved)->as_name()) {
    const std::string& n = name->bytes;
    if (n == "DeviceGray" || n == "G") return BlendingFamily::Gray;
    if (n == "DeviceRGB" || n == "RGB") return BlendingFamily::Rgb;
    if (n == "DeviceCMYK" || n == "CMYK") return BlendingFamily::Cmyk;
    return BlendingFamily::Other;
  }
  const PdfArray* items = (*resolved)->as_array();
  const std::string* family = items ? array_family(*items) : nullptr;
  if (family == nullptr) return BlendingFamily::Other;
  if (*family == "CalRGB") return BlendingFamily::Rgb;
  if (*family == "CalGray") return BlendingFamily::Gray;
  if (*family != "ICCBased" || items->size() < 2) return BlendingFamily::Other;
  // The header of an indirect profile read as a selection says; else /N.
  const PdfObjectId* ref = (*items)[1].as_reference();
  auto known = ref ? profiles_.find(ResourceKey::indirect(*ref)) : profiles_.end();
  if (known != profiles_.end() && known->second.header) {
    const std::string& space = known->second.header->color_space;
    if (space == "GRAY") return BlendingFamily::Gray;
    if (space == "RGB ") return BlendingFamily::Rgb;
    if (space == "CMYK") return BlendingFamily::Cmyk;
    return BlendingFamily::Other;
  }
  LORVEX_TRY(profile, resolve_optional(source_, (*items)[1], limits_.max_reference_depth));
  const PdfStream* stream = *profile ? (*profile)->as_stream() : nullptr;
  if (stream == nullptr) return BlendingFamily::Other;
  LORVEX_TRY(n, resolved_integer(source_, stream->dict, "N", limits_.max_reference_depth));
  if (!*n) return BlendingFamily::Other;
  return **n == 1 ? BlendingFamily::Gray : **n == 3 ? BlendingFamily::Rgb : **n == 4 ? BlendingFamily::Cmyk
                                                                                    : BlendingFamily::Other;
}

// Produces one family per blending space, in the same order, so entry i describes
// `execution.blending_spaces[i]`. It must run after the selections so that headers are in
// `profiles_`.
PdfResult<void> Inspector::inspect_blending_spaces(const ContentExecutionSummary& execution) {
  use_ = nullptr;
  blending_families_.reserve(execution.blending_spaces.size());
  for (const PdfObject& space : execution.blending_spaces) {
    LORVEX_TRY(family, blending_family(space));
    blending_families_.push_back(*family);
  }
  return {};
}

// Each selection whose chain ends in a CMYK profile, against the page's
// output-intent profile and the profile of its blending space.
PdfResult<void> Inspector::inspect_cmyk_profile_uses(const ContentExecutionSummary& execution,
                                                     const PdfDocument* document) {
  // With no CMYK profile read (always the case when per-use is off), there is nothing to compare.
  if (cmyk_identities_.empty()) return {};
  // Runs parallel to `blending_spaces`. An entry stays null when that space does not end in a CMYK
  // profile read from a selection.
  std::vector<const IccProfileIdentity*> blending_profiles(execution.blending_spaces.size(), nullptr);
  for (size_t i = 0; i < execution.blending_spaces.size(); ++i) {
    LORVEX_TRY(found, icc_profile_of(execution.blending_spaces[i]));
    if (found->first == nullptr) continue;
    auto identity = cmyk_identities_.find(found->first);
    if (identity != cmyk_identities_.end()) blending_profiles[i] = &identity->second;
  }
  for (const SelectedColorSpace& selected : execution.selected_color_spaces) {
    // Only arrays can name an ICCBased profile, so names are skipped here.
    if (!selected.value.is_array()) continue;
    LORVEX_TRY(found, icc_profile_of(selected.value));
    if (found->first == nullptr) continue;
    auto identity = cmyk_identities_.find(found->first);
    if (identity == cmyk_identities_.end()) continue;
    const IccProfileIdentity& used = identity->second;
    // The page's own output intents are tried first, then the document's.
    const OutputIntentSummary* intent =
        document ? pdfa_output_intent_of_page(*document, selected.page) : nullptr;
    // A match with the output intent ends the check for this use, so no use is reported twice.
    if (intent && intent->dest_output_profile_identity && used.same_profile(*intent->dest_output_profile_identity)) {
      repeated_profiles_.push(selected.context() + " uses an ICCBased CMYK colour space whose profile is the output intent's profile",
                              found->second);
      continue;
    }
    // `blending` is 1-based and 0 means none. For example, blending 2 compares against
    // `blending_profiles[1]`.
    const size_t blending = selected.blending;
    if (blending > 0 && blending <= blending_profiles.size() && blending_profiles[blending - 1] &&
        used.same_profile(*blending_profiles[blending - 1]))
      repeated_profiles_.push(selected.context() +
                                  " uses an ICCBased CMYK colour space whose profile is the blending colour space's profile",
                              found->second);
  }
  return {};
}

// Every object of the store once, in id order, each walked through its
// direct value only: a reference inside it names another object of the
// store, which is walked (and owns its findings) in its own turn.
PdfResult<void> Inspector::inspect_all_devicen_components(bool want_colorants) {
  // A depth-first walk with an explicit stack. Children are pushed in reverse so they are visited
  // in their written order. References are neither arrays nor dictionary-based, so they are not
  // entered. Each finding carries the id of the store object that contains the DeviceN.
  std::vector<const PdfObject*> stack;
  for (const auto& [id, object] : source_.objects()) {
    stack.clear();
    stack.push_back(&object);
    while (!stack.empty()) {
      const PdfObject* value = stack.back();
      stack.pop_back();
      if (const PdfArray* items = value->as_array()) {
        const std::string* family = array_family(*items);
        if (family && *family == "DeviceN") {
          LORVEX_TRY(count, devicen_component_count(source_, *items, limits_));
          if (*count > 8)
            store_components_.push_back(
                {{"an object uses a DeviceN colour space with " + std::to_string(*count) + " components", id}, *count});
          if (want_colorants) {
            LORVEX_TRY(present, devicen_colorants_present(source_, *items, limits_));
            if (!*present)
              store_colorants_.push_back({"a DeviceN colour space has a spot colour without a matching /Colorants entry", id});
          }
        }
        for (size_t i = items->size(); i-- > 0;) stack.push_back(&(*items)[i]);
      } else if (const PdfDictionary* dict = dictionary_based(*value)) {
        for (size_t i = dict->size(); i-- > 0;) stack.push_back(&dict->entries()[i].second);
      }
    }
  }
  return {};
}

// One walk of a selected value: arrays, dictionary values and stream
// dictionary values, references followed. Each object is entered once per
// walk (a cycle ends quietly); nesting deeper than the depth bound fails.
PdfResult<void> Inspector::collect_separations(const PdfObject& root,
                                               std::map<std::string, std::pair<PdfObject, PdfObject>>& by_name,
                                               FindingList& findings) {
  // The `Visited` set is fresh for each walk, so a reference seen in one selection can be entered
  // again in another. Only references are tracked: a direct value is bounded by depth alone. A
  // Separation needs at least four elements and a name colorant. The first one met under a name is
  // stored in `by_name`, and later ones are compared against it, alternate first and then tint
  // transform. A mismatch gives a finding with no object id, and an equivalence error fails the
  // walk.
  Visited visited;
  std::vector<std::pair<const PdfObject*, uint64_t>> stack;
  stack.emplace_back(&root, 0);
  while (!stack.empty()) {
    auto [value, depth] = stack.back();
    stack.pop_back();
    if (too_deep(depth, limits_)) return unexpected(depth_error(limits_));
    if (const PdfObjectId* ref = value->as_reference()) {
      if (!visited.insert(*ref)) continue;
    }
    LORVEX_TRY(resolved, resolve_optional(source_, *value, limits_.max_reference_depth));
    if (*resolved == nullptr) continue;
    const PdfObject& object = **resolved;
    if (const PdfArray* items = object.as_array()) {
      const std::string* family = array_family(*items);
      if (family && *family == "Separation" && items->size() >= 4) {
        if (const pdf_reader::PdfName* colorant = (*items)[1].as_name()) {
          std::string name = decode_verapdf_pdf_string(colorant->bytes);
          auto known = by_name.find(name);
          if (known == by_name.end()) {
            by_name.emplace(std::move(name), std::make_pair((*items)[2], (*items)[3]));
          } else {
            // Each comparison starts equivalence at depth 0; the walk's own depth is checked
            // separately.
            LORVEX_TRY(alternate, equivalence_.equivalent(known->second.first, (*items)[2], 0));
            bool same = *alternate;
            if (same) {
              LORVEX_TRY(tint, equivalence_.equivalent(known->second.second, (*items)[3], 0));
              same = *tint;
            }
            if (!same) findings.push("Separation /" + name + " has inconsistent alternate space or tint transform",
                                     std::nullopt);
          }
        }
      }
      for (size_t i = items->size(); i-- > 0;) stack.emplace_back(&(*items)[i], depth + 1);
    } else if (const PdfDictionary* dict = dictionary_based(object)) {
      for (size_t i = dict->size(); i-- > 0;) stack.emplace_back(&dict->entries()[i].second, depth + 1);
    }
  }
  return {};
}

// Each distinct selected value is walked once; its findings repeat for each
// later selection of it (a later walk meets only names the first one
// stored, so it finds the same).
PdfResult<void> Inspector::inspect_separation_consistency(const ContentExecutionSummary& execution) {
  // Shared by every group, so a Separation in a later selection is compared with the first one of
  // that name met in any earlier walk.
  std::map<std::string, std::pair<PdfObject, PdfObject>> by_name;
  ValueGroups groups;
  struct Group {
    const PdfObject* value;
    uint64_t selections = 0;
  };
  std::vector<Group> order;
  for (const SelectedColorSpace& selected : execution.selected_color_spaces) {
    // `find_or_add` returns the next free index for a new value, which is exactly when the index
    // equals `order.size()`.
    size_t index = groups.find_or_add(selected.value);
    if (index == order.size()) order.push_back(Group{&selected.value});
    uint64_t n = selected.count;
    // The count saturates instead of wrapping. For example, UINT64_MAX - 5 plus 10 stays at
    // UINT64_MAX.
    order[index].selections = n > UINT64_MAX - order[index].selections ? UINT64_MAX : order[index].selections + n;
  }
  for (const Group& group : order) {
    // Only arrays can hold a Separation space.
    if (!group.value->is_array()) continue;
    FindingList findings;
    auto walked = collect_separations(*group.value, by_name, findings);
    if (!walked) return walked;
    // Each finding is added once per selection of this value.
    inconsistent_separations_.extend(findings, group.selections);
  }
  return {};
}

}  // namespace

// Only these four names are treated as process colorants. Every other name must appear in
// /Colorants.
bool is_process_colorant(std::string_view name) {
  return name == "Cyan" || name == "Magenta" || name == "Yellow" || name == "Black";
}

// The count is the length of the names array. It is 0 when the array has no names entry or when
// that entry does not resolve to an array.
PdfResult<size_t> devicen_component_count(const SourceDocument& source, const PdfArray& devicen,
                                          const SafetyLimits& limits) {
  if (devicen.size() < 2) return size_t{0};
  LORVEX_TRY(names, resolve_optional(source, devicen[1], limits.max_reference_depth));
  const PdfArray* list = *names ? (*names)->as_array() : nullptr;
  return list ? list->size() : size_t{0};
}

// Without a names array, the check passes. /Colorants is read only from an attributes dictionary
// at element 4. Each spot name, meaning a name that is not a process colorant, must be a key of
// /Colorants; non-name items are skipped. A single missing key fails the check.
PdfResult<bool> devicen_colorants_present(const SourceDocument& source, const PdfArray& devicen,
                                          const SafetyLimits& limits) {
  if (devicen.size() < 2) return true;
  LORVEX_TRY(names, resolve_optional(source, devicen[1], limits.max_reference_depth));
  const PdfArray* list = *names ? (*names)->as_array() : nullptr;
  if (list == nullptr) return true;
  const PdfDictionary* colorants = nullptr;
  if (devicen.size() >= 5) {
    LORVEX_TRY(attributes, resolve_optional(source, devicen[4], limits.max_reference_depth));
    const PdfDictionary* attrs = *attributes ? (*attributes)->as_dictionary() : nullptr;
    if (attrs != nullptr) {
      if (const PdfObject* entry = attrs->get("Colorants")) {
        LORVEX_TRY(resolved, resolve_optional(source, *entry, limits.max_reference_depth));
        if (*resolved) colorants = (*resolved)->as_dictionary();
      }
    }
  }
  // Large dictionaries answer `get` through their sorted index, built once.
  for (const PdfObject& item : *list) {
    const pdf_reader::PdfName* name = item.as_name();
    if (name == nullptr || is_process_colorant(name->bytes)) continue;
    if (colorants == nullptr || colorants->get(name->bytes) == nullptr) return false;
  }
  return true;
}

// PDF/UA profiles skip colour entirely. PDF/A-2 and later add the store /Colorants check and
// Separation consistency. Only PDF/A-4 turns on the per-use facts.
IccBasedNeeds IccBasedNeeds::for_profile(ValidationProfile profile) {
  IccBasedNeeds needs;
  needs.colour_spaces = !is_pdfua(profile);
  needs.store_devicen_colorants = is_pdfa_2_or_later(profile);
  needs.separations = is_pdfa_2_or_later(profile);
  needs.per_use_colour = is_pdfa_4(profile);
  return needs;
}

namespace icc_based {

// The passes run in this order because the blending and CMYK-use checks read the profiles and
// identities gathered from the selections. The first error ends the inspection with nothing
// returned.
PdfResult<IccBasedSummary> inspect(const SourceDocument& source, const ContentExecutionSummary& execution,
                                   const SafetyLimits& limits, DecodedStreamCache& streams, IccBasedNeeds needs,
                                   const PdfDocument* document) {
  if (!needs.colour_spaces) return IccBasedSummary{};
  Inspector inspector(source, limits, streams, needs.per_use_colour);
  if (execution.uses_default_gray) inspector.start_with_default_gray();
  for (const SelectedColorSpace& selected : execution.selected_color_spaces) {
    LORVEX_TRY(done, inspector.inspect_selected_color_space(selected));
  }
  if (needs.per_use_colour) {
    LORVEX_TRY(blending, inspector.inspect_blending_spaces(execution));
    LORVEX_TRY(profiles, inspector.inspect_cmyk_profile_uses(execution, document));
  }
  LORVEX_TRY(store, inspector.inspect_all_devicen_components(needs.store_devicen_colorants));
  if (needs.separations) {
    LORVEX_TRY(separations, inspector.inspect_separation_consistency(execution));
  }
  return inspector.finish();
}

}  // namespace icc_based

// ---------------------------------------------------------------------------
// Facts for the rule checks.

const OutputIntentSummary* pdfa_output_intent(const OutputIntentsSummary& intents) {
  // Keeps the last entry that qualifies, not the first. An entry qualifies when it is
  // dictionary-based, has a stream as its destination profile, and has one of the three subtypes.
  const OutputIntentSummary* result = nullptr;
  for (const OutputIntentSummary& intent : intents.entries) {
    if (!intent.is_dictionary_based || !intent.dest_output_profile_is_stream || !intent.subtype) continue;
    const std::string& s = *intent.subtype;
    if (s != "GTS_PDFA1" && s != "GTS_PDFA2" && s != "GTS_PDFA3") continue;
    result = &intent;
  }
  return result;
}

namespace {
// No intent, or an intent whose profile header could not be read, gives no colour space.
std::optional<std::string> color_space_of(const OutputIntentSummary* intent) {
  if (intent == nullptr || !intent->dest_output_profile_header) return std::nullopt;
  return intent->dest_output_profile_header->color_space;
}
}  // namespace

std::optional<std::string> pdfa_output_color_space(const OutputIntentsSummary& intents) {
  return color_space_of(pdfa_output_intent(intents));
}

// A page's own qualifying intent takes precedence. Without one, the document-level list decides.
const OutputIntentSummary* pdfa_output_intent_of_page(const PdfDocument& document, uint32_t page) {
  if (const OutputIntentsSummary* own = document.own_output_intents_of_page(page))
    if (const OutputIntentSummary* intent = pdfa_output_intent(*own)) return intent;
  return pdfa_output_intent(document.output_intents_summary);
}

std::optional<std::string> pdfa_output_color_space_of_page(const PdfDocument& document, uint32_t page) {
  return color_space_of(pdfa_output_intent_of_page(document, page));
}

}  // namespace lorvex
