/*
 * Walks every place the code reads actions from: the catalog's /OpenAction and /AA, the outline,
 * each page's /AA and annotations, the AcroForm field tree and, for PDF/UA-2, the destinations. It
 * fills an ActionSummary with the actions, triggers, widgets, file specifications, media clips and
 * destinations that a profile's rules may reject. An Inspector built for each inspect call runs
 * these walks in a fixed order from run. Each walk uses an explicit stack instead of recursion, is
 * checked against max_reference_depth and max_object_count, and enters indirect objects once
 * through Visited sets that last the whole run. Findings name their place through WalkSubjects
 * nodes. walk_subject clears that store at the start of each top-level walk, so a Subject must not
 * be used after the next walk begins.
 */
#include "interactive/actions.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interactive/walk_subjects.hpp"
#include "structure/file_spec.hpp"

namespace lorvex {

// Only the PDF/UA-2 profile turns on the checks of destinations and of GoTo actions without /SD;
// anything else in ActionNeeds keeps its default.
ActionNeeds ActionNeeds::for_profile(ValidationProfile profile) {
  ActionNeeds needs;
  needs.structure_destinations = profile == ValidationProfile::PdfUa2;
  return needs;
}

}  // namespace lorvex

namespace lorvex::actions {

using pdf_reader::unexpected;

namespace {

using Subject = WalkSubjects::Node;

// Subjects stay as written while a chain of /First, /Next or /Kids steps is
// at most this long; beyond it they would grow with every step, so the
// deeper items are named by their position in the walk instead.
constexpr uint64_t kSubjectSteps = 256;

// The position of an action reached through a /Next dictionary, not an array.
constexpr uint64_t kNotListed = UINT64_MAX;

// The triggers whose actions are walked: each owner's own, and on the
// catalog and the pages also the six basic ones PDF 2.0 allows there.
constexpr std::array<std::string_view, 11> kCatalogActionKeys{"WC", "WS", "DS", "WP", "DP", "E",
                                                              "X",  "D",  "U",  "Fo", "Bl"};
// O and C come first, then the six basic triggers; inspect_additional_actions walks only these
// keys of a page's /AA, in this order.
constexpr std::array<std::string_view, 8> kPageActionKeys{"O", "C", "E", "X", "D", "U", "Fo", "Bl"};
// The six basic triggers plus PO, PC, PV and PI; any other key of an annotation's /AA is not
// walked.
constexpr std::array<std::string_view, 10> kAnnotationActionKeys{"E", "X", "D", "U", "Fo", "Bl", "PO", "PC", "PV", "PI"};
// A field's /AA is walked only through these four keys, and it may be a stream's dictionary.
constexpr std::array<std::string_view, 4> kFieldActionKeys{"K", "F", "V", "C"};

// An /S outside these six, or no /S at all, is pushed to invalid_action_types by
// inspect_action_value.
bool in_basic_list(std::string_view type) {
  return type == "GoTo" || type == "GoToR" || type == "Thread" || type == "URI" || type == "Named" ||
         type == "SubmitForm";
}

// Launch, sound, movie, form-reset, import, hide, rendition, transition and
// the deprecated set-state and no-op actions; SetOCGState and GoTo3DView are
// answered apart.
bool restricted_type(std::string_view type) {
  // SetOCGState and GoTo3DView are left out so that the list of findings without 3D and layer
  // actions can be told apart from the full one.
  static constexpr std::string_view kTypes[] = {"Launch", "Sound", "Movie", "ResetForm", "ImportData",
                                                "Hide",   "Rendition", "Trans", "SetState", "NOP"};
  for (std::string_view t : kTypes)
    if (type == t) return true;
  return false;
}

// The six mouse, focus and blur triggers.
bool basic_trigger(std::string_view key) {
  // has_trigger_outside_basic_set reports an /AA with any key that fails this test; Widget
  // annotations skip that check.
  return key == "E" || key == "X" || key == "D" || key == "U" || key == "Fo" || key == "Bl";
}

bool allowed_named_action(std::string_view name) {
  // Any other /N, or a missing or non-name /N, goes to invalid_named_actions.
  return name == "NextPage" || name == "PrevPage" || name == "FirstPage" || name == "LastPage";
}

// Only an indirect reference yields an id. A direct object gives nullopt, so the Visited sets
// never deduplicate it and findings about it carry no object id.
std::optional<PdfObjectId> reference_id(const PdfObject& value) {
  if (const PdfObjectId* id = value.as_reference()) return *id;
  return std::nullopt;
}

class Inspector {
 public:
  // Holds everything for one inspect call: the summary being filled, the subject store, the /Next
  // step count shared by all chains, and the sets of objects already entered.
  Inspector(ValidationState& state, ActionNeeds needs)
      : state_(state),
        source_(state.document()),
        limits_(state.limits()),
        depth_limit_(limits_.max_reference_depth),
        needs_(needs) {}

