// The EmbeddedFiles name tree, file specifications with embedded files found
// by one pass over the store, the /AF associations, and embedded PDF
// documents judged by a nested validation.
#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "structure/catalog_features.hpp"
#include "structure/file_spec.hpp"

namespace lorvex {
namespace catalog_features {

using pdf_reader::unexpected;

namespace {

// Shared by the name-tree check and the store scan so both produce the same finding text.
constexpr std::string_view kMissingOrEmpty = "embedded-file specification is missing or has an empty /F or /UF";

// A name tree node waiting on the walk's stack; `leave` marks the point at
// which an indirect node leaves the ancestors set.
struct NameTreeFrame {
  // Points into the resolved tree; for a `leave` frame it is the reference whose id is erased from
  // the ancestors.
  const PdfObject* node;
  // Number of /Kids levels below the tree's root, checked against max_reference_depth.
  uint64_t depth;
  bool leave;
};

// Checks the values of one node's /Names array and pushes its /Kids onto `stack` for the caller's
// loop.
PdfResult<void> inspect_name_tree_node(const SourceDocument& source, const PdfDictionary& node, uint64_t node_depth,
                                       FeatureDemand demand, uint64_t depth_limit, CatalogFeatureFindings& out,
                                       std::vector<NameTreeFrame>& stack) {
  if (const PdfObject* names = node.get("Names")) {
    LORVEX_TRY(value, resolve_optional(source, *names, depth_limit));
    if (const PdfArray* array = *value ? (*value)->as_array() : nullptr) {
      // /Names alternates key and value, so odd indices are the values; for size 5, i takes 1 and
      // 3, and a trailing key without value is never read.
      for (size_t i = 1; i < array->size(); i += 2) {
        const PdfObject& spec = (*array)[i];
        // Only direct specifications are checked here; an indirect one is an object of the store,
        // which the pass in inspect_files visits with its id.
        if (demand.contains(FeatureDemand::kEmbeddedFileNames) && spec.as_reference() == nullptr) {
          const PdfDictionary* dict = dictionary_based(spec);
          if (dict != nullptr && contains_key(*dict, "EF")) {
            LORVEX_TRY(f, has_non_empty_string_entry(source, *dict, "F", depth_limit));
            bool ok = *f;
            // /UF is looked at only when /F passes, and either failure gives the same single
            // finding.
            if (ok) {
              LORVEX_TRY(uf, has_non_empty_string_entry(source, *dict, "UF", depth_limit));
              ok = *uf;
            }
            if (!ok) out.file_specs_missing_or_empty_f_or_uf.push(std::string(kMissingOrEmpty), std::nullopt);
          }
        }
        if (demand.contains(FeatureDemand::kEmbeddedFileDescriptions)) {
          // Resolved, so direct and indirect specifications are both checked; only an indirect one
          // gives the finding an id.
          LORVEX_TRY(resolved, resolve_optional(source, spec, depth_limit));
          const PdfDictionary* dict = *resolved ? dictionary_based(**resolved) : nullptr;
          if (dict != nullptr && !contains_key(*dict, "Desc")) {
            std::optional<PdfObjectId> spec_id;
            if (const PdfObjectId* ref = spec.as_reference()) spec_id = *ref;
            out.embedded_file_specs_missing_desc.push(
                "a file specification in the EmbeddedFiles name tree has no /Desc", spec_id);
          }
        }
        if (demand.contains(FeatureDemand::kEmbeddedFilesPdfa1)) {
          auto finding =
              file_spec::inspect(source, depth_limit, spec, "file specification in the EmbeddedFiles name tree");
          if (!finding) return unexpected(std::move(finding).error());
          if (*finding) out.file_specs_with_embedded_files.push(**finding);
        }
      }
    }
  }
  if (const PdfObject* kids = node.get("Kids")) {
    LORVEX_TRY(value, resolve_optional(source, *kids, depth_limit));
    if (const PdfArray* array = *value ? (*value)->as_array() : nullptr)
      for (size_t i = array->size(); i-- > 0;) stack.push_back({&(*array)[i], node_depth + 1, false});
  }
  return {};
}

// Walks the tree on an explicit stack. A node met again among its own
// ancestors is ReferenceDepth; an indirect node reached again elsewhere (a
// shared subtree) is inspected once.
PdfResult<void> inspect_name_tree(const SourceDocument& source, const PdfObject& root, FeatureDemand demand,
                                  const SafetyLimits& limits, CatalogFeatureFindings& out) {
  const uint64_t depth_limit = limits.max_reference_depth;
  std::set<PdfObjectId> ancestors;
  std::set<PdfObjectId> done;
  std::vector<const PdfObjectId*> path;
  std::vector<NameTreeFrame> stack{{&root, 0, false}};
  uint64_t steps = 0;
  while (!stack.empty()) {
    NameTreeFrame frame = stack.back();
    stack.pop_back();
    // A leave frame sits beneath its node's children, so it pops once the whole subtree is done
    // and `ancestors` holds only the indirect nodes on the current path.
    if (frame.leave) {
      ancestors.erase(*frame.node->as_reference());
      continue;
    }
    if (frame.depth > depth_limit) return unexpected(PdfError::reference_depth(depth_limit));
    // Counted before the repeat check, so skipped repeats of a shared subtree also use up the
    // object budget.
    if (++steps > limits.max_object_count) return unexpected(PdfError::too_many_objects(steps, limits.max_object_count));
    const PdfObjectId* id = frame.node->as_reference();
    if (id != nullptr) {
      // A node found among its own ancestors is a cycle, reported as a reference-depth error.
      if (ancestors.contains(*id)) return unexpected(PdfError::reference_depth(depth_limit));
      if (!done.insert(*id).second) continue;
      ancestors.insert(*id);
      // Pushed before inspect_name_tree_node adds the children, which keeps it beneath them.
      stack.push_back({frame.node, frame.depth, true});
    }
    LORVEX_TRY(node, resolve_optional(source, *frame.node, depth_limit));
    const PdfDictionary* dict = *node ? dictionary_based(**node) : nullptr;
    // Nodes that do not resolve to a dictionary are skipped without a finding.
    if (dict == nullptr) continue;
    auto inspected = inspect_name_tree_node(source, *dict, frame.depth, demand, depth_limit, out, stack);
    if (!inspected) return inspected;
  }
  return {};
}

// Adds the ids an /AF value names: the value's own when it is a reference,
// and those of the reference elements of the array it resolves to.
PdfResult<void> collect_associated_file_spec_ids(const SourceDocument& source, const PdfObject& value,
                                                 uint64_t depth_limit, std::set<PdfObjectId>& set) {
  // /AF 12 0 R resolving to [14 0 R 15 0 R] adds 12, 14 and 15; direct dictionaries in the array
  // have no id and add nothing.
  if (const PdfObjectId* id = value.as_reference()) set.insert(*id);
  LORVEX_TRY(resolved, resolve_optional(source, value, depth_limit));
  if (const PdfArray* array = *resolved ? (*resolved)->as_array() : nullptr)
    for (const PdfObject& element : *array)
      if (const PdfObjectId* id = element.as_reference()) set.insert(*id);
  return {};
}

PdfResult<void> collect_af(const SourceDocument& source, const PdfDictionary& dict, uint64_t depth_limit,
                           std::set<PdfObjectId>& set) {
  const PdfObject* af = dict.get("AF");
  if (af == nullptr) return {};
  return collect_associated_file_spec_ids(source, *af, depth_limit, set);
}

// Verdicts on embedded streams, one per stream object.
class EmbeddedPdfCheck {
 public:
  EmbeddedPdfCheck(ValidationState& state, const EmbeddedPdfJudge& judge, CatalogFeatureFindings& out)
      : state_(state), judge_(judge), out_(out) {}

