// Lookups from an annotation or a field into the logical structure: the
// enclosing structure element through /StructParent and the parent tree,
// and the Link, Form or Annot type that element stands for through the role
// map. A NonStruct element only groups its kids, so the lookups see through
// it to its parent. The parent tree is indexed by one walk on first use and
// the role map is read once and resolved per key, so each lookup is a hash
// probe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "model/object_resolution.hpp"
#include "structure/structure_tree.hpp"

namespace lorvex {

class StructureLookup {
 public:
  // `catalog` may be nullptr (no lookup then finds anything).
  StructureLookup(const SourceDocument& source, const PdfDictionary* catalog, const SafetyLimits& limits)
      : source_(&source), catalog_(catalog), limits_(&limits) {}
  StructureLookup(const StructureLookup&) = delete;
  StructureLookup& operator=(const StructureLookup&) = delete;

  // The structure element (a dictionary) that the parent tree gives for the
  // annotation's /StructParent, or nullptr.
  PdfResult<const PdfDictionary*> structure_element(const PdfDictionary& annotation);
  // "Link", "Form" or "Annot" when the element, or the first enclosing
  // element that is not a NonStruct, stands for one of them (its /S is
  // standard, or the role map takes it to that standard type); otherwise
  // nothing.
  PdfResult<std::optional<std::string_view>> standard_type(const PdfDictionary& element);
  // The element, or an enclosing element up to the first that is not a
  // NonStruct, has a non-empty string under `key`.
  PdfResult<bool> has_non_empty_text(const PdfDictionary& element, std::string_view key);
  // The annotation's structure element, or an enclosing element up to the
  // first that is not a NonStruct, has /Lang that does not resolve to null.
  PdfResult<bool> has_language(const PdfDictionary& annotation);

  // The type the element stands for, as `standard_type` finds it but any
  // standard type, or "Artifact" when the element, or the role map in one
  // step, names an Artifact element (PDF 2.0); otherwise nothing.
  PdfResult<std::optional<std::string_view>> any_standard_type(const PdfDictionary& element);
  // The element stands for an Artifact element.
  PdfResult<bool> is_artifact(const PdfDictionary& element);
  // The element, or the first enclosing element that is not a NonStruct,
  // has a structure element kid standing for `type`.
  PdfResult<bool> has_kid_of_type(const PdfDictionary& element, std::string_view type);
  // The decoded text (UTF-8) of the first string under `key` on the element
  // or an enclosing element up to the first that is not a NonStruct.
  PdfResult<std::optional<std::string>> text_entry(const PdfDictionary& element, std::string_view key);

  // The parent-tree value stored under `key`, unresolved; nullptr when the
  // tree has no such key. A walk error met before the key was found is
  // returned as the search for the key would have met it.
  PdfResult<const PdfObject*> find_parent_tree_entry(int64_t key);

 private:
  // Resolves /StructTreeRoot, indexes its /ParentTree and resolves its
  // /RoleMap, once; a resolution error is kept for the lookups that need it.
  void prepare();
  void index_parent_tree(const PdfDictionary& root);
  // The standard type /S stands for, or nothing.
  PdfResult<std::optional<std::string_view>> element_type(const PdfDictionary& element);
  // `element`, then while the last one is a NonStruct its parent element:
  // the elements that together stand for `element`, innermost first.
  PdfResult<void> enclosing_elements(const PdfDictionary& element, std::vector<const PdfDictionary*>& out);

  const SourceDocument* source_;
  const PdfDictionary* catalog_;
  const SafetyLimits* limits_;
  bool prepared_ = false;
  std::optional<PdfError> root_error_;  // /StructTreeRoot or /ParentTree
  std::optional<PdfError> role_map_error_;
  RoleMap role_map_;
  std::unordered_map<int64_t, const PdfObject*> parent_tree_;
  std::optional<PdfError> parent_tree_error_;
};

}  // namespace lorvex
