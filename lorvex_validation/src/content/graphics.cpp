/*
 * Checks the graphics features that content execution found in use and turns them into the finding
 * lists of a GraphicsSummary. The features are ExtGStates, invoked XObjects, page groups,
 * rendering intents, blend modes and halftones. graphics::inspect builds one Inspector when the
 * profile needs graphics state, calls run once and takes the summary. run works in a fixed order:
 * content rendering intents, each distinct used ExtGState, XObjects, pages and annotation blend
 * modes. It ends, when halftones are wanted, with a scan of every dictionary in the object store.
 * Halftone findings are cached per halftone object and emitted under each ExtGState that uses it.
 */
#include "content/graphics.hpp"

#include <set>
#include <unordered_map>

#include "content/content_support.hpp"
#include "core/number_format.hpp"

namespace lorvex {

using pdf_reader::unexpected;

namespace {

// The findings of one halftone, without an owner: they are emitted with the
// id of each ExtGState that uses the halftone.
struct HalftoneFindings {
  // The text of a /HalftoneType other than 1 or 5, when there is one.
  std::optional<std::string> type;
  bool name = false;
  // Transfer-function findings: the first text, whether all texts agree, how many.
  std::string first_transfer;
  bool transfer_uniform = true;
  uint64_t transfer_count = 0;

  // The texts A, A, B leave first_transfer A, transfer_uniform false and transfer_count 3.
  void add_transfer(std::string text) {
    if (transfer_count == 0) first_transfer = std::move(text);
    else if (text != first_transfer) transfer_uniform = false;
    ++transfer_count;
  }
};

class Inspector {
 public:
  // `halftones` turns on the halftone checks and the store scan; `pdf2_names` turns on the /HTO
  // and annotation blend checks.
  Inspector(const SourceDocument& source, const SafetyLimits& limits, bool halftones, bool pdf2_names)
      : source_(source), limits_(limits), halftones_wanted_(halftones), pdf2_names_(pdf2_names) {}

  PdfResult<void> run(const ContentExecutionSummary& content, const std::vector<PageEntry>& pages);
  GraphicsSummary take() { return std::move(out_); }

 private:
  uint64_t depth() const { return limits_.max_reference_depth; }
  // A missing key gives null; a present one is resolved within the reference depth limit.
  PdfResult<const PdfObject*> entry(const PdfDictionary& dict, std::string_view key) {
    const PdfObject* value = dict.get(key);
    if (value == nullptr) return nullptr;
    return resolve_optional(source_, *value, depth());
  }

  PdfResult<void> inspect_extgstate(const PdfDictionary& dict, std::optional<PdfObjectId> id);
  PdfResult<void> inspect_alpha(const PdfDictionary& dict, std::string_view key, std::string_view side,
                                FindingList& list, std::optional<PdfObjectId> id);
  PdfResult<void> inspect_rendering_intent(const PdfDictionary& dict, std::string_view owner,
                                           std::optional<PdfObjectId> id);
  PdfResult<void> inspect_group(const PdfDictionary& dict, std::string_view owner, std::optional<PdfObjectId> id);
  PdfResult<bool> page_has_group_cs(const PdfDictionary& page);
  PdfResult<void> inspect_extgstate_halftone(const PdfDictionary& dict, std::optional<PdfObjectId> id);
  PdfResult<HalftoneFindings> inspect_halftone_dictionary(const PdfDictionary& halftone);
  PdfResult<void> inspect_halftone_transfer_function(const PdfDictionary& halftone, std::optional<std::string_view> colorant,
                                                     HalftoneFindings& findings);
  void inspect_all_halftones_and_extgstates();

