/*
 * Walks a PDF structure tree and fills a StructureTreeSummary with the findings the validation
 * profile asks for. FeatureDemand::for_profile turns a profile into demand bits. Each check is
 * gated on those bits. A RoleMap built from the root's /RoleMap precomputes every key's standard
 * type, and the walker uses it unless structure namespaces are demanded, in which case
 * NamespaceRoleMaps and Pdf2StructureChecks take over type resolution. StructureWalker runs an
 * explicit stack of frames instead of recursion, carrying each element's context (standard parent
 * type, page, inherited language) down to its kids. The summary's heading, note and language state
 * accumulates in walk order.
 */
#include "structure/structure_tree.hpp"

#include <algorithm>
#include <array>

#include "metadata/language.hpp"
#include "model/xml_safety.hpp"
#include "structure/tables.hpp"

namespace lorvex {

// ---------------------------------------------------------------------------
// Demand and standard types.

FeatureDemand FeatureDemand::for_profile(ValidationProfile profile) {
  // Profiles can satisfy several predicates at once, so their bits are ORed together: a profile's
  // demand is the union of every group it belongs to.
  uint32_t bits = 0;
  if (is_pdfua(profile)) bits |= 0x0011 | 0x0322;
  if (is_conformance_level_a(profile)) bits |= 0x000B;
  if (is_pdfa_2_or_later(profile)) bits |= 0x0664;
  if (is_pdfa_1(profile)) bits |= 0x0080;
  if (pdfa_part(profile) == 2 || profile == ValidationProfile::PdfA4) bits |= 0x0800;
  if (pdfa_part(profile) == 3) bits |= 0x1000 | 0x2000;
  if (is_pdfa_4(profile)) bits |= 0x2000;
  if (profile == ValidationProfile::PdfUa2)
    bits |= kNamespaces | kEmbeddedFileDescriptions | kPrivateUseActualText | kPrivateUseTextStrings;
  if (is_pdfa_4(profile)) bits |= kPrivateUseActualText;
  if (profile == ValidationProfile::PdfA4) bits |= kEmbeddedPdfa4;
  return FeatureDemand(bits);
}

namespace {

// std::lower_bound in standard_entry needs this table sorted in plain byte order. Upper-case
// letters sort before lower-case ones, which is why "LI" comes before "Lbl" and "TR" before
// "Table". A new name must be inserted at its byte-order place.
constexpr std::array<std::string_view, 49> kStandardTypes = {
    "Annot",   "Art",     "BibEntry", "BlockQuote", "Caption", "Code",    "Div",   "Document", "Figure", "Form",
    "Formula", "H",       "H1",       "H2",         "H3",      "H4",      "H5",    "H6",       "Index",  "L",
    "LBody",   "LI",      "Lbl",      "Link",       "NonStruct", "Note",  "P",     "Part",     "Private", "Quote",
    "RB",      "RP",      "RT",       "Reference",  "Ruby",    "Sect",    "Span",  "TBody",    "TD",     "TFoot",
    "TH",      "THead",   "TOC",      "TOCI",       "TR",      "Table",   "WP",    "WT",       "Warichu"};

// The table's own copy of a standard type (static lifetime), or nothing.
std::optional<std::string_view> standard_entry(std::string_view type) {
  // Returning the table's own string_view rather than the argument lets a resolution outlive the
  // caller's buffer and the role map's storage.
  auto it = std::lower_bound(kStandardTypes.begin(), kStandardTypes.end(), type);
  if (it != kStandardTypes.end() && *it == type) return *it;
  return std::nullopt;
}

}  // namespace

// Membership in the fixed table only; a numbered heading beyond H6 or a namespace-specific type is
// not recognised here.
bool is_standard_structure_type(std::string_view type) { return standard_entry(type).has_value(); }

// ---------------------------------------------------------------------------
// Role map.

RoleMap RoleMap::build(std::vector<std::pair<std::string, std::string>> mappings, uint64_t max_lookups) {
  // The pairs are moved in and kept in `storage_`; the index and targets are then built from them,
  // so `mappings` is consumed.
  RoleMap map;
  map.storage_ = std::move(mappings);
  // One index per key (a later entry for the same key wins); the chains are
  // then followed over key numbers.
  for (const auto& [key, value] : map.storage_) {
    // A duplicate key keeps the number of its first occurrence but takes the later value. For
    // example, [(A,B),(X,P),(A,C)] gives A→0 with target C and X→1 with target P.
    auto [it, added] = map.index_.try_emplace(key, static_cast<uint32_t>(map.targets_.size()));
    if (added) map.targets_.push_back(value);
    else map.targets_[it->second] = value;
  }
  // `keys` inverts the index so that a key number leads back to its name; `next` holds the number
  // of the key that a target names, if the target is itself a key.
  const size_t n = map.targets_.size();
  std::vector<std::string_view> keys(n);
  for (const auto& [key, number] : map.index_) keys[number] = key;
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> next(n, kNone);
  for (size_t i = 0; i < n; ++i) {
    if (is_standard_structure_type(keys[i])) {
      map.has_standard_key_ = true;
      // A standard key mapped to itself counts as a standard key but not as a remap; only a
      // different target sets has_standard_remap_.
      if (map.targets_[i] != keys[i]) map.has_standard_remap_ = true;
    }
    auto further = map.index_.find(map.targets_[i]);
    if (further != map.index_.end()) next[i] = further->second;
  }

  // Resolutions and cycles: a chain is followed only from a key that is not
  // a standard type and stops at the first standard target, so an entry
  // that maps a standard type (to itself or elsewhere) never starts or
  // continues a chain. A chain that comes back to a key on it is a cycle and
  // resolves to nothing; a cycle longer than `max_lookups` is not followed
  // to its end. Every key is finished once. State 1: on the chain being
  // followed; 2: finished.
  map.resolution_.assign(n, Resolution{});
  // Each key goes 0 (untouched) → 1 (on the current path) → 2 (resolved), so every key is resolved
  // once across all starts.
  std::vector<uint8_t> state(n, 0);
  // The position of a key on `path` gives the length of a cycle when the chain returns to it:
  // path.size() minus that position.
  std::vector<uint32_t> position(n, 0);  // place on the chain being followed
  std::vector<uint32_t> path;
  for (uint32_t start = 0; start < n; ++start) {
    // Standard keys never start a chain, and they are never entered from one, because the loop
    // stops at a standard target before stepping to it.
    if (state[start] == 2 || is_standard_structure_type(keys[start])) continue;
    path.clear();
    uint32_t current = start;
    Resolution tail;  // what the last key on the path reaches, one step further
    while (true) {
      // The chain joins a key resolved from an earlier start, so its result is reused and the walk
      // stops.
      if (state[current] == 2) {
        tail = map.resolution_[current];
        break;
      }
      // A return to a key still on the path is a cycle. For A→B, B→A the path is [A,B] and A sits
      // at position 0, so the length is 2. The cycle flag is set only when 2 ≤ max_lookups, and
      // every key on the path resolves to nothing.
      if (state[current] == 1) {
        if (static_cast<uint64_t>(path.size() - position[current]) <= max_lookups) map.has_cycle_ = true;
        tail = Resolution{};
        break;
      }
      state[current] = 1;
      position[current] = static_cast<uint32_t>(path.size());
      path.push_back(current);
      // The target itself is standard, so this key resolves directly, with no further key lookups.
      if (auto standard = standard_entry(map.targets_[current])) {
        tail = Resolution{*standard, 0};
        break;
      }
      // The target is neither standard nor a key: a dead end, which resolves to nothing.
      if (next[current] == kNone) {
        tail = Resolution{};
        break;
      }
      current = next[current];
    }
    // The path is walked backwards, so each key counts the hops to its standard type. For A→B,
    // B→P: B gets {P,1} and A gets {P,2}. Empty resolutions keep a step count of 0.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      if (!tail.standard.empty()) tail.steps += 1;
      map.resolution_[*it] = tail;
      state[*it] = 2;
    }
  }
  return map;
}