  // Order: catalog /AA presence, /OpenAction, catalog /AA keys, outline, named destinations, pages
  // and annotations, then AcroForm fields. Because seen_actions_ spans the run, an action shared
  // by several owners is judged under the subject of the first owner reached in this order.
  PdfResult<ActionSummary> run(const std::optional<Catalog>& catalog) {
    const PdfDictionary* root = catalog ? catalog->dictionary : nullptr;
    if (root != nullptr) {
      // The presence of /AA is a finding of its own, whatever its keys hold.
      if (contains_key(*root, "AA"))
        summary_.catalog_with_additional_actions.push("document catalog contains /AA", catalog->id);
      if (const PdfObject* open = root->get("OpenAction"))
        if (auto r = inspect_action_value(*open, walk_subject("catalog /OpenAction"), 0, false); !r)
          return unexpected(r.error());
      if (const PdfObject* aa = root->get("AA")) {
        // A catalog /AA held in a stream is not accepted as a dictionary here (accept_stream
        // false), so it yields no finding.
        LORVEX_TRY(other, has_trigger_outside_basic_set(*aa, false));
        if (*other)
          summary_.catalog_triggers_outside_basic_set.push(
              "document catalog /AA has a key other than E, X, D, U, Fo and Bl", catalog->id);
        if (auto r = inspect_additional_actions(*aa, walk_subject("catalog /AA"), 0, kCatalogActionKeys, false); !r)
          return unexpected(r.error());
      }
      if (auto r = inspect_outlines(*root); !r) return unexpected(r.error());
      // Named destinations are read only when destinations are checked; outline items and
      // annotations check their /Dest under the same flag.
      if (needs_.structure_destinations)
        if (auto r = inspect_named_destinations(*root); !r) return unexpected(r.error());
    }
    // Pages come from the validation state, not from root, so they and their annotations are
    // walked even without a catalog.
    if (auto r = inspect_pages(); !r) return unexpected(r.error());
    if (root != nullptr)
      if (auto r = inspect_acro_form(*root); !r) return unexpected(r.error());
    // The Inspector is not used after run, so the summary is moved out instead of copied.
    return std::move(summary_);
  }

 private:
  PdfResult<void> ensure_depth(uint64_t depth) const {
    // A walk that nests too deep ends the whole inspection with a ReferenceDepth error, not with a
    // finding.
    if (exceeds(depth, depth_limit_)) return unexpected(PdfError::reference_depth(depth_limit_));
    return {};
  }

  // One more item of a walk: a walk of fields, or of the actions chained
  // through /Next, reaches at most max_object_count items, counting an item
  // as often as it is reached.
  PdfResult<void> count_step(uint64_t& steps) const {
    // The count is raised before the check, so it includes the item being added; the counter
    // belongs to the caller, and chained_steps_ sums every /Next chain of the run.
    ++steps;
    if (exceeds(steps, limits_.max_object_count))
      return unexpected(PdfError::too_many_objects(steps, limits_.max_object_count));
    return {};
  }

  // A child already walked, which the walk would skip when it reaches it
  // (one past the depth limit it is taken, to end the walk there).
  static bool walked_before(const PdfObject& child, const Visited& seen, bool within_depth) {
    // Example: a kid 12 0 R already in `seen` is skipped when within_depth. One level past the
    // limit it is stacked anyway, so ensure_depth raises the depth error instead of silently
    // dropping the child.
    const std::optional<PdfObjectId> id = reference_id(child);
    return within_depth && id && seen.contains(*id);
  }

  // The subject of a walk from the catalog, a page or an annotation; the
  // subjects of the walk before it are no longer needed.
  Subject walk_subject(std::string text) {
    // Clearing keeps the store from growing across the many walks of a document; every Subject
    // from earlier walks is invalid afterwards.
    subjects_.clear();
    return subjects_.root(std::move(text));
  }

  // Gives nullptr for a null or missing target and for any non-dictionary. With accept_stream, a
  // stream's dictionary counts too, through dictionary_based.
  PdfResult<const PdfDictionary*> resolve_dictionary(const PdfObject& value, bool accept_stream) const {
    LORVEX_TRY(resolved, resolve_optional(source_, value, depth_limit_));
    if (*resolved == nullptr) return static_cast<const PdfDictionary*>(nullptr);
    if (accept_stream) return dictionary_based(**resolved);
    return (*resolved)->as_dictionary();
  }

  // An additional-actions dictionary with a key other than the six basic
  // triggers.
  PdfResult<bool> has_trigger_outside_basic_set(const PdfObject& value, bool accept_stream) const {
    // A non-dictionary /AA counts as having no other key.
    LORVEX_TRY(dict, resolve_dictionary(value, accept_stream));
    if (*dict == nullptr) return false;
    for (const auto& entry : (*dict)->entries())
      if (!basic_trigger(std::string_view(entry.first))) return true;
    return false;
  }

