// Structure namespaces (ISO 32000-2 14.8.6): the namespaces of the structure
// tree root's /Namespaces and of the elements' /NS, the role maps inside and
// across them (/RoleMapNS of each namespace, /RoleMap for the default
// namespace), and the standard type an element stands for in the PDF 1.7,
// PDF 2.0 or MathML namespace. Each (namespace, type) is resolved once and
// memoized; namespace dictionaries are read on first use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "model/object_resolution.hpp"

namespace lorvex {

enum class StructureNamespace : uint8_t { Other, Pdf17, Pdf20, MathML };

inline constexpr std::string_view kPdf17NamespaceUrl = "http://iso.org/pdf/ssn";
inline constexpr std::string_view kPdf20NamespaceUrl = "http://iso.org/pdf2/ssn";
inline constexpr std::string_view kMathMlNamespaceUrl = "http://www.w3.org/1998/Math/MathML";

// A standard structure type and the namespace that defines it. The name
// stays valid as long as the NamespaceRoleMaps that gave it.
struct StandardType {
  std::string_view name;
  StructureNamespace ns = StructureNamespace::Other;
  friend bool operator==(const StandardType&, const StandardType&) = default;
};

// Membership in the standard types of the PDF 2.0 namespace (numbered
// headings H1, H2, ... without an upper bound).
bool is_pdf2_standard_structure_type(std::string_view type);
// A numbered heading name: H followed by a positive decimal number without
// leading zeros.
bool is_numbered_heading(std::string_view type);
// Whether `type` is a standard type of the namespace `ns`; every name of the
// MathML namespace is one of its types.
bool is_standard_in(std::string_view type, StructureNamespace ns);

class NamespaceRoleMaps {
 public:
  // Namespace number 0 is the default namespace (PDF 1.7) with /RoleMap.
  static constexpr uint32_t kDefault = 0;

  NamespaceRoleMaps(const SourceDocument& source, const SafetyLimits& limits) : source_(&source), limits_(limits) {
    namespaces_.push_back(Namespace{std::string(kPdf17NamespaceUrl), StructureNamespace::Pdf17, nullptr, false, {}, {}});
  }
  NamespaceRoleMaps(const NamespaceRoleMaps&) = delete;
  NamespaceRoleMaps& operator=(const NamespaceRoleMaps&) = delete;

  // Reads /RoleMap and registers the namespaces of /Namespaces of the
  // structure tree root.
  PdfResult<void> read_root(const PdfDictionary& root);
  // The element's namespace: the one its /NS names, else the default.
  PdfResult<uint32_t> element_namespace(const PdfDictionary& element);
  // The standard type `type` of namespace `ns` stands for: itself when it is
  // standard there, else the first standard type its chain of mappings
  // reaches; nothing for a dead end or a cycle. A standard type of an
  // explicit PDF 1.7 namespace mapped into the PDF 2.0 namespace stands for
  // its PDF 2.0 target.
  PdfResult<std::optional<StandardType>> resolve(std::string_view type, uint32_t ns);
  // resolve() with the element's namespace.
  PdfResult<std::optional<StandardType>> element_type(const PdfDictionary& element, std::string_view s_name);
  StructureNamespace standard_of(uint32_t ns) const { return namespaces_[ns].standard; }

  // Facts over every mapping of every namespace met so far (read, and
  // resolved, to the end).
  struct MappingFacts {
    bool cycle = false;            // some chain of mappings comes back to itself
    bool same_namespace = false;   // a /RoleMapNS maps into its own namespace
    bool standard_remap = false;   // a standard type of a namespace is a key of its map
  };
  PdfResult<MappingFacts> mapping_facts();

 private:
  struct Target {
    std::string type;
    uint32_t ns = kDefault;
  };
  struct Namespace {
    std::string url;
    StructureNamespace standard = StructureNamespace::Other;
    const PdfDictionary* dictionary = nullptr;
    bool read = false;  // the role map has been read into `entries`
    std::vector<std::pair<std::string, Target>> entries;  // in stored order
    std::unordered_map<std::string_view, uint32_t> index;  // key -> entry (the later entry wins)
  };

  PdfResult<uint32_t> register_namespace(const PdfObject& value);
  PdfResult<void> read_entries(uint32_t ns);
  PdfResult<const Target*> mapping(std::string_view type, uint32_t ns);
  std::string_view intern(std::string_view name);

  const SourceDocument* source_;
  SafetyLimits limits_;
  std::vector<Namespace> namespaces_;
  const PdfDictionary* role_map_ = nullptr;  // the default namespace's /RoleMap
  std::unordered_map<uint64_t, uint32_t> by_object_;          // namespace by object id
  std::unordered_map<const PdfDictionary*, uint32_t> by_dictionary_;  // direct namespace dictionaries
  std::unordered_map<std::string, std::optional<StandardType>> memo_;
  std::unordered_set<std::string> names_;  // interned standard type names
  bool cycle_ = false;
  uint64_t entries_read_ = 0;
};

}  // namespace lorvex