// One mapping step only, with no chain following and no check of whether the target is standard.
std::optional<std::string_view> RoleMap::mapped(std::string_view type) const {
  auto it = index_.find(type);
  if (it == index_.end()) return std::nullopt;
  return std::string_view(targets_[it->second]);
}

// A zero budget refuses even standard types. A standard type is returned as itself before the map
// is consulted, even when the map remaps it. Otherwise the precomputed hop count must be strictly
// below max_steps: a key two hops from P needs max_steps ≥ 3.
std::optional<std::string_view> RoleMap::resolved_standard_type(std::string_view type, uint64_t max_steps) const {
  if (max_steps == 0) return std::nullopt;
  if (auto standard = standard_entry(type)) return standard;
  auto it = index_.find(type);
  if (it == index_.end()) return std::nullopt;
  const Resolution& r = resolution_[it->second];
  if (r.standard.empty() || r.steps >= max_steps) return std::nullopt;
  return r.standard;
}

// Free-function form of RoleMap::resolved_standard_type.
std::optional<std::string_view> resolved_standard_type(std::string_view type, const RoleMap& role_map,
                                                       uint64_t max_steps) {
  return role_map.resolved_standard_type(type, max_steps);
}

// True when the type is standard or reaches a standard type within the step budget.
bool resolves_to_standard_type(std::string_view type, const RoleMap& role_map, uint64_t max_steps) {
  return role_map.resolved_standard_type(type, max_steps).has_value();
}

namespace document_features {

// Builds the default role map from the root's /RoleMap. A missing entry or a non-dictionary value
// yields an empty map.
PdfResult<RoleMap> inspect_role_map(const SourceDocument& source, const PdfDictionary& root,
                                    const SafetyLimits& limits) {
  const PdfObject* entry = root.get("RoleMap");
  if (entry == nullptr) return RoleMap{};
  LORVEX_TRY(value, resolve_optional(source, *entry, limits.max_reference_depth));
  const PdfDictionary* dict = *value ? dictionary_based(**value) : nullptr;
  if (dict == nullptr) return RoleMap{};
  std::vector<std::pair<std::string, std::string>> mappings;
  uint64_t seen = 0;
  // At most max_object_count entries are read and the rest are silently dropped. Values that
  // resolve to null or to something other than a name are skipped.
  for (const auto& e : *dict) {
    if (seen++ >= limits.max_object_count) break;
    LORVEX_TRY(target, resolve_optional(source, e.second, limits.max_reference_depth));
    if (*target == nullptr) continue;
    if (const auto* name = (*target)->as_name()) mappings.emplace_back(e.first.bytes(), name->bytes);
  }
  // max_object_count doubles as the cycle-length bound, so any cycle among the kept entries is
  // within it.
  return RoleMap::build(std::move(mappings), limits.max_object_count);
}

}  // namespace document_features

// ---------------------------------------------------------------------------
// The walk.