  template <size_t N>
  PdfResult<void> inspect_additional_actions(const PdfObject& value, Subject subject, uint64_t depth,
                                             const std::array<std::string_view, N>& keys, bool accept_stream) {
    // Keys are walked in the order of `keys`, not of the dictionary, and keys outside the list are
    // ignored. The subject of each action is the owner's followed by " /" and the key, e.g. "page
    // 2 /AA /Fo".
    LORVEX_TRY(dict, resolve_dictionary(value, accept_stream));
    if (*dict == nullptr) return {};
    for (std::string_view key : keys) {
      const PdfObject* entry = (*dict)->get(key);
      if (entry == nullptr) continue;
      if (auto r = inspect_action_value(*entry, subjects_.child(subject, " /", std::nullopt, key), depth, false); !r)
        return r;
    }
    return {};
  }

  // One action and the actions chained after it through /Next, in order:
  // the action, then each /Next action with its own chain.
  PdfResult<void> inspect_action_value(const PdfObject& value, Subject subject, uint64_t depth, bool accept_stream) {
    // Pending entries of the depth-first walk over one action and its /Next chain; `depth` starts
    // at the caller's level and grows by one per /Next step.
    struct Pending {
      const PdfObject* value;
      Subject parent;  // the action whose /Next holds this one
      uint64_t index;  // its position in a /Next array, or kNotListed
      uint64_t depth;
      uint64_t steps;  // /Next steps from `value`
    };
    std::vector<Pending> stack;
    // The first action has steps 0, so it is not counted in chained_steps_; only actions reached
    // through /Next are.
    stack.push_back(Pending{&value, subject, kNotListed, depth, 0});
    while (!stack.empty()) {
      const Pending item = stack.back();
      stack.pop_back();
      if (auto r = ensure_depth(item.depth); !r) return r;
      if (item.steps > 0)
        if (auto r = count_step(chained_steps_); !r) return r;
      // Only the first action may be a stream's dictionary, and only when the caller allows it;
      // actions reached through /Next must be plain dictionaries.
      LORVEX_TRY(dict, resolve_dictionary(*item.value, accept_stream && item.steps == 0));
      if (*dict == nullptr) continue;
      const PdfDictionary& action = **dict;
      // The seen check runs after resolving, so a reference to a non-dictionary is never marked.
      // An action already judged is skipped together with its whole /Next chain.
      if (auto id = reference_id(*item.value); id && !seen_actions_.insert(*id)) continue;
      const Subject here = next_subject(subject, item.parent, item.index, item.steps);

      LORVEX_TRY(type, resolved_name(source_, action, "S", depth_limit_));
      // Media clips are looked for before the type checks, and their findings take this action's
      // subject.
      if (*type && **type == "Rendition")
        if (auto r = inspect_rendition_media_clip(action, here); !r) return r;
      // A missing /S is not basic, so it lands in both invalid-type lists. /S GoToE lands only in
      // the first.
      const bool basic = *type && in_basic_list(**type);
      if (!basic) subjects_.push(summary_.invalid_action_types, here, " has a missing or forbidden /S", std::nullopt);
      if (!basic && !(*type && **type == "GoToE"))
        subjects_.push(summary_.invalid_action_types_except_gotoe, here, " has a missing or forbidden /S",
                       std::nullopt);
      if (*type) {
        // SetOCGState and GoTo3DView are pushed only to actions_of_restricted_types; the ten types
        // of restricted_type are pushed to both restricted lists.
        const bool layers_or_3d = **type == "SetOCGState" || **type == "GoTo3DView";
        if (restricted_type(**type) || layers_or_3d)
          subjects_.push(summary_.actions_of_restricted_types, here, " has a forbidden /S", std::nullopt);
        if (restricted_type(**type))
          subjects_.push(summary_.actions_of_restricted_types_except_3d_and_layers, here, " has a forbidden /S",
                         std::nullopt);
      }
      // /SD only has to be present; its value is not read here.
      if (needs_.structure_destinations && *type && **type == "GoTo" && !contains_key(action, "SD"))
        subjects_.push(summary_.goto_actions_without_structure_destination, here, " is a GoTo action without /SD",
                       std::nullopt);
      if (*type && **type == "Named") {
        LORVEX_TRY(name, resolved_name(source_, action, "N", depth_limit_));
        // Example: /S /Named /N /Print gives a finding, /N /NextPage does not.
        if (!*name || !allowed_named_action(**name))
          subjects_.push(summary_.invalid_named_actions, here, " has a missing or forbidden named action /N",
                         std::nullopt);
      }
      // /F is read from every action that has it, whatever its /S.
      if (const PdfObject* file = action.get("F"))
        if (auto r = inspect_action_file(*file, here); !r) return r;

      const PdfObject* next = action.get("Next");
      if (next == nullptr) continue;
      LORVEX_TRY(resolved, resolve_optional(source_, *next, depth_limit_));
      if (*resolved == nullptr) continue;
      // Decides whether already-seen references in a /Next array are skipped or stacked, so that
      // the walk still ends with the depth error one level past the limit.
      const bool within_depth = !exceeds(item.depth + 1, depth_limit_);
      if ((*resolved)->is_dictionary()) {
        // The unresolved /Next is stacked so that its reference id reaches the seen check; a /Next
        // that is neither dictionary nor array is ignored.
        stack.push_back(Pending{next, here, kNotListed, item.depth + 1, item.steps + 1});
      } else if (const PdfArray* list = (*resolved)->as_array()) {
        // Pushed in reverse so that the elements are taken in array order, each with its whole
        // chain before the next element.
        for (size_t i = list->size(); i-- > 0;) {
          if (walked_before((*list)[i], seen_actions_, within_depth)) {
            // A skipped repeat still costs a step, so a /Next array that repeats one action many
            // times cannot evade max_object_count.
            if (auto r = count_step(chained_steps_); !r) return r;
            continue;
          }
          stack.push_back(Pending{&(*list)[i], here, i, item.depth + 1, item.steps + 1});
        }
      }
    }
    return {};
  }

