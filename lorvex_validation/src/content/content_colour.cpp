/*
 * Resolves colour-space operands to the space they stand for, records each distinct selection with
 * its context, page and blending space, and notes the signs of transparency that pages, groups,
 * ExtGStates and annotations carry. resolve_color_space swaps a device name for a Default space
 * from the resources, follows named resources, and rebuilds Indexed, Separation and DeviceN arrays
 * around a resolved base, reusing earlier rebuilds through resolved_arrays_. record_color_space
 * resolves a space, flags whether it is a Pattern or ICCBased CMYK space, and hands it to
 * add_selection. add_selection folds repeats into one counted record in
 * summary_.selected_color_spaces. record_group_color_space turns an isolated group's space into
 * the blending index that content inside the group is recorded under.
 */
#include "content/content_colour.hpp"

#include <string>

#include "content/content_executor.hpp"

namespace lorvex::execution {

// ---------------------------------------------------------------------------
// Colour spaces and transparency.

PdfResult<PdfObject> ContentExecutor::resolve_color_space(const PdfObject& value, const ResourceContext& rc,
                                                          std::set<std::string>* inherited, uint64_t depth,
                                                          bool in_default) {
  // Each Default swap, named lookup and array base adds one level, so a chain of names that refer
  // to one another ends here with an error.
  if (too_deep(depth)) return unexpected(PdfError::reference_depth(limits_.max_reference_depth));
  LORVEX_TRY(target, resolved(value));
  // A value that resolves to nothing yields a null space rather than an error.
  if (*target == nullptr) return PdfObject::null();
  const PdfObject& cs = **target;
  if (const pdf_reader::PdfName* name = cs.as_name()) {
    const std::string& n = name->bytes;
    std::string_view default_name, device_name;
    // The abbreviated and full device names lead to the same Default resource and device space;
    // any other name leaves device_name empty and is looked up as a named resource below.
    if (n == "G" || n == "DeviceGray") default_name = "DefaultGray", device_name = "DeviceGray";
    else if (n == "RGB" || n == "DeviceRGB") default_name = "DefaultRGB", device_name = "DeviceRGB";
    else if (n == "CMYK" || n == "DeviceCMYK") default_name = "DefaultCMYK", device_name = "DeviceCMYK";
    if (!device_name.empty()) {
      // A Default space stands for the device space; inside it, device
      // names are not substituted again (a Default space naming its own
      // device space would otherwise never end).
      if (!in_default) {
        LORVEX_TRY(found, resource(source_, rc, "ColorSpace", default_name, limits_, nullptr));
        if (*found != nullptr) return resolve_color_space(**found, rc, inherited, depth + 1, true);
      }
      // device_names_ is indexed 0 for gray, 1 for RGB and 2 for CMYK; for example "RGB" gives
      // device_name "DeviceRGB" and index 1.
      return device_names_[device_name == "DeviceGray" ? 0 : device_name == "DeviceRGB" ? 1 : 2];
    }
    LORVEX_TRY(found, resource(source_, rc, "ColorSpace", n, limits_, inherited));
    // A name with no resource, such as /Pattern, is kept as the name itself.
    if (*found == nullptr) return cs;
    LORVEX_TRY(device, resolves_to_device_color_space(source_, **found, limits_));
    // A name whose resource only stands for a device space is taken off the set of names found
    // through page inheritance.
    if (*device && inherited) inherited->erase(utf8_lossy(n));
    // in_default is carried on, so a named space reached from inside a Default space is still not
    // swapped again.
    return resolve_color_space(**found, rc, inherited, depth + 1, in_default);
  }
  if (const PdfArray* items = cs.as_array()) {
    // An empty array, or one not led by a name, is kept unchanged.
    if (items->empty() || !(*items)[0].as_name()) return cs;
    const std::string& family = (*items)[0].as_name()->bytes;
    size_t base_index;
    // The position of the base space: element 1 of an Indexed array, element 2 of a Separation or
    // DeviceN array; other families are kept unchanged.
    if (family == "Indexed") base_index = 1;
    else if (family == "Separation" || family == "DeviceN") base_index = 2;
    else return cs;
    if (items->size() <= base_index) return cs;
    auto base = resolve_color_space((*items)[base_index], rc, inherited, depth + 1, in_default);
    if (!base) return base;
    // When the base resolves to itself no copy is built and the source array is returned.
    if ((*items)[base_index] == *base) return cs;
    // Rebuilt arrays are cached by the address of the source array; a hit needs the stored base
    // and the new base to share the same non-null value_block, otherwise the array is rebuilt and
    // the entry replaced.
    auto known = resolved_arrays_.find(items);
    if (known != resolved_arrays_.end() && value_block(known->second.base) == value_block(*base) &&
        value_block(*base) != nullptr)
      return known->second.built;
    PdfArray copy = *items;
    copy.set(base_index, *base);
    PdfObject built = PdfObject::array(std::move(copy));
    // The source is stored alongside, so the address used as the key stays valid for as long as
    // the entry exists.
    resolved_arrays_[items] = ResolvedArray{cs, std::move(*base), built};
    return built;
  }
  return cs;
}

// Returns the pair (is_pattern, is_icc_cmyk) for the resolved space and records one selection on
// every call that resolves without error. A space counts as Pattern when it is the name /Pattern
// or an array led by /Pattern; it counts as ICCBased CMYK when the profile stream's /N is 4.
PdfResult<std::pair<bool, bool>> ContentExecutor::record_color_space(const PdfObject& value, const ResourceContext& rc,
                                                                     std::set<std::string>* inherited,
                                                                     std::shared_ptr<const std::string> context,
                                                                     uint64_t depth, uint32_t blending,
                                                                     bool in_default) {
  LORVEX_TRY(cs, resolve_color_space(value, rc, inherited, depth, in_default));
  bool is_pattern = false, is_icc_cmyk = false;
  if (cs->is_name("Pattern")) {
    is_pattern = true;
  } else if (const PdfArray* items = cs->as_array(); items && !items->empty()) {
    if ((*items)[0].is_name("Pattern")) {
      is_pattern = true;
    } else if ((*items)[0].is_name("ICCBased") && items->size() >= 2) {
      LORVEX_TRY(profile, resolved((*items)[1]));
      if (*profile && (*profile)->is_stream()) {
        // A missing or non-integer /N leaves is_icc_cmyk false.
        LORVEX_TRY(n, resolved_integer(source_, (*profile)->as_stream()->dict, "N", limits_.max_reference_depth));
        is_icc_cmyk = *n && **n == 4;
      }
    }
  }
  add_selection(std::move(*cs), std::move(context), blending);
  return std::pair<bool, bool>(is_pattern, is_icc_cmyk);
}

void ContentExecutor::add_selection(PdfObject value, std::shared_ptr<const std::string> context, uint32_t blending) {
  // Equal values share one index in selected_values_, so the key compares values by that index
  // rather than by the objects themselves.
  const size_t value_index = selected_values_.find_or_add(value);
  // The lookup views the caller's context text, so equal text finds the existing record whichever
  // shared string holds it.
  auto known = selection_indices_.find({value_index, std::string_view(*context), current_page_, blending});
  if (known != selection_indices_.end()) {
    uint64_t& count = summary_.selected_color_spaces[known->second].count;
    // The count stops at UINT64_MAX instead of wrapping to zero.
    if (count != UINT64_MAX) ++count;
    return;
  }
  // The key views the context text that the new record keeps alive.
  std::string_view text = *context;
  summary_.selected_color_spaces.push_back(
      SelectedColorSpace{std::move(value), std::move(context), 1, current_page_, blending});
  // The key maps to the position of the record just appended.
  selection_indices_.emplace(SelectionKey{value_index, text, current_page_, blending},
                             summary_.selected_color_spaces.size() - 1);
}

PdfResult<void> ContentExecutor::record_default_color_space(std::string_view default_name,
                                                            std::string_view device_name, Frame& frame) {
  // The frame's own resources are tried first, then the page resources, each on its own; if both
  // lack the Default space the device space is recorded.
  LORVEX_TRY(own, resource_once(source_, frame.rc.resources, "ColorSpace", default_name, limits_));
  const PdfObject* found = *own;
  if (found == nullptr) {
    LORVEX_TRY(page, resource_once(source_, frame.rc.page_resources, "ColorSpace", default_name, limits_));
    found = *page;
  }
  auto context = frame.shared_context("/" + std::string(default_name));
  if (found != nullptr) {
    // in_default is true, so device names inside the Default space are recorded as device spaces
    // instead of being swapped again.
    LORVEX_TRY(recorded, record_color_space(*found, frame.rc, nullptr, std::move(context), frame.depth,
                                            frame.gs.blending, true));
    return {};
  }
  add_selection(device_names_[device_name == "DeviceGray" ? 0 : device_name == "DeviceRGB" ? 1 : 2],
                std::move(context), frame.gs.blending);
  return {};
}

// Returns the blending index that content inside the dictionary's group uses: enclosing when there
// is no group dictionary, no /CS, per-use colour is off or the group is not isolated; otherwise
// one more than the space's position in summary_.blending_spaces, so 0 stays free for the case
// with no group. For example, the first isolated group space gets position 0 and returns 1, and a
// later group with an equal space returns 1 again.
PdfResult<uint32_t> ContentExecutor::record_group_color_space(const PdfDictionary& dict, const ResourceContext& rc,
                                                              const std::string& context, uint64_t depth,
                                                              uint32_t enclosing, bool always_isolated) {
  LORVEX_TRY(group, resolved_entry(dict, "Group"));
  const PdfDictionary* g = *group ? (*group)->as_dictionary() : nullptr;
  if (g == nullptr) return enclosing;
  LORVEX_TRY(s, resolved_name(source_, *g, "S", limits_.max_reference_depth));
  // A transparency group marks its page even when it has no /CS.
  if (*s && **s == "Transparency") summary_.pages_with_transparency.insert(current_page_);
  const PdfObject* cs = g->get("CS");
  if (cs == nullptr || cs->is_null()) return enclosing;
  // The group's own space is recorded as a selection under the enclosing blending space, since the
  // group's choice is made in its parent's context.
  LORVEX_TRY(recorded, record_color_space(*cs, rc, nullptr, std::make_shared<const std::string>(context), depth,
                                          enclosing));
  if (!colour_per_use_) return enclosing;
  // A non-isolated group blends in its parent's space; page and soft-mask
  // groups are isolated whatever their /I says.
  if (!always_isolated) {
    LORVEX_TRY(isolated, resolved_bool(source_, *g, "I", limits_.max_reference_depth));
    if (!(*isolated && **isolated)) return enclosing;
  }
  LORVEX_TRY(resolved, resolve_color_space(*cs, rc, nullptr, depth, false));
  const size_t index = blending_values_.find_or_add(*resolved);
  // A position equal to the current size means the space is new; appending keeps blending_spaces
  // in step with blending_values_.
  if (index == summary_.blending_spaces.size()) summary_.blending_spaces.push_back(std::move(*resolved));
  return static_cast<uint32_t>(std::min<size_t>(index + 1, UINT32_MAX));
}

PdfResult<void> ContentExecutor::record_annotation_blend_mode(const PageAnnotation& annotation) {
  LORVEX_TRY(bm, resolved_entry(*annotation.dictionary, "BM"));
  const pdf_reader::PdfName* name = *bm ? (*bm)->as_name() : nullptr;
  // A missing, non-name, /Normal or /Compatible blend mode records nothing.
  if (name == nullptr || name->bytes == "Normal" || name->bytes == "Compatible") return {};
  summary_.annotation_blend_modes.push_back(AnnotationBlendMode{name->bytes, annotation.id, current_page_});
  summary_.pages_with_annotation_blending.insert(current_page_);
  return {};
}

// True when /CA or /ca is a number below 1 (0.5 counts, 1.0 does not), when /SMask is present and
// neither null nor /None, or when /BM is a name other than /Normal and /Compatible; a /BM that is
// not a name adds nothing.
PdfResult<bool> ContentExecutor::extgstate_has_transparency(const PdfDictionary& dict) {
  for (std::string_view key : {"CA", "ca"}) {
    LORVEX_TRY(value, resolved_entry(dict, key));
    double number = 0;
    if (*value && (*value)->as_number(number) && number < 1.0) return true;
  }
  LORVEX_TRY(smask, resolved_entry(dict, "SMask"));
  if (*smask && !(*smask)->is_null() && !(*smask)->is_name("None")) return true;
  LORVEX_TRY(bm, resolved_entry(dict, "BM"));
  if (*bm) {
    if (const pdf_reader::PdfName* name = (*bm)->as_name())
      return name->bytes != "Normal" && name->bytes != "Compatible";
  }
  return false;
}

PdfResult<bool> ContentExecutor::transparency_group_present(const PdfDictionary& dict) {
  LORVEX_TRY(group, resolved_entry(dict, "Group"));
  const PdfDictionary* g = *group ? (*group)->as_dictionary() : nullptr;
  if (g == nullptr) return false;
  // /S is compared as it is stored in the group dictionary, without resolving it.
  const PdfObject* s = g->get("S");
  return s != nullptr && s->is_name("Transparency");
}

}  // namespace lorvex::execution
