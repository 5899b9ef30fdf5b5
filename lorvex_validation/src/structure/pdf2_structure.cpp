/*
 * Checks PDF 2.0 logical structure while the structure tree is walked, then settles note
 * cross-references once the walk is done. inspect_root runs first: it stores the root's /ClassMap,
 * which attribute_name reads later, and checks the root's kids. inspect_element runs once per
 * element. It lists the element's kids into the shared kids_ buffer, records /Ref pairs for FENote
 * matching, runs the type-specific checks against that buffer and ends with the containment checks
 * in check_kids. finish runs last. It compares every recorded /Ref pair with its reverse and
 * copies the namespace role-map facts into the findings.
 */
#include "structure/pdf2_structure.hpp"

#include <array>
#include <string>

#include "structure/structure_containment.hpp"

namespace lorvex {

namespace {

// Packs an object id into one key. For example, object 7 generation 2 gives (7 << 16) | 2 =
// 458754. The key is used in refs_ and fenotes_.
uint64_t id_key(PdfObjectId id) { return (uint64_t(id.object_number) << 16) | id.generation; }

// An absent type never matches, so elements with an unmapped type fail every name test.
bool is(const std::optional<StandardType>& type, std::string_view name) { return type && type->name == name; }

// The containment table speaks of the PDF 1.7 and PDF 2.0 types.
std::optional<containment::TypeIndex> table_index(const std::optional<StandardType>& type) {
  // MathML and other namespaces get no table index, so check_kids skips such elements both as
  // parents and as children.
  if (!type || (type->ns != StructureNamespace::Pdf17 && type->ns != StructureNamespace::Pdf20)) return std::nullopt;
  return containment::type_index(type->name);
}

// The result is the prefix of every containment and caption message. A missing type is written
// with the word "structure" in place of a name.
std::string element_name(bool root, const std::optional<StandardType>& type) {
  if (root) return "the structure tree root";
  return "a " + std::string(type ? type->name : std::string_view("structure")) + " structure element";
}

// Kid sequences a Ruby or Warichu element may have.
bool sequence_is(const std::vector<Pdf2StructureChecks::Kid>& kids, std::initializer_list<std::string_view> names) {
  // Content items are dropped before comparing, and typed kids with no type become an empty name
  // that matches nothing. The lengths must be equal. For example, kids [content item, RB, RT]
  // reduce to [RB, RT], which matches {"RB", "RT"}; [RB, RT, RP] matches neither Ruby form.
  std::vector<std::string_view> types;
  for (const auto& kid : kids)
    if (!kid.content_item) types.push_back(kid.type ? kid.type->name : std::string_view());
  if (types.size() != names.size()) return false;
  size_t i = 0;
  for (std::string_view name : names)
    if (types[i++] != name) return false;
  return true;
}

}  // namespace

// kids_ is cleared first, so an element without /K or with a null /K leaves an empty list rather
// than the previous element's kids. kids_listed_ is never reset, so the max_object_count cap
// applies to every kid listed over the whole walk, has_label_kid's included.
PdfResult<void> Pdf2StructureChecks::list_kids(const PdfDictionary& owner) {
  kids_.clear();
  const uint64_t depth = limits_.max_reference_depth;
  const PdfObject* entry = owner.get("K");
  if (entry == nullptr) return {};
  LORVEX_TRY(value, resolve_optional(source_, *entry, depth));
  if (*value == nullptr) return {};
  auto one = [&](const PdfObject& item) -> PdfResult<void> {
    // Every item counts toward the cap, including null and ignored ones.
    if (exceeds(++kids_listed_, limits_.max_object_count))
      return unexpected(PdfError::too_many_objects(kids_listed_, limits_.max_object_count));
    LORVEX_TRY(resolved, resolve_optional(source_, item, depth));
    if (*resolved == nullptr) return {};
    Kid kid;
    // An integer kid is a marked-content id and so counts as a content item.
    if ((*resolved)->as_integer()) {
      kid.content_item = true;
      kids_.push_back(kid);
      return {};
    }
    const PdfDictionary* dict = (*resolved)->as_dictionary();
    if (dict == nullptr) return {};
    const PdfObject* s = dict->get("S");
    // A dictionary with an /S name is a structure element. Its type goes through namespace mapping
    // and may come back empty for an unmapped type. Its object id is known only when the array
    // item was a reference.
    if (const auto* name = s ? s->as_name() : nullptr) {
      kid.dictionary = dict;
      if (const auto* reference = item.as_reference()) kid.object_id = *reference;
      LORVEX_TRY(type, namespaces_.element_type(*dict, name->bytes));
      kid.type = *type;
      kids_.push_back(kid);
      return {};
    }
    // Any other dictionary counts as a content item only when it looks like a marked-content or
    // object reference. All other values are skipped.
    const std::string_view kind = dict->type();
    if (kind == "MCR" || kind == "OBJR" || contains_key(*dict, "MCID") || contains_key(*dict, "Obj")) {
      kid.content_item = true;
      kids_.push_back(kid);
    }
    return {};
  };
  if (const PdfArray* array = (*value)->as_array()) {
    for (const PdfObject& item : *array) {
      auto done = one(item);
      if (!done) return done;
    }
    return {};
  }
  // The unresolved /K entry is passed, not the resolved value, so a single kid given by reference
  // keeps its object id. The lambda resolves it again.
  return one(*entry);
}

// class_map_ is set only when /ClassMap is present and resolves to a dictionary or stream. That
// makes the class lookups in attribute_name for later elements depend on this call running first.
PdfResult<void> Pdf2StructureChecks::inspect_root(const PdfDictionary& root, std::optional<PdfObjectId> id) {
  if (const PdfObject* classes = root.get("ClassMap")) {
    LORVEX_TRY(map, resolve_optional(source_, *classes, limits_.max_reference_depth));
    class_map_ = *map ? dictionary_based(**map) : nullptr;
  }
  LORVEX_TRY(listed, list_kids(root));
  size_t documents = 0;
  std::optional<StandardType> document;
  for (const Kid& kid : kids_) {
    if (!kid.content_item && is(kid.type, "Document")) {
      ++documents;
      if (!document) document = kid.type;
    }
  }
  // Both conditions are required: exactly one Document among the kids, and no other kid at all,
  // content items included. [Document, Document] fails on the count, and [Document, content item]
  // fails on the size. In the else branch, document is set because documents is 1.
  if (documents != 1 || kids_.size() != 1)
    findings_.root_without_single_document.push(
        "the structure tree root does not contain exactly one Document structure element as its only child", id);
  else if (document->ns != StructureNamespace::Pdf20)
    findings_.document_outside_pdf2_namespace.push(
        "the Document structure element that is the root's child is not in the PDF 2.0 namespace",
        kids_.front().object_id ? kids_.front().object_id : id);
  // The root is checked as the table's StructTreeRoot entry, with no type of its own.
  return check_kids(std::nullopt, true, id);
}

PdfResult<void> Pdf2StructureChecks::check_kids(std::optional<StandardType> type, bool root,
                                                std::optional<PdfObjectId> id) {
  using namespace containment;
  // With no table index for the parent, the table checks are skipped, but the Caption and MathML
  // checks below still run.
  std::optional<TypeIndex> parent = root ? std::optional<TypeIndex>(root_index()) : table_index(type);
  if (parent) {
    // There is one counter per table type, including the content-item slot. The counters feed the
    // count limits after the loop.
    std::array<uint32_t, kTypeNames.size()> counts{};
    bool content_item_reported = false;
    for (const Kid& kid : kids_) {
      std::optional<TypeIndex> child = kid.content_item ? std::optional<TypeIndex>(content_item_index())
                                                        : table_index(kid.type);
      if (!child) continue;
      ++counts[*child];
      // A forbidden content item is reported once per parent, however many there are. Each
      // forbidden structure kid is reported on its own, under its own id when it has one.
      if (!forbids(*parent, *child)) continue;
      if (kid.content_item) {
        if (!content_item_reported)
          findings_.forbidden_content_items.push(element_name(root, type), " contains a content item directly", id);
        content_item_reported = true;
      } else {
        findings_.forbidden_children.push(element_name(root, type),
                                          " contains a " + std::string(type_name(*child)) + " structure element",
                                          kid.object_id ? kid.object_id : id);
      }
    }
    for (const CountLimit& limit : kCountLimits) {
      // Only AtMostOne limits are checked here; ExactlyOne entries are skipped. Two Caption kids
      // under a parent limited to one give a single finding, and so do three.
      if (limit.parent != *parent || limit.kind != CountLimit::Kind::AtMostOne || counts[limit.child] <= 1) continue;
      findings_.excess_children.push(element_name(root, type),
                                     " contains more than one " + std::string(type_name(limit.child)) +
                                         " structure element",
                                     id);
    }
  }
  // A Caption kid first or last; MathML placed under Formula (or MathML).
  const bool math_parent = type && (type->ns == StructureNamespace::MathML || type->name == "Formula");
  for (size_t i = 0; i < kids_.size(); ++i) {
    const Kid& kid = kids_[i];
    if (kid.content_item) continue;
    // Positions count content items too. In three kids, a Caption at index 1 is reported; at index
    // 0 or 2 it is not. A lone Caption is at index 0 and passes.
    if (is(kid.type, "Caption") && i != 0 && i + 1 != kids_.size())
      findings_.captions_not_first_or_last.push(element_name(root, type),
                                                " has a Caption child that is neither its first nor its last child",
                                                kid.object_id ? kid.object_id : id);
    if (kid.type && kid.type->ns == StructureNamespace::MathML && !math_parent)
      findings_.math_outside_formula.push("a MathML structure element is not contained in a Formula structure element",
                                          kid.object_id ? kid.object_id : id);
  }
  return {};
}

// True only when /Ref resolves to a non-empty array. The items themselves are not examined.
PdfResult<bool> Pdf2StructureChecks::has_ref(const PdfDictionary& element) {
  const PdfObject* entry = element.get("Ref");
  if (entry == nullptr) return false;
  LORVEX_TRY(value, resolve_optional(source_, *entry, limits_.max_reference_depth));
  const PdfArray* array = *value ? (*value)->as_array() : nullptr;
  return array != nullptr && !array->empty();
}

// The FENote is registered by id before /Ref is read, so it can be matched in finish even without
// its own /Ref.
PdfResult<void> Pdf2StructureChecks::record_refs(const PdfDictionary& element, PdfObjectId id, bool fenote) {
  if (fenote) fenotes_.insert(id_key(id));
  const PdfObject* entry = element.get("Ref");
  if (entry == nullptr) return {};
  LORVEX_TRY(value, resolve_optional(source_, *entry, limits_.max_reference_depth));
  const PdfArray* array = *value ? (*value)->as_array() : nullptr;
  if (array == nullptr) return {};
  uint64_t seen = 0;
  for (const PdfObject& item : *array) {
    // Items beyond max_object_count are dropped without error. Only reference items are recorded,
    // because a pair needs both object ids.
    if (seen++ >= limits_.max_object_count) break;
    const PdfObjectId* target = item.as_reference();
    if (target == nullptr) continue;
    // refs_ drops duplicate pairs, while ref_list_ keeps each distinct pair once, in first-seen
    // order, for finish. The error cap applies to distinct pairs over the whole document.
    if (refs_.emplace(id_key(id), id_key(*target)).second) {
      if (exceeds(refs_.size(), limits_.max_object_count))
        return unexpected(PdfError::too_many_objects(refs_.size(), limits_.max_object_count));
      ref_list_.emplace_back(id, *target);
    }
  }
  return {};
}

// The first name under `key` in the element's attribute objects: those of
// /A (a dictionary, or an array of dictionaries and revision numbers), then
// those its /C classes name in the class map.
PdfResult<std::optional<std::string_view>> Pdf2StructureChecks::attribute_name(const PdfDictionary& element,
                                                                                std::string_view key) {
  using Found = std::optional<std::string_view>;
  // /A is searched before /C, and the first name found wins. An element's class names are searched
  // only when its /A gave nothing.
  const uint64_t depth = limits_.max_reference_depth;
  // `visit` over a value or each item of an array value.
  auto each = [&](const PdfObject& value, auto&& visit) -> PdfResult<Found> {
    // A visit error ends the search at once. An array is searched item by item up to
    // max_object_count, stopping at the first name.
    const PdfArray* array = value.as_array();
    if (array == nullptr) return visit(value);
    uint64_t seen = 0;
    for (const PdfObject& item : *array) {
      if (seen++ >= limits_.max_object_count) break;
      LORVEX_TRY(found, visit(item));
      if (*found) return *found;
    }
    return Found();
  };
  // Items that are not dictionaries or streams, such as the revision numbers in an /A array, give
  // nothing.
  auto attributes = [&](const PdfObject& item) -> PdfResult<Found> {
    LORVEX_TRY(resolved, resolve_optional(source_, item, depth));
    const PdfDictionary* dict = *resolved ? dictionary_based(**resolved) : nullptr;
    if (dict == nullptr) return Found();
    return resolved_name(source_, *dict, key, depth);
  };
  if (const PdfObject* entry = element.get("A")) {
    LORVEX_TRY(value, resolve_optional(source_, *entry, depth));
    if (*value) {
      LORVEX_TRY(found, each(**value, attributes));
      if (*found) return *found;
    }
  }
  const PdfObject* classes = element.get("C");
  // Without a /ClassMap on the root, /C contributes nothing.
  if (classes == nullptr || class_map_ == nullptr) return Found();
  LORVEX_TRY(value, resolve_optional(source_, *classes, depth));
  if (*value == nullptr) return Found();
  // Each class name is looked up in the class map. The value found may be one attribute object or
  // an array of them, so each is applied a second time.
  return each(**value, [&](const PdfObject& item) -> PdfResult<Found> {
    LORVEX_TRY(name, resolve_optional(source_, item, depth));
    if (*name == nullptr || !(*name)->as_name()) return Found();
    const PdfObject* named = class_map_->get((*name)->as_name()->bytes);
    if (named == nullptr) return Found();
    LORVEX_TRY(resolved, resolve_optional(source_, *named, depth));
    if (*resolved == nullptr) return Found();
    return each(**resolved, attributes);
  });
}

// An LI with an Lbl kid.
PdfResult<bool> Pdf2StructureChecks::has_label_kid(const PdfDictionary& item) {
  // /K is read directly rather than through list_kids, so the parent L's kids_ stay intact. The
  // kids still count against the shared kids_listed_ cap.
  const uint64_t depth = limits_.max_reference_depth;
  const PdfObject* entry = item.get("K");
  if (entry == nullptr) return false;
  LORVEX_TRY(value, resolve_optional(source_, *entry, depth));
  if (*value == nullptr) return false;
  auto one = [&](const PdfObject& kid) -> PdfResult<bool> {
    LORVEX_TRY(resolved, resolve_optional(source_, kid, depth));
    // A kid that does not resolve to a dictionary with an /S name is not a label. A kid's type
    // goes through namespace mapping, so a role-mapped Lbl also counts.
    const PdfDictionary* dict = *resolved ? (*resolved)->as_dictionary() : nullptr;
    const PdfObject* s = dict ? dict->get("S") : nullptr;
    const auto* name = s ? s->as_name() : nullptr;
    if (name == nullptr) return false;
    LORVEX_TRY(type, namespaces_.element_type(*dict, name->bytes));
    return is(*type, "Lbl");
  };
  if (const PdfArray* array = (*value)->as_array()) {
    uint64_t seen = 0;
    for (const PdfObject& kid : *array) {
      if (exceeds(++kids_listed_, limits_.max_object_count))
        return unexpected(PdfError::too_many_objects(kids_listed_, limits_.max_object_count));
      if (seen++ >= limits_.max_object_count) break;
      LORVEX_TRY(found, one(kid));
      if (*found) return true;
    }
    return false;
  }
  return one(*entry);
}

// The steps must stay in order: kids_ is filled first, because every check below and check_kids at
// the end read it.
PdfResult<void> Pdf2StructureChecks::inspect_element(const PdfDictionary& element, std::optional<PdfObjectId> id,
                                                     std::optional<StandardType> type) {
  const uint64_t depth = limits_.max_reference_depth;
  if (!type) findings_.has_unmapped_type = true;
  LORVEX_TRY(listed, list_kids(element));
  if (id) {
    // Only elements with an object id take part in /Ref matching, because direct dictionaries have
    // no key to pair with.
    LORVEX_TRY(recorded, record_refs(element, *id, is(type, "FENote")));
  }
  // An unmapped element gets no type checks. check_kids still applies its Caption and MathML
  // placement checks to the element's kids.
  if (!type) return check_kids(type, false, id);

  const std::string_view name = type->name;
  if (name == "H")
    findings_.h_elements.push("an H structure element is present", id);
  // resolve returns the PDF 1.7 namespace only when the type was not mapped on into PDF 2.0, so
  // this catches exactly the unmapped 1.7 Note.
  if (name == "Note" && type->ns == StructureNamespace::Pdf17)
    findings_.pdf17_note_elements.push(
        "a Note structure element of the PDF 1.7 namespace is not role mapped into the PDF 2.0 namespace", id);
  // The element's own non-empty /Ref is enough. Otherwise the structure kids are tried until one
  // has it; content items have no dictionary and are skipped.
  if (name == "TOCI") {
    LORVEX_TRY(own, has_ref(element));
    bool passes = *own;
    for (const Kid& kid : kids_) {
      if (passes) break;
      if (kid.dictionary == nullptr) continue;
      LORVEX_TRY(kid_ref, has_ref(*kid.dictionary));
      passes = *kid_ref;
    }
    if (!passes)
      findings_.toci_elements_without_ref.push("a TOCI structure element and its children have no /Ref entry", id);
  }
  if (name == "FENote") {
    LORVEX_TRY(note_type, attribute_name(element, "NoteType"));
    // A missing NoteType passes. Only a present name outside the three allowed ones is reported.
    if (*note_type && **note_type != "Footnote" && **note_type != "Endnote" && **note_type != "None")
      findings_.fenote_invalid_note_types.push("an FENote structure element has a NoteType other than Footnote, "
                                               "Endnote or None",
                                               id);
  }
  if (name == "Ruby" && !sequence_is(kids_, {"RB", "RT"}) && !sequence_is(kids_, {"RB", "RP", "RT", "RP"}))
    findings_.ruby_elements_with_invalid_kids.push(
        "a Ruby structure element's children are not RB, RT or RB, RP, RT, RP", id);
  if (name == "Warichu" && !sequence_is(kids_, {"WP", "WT", "WP"}))
    findings_.warichu_elements_with_invalid_kids.push("a Warichu structure element's children are not WP, WT, WP",
                                                      id);
  // One finding per LI, however many content items it holds directly.
  if (name == "LI") {
    for (const Kid& kid : kids_) {
      if (!kid.content_item) continue;
      findings_.list_items_with_content_items.push("an LI structure element contains a content item directly", id);
      break;
    }
  }
  // The element passes once /Alt or /ActualText resolves to a string, even an empty one. Once it
  // passes, the remaining key is not resolved.
  if (name == "Figure") {
    bool passes = false;
    for (std::string_view key : {"Alt", "ActualText"}) {
      const PdfObject* entry = element.get(key);
      if (entry == nullptr || passes) continue;
      LORVEX_TRY(value, resolve_optional(source_, *entry, depth));
      passes = *value && (*value)->as_string();
    }
    if (!passes)
      findings_.figures_without_alternative.push("a Figure structure element has neither an /Alt nor an /ActualText "
                                                 "string",
                                                 id);
  }
  if (name == "L") {
    // Kept before the LI kids are listed over kids_.
    std::vector<const PdfDictionary*> items;
    // Every LI kid here is a structure element, so its dictionary pointer is set.
    for (const Kid& kid : kids_)
      if (!kid.content_item && is(kid.type, "LI")) items.push_back(kid.dictionary);
    bool labelled = false;
    for (const PdfDictionary* item : items) {
      LORVEX_TRY(label, has_label_kid(*item));
      if ((labelled = *label)) break;
    }
    // Lists with no labelled item are not checked. A labelled list fails when ListNumbering is
    // absent or is None.
    if (labelled) {
      LORVEX_TRY(numbering, attribute_name(element, "ListNumbering"));
      if (!*numbering || **numbering == "None")
        findings_.lists_with_labels_without_numbering.push(
            "an L structure element with Lbl children in its list items has no ListNumbering other than None", id);
    }
  }
  return check_kids(type, false, id);
}

PdfResult<void> Pdf2StructureChecks::finish() {
  // Each pair runs from an element to a name in its /Ref, and back asks whether the named element
  // names it in return. For example, FENote 10 with /Ref [20] while element 20 lacks 10 in its
  // /Ref reports element 20 under the first finding. When both ends are FENotes, both findings can
  // fire for one pair.
  for (const auto& [from, to] : ref_list_) {
    const bool from_note = fenotes_.count(id_key(from)) != 0;
    const bool to_note = fenotes_.count(id_key(to)) != 0;
    const bool back = refs_.count({id_key(to), id_key(from)}) != 0;
    if (from_note && !back)
      findings_.fenote_references_without_back_reference.push(
          "a structure element named by an FENote's /Ref does not name the FENote in its own /Ref", to);
    if (to_note && !back)
      findings_.fenote_citations_not_in_fenote_ref.push(
          "an FENote named by a structure element's /Ref does not name that element in its own /Ref", to);
  }
  // mapping_facts reads every namespace registered during the walk, so it belongs after the last
  // inspect_element call.
  LORVEX_TRY(facts, namespaces_.mapping_facts());
  findings_.role_map_has_cycle = facts->cycle;
  findings_.role_map_within_namespace = facts->same_namespace;
  findings_.role_map_has_standard_remap = facts->standard_remap;
  return {};
}

}  // namespace lorvex