  // The subject of an action `steps` /Next steps after the one named
  // `first`, listed by `parent` (at `index` of its /Next array).
  Subject next_subject(Subject first, Subject parent, uint64_t index, uint64_t steps) {
    // Example: from "catalog /OpenAction", the element at index 1 of the first /Next array is
    // "catalog /OpenAction /Next[1]". At step 300 the subject becomes "catalog /OpenAction /Next
    // step 300[1]", hung from the first subject instead of from a chain that grows with every
    // step.
    if (steps == 0) return first;
    if (steps <= kSubjectSteps)
      return index == kNotListed ? subjects_.child(parent, " /Next") : subjects_.child(parent, " /Next[", index, "]");
    const Subject step = subjects_.child(first, " /Next step ", steps);
    return index == kNotListed ? step : subjects_.child(step, "[", index, "]");
  }

  // The file specification behind an action's /F.
  PdfResult<void> inspect_action_file(const PdfObject& file, Subject subject) {
    const Subject target = subjects_.child(subject, " /F");
    // The subject's text is built only when the list keeps finding text, because building it walks
    // the subject chain.
    const std::string target_text =
        WalkSubjects::needs_text(summary_.file_specs_with_embedded_files) ? subjects_.text(target) : std::string();
    LORVEX_TRY(embedded, file_spec::inspect(source_, depth_limit_, file, target_text));
    if (*embedded) summary_.file_specs_with_embedded_files.push(**embedded);
    LORVEX_TRY(dict, resolve_dictionary(file, true));
    // The /F and /UF checks apply only to a specification with /EF. A name or string /F resolves
    // to no dictionary and stops here.
    if (*dict == nullptr || !contains_key(**dict, "EF")) return {};
    const std::optional<PdfObjectId> id = reference_id(file);
    // A specification missing a key is pushed here and again to the missing-or-empty list below.
    if (!contains_key(**dict, "F") || !contains_key(**dict, "UF"))
      subjects_.push(summary_.file_specs_missing_f_or_uf, target, " embedded-file specification is missing /F or /UF",
                     id);
    LORVEX_TRY(f, has_non_empty_string_entry(source_, **dict, "F", depth_limit_));
    // /UF is read only when /F is a non-empty string. Example: /F (a.txt) with /UF () gives both
    // false and one missing-or-empty finding.
    bool both = *f;
    if (both) {
      LORVEX_TRY(uf, has_non_empty_string_entry(source_, **dict, "UF", depth_limit_));
      both = *uf;
    }
    if (!both)
      subjects_.push(summary_.file_specs_missing_or_empty_f_or_uf, target,
                     " embedded-file specification is missing or has an empty /F or /UF", id);
    return {};
  }

  // The media clips a Rendition action plays: the /C of a media rendition,
  // the renditions listed by a selector rendition, each rendition once.
  PdfResult<void> inspect_rendition_media_clip(const PdfDictionary& action, Subject subject) {
    const PdfObject* rendition = action.get("R");
    if (rendition == nullptr) return {};
    // The rendition tree is walked once for each action, with its own seen set; media clips are
    // deduplicated across the run by seen_media_clips_.
    std::vector<const PdfObject*> stack{rendition};
    Visited seen_renditions;
    uint64_t steps = 0;
    while (!stack.empty()) {
      const PdfObject* value = stack.back();
      stack.pop_back();
      if (auto id = reference_id(*value); id && !seen_renditions.insert(*id)) continue;
      // A rendition is counted after its seen check, so repeats cost nothing, but at most
      // max_object_count distinct renditions are entered per action.
      ++steps;
      if (exceeds(steps, limits_.max_object_count))
        return unexpected(PdfError::too_many_objects(steps, limits_.max_object_count));
      LORVEX_TRY(dict, resolve_dictionary(*value, false));
      if (*dict == nullptr) continue;
      LORVEX_TRY(kind, resolved_name(source_, **dict, "S", depth_limit_));
      // A rendition without a name /S is neither MR nor SR, so it is skipped without a finding.
      if (!*kind) continue;
      if (**kind == "MR") {
        if (const PdfObject* clip = (*dict)->get("C"))
          if (auto r = inspect_media_clip(*clip, subject); !r) return r;
      } else if (**kind == "SR") {
        const PdfObject* list_entry = (*dict)->get("R");
        if (list_entry == nullptr) continue;
        LORVEX_TRY(list, resolve_optional(source_, *list_entry, depth_limit_));
        if (*list == nullptr || !(*list)->is_array()) continue;
        const PdfArray& items = *(*list)->as_array();
        // Pushed in reverse so that a selector's renditions are taken in their listed order.
        for (size_t i = items.size(); i-- > 0;) stack.push_back(&items[i]);
      }
    }
    return {};
  }