  const SourceDocument& source_;
  const SafetyLimits& limits_;
  bool halftones_wanted_;
  bool pdf2_names_;
  GraphicsSummary out_;
  // Keyed by the resolved halftone object, so each one is read once.
  std::unordered_map<const PdfObject*, HalftoneFindings> halftones_;
};

PdfResult<void> Inspector::run(const ContentExecutionSummary& content, const std::vector<PageEntry>& pages) {
  // 1. Rendering intents met in content, in name order.
  for (const auto& [name, context] : content.invalid_rendering_intents)
    out_.rendering_intents.push("content in " + context + " uses rendering intent /" + name, std::nullopt);

  // 2. Used ExtGStates, each key once.
  std::set<ResourceKey> seen;
  for (const ExtGStateUse& use : content.extgstates) {
    // An ExtGState used in many places shares one key and is inspected once.
    if (!seen.insert(use.key).second) continue;
    const PdfDictionary* dict = use.dictionary.as_dictionary();
    if (dict == nullptr) continue;
    auto done = inspect_extgstate(*dict, use.key.object_id());
    if (!done) return done;
  }

  // 3. Used XObjects, in key order.
  for (const auto& [key, use] : content.xobjects) {
    LORVEX_TRY(resolved, resolve_optional(source_, use.object, depth()));
    const PdfDictionary* dict = *resolved ? dictionary_based(**resolved) : nullptr;
    if (dict == nullptr) continue;
    const std::optional<PdfObjectId> id = key.object_id();
    if (contains_key(*dict, "SMask")) out_.xobject_soft_masks.push("invoked XObject dictionary contains /SMask", id);
    LORVEX_TRY(subtype, resolved_name(source_, *dict, "Subtype", depth()));
    // A Form's group is checked when the form was painted or used as an alternate, an explicit
    // mask or a soft mask. An annotation appearance is checked whatever its subtype.
    const bool declared = use.painted || use.alternate || use.explicit_mask || use.soft_mask;
    if ((*subtype == std::optional<std::string_view>("Form") && declared) || use.appearance) {
      auto done = inspect_group(*dict, "invoked Form", id);
      if (!done) return done;
    }
    // Images used only as explicit masks are not checked for a rendering intent.
    if (*subtype == std::optional<std::string_view>("Image") && (use.painted || use.alternate || use.soft_mask)) {
      auto done = inspect_rendering_intent(*dict, "invoked image", id);
      if (!done) return done;
    }
  }

  // 4. Pages.
  for (size_t i = 0; i < pages.size(); ++i) {
    const PdfDictionary* page = pages[i].resolve(source_);
    if (page == nullptr) continue;
    const std::optional<PdfObjectId> id = pages[i].object_id();
    auto done = inspect_group(*page, "page", id);
    if (!done) return done;
    // Content keys its page sets by one-based position, so pages[0] is page 1.
    const uint32_t number = static_cast<uint32_t>(i + 1);
    // Transparency in content always needs a group colour space; blending in annotations does so
    // only when `pdf2_names` is set.
    if (content.pages_with_transparency.count(number) ||
        (pdf2_names_ && content.pages_with_annotation_blending.count(number))) {
      LORVEX_TRY(has_cs, page_has_group_cs(*page));
      if (!*has_cs) {
        out_.pages_with_transparency_missing_cs.push(
            "page contains transparency without a /Group /CS blending colour space", id);
        // Besides the finding, the page is recorded by number and id.
        out_.transparent_pages_missing_cs.emplace_back(number, id);
      }
    }
  }
  if (pdf2_names_)
    for (const AnnotationBlendMode& use : content.annotation_blend_modes)
      out_.annotation_blend_modes.push_back({use.name, use.annotation_id});

  // 5. Every dictionary of the store.
  if (halftones_wanted_) inspect_all_halftones_and_extgstates();
  return {};
}

PdfResult<void> Inspector::inspect_extgstate(const PdfDictionary& dict, std::optional<PdfObjectId> id) {
  if (contains_key(dict, "HTP")) out_.extgstate_htp.push("a used ExtGState dictionary contains /HTP", id);
  if (pdf2_names_ && contains_key(dict, "HTO"))
    out_.extgstate_hto.push("a used ExtGState dictionary contains /HTO", id);
  if (contains_key(dict, "TR")) out_.transfer_functions.push("used ExtGState dictionary contains /TR", id);
  if (contains_key(dict, "TR2")) {
    LORVEX_TRY(tr2, entry(dict, "TR2"));
    // Anything but the name Default is reported, including an entry that resolves to nothing.
    if (*tr2 == nullptr || !(*tr2)->is_name("Default"))
      out_.transfer_functions_2.push("used ExtGState dictionary has /TR2 other than /Default", id);
  }
  if (contains_key(dict, "SMask")) {
    LORVEX_TRY(smask, entry(dict, "SMask"));
    // The same rule for /SMask, with None as the only accepted name.
    if (*smask == nullptr || !(*smask)->is_name("None"))
      out_.extgstate_soft_masks.push("used ExtGState dictionary has /SMask other than /None", id);
  }
  if (contains_key(dict, "BM")) {
    LORVEX_TRY(bm, entry(dict, "BM"));
    if (*bm != nullptr) {
      if (const pdf_reader::PdfName* name = (*bm)->as_name()) {
        const std::string& n = name->bytes;
        // Normal and Compatible are not reported; a /BM that is not a name is ignored here.
        if (n != "Normal" && n != "Compatible") out_.blend_modes.push_back({n, id});
      }
    }
  }
  auto stroke = inspect_alpha(dict, "CA", "stroke", out_.stroke_alpha, id);
  if (!stroke) return stroke;
  auto fill = inspect_alpha(dict, "ca", "fill", out_.fill_alpha, id);
  if (!fill) return fill;
  auto intent = inspect_rendering_intent(dict, "used ExtGState", id);
  if (!intent) return intent;
  // The /HT entry is only read when halftones are wanted.
  if (!halftones_wanted_) return {};
  return inspect_extgstate_halftone(dict, id);
}

PdfResult<void> Inspector::inspect_alpha(const PdfDictionary& dict, std::string_view key, std::string_view side,
                                         FindingList& list, std::optional<PdfObjectId> id) {
  LORVEX_TRY(value, entry(dict, key));
  if (*value == nullptr) return {};
  float v;
  // Only integers and reals are checked; any other value is ignored.
  if (const int64_t* i = (*value)->as_integer()) v = static_cast<float>(*i);
  else if (const float* r = (*value)->as_real()) v = *r;
  else return {};
  float difference = v - 1.0f;
  if (difference < 0) difference = -difference;
  // Values within 0.000001 of 1 pass. A value of 0.9999995 passes, while 0.5 differs by 0.5 and is
  // reported.
  if (difference >= 0.000001f)
    list.push("used ExtGState dictionary has " + std::string(side) + " alpha " + plain_decimal(v) + " instead of 1", id);
  return {};
}

PdfResult<void> Inspector::inspect_rendering_intent(const PdfDictionary& dict, std::string_view owner,
                                                    std::optional<PdfObjectId> id) {
  // The key is chosen by the raw entry's presence, so a present /RI hides /Intent even when /RI
  // resolves to null.
  LORVEX_TRY(value, entry(dict, dict.get("RI") != nullptr ? "RI" : "Intent"));
  if (*value == nullptr) return {};
  const pdf_reader::PdfName* name = (*value)->as_name();
  // A value that is not a name, or a standard intent, is not reported.
  if (name == nullptr || is_standard_rendering_intent(name->bytes)) return {};
  out_.rendering_intents.push(std::string(owner) + " uses rendering intent /" + utf8_lossy(name->bytes), id);
  return {};
}

PdfResult<void> Inspector::inspect_group(const PdfDictionary& dict, std::string_view owner,
                                         std::optional<PdfObjectId> id) {
  LORVEX_TRY(group, entry(dict, "Group"));
  const PdfDictionary* g = *group ? (*group)->as_dictionary() : nullptr;
  if (g == nullptr) return {};
  LORVEX_TRY(s, resolved_name(source_, *g, "S", depth()));
  if (*s == std::optional<std::string_view>("Transparency"))
    out_.transparency_groups.push(std::string(owner) + " contains a transparency group", id);
  return {};
}

PdfResult<bool> Inspector::page_has_group_cs(const PdfDictionary& page) {
  LORVEX_TRY(group, entry(page, "Group"));
  const PdfDictionary* g = *group ? (*group)->as_dictionary() : nullptr;
  if (g == nullptr) return false;
  LORVEX_TRY(s, resolved_name(source_, *g, "S", depth()));
  // Any value under /CS counts, but only in a group whose /S is Transparency.
  return *s == std::optional<std::string_view>("Transparency") && g->get("CS") != nullptr;
}

PdfResult<void> Inspector::inspect_extgstate_halftone(const PdfDictionary& dict, std::optional<PdfObjectId> id) {
  LORVEX_TRY(ht, entry(dict, "HT"));
  if (*ht == nullptr) return {};
  // A value that is not dictionary based has nothing to inspect.
  const PdfDictionary* halftone = dictionary_based(**ht);
  if (halftone == nullptr) return {};
  // A halftone shared by many ExtGStates is read once.
  auto known = halftones_.find(*ht);
  if (known == halftones_.end()) {
    LORVEX_TRY(findings, inspect_halftone_dictionary(*halftone));
    known = halftones_.emplace(*ht, std::move(*findings)).first;
  }
  const HalftoneFindings& f = known->second;
  if (f.type) out_.halftone_types.push(*f.type, id);
  if (f.name) out_.halftone_names.push("a halftone dictionary contains /HalftoneName", id);
  // The first text is pushed once. A second text stands for the other count - 1 uses: it equals
  // the first when all texts agreed and differs by a trailing space when not. For example, count 3
  // with a differing text gives the first text, then the altered text for two.
  if (f.transfer_count > 0) {
    FindingList piece;
    piece.push(f.first_transfer, id);
    if (f.transfer_count > 1) {
      FindingList rest;
      // Only whether the later texts differ from the first matters.
      rest.push(f.transfer_uniform ? f.first_transfer : f.first_transfer + " ", id);
      piece.extend(rest, f.transfer_count - 1);
    }
    out_.halftone_transfer_functions.extend(piece);
  }
  return {};
}

PdfResult<HalftoneFindings> Inspector::inspect_halftone_dictionary(const PdfDictionary& halftone) {
  HalftoneFindings findings;
  const PdfObject* type = halftone.get("HalftoneType");
  const int64_t* type_value = type ? type->as_integer() : nullptr;
  // A non-integer /HalftoneType is not reported.
  if (type_value && *type_value != 1 && *type_value != 5)
    findings.type = "a halftone dictionary has /HalftoneType " + std::to_string(*type_value) + " instead of 1 or 5";
  findings.name = contains_key(halftone, "HalftoneName");
  // The halftone's own entry is checked as the root, with no colorant.
  LORVEX_TRY(root, inspect_halftone_transfer_function(halftone, std::nullopt, findings));
  // In a type 5 halftone, every entry that resolves to a dictionary is checked as the colorant
  // named by its key.
  if (type_value && *type_value == 5) {
    for (const auto& [key, value] : halftone) {
      LORVEX_TRY(component, resolve_optional(source_, value, depth()));
      const PdfDictionary* dict = *component ? dictionary_based(**component) : nullptr;
      if (dict == nullptr) continue;
      LORVEX_TRY(done, inspect_halftone_transfer_function(*dict, std::string_view(key.bytes()), findings));
    }
  }
  return findings;
}

PdfResult<void> Inspector::inspect_halftone_transfer_function(const PdfDictionary& halftone,
                                                              std::optional<std::string_view> colorant,
                                                              HalftoneFindings& findings) {
  // An explicit null counts as absent.
  LORVEX_TRY(value, entry(halftone, "TransferFunction"));
  const bool has = *value != nullptr && !(*value)->is_null();
  bool finding;
  // The root and the process colorants Cyan, Magenta, Yellow and Black are reported when they have
  // one. Default never is, and any other colorant is reported when it lacks one. A /Spot1
  // component without /TransferFunction is reported.
  if (!colorant) finding = has;
  else if (*colorant == "Default") finding = false;
  else if (*colorant == "Cyan" || *colorant == "Magenta" || *colorant == "Yellow" || *colorant == "Black") finding = has;
  else finding = !has;
  if (finding)
    findings.add_transfer("a" + (colorant ? " /" + utf8_lossy(*colorant) : std::string(" root")) +
                          " halftone has an invalid /TransferFunction entry");
  return {};
}

void Inspector::inspect_all_halftones_and_extgstates() {
  // Every object of the store is scanned, used or not.
  for (const auto& [id, object] : source_.objects()) {
    const PdfDictionary* dict = object.as_dictionary();
    if (dict == nullptr) continue;
    if (contains_key(*dict, "HTP")) out_.extgstate_htp.push("an ExtGState dictionary contains /HTP", id);
    if (pdf2_names_ && contains_key(*dict, "HTO")) out_.extgstate_hto.push("an ExtGState dictionary contains /HTO", id);
    const PdfObject* type = dict->get("HalftoneType");
    if (const int64_t* t = type ? type->as_integer() : nullptr; t && *t != 1 && *t != 5)
      out_.halftone_types.push("a halftone dictionary has /HalftoneType " + std::to_string(*t) + " instead of 1 or 5", id);
    if (contains_key(*dict, "HalftoneName")) out_.halftone_names.push("a halftone dictionary contains /HalftoneName", id);
  }
}

}  // namespace

GraphicsNeeds GraphicsNeeds::for_profile(ValidationProfile profile) {
  GraphicsNeeds needs;
  // PDF/UA profiles skip graphics state, halftones start at PDF/A-2, and PDF 2.0 names only apply
  // to PDF/A-4.
  needs.graphics_state = !is_pdfua(profile);
  needs.halftones = is_pdfa_2_or_later(profile);
  needs.pdf2_names = is_pdfa_4(profile);
  return needs;
}

namespace graphics {

PdfResult<GraphicsSummary> inspect(const SourceDocument& source, const ContentExecutionSummary& content,
                                   const std::vector<PageEntry>& pages, const SafetyLimits& limits,
                                   GraphicsNeeds needs) {
  // With graphics state not needed, an empty summary is returned and nothing is read.
  if (!needs.graphics_state) return GraphicsSummary{};
  Inspector inspector(source, limits, needs.halftones, needs.pdf2_names);
  LORVEX_TRY(done, inspector.run(content, pages));
  return inspector.take();
}

}  // namespace graphics

}  // namespace lorvex