  // True when the embedded file `value` (the /EF entry) is a conforming PDF.
  PdfResult<bool> passes(const PdfObject& entry, const PdfObject& value) {
    std::optional<PdfObjectId> id;
    if (const PdfObjectId* ref = entry.as_reference()) id = *ref;
    if (id) {
      if (auto it = verdicts_.find(*id); it != verdicts_.end()) return it->second;
    }
    auto verdict = judge(value, id);
    if (!verdict) return verdict;
    if (id) verdicts_.emplace(*id, *verdict);
    return verdict;
  }

 private:
  PdfResult<bool> judge(const PdfObject& value, std::optional<PdfObjectId> id) {
    // Anything but a stream is not conforming, without decoding.
    if (value.as_stream() == nullptr) return false;
    LORVEX_TRY(decoded, state_.streams().decode(value, id));
    const DecodedStream& stream = **decoded;
    // An over-cap decode ends the inspection with an error, unlike a failed decode, which is just
    // not conforming.
    if (stream.over_cap()) return unexpected(PdfError::content_decode_limit(state_.limits().max_decoded_stream_size));
    if (!stream.decoded() || !stream.bytes) return false;
    std::string_view bytes = *stream.bytes;
    // Only bytes starting with the five-byte header "%PDF-" go on to the nested judge.
    if (bytes.size() < 5 || bytes.substr(0, 5) != "%PDF-") return false;
    // Without a judge every embedded PDF is not conforming and the counter is not raised.
    if (!judge_) return false;
    // Counts calls to judge_nested, including those it answers from depth, the being-judged set or
    // its cache.
    ++out_.embedded_pdf_validations;
    return judge_nested(state_.budget(), bytes, judge_);
  }