  // A media clip data dictionary needs /CT as a string and /Alt as a
  // non-empty array of strings in language and text pairs, one of whose
  // texts at least is not empty.
  PdfResult<void> inspect_media_clip(const PdfObject& value, Subject subject) {
    const std::optional<PdfObjectId> id = reference_id(value);
    // A clip given by reference is judged once per run, under the subject of the first action that
    // reaches it.
    if (id && !seen_media_clips_.insert(*id)) return {};
    LORVEX_TRY(dict, resolve_dictionary(value, false));
    if (*dict == nullptr) return {};
    LORVEX_TRY(kind, resolved_name(source_, **dict, "S", depth_limit_));
    // Only /S /MCD clips are judged; other kinds, or a missing /S, pass without findings.
    if (!*kind || **kind != "MCD") return {};
    bool has_ct = false;
    if (const PdfObject* ct = (*dict)->get("CT")) {
      LORVEX_TRY(resolved, resolve_optional(source_, *ct, depth_limit_));
      has_ct = *resolved != nullptr && (*resolved)->is_string();
    }
    if (!has_ct) subjects_.push(summary_.media_clips_missing_ct, subject, " media clip is missing /CT", id);
    bool alt_ok = false;
    if (const PdfObject* alt = (*dict)->get("Alt")) {
      LORVEX_TRY(resolved, resolve_optional(source_, *alt, depth_limit_));
      if (*resolved != nullptr) {
        // Example: [(en-US) (A clip)] passes. [(en-US) ()] fails because no text is non-empty, and
        // [(en-US)] fails because its length is odd.
        if (const PdfArray* items = (*resolved)->as_array(); items && !items->empty() && items->size() % 2 == 0) {
          bool all_strings = true, described = false;
          for (size_t i = 0; i < items->size(); ++i) {
            LORVEX_TRY(text, resolve_optional(source_, (*items)[i], depth_limit_));
            const pdf_reader::PdfString* string = *text ? (*text)->as_string() : nullptr;
            if (string == nullptr) all_strings = false;
            else if (i % 2 == 1 && !string->bytes.empty()) described = true;
          }
          alt_ok = all_strings && described;
        }
      }
    }
    if (!alt_ok)
      subjects_.push(summary_.media_clips_missing_alt, subject,
                     " media clip is missing /Alt or /Alt has an incorrect value", id);
    return {};
  }

  // The outline: each item, its action, its children, then its next
  // sibling. Only /First adds a nesting level; a /Next chain is followed
  // with a count of the items walked.
  PdfResult<void> inspect_outlines(const PdfDictionary& catalog) {
    const PdfObject* outlines_entry = catalog.get("Outlines");
    if (outlines_entry == nullptr) return {};
    // The outline root and the items may be streams' dictionaries.
    LORVEX_TRY(outlines, resolve_dictionary(*outlines_entry, true));
    if (*outlines == nullptr) return {};
    const PdfObject* first = (*outlines)->get("First");
    if (first == nullptr) return {};
    struct Pending {
      const PdfObject* value;
      Subject parent;
      bool child;      // the parent's /First, else its /Next
      uint64_t depth;  // /First levels
      uint64_t steps;  // /First and /Next steps from the first item
    };
    const Subject first_subject = walk_subject("outline item");
    std::vector<Pending> stack;
    // The first item has steps 0, so it keeps the plain "outline item" subject.
    stack.push_back(Pending{first, first_subject, false, 0, 0});
    uint64_t walked = 0;
    while (!stack.empty()) {
      const Pending item = stack.back();
      stack.pop_back();
      if (auto r = ensure_depth(item.depth); !r) return r;
      LORVEX_TRY(dict, resolve_dictionary(*item.value, true));
      if (*dict == nullptr) continue;
      const std::optional<PdfObjectId> id = reference_id(*item.value);
      // Each item is entered once per run. This ends /Next loops, which add no depth, and the
      // count below bounds long chains of distinct items.
      if (id && !seen_outlines_.insert(*id)) continue;
      ++walked;
      if (exceeds(walked, limits_.max_object_count))
        return unexpected(PdfError::too_many_objects(walked, limits_.max_object_count));
      // Example: an item's first child is "outline item child" and its sibling "outline item
      // sibling". Past 256 steps the subject restarts as "outline item " plus the number of items
      // walked, such as "outline item 300".
      const Subject here = item.steps == 0             ? first_subject
                           : item.steps > kSubjectSteps ? subjects_.root("outline item ", walked)
                           : subjects_.child(item.parent, item.child ? " child" : " sibling");
      subjects_.push(summary_.outline_entries, here, " is an outline entry", id);
      if (needs_.structure_destinations)
        if (const PdfObject* dest = (*dict)->get("Dest"))
          if (auto r = inspect_destination(*dest, here, id); !r) return r;
      if (const PdfObject* action = (*dict)->get("A"))
        if (auto r = inspect_action_value(*action, subjects_.child(here, " /A"), item.depth, true); !r) return r;
      // /Next is pushed before /First, so an item's children are walked before its next sibling.
      if (const PdfObject* next = (*dict)->get("Next"))
        stack.push_back(Pending{next, here, false, item.depth, item.steps + 1});
      if (const PdfObject* child = (*dict)->get("First"))
        stack.push_back(Pending{child, here, true, item.depth + 1, item.steps + 1});
    }
    return {};
  }