namespace {

// Per-frame inheritance handed from an element to the frames of its /K. A default-constructed
// context is the state at the tree root: no parent type, no page, no language.
struct TraversalContext {
  // The type of the nearest enclosing element that is not a NonStruct:
  // NonStruct only groups, and its kids stand where it stands.
  std::optional<std::string_view> parent_standard_type;
  // The nearest /Pg reference met on the way down; it places bare MCIDs and MCRs without their own
  // /Pg.
  std::optional<PdfObjectId> parent_page_id;
  // Set once any ancestor, or the element itself, has a /Lang key. Only the key's presence is
  // checked, not its value.
  bool parent_has_lang = false;
};

// Packs an object id into one 64-bit set key, with the object number above the 16 bits of the
// generation.
uint64_t id_key(PdfObjectId id) { return (uint64_t(id.object_number) << 16) | id.generation; }

// Value frames visit one object. ArrayItems frames hand out their array's items one at a time from
// `index`. Exit frames drop `exit_key` from the ancestor set once everything pushed above them is
// done.
struct Frame {
  enum class Kind : uint8_t { Value, ArrayItems, Exit } kind = Kind::Value;
  const PdfObject* value = nullptr;
  const PdfArray* array = nullptr;
  size_t index = 0;
  uint64_t depth = 0;
  TraversalContext context;
  uint64_t exit_key = 0;
};

// False for an unknown type, so an unresolved element never matches a list of allowed names.
bool is_one_of(std::optional<std::string_view> type, std::initializer_list<std::string_view> names) {
  if (!type) return false;
  for (std::string_view n : names)
    if (*type == n) return true;
  return false;
}

class StructureWalker {
 public:
  // With `namespaces`, types resolve through the structure namespaces and
  // `pdf2` inspects every element.
  StructureWalker(const SourceDocument& source, const SafetyLimits& limits, FeatureDemand demand,
                  StructureTreeSummary& summary, const RoleMap& role_map, NamespaceRoleMaps* namespaces,
                  Pdf2StructureChecks* pdf2)
      : source_(source),
        limits_(limits),
        demand_(demand),
        summary_(summary),
        role_map_(role_map),
        namespaces_(namespaces),
        pdf2_(pdf2),
        tables_(source, limits, role_map, namespaces) {
    // The element, list and table findings are read only by the PDF/UA
    // rules, and so is the tagged-text language (through content
    // execution); a PDF/A level-a validation does not gather them.
    element_checks_ = demand.contains(FeatureDemand::kElementChecks) && demand.contains(FeatureDemand::kPdfuaLanguage);
    // MCIDs and MCR references are recorded into tagged_text_language only when both the role map
    // and the PDF/UA language demands are present.
    record_language_ = demand.contains(FeatureDemand::kRoleMap) && demand.contains(FeatureDemand::kPdfuaLanguage);
  }

  // Marks an object as being on the current path; used for the tree root, so a /K that refers back
  // to the root is rejected.
  void add_ancestor(PdfObjectId id) { ancestors_.insert(id_key(id)); }

  // Depth-first and non-recursive: the first item of an array is pushed and fully walked before
  // the array frame hands out the next. Elements and headings are therefore met in document
  // pre-order, which the heading-level check relies on.
  PdfResult<void> walk(const PdfObject& kids) {
    stack_.push_back(Frame{Frame::Kind::Value, &kids, nullptr, 0, 0, TraversalContext{}, 0});
    while (!stack_.empty()) {
      // `top` is a reference into stack_, so it is used only before the next push_back can
      // reallocate the vector.
      Frame& top = stack_.back();
      if (top.kind == Frame::Kind::Exit) {
        ancestors_.erase(top.exit_key);
        stack_.pop_back();
        continue;
      }
      if (top.kind == Frame::Kind::ArrayItems) {
        if (top.index >= top.array->size()) {
          stack_.pop_back();
          continue;
        }
        Frame next{Frame::Kind::Value, &(*top.array)[top.index++], nullptr, 0, top.depth, top.context, 0};
        stack_.push_back(next);
        continue;
      }
      // The frame is copied and popped before visit, because visit pushes new frames onto the same
      // vector.
      Frame frame = top;
      stack_.pop_back();
      // The first error aborts the whole walk. Frames still on the stack are left unprocessed.
      auto done = visit(*frame.value, frame.depth, frame.context);
      if (!done) return done;
    }
    return {};
  }

 private:
  // Checks limits, resolves one kid, and either expands an array or inspects a dictionary as an
  // element.
  PdfResult<void> visit(const PdfObject& value, uint64_t depth, const TraversalContext& context);
  PdfResult<void> inspect_element(const PdfDictionary& element, std::optional<PdfObjectId> id, uint64_t depth,
                                  const TraversalContext& context);
  PdfResult<void> element_checks(const PdfDictionary& element, std::optional<PdfObjectId> id,
                                 std::string_view s_name, std::optional<std::string_view> type,
                                 const TraversalContext& context);
  PdfResult<void> inspect_children(const PdfDictionary& element, std::optional<PdfObjectId> id,
                                   std::optional<std::string_view> type, uint64_t depth,
                                   const TraversalContext& context);
  PdfResult<bool> has_role_attribute(const PdfDictionary& element);
  PdfResult<bool> attributes_contain_role(const PdfObject& value);
  PdfResult<bool> has_one_interactive_child(const PdfDictionary& element);
  PdfResult<bool> has_text_string(const PdfDictionary& element, std::string_view key, bool non_empty);
  PdfResult<const PdfDictionary*> class_map();