  ValidationState& state_;
  const EmbeddedPdfJudge& judge_;
  CatalogFeatureFindings& out_;
  std::map<PdfObjectId, bool> verdicts_;
};

PdfResult<void> check_embedded_file_spec(ValidationState& state, PdfObjectId id, const PdfDictionary& spec,
                                         FeatureDemand demand, const std::set<PdfObjectId>& associated,
                                         EmbeddedPdfCheck& pdf_check, CatalogFeatureFindings& out) {
  const SourceDocument& source = state.document();
  const uint64_t depth_limit = state.limits().max_reference_depth;
  // Presence only; the kEmbeddedFileNames check below also requires both entries to be non-empty
  // strings.
  if (demand.contains(FeatureDemand::kEmbeddedFileKeys) && !(contains_key(spec, "F") && contains_key(spec, "UF")))
    out.file_specs_missing_f_or_uf.push("embedded-file specification is missing /F or /UF", id);
  if (demand.contains(FeatureDemand::kEmbeddedFileNames)) {
    LORVEX_TRY(f, has_non_empty_string_entry(source, spec, "F", depth_limit));
    bool ok = *f;
    if (ok) {
      LORVEX_TRY(uf, has_non_empty_string_entry(source, spec, "UF", depth_limit));
      ok = *uf;
    }
    if (!ok) out.file_specs_missing_or_empty_f_or_uf.push(std::string(kMissingOrEmpty), id);
  }
  if (demand.contains(FeatureDemand::kEmbeddedFileTypes)) {
    LORVEX_TRY(relationship, resolved_name(source, spec, "AFRelationship", depth_limit));
    // The finding is pushed when /AFRelationship is absent or resolved_name yields no name for it.
    if (!*relationship)
      out.file_specs_missing_af_relationship.push("associated-file specification is missing /AFRelationship", id);
  }
  if (demand.contains(FeatureDemand::kAssociatedFiles)) {
    // The set is complete here, since inspect_files fills it before checking any specification.
    if (!associated.contains(id))
      out.file_specs_not_associated.push("embedded-file specification is not referenced by an /AF association", id);
  }
  if (!demand.contains(FeatureDemand::kEmbeddedFileKeys)) return {};
  // Every spec reaching this point was collected because it contains /EF, so the entry is never
  // null.
  LORVEX_TRY(ef, resolve_optional(source, *spec.get("EF"), depth_limit));
  const PdfDictionary* files = *ef ? dictionary_based(**ef) : nullptr;
  if (files == nullptr) return {};
  // /F and /UF streams are checked separately; one stream referenced by both is judged once
  // through pdf_check's cache.
  for (std::string_view key : {"F", "UF"}) {
    const PdfObject* entry = files->get(key);
    if (entry == nullptr) continue;
    LORVEX_TRY(value, resolve_optional(source, *entry, depth_limit));
    if (*value == nullptr) continue;
    if (demand.contains(FeatureDemand::kEmbeddedFileTypes)) {
      // The /Subtype must be in the stream's dictionary; a value that is not a stream fails the
      // check.
      const PdfDictionary* dict = (*value)->as_stream() ? dictionary_based(**value) : nullptr;
      const PdfObject* subtype = dict ? dict->get("Subtype") : nullptr;
      const auto* name = subtype ? subtype->as_name() : nullptr;
      if (name == nullptr || !is_mime_type(name->bytes))
        out.embedded_files_with_invalid_mime.push("embedded-file stream /", std::string(key) + " has no valid MIME /Subtype",
                                                  id);
    }
    if (demand.contains(FeatureDemand::kEmbeddedPdfa12)) {
      LORVEX_TRY(passes, pdf_check.passes(*entry, **value));
      if (!*passes)
        out.embedded_files_not_pdfa.push("embedded-file stream /",
                                         std::string(key) + (demand.contains(FeatureDemand::kEmbeddedPdfa4)
                                                                 ? " is not a valid PDF/A-1, PDF/A-2 or PDF/A-4 document"
                                                                 : " is not a valid PDF/A-1 or PDF/A-2 document"),
                                         id);
    }
  }
  return {};
}

}  // namespace

// The first slash splits type and subtype, each non-empty; a second slash fails as a disallowed
// character, so "text/plain" passes while "/pdf", "text/" and "a/b/c" fail.
bool is_mime_type(std::string_view bytes) {
  const size_t slash = bytes.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == bytes.size()) return false;
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.' || c == '_';
  };
  for (size_t i = 0; i < bytes.size(); ++i)
    if (i != slash && !allowed(bytes[i])) return false;
  return true;
}