  // Page additional actions, then each annotation of the page.
  PdfResult<void> inspect_pages() {
    LORVEX_TRY(annotations, state_.page_annotations());
    // The cursor reads the annotation list once. It takes, for each page, the entries whose
    // page_index equals that page, so it relies on the list being grouped by page in ascending
    // order.
    const std::vector<PageAnnotation>& list = **annotations;
    size_t cursor = 0;
    const std::vector<PageEntry>& pages = state_.pages();
    for (size_t p = 0; p < pages.size(); ++p) {
      // Subjects number pages from 1.
      const std::string page_number = std::to_string(p + 1);
      if (const PdfDictionary* page = pages[p].resolve(source_)) {
        if (contains_key(*page, "AA"))
          summary_.pages_with_additional_actions.push("page " + page_number + " contains /AA", pages[p].object_id());
        if (const PdfObject* aa = page->get("AA")) {
          LORVEX_TRY(other, has_trigger_outside_basic_set(*aa, false));
          if (*other)
            summary_.page_triggers_outside_basic_set.push(
                "page " + page_number + " /AA has a key other than E, X, D, U, Fo and Bl", pages[p].object_id());
          if (auto r = inspect_additional_actions(*aa, walk_subject("page " + page_number + " /AA"), 0,
                                                  kPageActionKeys, false);
              !r)
            return r;
        }
      }
      // Annotations are inspected even when the page itself does not resolve.
      for (; cursor < list.size() && list[cursor].page_index == p; ++cursor)
        if (auto r = inspect_annotation(list[cursor]); !r) return r;
    }
    return {};
  }

  PdfResult<void> inspect_annotation(const PageAnnotation& entry) {
    // An annotation given by reference is inspected once, even if several pages list it.
    if (entry.id && !seen_annotations_.insert(*entry.id)) return {};
    const PdfDictionary& annotation = *entry.dictionary;
    const std::string subject =
        "annotation " + std::to_string(entry.index) + " on page " + std::to_string(entry.page_number());
    LORVEX_TRY(subtype, resolved_name(source_, annotation, "Subtype", depth_limit_));
    const bool widget = *subtype && **subtype == "Widget";
    // Widgets skip the trigger check because any /AA or /A on a widget is already a finding of its
    // own below.
    if (const PdfObject* aa = annotation.get("AA"); aa != nullptr && !widget) {
      LORVEX_TRY(other, has_trigger_outside_basic_set(*aa, false));
      if (*other)
        summary_.annotation_triggers_outside_basic_set.push(
            subject, " /AA has a key other than E, X, D, U, Fo and Bl", entry.id);
    }
    if (widget) {
      if (annotation.get("A") != nullptr)
        summary_.widgets_with_actions.push(subject, " is a Widget containing /A", entry.id);
      if (annotation.get("AA") != nullptr)
        summary_.widgets_with_additional_actions.push(subject, " is a Widget containing /AA", entry.id);
    }
    if (needs_.structure_destinations)
      if (const PdfObject* dest = annotation.get("Dest"))
        if (auto r = inspect_destination(*dest, walk_subject(subject), entry.id); !r) return r;
    if (const PdfObject* action = annotation.get("A"))
      if (auto r = inspect_action_value(*action, walk_subject(subject + " /A"), 0, false); !r) return r;
    if (const PdfObject* aa = annotation.get("AA"))
      if (auto r = inspect_additional_actions(*aa, walk_subject(subject + " /AA"), 0, kAnnotationActionKeys, false);
          !r)
        return r;
    return {};
  }

