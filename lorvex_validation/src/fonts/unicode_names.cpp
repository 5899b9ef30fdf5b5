#include "fonts/unicode_names.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "model/xml_safety.hpp"

namespace lorvex {

using pdf_reader::unexpected;

namespace unicode_names {
namespace {

struct Node {
  const PdfObject* value = nullptr;          // a value to inspect, or
  const PdfDictionary* dictionary = nullptr;  // the resources dictionary itself
  std::optional<PdfObjectId> location;
  uint64_t depth = 0;
  bool direct = true;  // not inside any reference from the resources dictionary
};

class Walker {
 public:
  explicit Walker(ValidationState& state)
      : source_(state.document()), limit_(state.limits().max_reference_depth) {}

  // Walks `resources` with `location`; returns the labels of the findings
  // made in its direct part.
  PdfResult<std::set<std::string>> walk(const PdfDictionary& resources, std::optional<PdfObjectId> location);

  // Findings by (location, text): repeats are dropped as they come.
  std::set<std::pair<std::optional<PdfObjectId>, std::string>> failures;

 private:
  PdfResult<void> name_finding(const PdfObject& value, std::string_view label, const Node& node,
                               std::set<std::string>& direct);
  const SourceDocument& source_;
  uint64_t limit_;
  Visited visited_;
};

PdfResult<void> Walker::name_finding(const PdfObject& value, std::string_view label, const Node& node,
                                     std::set<std::string>& direct) {
  LORVEX_TRY(resolved, resolve_optional(source_, value, limit_));
  const auto* name = *resolved ? (*resolved)->as_name() : nullptr;
  if (name == nullptr || is_valid_utf8(name->bytes)) return {};
  std::string text = "a " + std::string(label) + " name is not valid UTF-8";
  if (node.direct) direct.insert(text);
  failures.emplace(node.location, std::move(text));
  return {};
}

PdfResult<std::set<std::string>> Walker::walk(const PdfDictionary& resources, std::optional<PdfObjectId> location) {
  std::set<std::string> direct;
  std::vector<Node> stack;
  // A number, a name or a string has nothing below it and nothing to
  // report, so it is not stacked (a /Widths array would stack hundreds),
  // unless it lies past the depth limit, which it then reports.
  auto needed = [&](const PdfObject& child, uint64_t depth) {
    return depth > limit_ || child.as_reference() != nullptr || child.as_array() != nullptr ||
           dictionary_based(child) != nullptr;
  };
  stack.push_back(Node{nullptr, &resources, location, 0, true});
  while (!stack.empty()) {
    const Node node = stack.back();
    stack.pop_back();
    if (node.depth > limit_) return unexpected(PdfError::reference_depth(limit_));
    const PdfDictionary* dict = node.dictionary;
    if (dict == nullptr) {
      const PdfObject& value = *node.value;
      if (const PdfObjectId* id = value.as_reference()) {
        if (!visited_.insert(*id)) continue;
        LORVEX_TRY(target, resolve_optional(source_, value, limit_));
        if (*target == nullptr) continue;
        // The reference and its target are one link: one level.
        stack.push_back(Node{*target, nullptr, *id, node.depth, false});
        continue;
      }
      if (const PdfArray* array = value.as_array()) {
        if (array->size() >= 2 && (*array)[0].is_name("Separation")) {
          LORVEX_TRY(found, name_finding((*array)[1], "Separation colourant", node, direct));
        } else if (array->size() >= 2 && (*array)[0].is_name("DeviceN")) {
          LORVEX_TRY(names, resolve_optional(source_, (*array)[1], limit_));
          if (*names && (*names)->as_array())
            for (const PdfObject& n : *(*names)->as_array()) {
              LORVEX_TRY(found, name_finding(n, "DeviceN colourant", node, direct));
            }
        }
        // Children in reverse, so they are taken in order (pre-order).
        for (size_t i = array->size(); i-- > 0;)
          if (needed((*array)[i], node.depth + 1))
            stack.push_back(Node{&(*array)[i], nullptr, node.location, node.depth + 1, node.direct});
        continue;
      }
      dict = dictionary_based(value);
      if (dict == nullptr) continue;
    }
    LORVEX_TRY(type, resolved_name(source_, *dict, "Type", limit_));
    if (*type == std::optional<std::string_view>("Font")) {
      LORVEX_TRY(base, resolved_name(source_, *dict, "BaseFont", limit_));
      if (*base && !is_valid_utf8(**base)) {
        std::string text = "a font /BaseFont name is not valid UTF-8";
        if (node.direct) direct.insert(text);
        failures.emplace(node.location, std::move(text));
      }
    }
    const size_t first = stack.size();
    for (const auto& entry : *dict)
      if (needed(entry.second, node.depth + 1))
        stack.push_back(Node{&entry.second, nullptr, node.location, node.depth + 1, node.direct});
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
  }
  return direct;
}

}  // namespace

PdfResult<std::vector<RuleFailure>> findings(ValidationState& state) {
  Walker walker(state);
  // The direct findings of each resources dictionary already walked.
  std::unordered_map<const PdfDictionary*, std::set<std::string>> walked;
  for (const PageEntry& entry : state.pages()) {
    const PdfDictionary* page = entry.resolve(state.document());
    if (page == nullptr) continue;
    LORVEX_TRY(resources, inherited_page_resources(state.document(), *page, state.limits(), state.inherited()));
    if (*resources == nullptr) continue;
    const std::optional<PdfObjectId> location = entry.object_id();
    if (auto seen = walked.find(*resources); seen != walked.end()) {
      for (const std::string& text : seen->second) walker.failures.emplace(location, text);
      continue;
    }
    LORVEX_TRY(direct, walker.walk(**resources, location));
    walked.emplace(*resources, std::move(*direct));
  }
  // Sorted by object id (none first), then by text.
  std::vector<RuleFailure> out;
  out.reserve(walker.failures.size());
  for (const auto& [location, text] : walker.failures) out.push_back(RuleFailure{text, location});
  return out;
}

PdfResult<UnicodeNameSummary> inspect(ValidationState& state, bool applies) {
  UnicodeNameSummary summary;
  if (!applies) return summary;
  LORVEX_TRY(found, findings(state));
  for (const RuleFailure& f : *found) summary.non_utf8_names.push(f);
  return summary;
}

}  // namespace unicode_names

}  // namespace lorvex