// Order matters: the depth cap, then bytes already being judged further up (a document embedding
// itself), then the cache, and only then a real run.
PdfResult<bool> judge_nested(WorkBudget& budget, std::string_view bytes, const EmbeddedPdfJudge& judge) {
  if (budget.nesting_depth() >= kMaxEmbeddedPdfNesting) return false;
  const DocumentDigest digest = document_digest(bytes);
  if (budget.is_being_judged(digest)) return false;
  if (std::optional<bool> known = budget.known_verdict(digest)) return *known;
  PdfResult<bool> verdict = false;
  {
    // The scope raises the nesting depth and marks the digest as being judged for the nested run
    // only; it ends before the verdict is remembered.
    WorkBudget::NestingScope scope(budget, digest);
    verdict = judge(bytes);
  }
  // Only verdicts are remembered; an error is passed on and a later call will run the judge again.
  if (verdict) budget.remember_verdict(digest, *verdict);
  return verdict;
}

PdfResult<void> inspect_files(ValidationState& state, const PdfDictionary& catalog, FeatureDemand demand,
                              const EmbeddedPdfJudge& judge, CatalogFeatureFindings& out) {
  const SourceDocument& source = state.document();
  const SafetyLimits& limits = state.limits();
  const uint64_t depth_limit = limits.max_reference_depth;

  if (const PdfObject* names = catalog.get("Names")) {
    LORVEX_TRY(value, resolve_optional(source, *names, depth_limit));
    if (const PdfDictionary* dict = *value ? dictionary_based(**value) : nullptr) {
      // Set whenever /Names resolves to a dictionary, whether or not the tree walk is demanded.
      out.contains_embedded_files_name = contains_key(*dict, "EmbeddedFiles");
      const PdfObject* tree = dict->get("EmbeddedFiles");
      if (tree != nullptr &&
          (demand.bits & (FeatureDemand::kEmbeddedFilesPdfa1 | FeatureDemand::kEmbeddedFileNames)) != 0) {
        auto walked = inspect_name_tree(source, *tree, demand, limits, out);
        if (!walked) return walked;
      }
    }
  }

  const bool associated_files = demand.contains(FeatureDemand::kAssociatedFiles);
  const bool scan = demand.contains(FeatureDemand::kEmbeddedFileScan);
  if (!associated_files && !scan) return {};
  std::set<PdfObjectId> associated;
  // The store pass below visits only top-level objects, so /AF on direct page and annotation
  // dictionaries is collected here first.
  if (associated_files) {
    auto af = collect_af(source, catalog, depth_limit, associated);
    if (!af) return af;
    for (const PageEntry& page : state.pages()) {
      const PdfDictionary* dict = page.resolve(source);
      if (dict == nullptr) continue;
      auto page_af = collect_af(source, *dict, depth_limit, associated);
      if (!page_af) return page_af;
    }
    LORVEX_TRY(annotations, state.page_annotations());
    for (const PageAnnotation& annotation : **annotations) {
      auto annotation_af = collect_af(source, *annotation.dictionary, depth_limit, associated);
      if (!annotation_af) return annotation_af;
    }
  }
  // One pass over the store: /AF values and the embedded-file specifications.
  std::vector<std::pair<PdfObjectId, const PdfDictionary*>> specs;
  // Specifications are only gathered in this pass and checked after it, so the associated set is
  // complete before check_embedded_file_spec consults it.
  for (const auto& [id, object] : source) {
    const PdfDictionary* dict = dictionary_based(object);
    if (dict == nullptr) continue;
    if (associated_files) {
      auto af = collect_af(source, *dict, depth_limit, associated);
      if (!af) return af;
    }
    if (scan && contains_key(*dict, "EF")) specs.emplace_back(id, dict);
  }
  // One checker serves all specifications, so a stream shared by several is judged once.
  EmbeddedPdfCheck pdf_check(state, judge, out);
  for (const auto& [id, dict] : specs) {
    auto checked = check_embedded_file_spec(state, id, *dict, demand, associated, pdf_check, out);
    if (!checked) return checked;
  }
  return {};
}

}  // namespace catalog_features
}  // namespace lorvex