  // The AcroForm fields and their kids, depth first. Kids without /T are
  // widgets, not fields; each field given by reference is walked once.
  PdfResult<void> inspect_acro_form(const PdfDictionary& catalog) {
    const PdfObject* form_entry = catalog.get("AcroForm");
    if (form_entry == nullptr) return {};
    LORVEX_TRY(form, resolve_dictionary(*form_entry, false));
    if (*form == nullptr) return {};
    const PdfObject* fields_entry = (*form)->get("Fields");
    if (fields_entry == nullptr) return {};
    LORVEX_TRY(fields, resolve_optional(source_, *fields_entry, depth_limit_));
    if (*fields == nullptr || !(*fields)->is_array()) return {};
    const PdfArray& top = *(*fields)->as_array();
    // Pending entries of the field walk; `depth` counts /Kids levels below the /Fields array.
    struct Pending {
      const PdfObject* value;
      Subject parent;  // the field whose /Kids holds this one (unused at the top)
      uint64_t index;  // its position in /Fields or /Kids
      uint64_t depth;
    };
    subjects_.clear();
    std::vector<Pending> stack;
    // Top-level fields are pushed in reverse, so they are taken in /Fields order, each with its
    // whole subtree first.
    for (size_t i = top.size(); i-- > 0;) stack.push_back(Pending{&top[i], 0, i, 0});
    Visited seen_fields;
    uint64_t walked = 0;
    uint64_t steps = 0;
    while (!stack.empty()) {
      const Pending item = stack.back();
      stack.pop_back();
      if (auto r = ensure_depth(item.depth); !r) return r;
      // Every stacked item costs a step, including ones that turn out to be widgets or repeats.
      if (auto r = count_step(steps); !r) return r;
      LORVEX_TRY(dict, resolve_dictionary(*item.value, true));
      if (*dict == nullptr) continue;
      const PdfDictionary& field = **dict;
      // A top-level entry is judged even without /T; only kids need /T to count as fields.
      if (item.depth > 0 && !contains_key(field, "T")) continue;
      const std::optional<PdfObjectId> id = reference_id(*item.value);
      if (id && !seen_fields.insert(*id)) continue;
      ++walked;
      // Example: the kid at index 2 of the first field is "AcroForm field 0 child 2".
      const Subject here = item.depth == 0 ? subjects_.root("AcroForm field ", item.index)
                                           : subjects_.child(item.parent, " child ", item.index);
      if (contains_key(field, "AA")) subjects_.push(summary_.fields_with_additional_actions, here, " contains /AA", id);
      if (const PdfObject* aa = field.get("AA"))
        if (auto r = inspect_additional_actions(*aa, subjects_.child(here, " /AA"), item.depth, kFieldActionKeys, true);
            !r)
          return r;
      const PdfObject* kids_entry = field.get("Kids");
      if (kids_entry == nullptr) continue;
      LORVEX_TRY(kids, resolve_optional(source_, *kids_entry, depth_limit_));
      if (*kids == nullptr || !(*kids)->is_array()) continue;
      const PdfArray& list = *(*kids)->as_array();
      // Below 256 levels the kids hang from this field's subject. Deeper, they hang from a fresh
      // root naming the walk position, so subjects stop growing with depth.
      const Subject parent = item.depth + 1 <= kSubjectSteps
                                 ? here
                                 : subjects_.root("AcroForm field at walk position " + std::to_string(walked));
      // Same as in the /Next walk: repeats past the depth limit are stacked so that ensure_depth
      // ends the walk with its error.
      const bool within_depth = !exceeds(item.depth + 1, depth_limit_);
      for (size_t i = list.size(); i-- > 0;) {
        if (walked_before(list[i], seen_fields, within_depth)) {
          // A skipped repeat still costs a step.
          if (auto r = count_step(steps); !r) return r;
          continue;
        }
        stack.push_back(Pending{&list[i], parent, i, item.depth + 1});
      }
    }
    return {};
  }

