// The structure facts of PDF 2.0 logical structure, gathered inside the
// structure tree walk when namespaces are asked for: each element's kids
// against the containment table (standard types after namespace mapping),
// the root's Document, headings, notes and their references, ruby and
// warichu sequences, lists, captions, figures and MathML placement. One
// pass over each element's kids; the note references are matched after the
// walk.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/rules.hpp"
#include "model/object_resolution.hpp"
#include "structure/structure_namespaces.hpp"

namespace lorvex {

struct Pdf2StructureFindings {
  // Some element's type neither is nor maps to a standard type of the PDF
  // 1.7, PDF 2.0 or MathML namespace.
  bool has_unmapped_type = false;
  bool role_map_has_cycle = false;
  bool role_map_within_namespace = false;
  bool role_map_has_standard_remap = false;

  // The containment table: a forbidden kid, a second kid where at most one
  // is allowed, a content item where none is allowed.
  FindingList forbidden_children;
  FindingList excess_children;
  FindingList forbidden_content_items;
  // The root's kids are not exactly one Document; that Document is not in
  // the PDF 2.0 namespace.
  FindingList root_without_single_document;
  FindingList document_outside_pdf2_namespace;

  FindingList toci_elements_without_ref;
  FindingList h_elements;
  FindingList pdf17_note_elements;
  FindingList fenote_references_without_back_reference;  // an element an FENote names does not name it
  FindingList fenote_citations_not_in_fenote_ref;        // an FENote an element names does not name it
  FindingList fenote_invalid_note_types;
  FindingList ruby_elements_with_invalid_kids;
  FindingList warichu_elements_with_invalid_kids;
  FindingList lists_with_labels_without_numbering;
  FindingList list_items_with_content_items;
  FindingList captions_not_first_or_last;
  FindingList figures_without_alternative;
  FindingList math_outside_formula;
};

class Pdf2StructureChecks {
 public:
  Pdf2StructureChecks(const SourceDocument& source, const SafetyLimits& limits, NamespaceRoleMaps& namespaces,
                      Pdf2StructureFindings& findings)
      : source_(source), limits_(limits), namespaces_(namespaces), findings_(findings) {}

  // The structure tree root's kids.
  PdfResult<void> inspect_root(const PdfDictionary& root, std::optional<PdfObjectId> id);
  // One element, `type` its standard type (nothing when it has none).
  PdfResult<void> inspect_element(const PdfDictionary& element, std::optional<PdfObjectId> id,
                                  std::optional<StandardType> type);
  // After the walk: the note references and the role maps' facts.
  PdfResult<void> finish();

  // A kid of an element: a structure element or a content item (marked
  // content or an object reference).
  struct Kid {
    bool content_item = false;
    const PdfDictionary* dictionary = nullptr;  // a structure element
    std::optional<PdfObjectId> object_id;
    std::optional<StandardType> type;
  };

 private:
  PdfResult<void> list_kids(const PdfDictionary& owner);
  PdfResult<void> check_kids(std::optional<StandardType> type, bool root, std::optional<PdfObjectId> id);
  PdfResult<bool> has_ref(const PdfDictionary& element);
  PdfResult<void> record_refs(const PdfDictionary& element, PdfObjectId id, bool fenote);
  PdfResult<std::optional<std::string_view>> attribute_name(const PdfDictionary& element, std::string_view key);
  PdfResult<bool> has_label_kid(const PdfDictionary& item);

  const SourceDocument& source_;
  const SafetyLimits& limits_;
  NamespaceRoleMaps& namespaces_;
  Pdf2StructureFindings& findings_;
  const PdfDictionary* class_map_ = nullptr;  // the root's /ClassMap
  std::vector<Kid> kids_;
  uint64_t kids_listed_ = 0;
  // /Ref pairs (element, named element) by object key, and the FENotes.
  struct PairHash {
    size_t operator()(const std::pair<uint64_t, uint64_t>& p) const {
      return std::hash<uint64_t>{}(p.first * 0x9E3779B97F4A7C15ull ^ p.second);
    }
  };
  std::unordered_set<std::pair<uint64_t, uint64_t>, PairHash> refs_;
  std::vector<std::pair<PdfObjectId, PdfObjectId>> ref_list_;
  std::unordered_set<uint64_t> fenotes_;
};

}  // namespace lorvex