  // The summary, the role map and the namespace objects are borrowed; the caller keeps them alive
  // for the walker's lifetime.
  const SourceDocument& source_;
  const SafetyLimits& limits_;
  FeatureDemand demand_;
  StructureTreeSummary& summary_;
  const RoleMap& role_map_;
  NamespaceRoleMaps* namespaces_;
  Pdf2StructureChecks* pdf2_;
  TableChecks tables_;
  bool element_checks_ = false;
  bool record_language_ = false;
  std::vector<Frame> stack_;
  // A reused buffer filled by tables_.structure_kids for the element under element_checks; its
  // contents are valid only until the next element is checked.
  std::vector<StructureKid> kids_;  // the kids of the element being checked
  // Keys of the referenced elements on the current root-to-element path, so a reference cycle is
  // caught.
  std::unordered_set<uint64_t> ancestors_;
  // Counts every visited kid across the whole walk, bounding the total work by max_object_count.
  uint64_t steps_ = 0;
  // Memo of attributes_contain_role per attribute value (by address), and
  // of the class map lookup.
  std::unordered_map<const PdfObject*, bool> role_attributes_;
  std::unordered_map<const PdfObject*, bool> class_roles_;  // per /C value
  // Guards class_map_ so that the catalog, structure tree root and /ClassMap are looked up at most
  // once.
  bool class_map_read_ = false;
  const PdfDictionary* class_map_ = nullptr;
};

PdfResult<void> StructureWalker::visit(const PdfObject& value, uint64_t depth, const TraversalContext& context) {
  // The depth counts array levels as well as element levels, because arrays are pushed at depth +
  // 1.
  if (depth > limits_.max_reference_depth) return unexpected(PdfError::reference_depth(limits_.max_reference_depth));
  ++steps_;
  if (exceeds(steps_, limits_.max_object_count))
    return unexpected(PdfError::too_many_objects(steps_, limits_.max_object_count));
  LORVEX_TRY(resolved, resolve_optional(source_, value, limits_.max_reference_depth));
  // Null and dangling kids are skipped without error.
  if (*resolved == nullptr) return {};
  const PdfObject& target = **resolved;
  if (const PdfArray* array = target.as_array()) {
    stack_.push_back(Frame{Frame::Kind::ArrayItems, nullptr, array, 0, depth + 1, context, 0});
    return {};
  }
  const PdfDictionary* dict = target.as_dictionary();
  if (dict == nullptr) return {};
  // A marked-content reference gets the inherited language only if an ancestor carries /Lang. Its
  // own /Pg reference overrides the inherited page, and an MCR without any page is not recorded.
  if (record_language_ && context.parent_has_lang && dict->type() == "MCR") {
    std::optional<PdfObjectId> page = context.parent_page_id;
    if (const PdfObject* pg = dict->get("Pg"); pg && pg->as_reference()) page = *pg->as_reference();
    const PdfObject* mcid = dict->get("MCID");
    // The MCID may be given by reference.
    if (page && mcid) {
      LORVEX_TRY(number, resolve_optional(source_, *mcid, limits_.max_reference_depth));
      if (*number && (*number)->as_integer()) summary_.tagged_text_language.emplace(*page, *(*number)->as_integer());
    }
  }
  // Only kids given by reference take part in cycle detection; a direct dictionary has no id to
  // track.
  if (const auto* reference = value.as_reference()) {
    uint64_t key = id_key(*reference);
    // Meeting an ancestor again is reported as a reference-depth error, which ends the walk.
    if (!ancestors_.insert(key).second) return unexpected(PdfError::reference_depth(limits_.max_reference_depth));
    // The Exit frame is pushed before inspect_element pushes the kids, so it sits below them and
    // removes the key only after the whole subtree has been walked.
    Frame exit{Frame::Kind::Exit, nullptr, nullptr, 0, 0, TraversalContext{}, key};
    stack_.push_back(exit);
    return inspect_element(*dict, *reference, depth, context);
  }
  return inspect_element(*dict, std::nullopt, depth, context);
}

PdfResult<void> StructureWalker::inspect_element(const PdfDictionary& element, std::optional<PdfObjectId> id,
                                                 uint64_t depth, const TraversalContext& context) {
  // Both language checks read the element's /Lang. The PDF/A check tests the text against two tag
  // grammars separately. The PDF/UA check pushes whatever finding inspect_dictionary returns.
  const uint64_t depth_limit = limits_.max_reference_depth;
  if (demand_.contains(FeatureDemand::kPdfaLanguage)) {
    if (auto text = language::language_text(source_, depth_limit, element)) {
      if (!language::is_rfc1766_tag(*text))
        summary_.language_tags_failing_rfc1766.push(language::failure_description("structure element"), id);
      if (!language::is_rfc3066_tag(*text))
        summary_.language_tags_failing_rfc3066.push(language::failure_description("structure element"), id);
    }
  }
  if (demand_.contains(FeatureDemand::kPdfuaLanguage)) {
    if (auto f = language::inspect_dictionary(source_, depth_limit, element, id, "structure element",
                                              language::is_nonempty_rfc3066_tag))
      summary_.language_tags_empty_or_failing_rfc3066.push(*f);
  }
  const PdfObject* s = element.get("S");
  const auto* s_name = s ? s->as_name() : nullptr;
  // An element without a name in /S gets no type checks and its kids are not walked.
  if (s_name == nullptr) return {};
  std::string_view name = s_name->bytes;
  if (summary_.structure_types.find(name) == summary_.structure_types.end()) summary_.structure_types.emplace(name);
  if (demand_.contains(FeatureDemand::kUnicodeTypes) && !is_valid_utf8(name))
    summary_.invalid_unicode_structure_types.push("a structure element /S name is not valid UTF-8", id);
  std::optional<std::string_view> type;
  std::optional<StandardType> namespaced;
  // With namespaces, the PDF 2.0 checks see every element, whether or not the element checks run.
  // pdf2_ is set whenever namespaces_ is.
  if (namespaces_ != nullptr) {
    LORVEX_TRY(resolved, namespaces_->element_type(element, name));
    namespaced = *resolved;
    LORVEX_TRY(inspected, pdf2_->inspect_element(element, id, namespaced));
  }
  if (element_checks_) {
    if (namespaces_ != nullptr) {
      // Under namespaces an unresolved type stays empty; there is no fallback to the default role
      // map.
      if (namespaced) type = namespaced->name;
    } else {
      type = role_map_.resolved_standard_type(name, limits_.max_object_count);
    }
    auto checked = element_checks(element, id, name, type, context);
    if (!checked) return checked;
  }
  // Kids are pushed whether or not the checks ran. `type` is empty when element checks are off.
  return inspect_children(element, id, type, depth, context);
}

PdfResult<void> StructureWalker::element_checks(const PdfDictionary& element, std::optional<PdfObjectId> id,
                                                std::string_view s_name, std::optional<std::string_view> type,
                                                const TraversalContext& context) {
  StructureTreeSummary& s = summary_;
  // This is the nearest non-NonStruct ancestor's type, or empty at the top level or when that
  // ancestor's type did not resolve.
  const auto parent = context.parent_standard_type;
  if (!contains_key(element, "P"))
    s.structure_elements_missing_parent.push("a structure element dictionary does not contain the /P parent entry", id);
  // The TOCI test uses the raw /S name, so a role-mapped TOCI is not held to it.
  if (s_name == "TOCI" && parent != std::string_view("TOC"))
    s.toci_elements_not_contained_in_toc.push("a TOCI structure element is not contained in a TOC structure element",
                                              id);
  // A NonStruct's kids count as kids of its parent: the checks on an
  // element's kids and on a TOC's kids are made there, not here.
  const bool grouping = type == std::string_view("NonStruct");
  // A NonStruct's kids are checked against its parent, so its own kid list is left empty and the
  // kid-based checks below find nothing here.
  if (grouping) {
    kids_.clear();
  } else {
    auto listed = tables_.structure_kids(element, kids_);
    if (!listed) return listed;
  }
  const std::vector<StructureKid>& structure_kids = kids_;

  // A Form passes with a PrintField /Role attribute, found directly or through its classes;
  // otherwise it needs a single OBJR kid naming a Widget.
  if (type == std::string_view("Form")) {
    LORVEX_TRY(role, has_role_attribute(element));
    bool passes = *role;
    if (!passes) {
      LORVEX_TRY(child, has_one_interactive_child(element));
      passes = *child;
    }
    if (!passes)
      s.form_elements_without_role_with_invalid_children.push(
          "a Form structure element without a /Role attribute does not have exactly one OBJR child identifying a "
          "Widget annotation",
          id);
  }
  if (type == std::string_view("TR") && !is_one_of(parent, {"Table", "THead", "TBody", "TFoot"}))
    s.tr_elements_not_contained_in_table_section.push(
        "a TR structure element is not contained in a Table, THead, TBody, or TFoot structure element", id);
  if (type == std::string_view("LI") && parent != std::string_view("L"))
    s.li_elements_not_contained_in_list.push("an LI structure element is not contained in an L structure element", id);
  if (type == std::string_view("TH") && parent != std::string_view("TR"))
    s.th_elements_not_contained_in_tr.push("a TH structure element is not contained in a TR structure element", id);
  if (type == std::string_view("TD") && parent != std::string_view("TR"))
    s.td_elements_not_contained_in_tr.push("a TD structure element is not contained in a TR structure element", id);
  if (type == std::string_view("TR") && table_row_contains_invalid_child(structure_kids))
    s.tr_elements_with_invalid_children.push("a TR structure element contains a child other than TH or TD", id);
  // Only H1 to H6 are levels here. Each heading may go at most one level deeper than the previous
  // heading in walk order, and the first heading must be H1. For example, H1, H2, H4 flags the H4,
  // because 4 > 2 + 1.
  if (type && type->size() == 2 && (*type)[0] == 'H' && (*type)[1] >= '1' && (*type)[1] <= '6') {
    uint8_t level = static_cast<uint8_t>((*type)[1] - '0');
    bool valid = s.last_heading_level ? level <= *s.last_heading_level + 1 : level == 1;
    if (!valid)
      s.heading_elements_with_invalid_nesting.push("heading level H" + std::string(1, (*type)[1]) +
                                                       " skips an intervening heading level",
                                                   id);
    // The level is kept even after a violation, so in H1, H3, H4 only the H3 is flagged.
    s.last_heading_level = level;
    s.uses_hn = true;
  }
  if (type == std::string_view("LBody") && parent != std::string_view("LI"))
    s.lbody_elements_not_contained_in_li.push("an LBody structure element is not contained in an LI structure element",
                                              id);
  if (type == std::string_view("THead") && parent != std::string_view("Table"))
    s.thead_elements_not_contained_in_table.push(
        "a THead structure element is not contained in a Table structure element", id);
  if (type == std::string_view("TBody") && parent != std::string_view("Table"))
    s.tbody_elements_not_contained_in_table.push(
        "a TBody structure element is not contained in a Table structure element", id);
  if (type == std::string_view("TFoot") && parent != std::string_view("Table"))
    s.tfoot_elements_not_contained_in_table.push(
        "a TFoot structure element is not contained in a Table structure element", id);
  // Every H is recorded here. The list becomes a finding only at the end, if an H1-H6 heading was
  // also seen.
  if (type == std::string_view("H"))
    s.h_heading_elements.push("an H structure element is present together with H1-H6 structure elements", id);
  {
    // Counting stops at the second H kid, which is enough to decide.
    size_t h_children = 0;
    for (const StructureKid& kid : structure_kids)
      if (kid.type == std::string_view("H") && ++h_children > 1) break;
    if (h_children > 1)
      s.structure_elements_with_multiple_h_children.push("a structure element contains more than one H child", id);
  }
  // /Alt must be a non-empty string, while any /ActualText string, even an empty one, is enough.
  if (type == std::string_view("Figure") || type == std::string_view("Formula")) {
    bool figure = type == std::string_view("Figure");
    LORVEX_TRY(alt, has_text_string(element, "Alt", true));
    bool passes = *alt;
    if (!passes) {
      LORVEX_TRY(actual, has_text_string(element, "ActualText", false));
      passes = *actual;
    }
    if (!passes && figure)
      s.figure_elements_missing_alternative_text.push(
          "a Figure structure element has neither a non-empty /Alt nor an /ActualText string", id);
    // In this branch the type is Figure or Formula, so a Figure or Formula directly under a TOC is
    // always reported.
    if (parent == std::string_view("TOC") && !is_one_of(type, {"TOC", "TOCI", "Caption"}))
      s.toc_elements_with_invalid_children.push(
          "a TOC structure element contains a child other than TOC, TOCI, or Caption", id);
    if (!passes && !figure)
      s.formula_elements_missing_alternative_text.push(
          "a Formula structure element has neither a non-empty /Alt nor an /ActualText string", id);
  } else if (parent == std::string_view("TOC") && !grouping && !is_one_of(type, {"TOC", "TOCI", "Caption"})) {
    s.toc_elements_with_invalid_children.push(
        "a TOC structure element contains a child other than TOC, TOCI, or Caption", id);
  }
  if (type) {
    // The table checks need a resolved type. They receive this element's kid list, which is empty
    // for a NonStruct.
    auto listed = tables_.inspect(element, id, *type, structure_kids, s);
    if (!listed) return listed;
  }
  if (type == std::string_view("Note")) {
    std::optional<std::string> note_id;
    // /ID must resolve to a non-empty string; any other value counts as missing.
    if (const PdfObject* entry = element.get("ID")) {
      LORVEX_TRY(value, resolve_optional(source_, *entry, limits_.max_reference_depth));
      if (*value && (*value)->as_string() && !(*value)->as_string()->bytes.empty())
        note_id = std::string((*value)->as_string()->bytes);
    }
    if (!note_id) {
      s.note_elements_missing_id.push("a Note structure element does not contain a non-empty /ID string", id);
    } else if (auto owner = s.note_id_owners.find(*note_id); owner != s.note_id_owners.end()) {
      static constexpr std::string_view kShared = "a Note structure element has an ID shared with another Note";
      if (s.duplicate_note_ids.insert(*note_id).second)
        s.note_elements_with_duplicate_id.push(std::string(kShared), owner->second);
      s.note_elements_with_duplicate_id.push(std::string(kShared), id);
    } else {
      s.note_id_owners.emplace(std::move(*note_id), id);
    }
  }
  return {};
}

PdfResult<void> StructureWalker::inspect_children(const PdfDictionary& element, std::optional<PdfObjectId> id,
                                                  std::optional<std::string_view> type, uint64_t depth,
                                                  const TraversalContext& context) {
  (void)id;
  const uint64_t depth_limit = limits_.max_reference_depth;
  // /Lang counts as soon as the key is present, whatever its value.
  bool own_lang = contains_key(element, "Lang");
  std::optional<PdfObjectId> page = context.parent_page_id;
  if (const PdfObject* pg = element.get("Pg"); pg && pg->as_reference()) page = *pg->as_reference();
  bool has_language = own_lang || context.parent_has_lang;
  // /ActualText, /Alt and /E strings are reported only when neither the element nor any ancestor
  // has /Lang.
  if (element_checks_ && !has_language) {
    struct Text {
      std::string_view key;
      FindingList StructureTreeSummary::*list;
      std::string_view message;
    };
    static constexpr Text kTexts[] = {
        {"ActualText", &StructureTreeSummary::actual_text_language_failures,
         "a structure element /ActualText string has no local, inherited, or catalog /Lang"},
        {"Alt", &StructureTreeSummary::alt_text_language_failures,
         "a structure element /Alt string has no local, inherited, or catalog /Lang"},
        {"E", &StructureTreeSummary::expansion_text_language_failures,
         "a structure element /E string has no local, inherited, or catalog /Lang"},
    };
    for (const Text& t : kTexts) {
      LORVEX_TRY(present, has_text_string(element, t.key, false));
      if (*present) (summary_.*(t.list)).push(std::string(t.message), id);
    }
  }
  const PdfObject* k = element.get("K");
  // Bare integer MCIDs in /K, or integers in a /K array, inherit the language on the known page.
  // MCR dictionaries among the kids are handled in visit.
  if (record_language_ && page && has_language && k) {
    LORVEX_TRY(kids, resolve_optional(source_, *k, depth_limit));
    if (*kids) {
      if (const int64_t* mcid = (*kids)->as_integer()) {
        summary_.tagged_text_language.emplace(*page, *mcid);
      } else if (const PdfArray* array = (*kids)->as_array()) {
        for (const PdfObject& item : *array)
          if (const int64_t* m = item.as_integer()) summary_.tagged_text_language.emplace(*page, *m);
      }
    }
  }
  if (k == nullptr) return {};
  TraversalContext child;
  // A NonStruct passes its own parent type down, so its kids are checked as if they sat directly
  // under that parent.
  if (element_checks_)
    child.parent_standard_type = type == std::string_view("NonStruct") ? context.parent_standard_type : type;
  child.parent_page_id = page;
  child.parent_has_lang = has_language;
  // /K is pushed as a single frame; an array in it is expanded when that frame is visited.
  stack_.push_back(Frame{Frame::Kind::Value, k, nullptr, 0, depth + 1, child, 0});
  return {};
}

// With `non_empty`, an empty string fails; without it, any string value counts. A missing or
// non-string entry is false.
PdfResult<bool> StructureWalker::has_text_string(const PdfDictionary& element, std::string_view key, bool non_empty) {
  const PdfObject* entry = element.get(key);
  if (entry == nullptr) return false;
  LORVEX_TRY(value, resolve_optional(source_, *entry, limits_.max_reference_depth));
  if (*value == nullptr || !(*value)->as_string()) return false;
  return !non_empty || !(*value)->as_string()->bytes.empty();
}

// Memoised by the address of the resolved attribute object, so an attribute dictionary shared by
// many elements is inspected once.
PdfResult<bool> StructureWalker::attributes_contain_role(const PdfObject& value) {
  auto memo = role_attributes_.find(&value);
  if (memo != role_attributes_.end()) return memo->second;
  const uint64_t depth_limit = limits_.max_reference_depth;
  // An attribute dictionary counts when its /O is PrintField and it has a /Role name.
  auto one = [&](const PdfObject& item) -> PdfResult<bool> {
    LORVEX_TRY(resolved, resolve_optional(source_, item, depth_limit));
    const PdfDictionary* dict = *resolved ? (*resolved)->as_dictionary() : nullptr;
    if (dict == nullptr) return false;
    LORVEX_TRY(owner, resolved_name(source_, *dict, "O", depth_limit));
    if (*owner != std::string_view("PrintField")) return false;
    LORVEX_TRY(role, resolved_name(source_, *dict, "Role", depth_limit));
    return role->has_value();
  };
  bool found = false;
  // In an array of attribute objects, the first match ends the scan, and at most max_object_count
  // items are looked at.
  if (const PdfArray* array = value.as_array()) {
    uint64_t seen = 0;
    for (const PdfObject& item : *array) {
      if (seen++ >= limits_.max_object_count) break;
      auto hit = one(item);
      if (!hit) return hit;
      if (*hit) {
        found = true;
        break;
      }
    }
  } else {
    auto hit = one(value);
    if (!hit) return hit;
    found = *hit;
  }
  role_attributes_.emplace(&value, found);
  return found;
}

// The flag is set before the lookup, so any later call returns whatever was stored, which is
// nothing if an error or a missing entry stopped the lookup early.
PdfResult<const PdfDictionary*> StructureWalker::class_map() {
  if (class_map_read_) return class_map_;
  class_map_read_ = true;
  const uint64_t depth_limit = limits_.max_reference_depth;
  const PdfObject* root_ref = source_.trailer().get("Root");
  if (root_ref == nullptr) return class_map_;
  LORVEX_TRY(catalog, resolve_optional(source_, *root_ref, depth_limit));
  const PdfDictionary* catalog_dict = *catalog ? (*catalog)->as_dictionary() : nullptr;
  // Only a catalog whose /Type is Catalog is accepted as the source of the class map.
  if (catalog_dict == nullptr || catalog_dict->type() != "Catalog") return class_map_;
  const PdfObject* tree = catalog_dict->get("StructTreeRoot");
  if (tree == nullptr) return class_map_;
  LORVEX_TRY(root, resolve_optional(source_, *tree, depth_limit));
  const PdfDictionary* root_dict = *root ? dictionary_based(**root) : nullptr;
  if (root_dict == nullptr) return class_map_;
  const PdfObject* classes = root_dict->get("ClassMap");
  if (classes == nullptr) return class_map_;
  LORVEX_TRY(map, resolve_optional(source_, *classes, depth_limit));
  class_map_ = *map ? dictionary_based(**map) : nullptr;
  return class_map_;
}

// The direct /A attributes are tried first. An error or a match there returns at once; otherwise
// each class named in /C is looked up in the class map and its attributes are checked.
PdfResult<bool> StructureWalker::has_role_attribute(const PdfDictionary& element) {
  const uint64_t depth_limit = limits_.max_reference_depth;
  if (const PdfObject* a = element.get("A")) {
    LORVEX_TRY(value, resolve_optional(source_, *a, depth_limit));
    if (*value) {
      auto found = attributes_contain_role(**value);
      if (!found || *found) return found;
    }
  }
  const PdfObject* c = element.get("C");
  if (c == nullptr) return false;
  LORVEX_TRY(value, resolve_optional(source_, *c, depth_limit));
  if (*value == nullptr) return false;
  // The class map is the document's: a /C value shared by many elements is
  // answered once.
  if (auto memo = class_roles_.find(*value); memo != class_roles_.end()) return memo->second;
  LORVEX_TRY(map, class_map());
  // A document without a class map answers false without memoising, which is cheap since
  // class_map() is itself cached.
  if (*map == nullptr) return false;
  auto one = [&](const PdfObject& item) -> PdfResult<bool> {
    LORVEX_TRY(name, resolve_optional(source_, item, depth_limit));
    if (*name == nullptr || !(*name)->as_name()) return false;
    const PdfObject* attributes = (*map)->get((*name)->as_name()->bytes);
    if (attributes == nullptr) return false;
    LORVEX_TRY(resolved, resolve_optional(source_, *attributes, depth_limit));
    if (*resolved == nullptr) return false;
    return attributes_contain_role(**resolved);
  };
  bool found = false;
  // /C may be a single class name or an array of names; names that are absent from the class map
  // are skipped.
  if (const PdfArray* array = (*value)->as_array()) {
    uint64_t seen = 0;
    for (const PdfObject& item : *array) {
      if (seen++ >= limits_.max_object_count) break;
      auto hit = one(item);
      if (!hit) return hit;
      if (*hit) {
        found = true;
        break;
      }
    }
  } else {
    auto hit = one(**value);
    if (!hit) return hit;
    found = *hit;
  }
  class_roles_.emplace(*value, found);
  return found;
}

// Descends through a chain of NonStruct kids, each of which must have exactly one kid, for at most
// the reference-depth limit of levels. The final kid must be an OBJR whose /Obj is a reference to
// a Widget annotation.
PdfResult<bool> StructureWalker::has_one_interactive_child(const PdfDictionary& element) {
  const uint64_t depth_limit = limits_.max_reference_depth;
  // The only kid, seen through NonStruct elements that hold just it.
  const PdfDictionary* holder = &element;
  const PdfDictionary* kid = nullptr;
  for (uint64_t level = 0; !exceeds(level, depth_limit); ++level) {
    const PdfObject* k = holder->get("K");
    if (k == nullptr) return false;
    LORVEX_TRY(value, resolve_optional(source_, *k, depth_limit));
    if (*value == nullptr) return false;
    // A /K that is a single dictionary is taken directly; a /K array must hold exactly one kid.
    kid = (*value)->as_dictionary();
    if (const PdfArray* array = (*value)->as_array()) {
      if (array->size() != 1) return false;
      LORVEX_TRY(only, resolve_optional(source_, (*array)[0], depth_limit));
      kid = *only ? (*only)->as_dictionary() : nullptr;
    }
    if (kid == nullptr) return false;
    const PdfObject* s = kid->get("S");
    const auto* name = s ? s->as_name() : nullptr;
    // NonStruct is recognised only through the default role map here, even when namespaces are in
    // use.
    if (name == nullptr ||
        role_map_.resolved_standard_type(name->bytes, limits_.max_object_count) != std::string_view("NonStruct"))
      break;
    holder = kid;
  }
  if (kid == nullptr) return false;
  LORVEX_TRY(kind, resolved_name(source_, *kid, "Type", depth_limit));
  if (*kind != std::string_view("OBJR")) return false;
  const PdfObject* obj = kid->get("Obj");
  if (obj == nullptr || !obj->as_reference()) return false;
  LORVEX_TRY(target, resolve_optional(source_, *obj, depth_limit));
  const PdfDictionary* annotation = *target ? (*target)->as_dictionary() : nullptr;
  if (annotation == nullptr) return false;
  LORVEX_TRY(subtype, resolved_name(source_, *annotation, "Subtype", depth_limit));
  return *subtype == std::string_view("Widget");
}

// The keys and values of the role map are structure types too: each one
// that is not valid UTF-8 is a finding on the role map.
PdfResult<void> inspect_role_map_key_encoding(const SourceDocument& source, const PdfDictionary& root,
                                              const SafetyLimits& limits, StructureTreeSummary& summary) {
  const PdfObject* entry = root.get("RoleMap");
  if (entry == nullptr) return {};
  LORVEX_TRY(value, resolve_optional(source, *entry, limits.max_reference_depth));
  const PdfDictionary* dict = *value ? dictionary_based(**value) : nullptr;
  if (dict == nullptr) return {};
  std::optional<PdfObjectId> id;
  // Findings carry the /RoleMap's object id only when it is given by reference.
  if (const PdfObjectId* reference = entry->as_reference()) id = *reference;
  uint64_t seen = 0;
  for (const auto& e : *dict) {
    // Like inspect_role_map, at most max_object_count entries are examined.
    if (seen++ >= limits.max_object_count) break;
    if (!is_valid_utf8(e.first.bytes()))
      summary.invalid_unicode_structure_types.push("a role map key is not valid UTF-8", id);
    LORVEX_TRY(target, resolve_optional(source, e.second, limits.max_reference_depth));
    const auto* name = *target ? (*target)->as_name() : nullptr;
    if (name != nullptr && !is_valid_utf8(name->bytes))
      summary.invalid_unicode_structure_types.push("a role map value is not valid UTF-8", id);
  }
  return {};
}

}  // namespace

