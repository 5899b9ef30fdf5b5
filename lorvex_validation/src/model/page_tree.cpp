/*
 * Collects the page dictionaries under the catalog's /Pages tree in document order, using an
 * explicit stack of Frames instead of recursion. visit classifies one node: a /Page is appended, a
 * /Pages node pushes a Frame over its resolved /Kids array, and any other dictionary is an error.
 * The main loop pops exhausted frames and feeds each remaining kid to visit. ancestors holds the
 * ids of the indirect /Pages nodes on the current path, so a subtree reached from two branches is
 * allowed but a node that contains itself is rejected.
 */
#include "model/page_tree.hpp"

#include <unordered_set>

namespace lorvex {

namespace {
// The same packing as the visited keys, with the generation in the low 16 bits.
uint64_t id_key(PdfObjectId id) { return (uint64_t(id.object_number) << 16) | id.generation; }
}  // namespace

PdfResult<std::vector<PageEntry>> collect_pages(const SourceDocument& source, const PdfDictionary& catalog,
                                                const SafetyLimits& limits) {
  std::vector<PageEntry> pages;
  const PdfObject* root = catalog.get("Pages");
  if (root == nullptr) return pages;

  // An explicit stack: the depth limit may be lifted, so the walk must not
  // recurse on the machine stack.
  struct Frame {
    PdfObject kids;  // an array object, sharing the store's block
    size_t next = 0;
    uint64_t depth = 0;  // depth of the kids
    // The id of the /Pages node whose kids these are; it is erased from ancestors when the frame
    // is popped. Empty for a direct node.
    std::optional<PdfObjectId> owner;
  };
  std::vector<Frame> stack;
  std::unordered_set<uint64_t> ancestors;  // ids on the current path
  // Every visit counts, including kids that turn out to be missing or not dictionaries, and a
  // shared subtree counts once for each path that reaches it.
  uint64_t steps = 0;

  auto visit = [&](const PdfObject& node, uint64_t depth) -> PdfResult<void> {
    // The root is depth 0 and its kids depth 1. With max_reference_depth 3, any node at depth 3 is
    // rejected before it is even resolved.
    if (depth >= limits.max_reference_depth)
      return pdf_reader::unexpected(PdfError::reference_depth(limits.max_reference_depth));
    ++steps;
    if (exceeds(steps, limits.max_object_count))
      return pdf_reader::unexpected(PdfError::too_many_objects(steps, limits.max_object_count));
    std::optional<PdfObjectId> id;
    const PdfObject* value = &node;
    if (const PdfObjectId* ref = node.as_reference()) {
      if (ancestors.count(id_key(*ref)) != 0)
        return pdf_reader::unexpected(PdfError::reference_depth(limits.max_reference_depth));
      id = *ref;
      auto resolved = resolve_optional(source, node, limits.max_reference_depth);
      if (!resolved) return pdf_reader::unexpected(std::move(resolved).error());
      value = *resolved;
      // A kid whose target is missing, or that is not a dictionary, is skipped and does not fail
      // the walk.
      if (value == nullptr) return {};
    }
    const PdfDictionary* dict = value->as_dictionary();
    if (!dict) return {};
    const std::string_view type = dict->type();
    if (type == "Page") {
      pages.push_back(id ? PageEntry::indirect(*id, *value) : PageEntry::direct(*value));
      return {};
    }
    if (type == "Pages") {
      const PdfObject* kids = dict->get("Kids");
      if (kids == nullptr) return {};
      auto resolved = resolve_optional(source, *kids, limits.max_reference_depth);
      if (!resolved) return pdf_reader::unexpected(std::move(resolved).error());
      // A /Pages node without a resolvable /Kids array is treated as having no kids.
      if (*resolved == nullptr || !(*resolved)->is_array()) return {};
      // Inserted only as the frame is pushed, so an id sits in ancestors exactly while its own
      // kids are being walked.
      if (id) ancestors.insert(id_key(*id));
      stack.push_back(Frame{**resolved, 0, depth + 1, id});
      return {};
    }
    return pdf_reader::unexpected(PdfError::unexpected_object("page tree node has a missing or unrecognized /Type"));
  };

  if (auto r = visit(*root, 0); !r) return pdf_reader::unexpected(r.error());
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const PdfArray& kids = *frame.kids.as_array();
    if (frame.next >= kids.size()) {
      // Removing the owner lets a later sibling branch reach the same subtree again without it
      // counting as a loop.
      if (frame.owner) ancestors.erase(id_key(*frame.owner));
      stack.pop_back();
      continue;
    }
    // A copy: visiting may grow the stack and move the frame.
    const PdfObject kid = kids[frame.next++];
    const uint64_t depth = frame.depth;
    if (auto r = visit(kid, depth); !r) return pdf_reader::unexpected(r.error());
  }
  return pages;
}

}  // namespace lorvex