  // An explicit destination (an array, or a dictionary whose /D is one)
  // must name a structure element, not a page; a name or string refers to
  // a named destination, which the named-destination walk judges.
  PdfResult<void> inspect_destination(const PdfObject& value, Subject subject, std::optional<PdfObjectId> id) {
    LORVEX_TRY(resolved, resolve_optional(source_, value, depth_limit_));
    if (*resolved == nullptr) return {};
    const PdfObject* target = *resolved;
    // A dictionary counts through its /D; a dictionary without /D, or with a null /D, passes.
    if (const PdfDictionary* dict = target->as_dictionary()) {
      const PdfObject* d = dict->get("D");
      if (d == nullptr) return {};
      LORVEX_TRY(inner, resolve_optional(source_, *d, depth_limit_));
      if (*inner == nullptr) return {};
      target = *inner;
    }
    const PdfArray* array = target->as_array();
    // Names, strings and empty arrays pass here; named destinations are judged in
    // inspect_named_destinations.
    if (array == nullptr || array->empty()) return {};
    LORVEX_TRY(first, resolve_optional(source_, (*array)[0], depth_limit_));
    const PdfDictionary* element = *first ? (*first)->as_dictionary() : nullptr;
    bool structure = false;
    // Example: [3 0 R /Fit] whose 3 0 R is a page (/Type /Page, no /S) is a finding. A first
    // element with /S passes unless its /Type is Page, and a missing /Type counts as not Page.
    if (element != nullptr && contains_key(*element, "S")) {
      LORVEX_TRY(kind, resolved_name(source_, *element, "Type", depth_limit_));
      structure = !*kind || **kind != "Page";
    }
    if (!structure)
      subjects_.push(summary_.destinations_not_structure_elements, subject,
                     " has a destination that is not a structure element", id);
    return {};
  }

  // The named destinations: the catalog's /Dests dictionary and the /Dests
  // name tree under /Names, each node once.
  PdfResult<void> inspect_named_destinations(const PdfDictionary& catalog) {
    if (const PdfObject* dests = catalog.get("Dests")) {
      LORVEX_TRY(dict, resolve_dictionary(*dests, false));
      // Each entry of /Dests is judged under its own subject, without an object id.
      if (*dict != nullptr)
        for (const auto& item : (*dict)->entries())
          if (auto r = inspect_destination(item.second, walk_subject("named destination /" + std::string(item.first)),
                                           std::nullopt);
              !r)
            return r;
    }
    const PdfObject* names_entry = catalog.get("Names");
    if (names_entry == nullptr) return {};
    LORVEX_TRY(names, resolve_dictionary(*names_entry, false));
    if (*names == nullptr) return {};
    const PdfObject* tree = (*names)->get("Dests");
    if (tree == nullptr) return {};
    struct Pending {
      const PdfObject* node;
      uint64_t depth;
    };
    // Name-tree walk. Each node costs a step and is entered once; /Kids add one depth level.
    std::vector<Pending> stack{{tree, 0}};
    Visited seen;
    uint64_t steps = 0;
    while (!stack.empty()) {
      const Pending item = stack.back();
      stack.pop_back();
      if (auto r = ensure_depth(item.depth); !r) return r;
      if (auto r = count_step(steps); !r) return r;
      // Unlike the other walks, the seen check here comes before resolving, so a reference is
      // marked even when its target is not a dictionary.
      if (auto id = reference_id(*item.node); id && !seen.insert(*id)) continue;
      LORVEX_TRY(node, resolve_dictionary(*item.node, false));
      if (*node == nullptr) continue;
      if (const PdfObject* pairs_entry = (*node)->get("Names")) {
        LORVEX_TRY(pairs, resolve_optional(source_, *pairs_entry, depth_limit_));
        if (const PdfArray* list = *pairs ? (*pairs)->as_array() : nullptr)
          for (size_t i = 1; i < list->size(); i += 2) {
            std::string name = "named destination";
            // The key's bytes go into the subject as they are, without decoding.
            if (const pdf_reader::PdfString* key = (*list)[i - 1].as_string())
              name += " (" + std::string(key->bytes) + ")";
            if (auto r = inspect_destination((*list)[i], walk_subject(std::move(name)), reference_id((*list)[i])); !r)
              return r;
          }
      }
      if (const PdfObject* kids_entry = (*node)->get("Kids")) {
        LORVEX_TRY(kids, resolve_optional(source_, *kids_entry, depth_limit_));
        if (const PdfArray* list = *kids ? (*kids)->as_array() : nullptr)
          for (size_t i = list->size(); i-- > 0;) stack.push_back({&(*list)[i], item.depth + 1});
      }
    }
    return {};
  }

  ValidationState& state_;
  const SourceDocument& source_;
  const SafetyLimits& limits_;
  const uint64_t depth_limit_;
  const ActionNeeds needs_;
  ActionSummary summary_;
  WalkSubjects subjects_;
  // Shared by every /Next chain of the run, so the total of chained actions, not each chain, is
  // bounded by max_object_count.
  uint64_t chained_steps_ = 0;  // actions reached through /Next, over every chain
  // These sets last the whole run, so objects shared across owners are judged once; renditions,
  // fields and name-tree nodes use local sets instead.
  Visited seen_actions_;
  Visited seen_annotations_;
  Visited seen_outlines_;
  Visited seen_media_clips_;
};

}  // namespace

PdfResult<ActionSummary> inspect(ValidationState& state, const std::optional<Catalog>& catalog, ActionNeeds needs) {
  // A fresh Inspector each call, so no seen set, count or subject carries over from an earlier
  // validation.
  Inspector inspector(state, needs);
  return inspector.run(catalog);
}

}  // namespace lorvex::actions