namespace document_features {

// Works in a fixed order: the role map, then the namespaces and root-level PDF 2.0 checks, then
// the walk, then the PDF 2.0 finishing pass, then role map encoding, then unmapped types and
// H-with-Hn.
PdfResult<StructureTreeSummary> inspect_structure_tree(const SourceDocument& source, const PdfDictionary& catalog,
                                                       const SafetyLimits& limits, FeatureDemand demand) {
  StructureTreeSummary summary;
  const PdfObject* entry = catalog.get("StructTreeRoot");
  // A missing or null /StructTreeRoot leaves `present` false; a present but non-dictionary root
  // leaves `valid` false.
  if (entry == nullptr || entry->is_null()) return summary;
  summary.present = true;
  if (const auto* reference = entry->as_reference()) summary.root_object_id = *reference;
  LORVEX_TRY(root_value, resolve_optional(source, *entry, limits.max_reference_depth));
  const PdfDictionary* root = *root_value ? (*root_value)->as_dictionary() : nullptr;
  if (root == nullptr) return summary;
  summary.valid = true;
  // Stays empty unless the role map is demanded; the walker then resolves only standard types.
  RoleMap role_map;
  if (demand.contains(FeatureDemand::kRoleMap)) {
    LORVEX_TRY(read, inspect_role_map(source, *root, limits));
    role_map = std::move(*read);
    summary.role_map_has_cycle = role_map.has_cycle();
    summary.role_map_has_standard_remap = role_map.has_standard_remap();
    summary.role_map_has_standard_key = role_map.has_standard_key();
  }
  {
    // PDF 2.0 structure: namespaces, and the checks over every element's kids.
    std::optional<NamespaceRoleMaps> namespaces;
    // Both objects live in this block, so the walker's pointers to them stay valid for the whole
    // walk. The walker, declared after them, is destroyed first.
    std::optional<Pdf2StructureChecks> pdf2;
    if (demand.contains(FeatureDemand::kNamespaces)) {
      namespaces.emplace(source, limits);
      // The root's namespaces must be read before the PDF 2.0 checks are constructed over them.
      LORVEX_TRY(read, namespaces->read_root(*root));
      pdf2.emplace(source, limits, *namespaces, summary.pdf2);
      LORVEX_TRY(inspected, pdf2->inspect_root(*root, summary.root_object_id));
    }
    StructureWalker walker(source, limits, demand, summary, role_map, namespaces ? &*namespaces : nullptr,
                           pdf2 ? &*pdf2 : nullptr);
    // A root given by reference is marked as an ancestor, so a kid referring back to it ends the
    // walk with an error.
    if (summary.root_object_id) walker.add_ancestor(*summary.root_object_id);
    if (const PdfObject* kids = root->get("K")) {
      LORVEX_TRY(walked, walker.walk(*kids));
    }
    if (pdf2) {
      // Run only after the walk, once every element has been inspected.
      LORVEX_TRY(finished, pdf2->finish());
    }
  }
  if (demand.contains(FeatureDemand::kUnicodeTypes)) {
    if (auto keys = inspect_role_map_key_encoding(source, *root, limits, summary); !keys)
      return unexpected(std::move(keys).error());
  }
  if (demand.contains(FeatureDemand::kRoleMap)) {
    for (const std::string& type : summary.structure_types) {
      // One /S name that neither is standard nor resolves within max_object_count hops sets the
      // flag, and the scan stops there.
      if (!role_map.resolved_standard_type(type, limits.max_object_count)) {
        summary.has_unmapped_type = true;
        break;
      }
    }
  }
  // The H findings collected during the walk become a finding only when some H1-H6 heading was
  // also seen.
  if (demand.contains(FeatureDemand::kElementChecks) && summary.uses_hn)
    summary.heading_elements_with_h_in_presence_of_hn = summary.h_heading_elements;
  return summary;
}

}  // namespace document_features
}  // namespace lorvex
