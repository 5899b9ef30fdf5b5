// Optional content, page boundaries, page transitions and the restricted
// catalog entries.
#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/report.hpp"
#include "structure/catalog_features.hpp"

namespace lorvex {
namespace catalog_features {

using pdf_reader::unexpected;

namespace {

std::string number_text(size_t n) { return std::to_string(n); }

// The configuration dictionaries: /D, then each element of /Configs.
PdfResult<std::vector<const PdfDictionary*>> configurations(const SourceDocument& source,
                                                            const PdfDictionary& properties, uint64_t depth) {
  // Collects /D first, then each /Configs element. An entry that resolves to nothing or to
  // something other than a dictionary is dropped, so the positions in the result count only the
  // kept dictionaries. Any resolution error ends the whole collection.
  std::vector<const PdfDictionary*> out;
  if (const PdfObject* d = properties.get("D")) {
    LORVEX_TRY(value, resolve_optional(source, *d, depth));
    if (*value)
      if (const PdfDictionary* dict = dictionary_based(**value)) out.push_back(dict);
  }
  if (const PdfObject* configs = properties.get("Configs")) {
    LORVEX_TRY(value, resolve_optional(source, *configs, depth));
    const PdfArray* array = *value ? (*value)->as_array() : nullptr;
    if (array != nullptr) {
      for (const PdfObject& element : *array) {
        LORVEX_TRY(config, resolve_optional(source, element, depth));
        if (*config)
          if (const PdfDictionary* dict = dictionary_based(**config)) out.push_back(dict);
      }
    }
  }
  return out;
}

PdfResult<void> inspect_optional_content(const SourceDocument& source, const PdfDictionary& catalog,
                                         FeatureDemand demand, const SafetyLimits& limits,
                                         CatalogFeatureFindings& out) {
  const uint64_t depth = limits.max_reference_depth;
  const PdfObject* entry = catalog.get("OCProperties");
  // A catalog without /OCProperties, or one whose value does not resolve to a dictionary, yields
  // no optional-content findings.
  if (entry == nullptr) return {};
  LORVEX_TRY(resolved, resolve_optional(source, *entry, depth));
  const PdfDictionary* properties = *resolved ? dictionary_based(**resolved) : nullptr;
  if (properties == nullptr) return {};
  LORVEX_TRY(configs, configurations(source, *properties, depth));
  // The flag is written only when /Configs is present. It is true only for an array with at least
  // one element, even if none of its elements is a dictionary.
  if (const PdfObject* listed = properties->get("Configs")) {
    LORVEX_TRY(value, resolve_optional(source, *listed, depth));
    const PdfArray* array = *value ? (*value)->as_array() : nullptr;
    out.optional_content_has_configs = array != nullptr && !array->empty();
  }

  // This demand controls three things: the duplicate-name check, the collection of OCGs and the
  // /Order check. The missing-name and /AS checks run without it.
  const bool names_and_order = demand.contains(FeatureDemand::kOptionalContentNames);
  // Only elements of /OCGs written as indirect references are kept, so a direct dictionary in the
  // array takes no part in the /Order check.
  std::set<PdfObjectId> groups;
  if (names_and_order) {
    if (const PdfObject* ocgs = properties->get("OCGs")) {
      LORVEX_TRY(value, resolve_optional(source, *ocgs, depth));
      if (const PdfArray* array = *value ? (*value)->as_array() : nullptr)
        for (const PdfObject& element : *array)
          if (const PdfObjectId* id = element.as_reference()) groups.insert(*id);
    }
  }

  std::unordered_set<std::string> names;
  // The index counts positions in the collected list. When /D is present it is configuration 0: /D
  // plus two /Configs dictionaries are reported as 0, 1 and 2. Without /D, the first /Configs
  // dictionary is 0.
  for (size_t i = 0; i < configs->size(); ++i) {
    const PdfDictionary& config = *(*configs)[i];
    const std::string head = "optional-content configuration " + number_text(i);
    // A name counts only when /Name resolves to a nonempty string. An empty string or a non-string
    // value gives the missing-name finding, but not the no-/Name finding on the next check, which
    // looks only at whether the key exists.
    std::optional<std::string> name;
    if (const PdfObject* value = config.get("Name")) {
      LORVEX_TRY(text, resolve_optional(source, *value, depth));
      if (*text)
        if (const auto* string = (*text)->as_string(); string && !string->bytes.empty())
          name = utf8_lossy(string->bytes);
    }
    if (!name) out.optional_content_missing_names.push(head + " has no nonempty /Name", std::nullopt);
    if (!contains_key(config, "Name"))
      out.optional_content_without_name_entries.push(head + " has no /Name", std::nullopt);
    // The set is shared by all configurations, so only the second and later holders of a name are
    // reported, and the first is not.
    if (names_and_order && name && !names.insert(*name).second)
      out.optional_content_duplicate_names.push(head + " duplicates /Name " + *name, std::nullopt);
    if (contains_key(config, "AS")) out.optional_content_as_entries.push(head + " contains /AS", std::nullopt);
    if (names_and_order) {
      if (const PdfObject* order = config.get("Order")) {
        LORVEX_TRY(value, resolve_optional(source, *order, depth));
        if (const PdfArray* array = *value ? (*value)->as_array() : nullptr) {
          // /Order may nest arrays, directly or by reference. Every reference found at any depth
          // counts as listed.
          LORVEX_TRY(listed, collect_object_references(source, *array, depth, limits.max_object_count));
          // Each configuration reports at most once, however many OCGs it omits. With no
          // referenced OCGs, nothing is ever reported.
          for (const PdfObjectId& id : groups) {
            if (!listed->contains(id)) {
              out.optional_content_invalid_orders.push(head + " /Order omits an OCG", std::nullopt);
              break;
            }
          }
        }
      }
    }
  }
  return {};
}

// Page numbers in messages start at 1. A page whose dictionary cannot be resolved is skipped
// silently.
PdfResult<void> inspect_pages(ValidationState& state, CatalogFeatureFindings& out) {
  static constexpr std::string_view kBoxes[] = {"MediaBox", "CropBox", "BleedBox", "TrimBox", "ArtBox"};
  const SourceDocument& source = state.document();
  const std::vector<PageEntry>& pages = state.pages();
  for (size_t i = 0; i < pages.size(); ++i) {
    const PdfDictionary* page = pages[i].resolve(source);
    if (page == nullptr) continue;
    const std::string number = number_text(i + 1);
    const std::optional<PdfObjectId> id = pages[i].object_id();
    if (contains_key(*page, "PresSteps")) out.pages_with_pres_steps.push("page " + number + " contains /PresSteps", id);
    for (std::string_view box : kBoxes) {
      // Boxes are looked up through inheritance, so a box inherited from a parent node is checked,
      // and reported, on every page that inherits it. Each invalid box gives its own finding.
      LORVEX_TRY(value, state.inherited().find(*page, box));
      if (*value == nullptr || !page_boundary_size_invalid(**value)) continue;
      out.invalid_page_boundaries.push("page " + number + " has an invalid /" + std::string(box) + " size", id);
    }
  }
  return {};
}

// Signature references carrying a digest key, in store order.
void inspect_signature_references(const SourceDocument& source, uint64_t depth, CatalogFeatureFindings& out) {
  // Every object in the store is scanned, whether the document reaches it or not. Resolution
  // errors are swallowed here, unlike in the other inspections, and only skip the entry.
  for (const auto& [id, object] : source) {
    const PdfDictionary* dict = object.as_dictionary();
    if (dict == nullptr) continue;
    const PdfObject* reference = dict->get("Reference");
    if (reference == nullptr) continue;
    auto value = resolve_optional(source, *reference, depth);
    const PdfArray* array = value && *value ? (*value)->as_array() : nullptr;
    if (array == nullptr) continue;
    for (const PdfObject& element : *array) {
      auto resolved = resolve_optional(source, element, depth);
      const PdfDictionary* ref = resolved && *resolved ? (*resolved)->as_dictionary() : nullptr;
      if (ref == nullptr) continue;
      // One finding is pushed per offending reference dictionary, carrying the id of the object
      // that owns /Reference. An object with two such references is reported twice.
      if (ref->get("DigestLocation") || ref->get("DigestMethod") || ref->get("DigestValue"))
        out.signature_refs_with_digest_keys.push(
            "signature reference contains a forbidden digest key in the presence of DocMDP", id);
    }
  }
}

PdfResult<void> inspect_catalog_entries(const SourceDocument& source, const PdfDictionary& catalog,
                                        std::optional<PdfObjectId> catalog_id, uint64_t depth,
                                        CatalogFeatureFindings& out) {
  if (contains_key(catalog, "Requirements"))
    out.catalog_with_requirements.push("document catalog contains /Requirements", catalog_id);
  if (const PdfObject* names = catalog.get("Names")) {
    LORVEX_TRY(value, resolve_optional(source, *names, depth));
    const PdfDictionary* dict = *value ? dictionary_based(**value) : nullptr;
    if (dict != nullptr && contains_key(*dict, "AlternatePresentations"))
      out.catalog_with_alternate_presentations.push("document name dictionary contains /AlternatePresentations",
                                                    catalog_id);
  }
  if (const PdfObject* rendering = catalog.get("NeedsRendering")) {
    const bool* flag = rendering->as_bool();
    // Only an explicit null or false passes. true, a number or any other value is reported. The
    // value is tested as written, without resolving it, so an indirect reference counts as
    // non-false.
    if (!rendering->is_null() && !(flag && !*flag))
      out.catalog_with_needs_rendering.push("document catalog contains a non-false /NeedsRendering value",
                                            catalog_id);
  }
  if (const PdfObject* perms = catalog.get("Perms")) {
    // The finding carries an object id only when /Perms is an indirect reference. A direct
    // dictionary gives no id.
    std::optional<PdfObjectId> id;
    if (const PdfObjectId* ref = perms->as_reference()) id = *ref;
    auto value = resolve_optional(source, *perms, depth);
    const PdfDictionary* dict = value && *value ? dictionary_based(**value) : nullptr;
    if (dict != nullptr) {
      bool doc_mdp = false;
      bool other = false;
      // /DocMDP and /UR3 are the only keys allowed; any other key sets the flag. The scan of
      // signature references runs only when /DocMDP is present.
      for (const auto& entry : dict->entries()) {
        std::string_view key = entry.first;
        if (key == "DocMDP") doc_mdp = true;
        else if (key != "UR3") other = true;
      }
      if (other)
        out.permissions_with_invalid_keys.push("permissions dictionary contains a key other than /UR3 or /DocMDP", id);
      if (doc_mdp) inspect_signature_references(source, depth, out);
    }
  }
  if (const PdfObject* form = catalog.get("AcroForm")) {
    std::optional<PdfObjectId> id;
    if (const PdfObjectId* ref = form->as_reference()) id = *ref;
    LORVEX_TRY(value, resolve_optional(source, *form, depth));
    const PdfDictionary* dict = *value ? dictionary_based(**value) : nullptr;
    if (dict != nullptr && contains_key(*dict, "XFA"))
      out.acro_forms_with_xfa.push("the catalog AcroForm contains /XFA", id);
  }
  return {};
}

}  // namespace

// A value that is not an array of exactly four numbers is invalid. Width and height are absolute
// differences of opposite corners: [0 0 612 792] gives 612 by 792, which is valid, while [0 0 2
// 792] has width 2, below 3, which is invalid. The numbers are converted to float before the
// subtraction.
bool page_boundary_size_invalid(const PdfObject& value) {
  const PdfArray* array = value.as_array();
  if (array == nullptr || array->size() != 4) return true;
  float n[4];
  for (size_t i = 0; i < 4; ++i) {
    auto number = object_number((*array)[i]);
    if (!number) return true;
    n[i] = static_cast<float>(*number);
  }
  const float width = std::fabs(n[2] - n[0]);
  const float height = std::fabs(n[3] - n[1]);
  auto inside = [](float size) { return size >= 3.0f && size <= 14400.0f; };  // NaN is outside
  return !(inside(width) && inside(height));
}

// The arrays are walked depth first, using an explicit stack. A directly nested array is pushed
// each time it occurs. An array reached through a reference is pushed only the first time its id
// is seen, so cycles of references end. Every reference is recorded, whatever it points to.
PdfResult<std::set<PdfObjectId>> collect_object_references(const SourceDocument& source, const PdfArray& order,
                                                           uint64_t depth_limit, uint64_t max_count) {
  std::set<PdfObjectId> found;
  std::set<PdfObjectId> arrays_seen;
  std::vector<const PdfArray*> stack{&order};
  uint64_t visited = 0;
  while (!stack.empty()) {
    const PdfArray* array = stack.back();
    stack.pop_back();
    for (const PdfObject& element : *array) {
      // Each element visited, at any depth, counts toward the limit. Going past it ends the walk
      // with an error, and no partial result is returned.
      if (++visited > max_count) return unexpected(PdfError::too_many_objects(visited, max_count));
      if (const PdfArray* nested = element.as_array()) {
        stack.push_back(nested);
        continue;
      }
      const PdfObjectId* id = element.as_reference();
      if (id == nullptr) continue;
      found.insert(*id);
      LORVEX_TRY(target, resolve_optional(source, element, depth_limit));
      if (const PdfArray* nested = *target ? (*target)->as_array() : nullptr)
        if (arrays_seen.insert(*id).second) stack.push_back(nested);
    }
  }
  return found;
}

// The catalog id is taken only when the trailer's /Root is a reference. The inspections run in
// this order: optional content, pages, catalog entries. The first error returns at once, and the
// findings already pushed stay in `out`.
PdfResult<void> inspect_catalog(ValidationState& state, const PdfDictionary& catalog, FeatureDemand demand,
                                CatalogFeatureFindings& out) {
  const SourceDocument& source = state.document();
  const SafetyLimits& limits = state.limits();
  std::optional<PdfObjectId> catalog_id;
  if (const PdfObject* root = source.trailer().get("Root"); root && root->as_reference())
    catalog_id = *root->as_reference();
  // This is set from the key's presence alone, even when optional content is not demanded.
  out.contains_optional_content = contains_key(catalog, "OCProperties");
  if (demand.contains(FeatureDemand::kOptionalContent)) {
    auto oc = inspect_optional_content(source, catalog, demand, limits, out);
    if (!oc) return oc;
  }
  auto pages = inspect_pages(state, out);
  if (!pages) return pages;
  return inspect_catalog_entries(source, catalog, catalog_id, limits.max_reference_depth, out);
}

}  // namespace catalog_features

}  // namespace lorvex
