/*
 * Turns an element's /S name and namespace into a standard structure type, following role maps
 * across namespaces. read_root must run before any lookup. read_entries reads each namespace's map
 * once, and the default namespace takes role_map_ as it stands at that moment. register_namespace
 * numbers namespace dictionaries in namespaces_, deduplicated by object key or dictionary pointer.
 * resolve follows mapping chains with memoization and cycle detection. mapping_facts then reads
 * every registered namespace's map, including any met only while reading maps, to report cycles,
 * maps into the same namespace and remapped standard types.
 */
#include "structure/structure_namespaces.hpp"

#include <algorithm>
#include <array>

#include "structure/structure_tree.hpp"

namespace lorvex {

namespace {

// Sorted: the PDF 2.0 namespace's types other than the numbered headings.
constexpr std::array<std::string_view, 40> kPdf2Types = {
    "Annot", "Artifact", "Aside",     "Caption", "Div",      "Document", "DocumentFragment", "Em",     "FENote",
    "Figure", "Form",    "Formula",   "H",       "L",        "LBody",    "LI",               "Lbl",    "Link",
    "NonStruct", "P",    "Part",      "RB",      "RP",       "RT",       "Ruby",             "Sect",   "Span",
    "Strong", "Sub",     "TBody",     "TD",      "TFoot",    "TH",       "THead",            "TR",     "Table",
    "Title",  "WP",      "WT",        "Warichu"};
// lower_bound in is_pdf2_standard_structure_type needs the table sorted.
static_assert(std::is_sorted(kPdf2Types.begin(), kPdf2Types.end()));

uint64_t id_key(PdfObjectId id) { return (uint64_t(id.object_number) << 16) | id.generation; }

// Only exact matches count. An empty or unknown URL is Other, which has no standard types.
StructureNamespace classify(std::string_view url) {
  if (url == kPdf17NamespaceUrl) return StructureNamespace::Pdf17;
  if (url == kPdf20NamespaceUrl) return StructureNamespace::Pdf20;
  if (url == kMathMlNamespaceUrl) return StructureNamespace::MathML;
  return StructureNamespace::Other;
}

// A namespace name as text: UTF-16BE with its byte order mark reduced to
// its low bytes (the names are ASCII), a UTF-8 mark dropped.
std::string namespace_url(std::string_view bytes) {
  // Only every second byte from index 3 on is kept. For example, FE FF 00 'h' 00 't' gives "ht".
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF) {
    std::string out;
    for (size_t i = 3; i < bytes.size(); i += 2) out.push_back(bytes[i]);
    return out;
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
  return std::string(bytes);
}

// The namespace number is a fixed four-byte prefix, so no two (namespace, type) pairs share a key.
std::string memo_key(uint32_t ns, std::string_view type) {
  std::string key(reinterpret_cast<const char*>(&ns), sizeof ns);
  key.append(type);
  return key;
}

}  // namespace

bool is_numbered_heading(std::string_view type) {
  // The first digit must be 1 to 9. "H1" and "H12" are headings; "H", "H0" and "H01" are not.
  if (type.size() < 2 || type[0] != 'H' || type[1] < '1' || type[1] > '9') return false;
  return std::all_of(type.begin() + 1, type.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_pdf2_standard_structure_type(std::string_view type) {
  if (type.empty()) return false;
  auto it = std::lower_bound(kPdf2Types.begin(), kPdf2Types.end(), type);
  return (it != kPdf2Types.end() && *it == type) || is_numbered_heading(type);
}

bool is_standard_in(std::string_view type, StructureNamespace ns) {
  switch (ns) {
    case StructureNamespace::Pdf17: return is_standard_structure_type(type);
    case StructureNamespace::Pdf20: return is_pdf2_standard_structure_type(type);
    // In the MathML namespace any non-empty name counts as standard.
    case StructureNamespace::MathML: return !type.empty();
    case StructureNamespace::Other: return false;
  }
  return false;
}

PdfResult<void> NamespaceRoleMaps::read_root(const PdfDictionary& root) {
  const uint64_t depth = limits_.max_reference_depth;
  if (const PdfObject* entry = root.get("RoleMap")) {
    LORVEX_TRY(value, resolve_optional(*source_, *entry, depth));
    role_map_ = *value ? dictionary_based(**value) : nullptr;
  }
  const PdfObject* list = root.get("Namespaces");
  if (list == nullptr) return {};
  LORVEX_TRY(value, resolve_optional(*source_, *list, depth));
  const PdfArray* array = *value ? (*value)->as_array() : nullptr;
  if (array == nullptr) return {};
  // Entries past max_object_count are ignored without error, and each one kept is registered
  // whether or not it is used later.
  uint64_t seen = 0;
  for (const PdfObject& item : *array) {
    if (seen++ >= limits_.max_object_count) break;
    LORVEX_TRY(added, register_namespace(item));
  }
  return {};
}

// The namespace a value names (a namespace dictionary, usually by
// reference), registered on first sight; the default namespace when it
// names none.
PdfResult<uint32_t> NamespaceRoleMaps::register_namespace(const PdfObject& value) {
  const PdfObjectId* reference = value.as_reference();
  if (reference != nullptr) {
    // A reference already seen returns its number without resolving it again.
    if (auto known = by_object_.find(id_key(*reference)); known != by_object_.end()) return known->second;
  }
  LORVEX_TRY(resolved, resolve_optional(*source_, value, limits_.max_reference_depth));
  const PdfDictionary* dict = *resolved ? (*resolved)->as_dictionary() : nullptr;
  // A value that is not a dictionary names the default namespace and is not registered.
  if (dict == nullptr) return kDefault;
  if (reference == nullptr) {
    // A direct dictionary is deduplicated by its address, since it has no object key.
    if (auto known = by_dictionary_.find(dict); known != by_dictionary_.end()) return known->second;
  }
  if (exceeds(namespaces_.size() + 1, limits_.max_object_count))
    return unexpected(PdfError::too_many_objects(namespaces_.size() + 1, limits_.max_object_count));
  Namespace ns;
  ns.dictionary = dict;
  if (const PdfObject* url = dict->get("NS")) {
    LORVEX_TRY(text, resolve_optional(*source_, *url, limits_.max_reference_depth));
    // A missing or non-string /NS leaves the URL empty, which classifies as Other.
    if (*text && (*text)->as_string()) ns.url = namespace_url((*text)->as_string()->bytes);
  }
  ns.standard = classify(ns.url);
  const auto number = static_cast<uint32_t>(namespaces_.size());
  namespaces_.push_back(std::move(ns));
  if (reference != nullptr) by_object_.emplace(id_key(*reference), number);
  else by_dictionary_.emplace(dict, number);
  return number;
}

PdfResult<void> NamespaceRoleMaps::read_entries(uint32_t number) {
  // The read flag is set before the map is read, so each namespace's map is read at most once.
  if (namespaces_[number].read) return {};
  namespaces_[number].read = true;
  const uint64_t depth = limits_.max_reference_depth;
  const PdfDictionary* map = role_map_;
  // The default namespace uses the root's /RoleMap; any other namespace uses its own /RoleMapNS,
  // and has no map if that is absent.
  if (number != kDefault) {
    map = nullptr;
    if (const PdfObject* entry = namespaces_[number].dictionary->get("RoleMapNS")) {
      LORVEX_TRY(value, resolve_optional(*source_, *entry, depth));
      map = *value ? dictionary_based(**value) : nullptr;
    }
  }
  if (map == nullptr) return {};
  std::vector<std::pair<std::string, Target>> entries;
  for (const auto& [key, raw] : *map) {
    // entries_read_ counts over every map read, so the cap covers all role maps together.
    if (exceeds(++entries_read_, limits_.max_object_count))
      return unexpected(PdfError::too_many_objects(entries_read_, limits_.max_object_count));
    LORVEX_TRY(value, resolve_optional(*source_, raw, depth));
    if (*value == nullptr) continue;
    // This form applies in either kind of map.
    if (const auto* name = (*value)->as_name()) {
      // A plain name is a type of the default namespace.
      entries.emplace_back(std::string(key.bytes()), Target{std::string(name->bytes), kDefault});
      continue;
    }
    // In a namespace's own map: [type, namespace].
    const PdfArray* pair = number != kDefault ? (*value)->as_array() : nullptr;
    if (pair == nullptr || pair->size() < 2) continue;
    LORVEX_TRY(first, resolve_optional(*source_, (*pair)[0], depth));
    const auto* type = *first ? (*first)->as_name() : nullptr;
    if (type == nullptr) continue;
    // Registering the target can append to namespaces_, which is why the Namespace reference is
    // taken only after the loop.
    LORVEX_TRY(target, register_namespace((*pair)[1]));
    entries.emplace_back(std::string(key.bytes()), Target{std::string(type->bytes), *target});
  }
  Namespace& ns = namespaces_[number];
  ns.entries = std::move(entries);
  for (uint32_t i = 0; i < ns.entries.size(); ++i) ns.index[ns.entries[i].first] = i;
  return {};
}

// Returns null when the namespace's map has no entry for the type.
PdfResult<const NamespaceRoleMaps::Target*> NamespaceRoleMaps::mapping(std::string_view type, uint32_t ns) {
  LORVEX_TRY(read, read_entries(ns));
  const Namespace& space = namespaces_[ns];
  auto it = space.index.find(type);
  if (it == space.index.end()) return static_cast<const Target*>(nullptr);
  return &space.entries[it->second].second;
}

// StandardType holds a view of the name, so the name is stored in names_ instead of pointing into
// resolve's local string.
std::string_view NamespaceRoleMaps::intern(std::string_view name) { return *names_.emplace(name).first; }

PdfResult<uint32_t> NamespaceRoleMaps::element_namespace(const PdfDictionary& element) {
  const PdfObject* ns = element.get("NS");
  if (ns == nullptr) return kDefault;
  return register_namespace(*ns);
}

PdfResult<std::optional<StandardType>> NamespaceRoleMaps::element_type(const PdfDictionary& element,
                                                                       std::string_view s_name) {
  LORVEX_TRY(ns, element_namespace(element));
  return resolve(s_name, *ns);
}

// For example, a default-namespace map sending Chapter to Sect resolves (default, Chapter) to Sect
// if Sect is standard in the default namespace. Both keys on that path then memoize that answer. A
// cycle or an over-long path leaves the answer empty, and every key on the path memoizes nothing.
PdfResult<std::optional<StandardType>> NamespaceRoleMaps::resolve(std::string_view type, uint32_t ns) {
  // The chain from (ns, type) is followed to its end, a memoized node or a
  // node already on it (a cycle); every node on it gets the chain's answer.
  std::vector<std::string> path;
  std::unordered_set<std::string> on_path;
  std::optional<StandardType> answer;
  std::string current_type(type);
  uint32_t current_ns = ns;
  while (true) {
    std::string key = memo_key(current_ns, current_type);
    if (auto known = memo_.find(key); known != memo_.end()) {
      answer = known->second;
      break;
    }
    // Meeting a key already on this path is a cycle. It is recorded for mapping_facts and ends the
    // chain with no answer.
    if (!on_path.insert(key).second) {
      cycle_ = true;
      break;
    }
    path.push_back(std::move(key));
    if (exceeds(path.size(), limits_.max_object_count)) break;
    const StructureNamespace standard = namespaces_[current_ns].standard;
    LORVEX_TRY(next, mapping(current_type, current_ns));
    if (is_standard_in(current_type, standard)) {
      // A PDF 1.7 type given a PDF 2.0 meaning by its namespace's map.
      const bool into_pdf2 = current_ns != kDefault && standard == StructureNamespace::Pdf17 && *next != nullptr &&
                             namespaces_[(*next)->ns].standard == StructureNamespace::Pdf20;
      // A standard type normally ends the chain. The exception is a PDF 1.7 type in a non-default
      // 1.7 namespace whose own map sends it into PDF 2.0; that type is followed one step further.
      if (!into_pdf2) {
        answer = StandardType{intern(current_type), standard};
        break;
      }
    }
    // A type that is neither standard nor mapped resolves to nothing.
    if (*next == nullptr) break;
    current_type = (*next)->type;
    current_ns = (*next)->ns;
  }
  for (std::string& key : path) memo_.insert_or_assign(std::move(key), answer);
  return answer;
}

PdfResult<NamespaceRoleMaps::MappingFacts> NamespaceRoleMaps::mapping_facts() {
  MappingFacts facts;
  // Namespaces met while reading maps are appended and looked at in turn.
  for (uint32_t number = 0; number < namespaces_.size(); ++number) {
    // The key and target are copied because read_entries and resolve can append to namespaces_.
    // The references taken below are used only before resolve runs.
    LORVEX_TRY(read, read_entries(number));
    for (size_t i = 0; i < namespaces_[number].entries.size(); ++i) {
      const std::string key = namespaces_[number].entries[i].first;
      const Target target = namespaces_[number].entries[i].second;
      const Namespace& source = namespaces_[number];
      const Namespace& into = namespaces_[target.ns];
      // Mapping a type that is already standard in its own namespace counts as a standard remap.
      // The one exception is a non-default PDF 1.7 namespace mapping into PDF 2.0. A non-default
      // map whose target is its own namespace, or a namespace with the same non-empty URL, sets
      // same_namespace.
      if (is_standard_in(key, source.standard)) {
        const bool pdf17_into_pdf2 = number != kDefault && source.standard == StructureNamespace::Pdf17 &&
                                     into.standard == StructureNamespace::Pdf20;
        if (!pdf17_into_pdf2) facts.standard_remap = true;
      }
      // /RoleMap maps types that no namespace defines into the default
      // namespace; a namespace's own map must leave it.
      if (number != kDefault && (target.ns == number || (!source.url.empty() && into.url == source.url)))
        facts.same_namespace = true;
      // Each key is resolved here, so cycles in maps no element used are found as well.
      // facts.cycle also keeps cycles met during the walk.
      LORVEX_TRY(resolved, resolve(key, number));
    }
  }
  facts.cycle = cycle_;
  return facts;
}

}  // namespace lorvex
