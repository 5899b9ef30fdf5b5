/*
 * Handles the marked-content operators BMC, BDC and DP during content execution, keeping
 * frame.marked in step and pushing findings into summary_. BMC and BDC push a MarkedContent entry
 * whose flags feed the stack's running counts; DP only reads its property list. A property list
 * given by name is looked up under /Properties through the frame's resource context, while an
 * inline one is used as is; either kind goes through the /Lang tag tests. The untagged-content and
 * form-MCID findings depend on what is open on the stack and on form_stack_.
 */
#include "content/content_marked.hpp"

#include <string>
#include <utility>

#include "content/content_executor.hpp"
#include "metadata/language.hpp"
#include "metadata/text_strings.hpp"

namespace lorvex::execution {

// Content counts as untagged only when no open sequence is an artifact or carries an MCID, since
// either one covers it.
void ContentExecutor::record_untagged_content(Frame& frame, std::string_view tail,
                                              std::optional<PdfObjectId> object_id) {
  if (frame.marked.any_artifact() || frame.marked.any_tagged()) return;
  summary_.untagged_content.push(frame.context, tail, object_id);
}

// Sets contains_mcid on each form XObject of form_stack_ at or above marked_form_prefix_, then
// raises the prefix to the stack size so later MCIDs skip forms already marked. A prefix above the
// stack size is first lowered to it. Forms absent from summary_.form_xobjects are left alone.
void ContentExecutor::record_form_mcid() {
  // Forms below marked_form_prefix_ were marked while they stayed on the
  // stack, so each entry is marked once per push.
  if (marked_form_prefix_ > form_stack_.size()) marked_form_prefix_ = form_stack_.size();
  for (size_t i = marked_form_prefix_; i < form_stack_.size(); ++i) {
    auto it = summary_.form_xobjects.find(form_stack_[i]);
    if (it != summary_.form_xobjects.end()) it->second.contains_mcid = true;
  }
  marked_form_prefix_ = form_stack_.size();
}

PdfResult<void> ContentExecutor::marked_content(const OperationView& op, ContentOperator code, Frame& frame) {
  // Without operands there is no tag to read, and the stack is left unchanged.
  if (op.operands.empty()) return {};
  const bool is_artifact = op.operands[0].is_name("Artifact");
  // BMC has no property list, so only the artifact flag is known, but an entry is still pushed so
  // the stack depth follows the open sequences.
  if (code == O::BMC) {
    if (is_artifact && frame.marked.any_tagged())
      summary_.artifacts_inside_tagged_content.push(
          frame.context + " contains /Artifact marked content inside tagged content", frame.stream_id);
    MarkedContent item;
    item.is_artifact = is_artifact;
    frame.marked.push(item);
    return {};
  }
  // BDC and DP: the tag is the first operand and the property list the last
  // (the same operand when only one is left, as when a stream boundary of a
  // /Contents array falls between the tag and the property list).
  const PdfDictionary* properties = nullptr;
  {
    const PdfObject& last = op.operands.back();
    const PdfObject* value = &last;
    // A name operand is a key into the /Properties resources; a missing entry leaves value null
    // and so no property list.
    if (const pdf_reader::PdfName* name = last.as_name()) {
      LORVEX_TRY(found, resource(source_, frame.rc, "Properties", name->bytes, limits_, &frame.inherited_names));
      value = *found;
    }
    if (value != nullptr) {
      LORVEX_TRY(target, resolved(*value));
      if (*target != nullptr) properties = (*target)->as_dictionary();
    }
  }
  if (is_artifact && frame.marked.any_tagged())
    summary_.artifacts_inside_tagged_content.push(
        frame.context + " contains /Artifact marked content inside tagged content", frame.stream_id);

  // Private Use checks apply only to an inline property list, not to one reached through
  // /Properties.
  if (properties != nullptr && op.operands.back().as_name() == nullptr)
    for (auto [key, list] : {std::pair<std::string_view, FindingList*>{"ActualText", &summary_.inline_actual_text_private_use},
                             {"Alt", &summary_.inline_alt_private_use}})
      if (const PdfObject* entry = properties->get(key))
        if (const pdf_reader::PdfString* text = entry->as_string(); text && text_strings::has_private_use(text->bytes))
          list->push(frame.context + " marked content /" + std::string(key) + " holds a Private Use Area character",
                     frame.stream_id);
  // Only BDC opens a sequence; DP adds findings but pushes nothing.
  if (code == O::BDC) {
    MarkedContent item;
    item.is_artifact = is_artifact;
    if (properties != nullptr) {
      const PdfDictionary& p = *properties;
      if (const PdfObject* mcid = p.get("MCID"); mcid && mcid->as_integer()) item.mcid = *mcid->as_integer();
      if (const PdfObject* at = p.get("ActualText"); at && at->is_string()) item.actual_text_present = true;
      item.lang_present = contains_key(p, "Lang");
      // Content counts as tagged exactly when an integer /MCID is present.
      item.is_tagged_content = item.mcid.has_value();
      // Without a current page object the flag stays false.
      if (item.mcid && current_page_object_id_)
        item.language_known = tagged_.count({*current_page_object_id_, *item.mcid}) != 0;
      // Only enclosing sequences are consulted, since item is not pushed yet.
      bool language_known = current_page_object_id_ && frame.marked.any_language_known();
      // A /Span with no /Lang of its own, none enclosing it and no known tagged-text language is
      // reported for /ActualText of any type and for /Alt and /E only when they resolve to
      // strings.
      if (op.operands[0].is_name("Span") && !item.lang_present && !frame.marked.any_lang() && !language_known) {
        if (contains_key(p, "ActualText"))
          summary_.span_actual_text_language_failures.push(
              frame.context + " Span marked content /ActualText has no local, inherited, or catalog /Lang",
              frame.stream_id);
        const uint64_t depth_limit = limits_.max_reference_depth;
        for (auto [key, list] : {std::pair<std::string_view, FindingList*>{"Alt", &summary_.span_alt_text_language_failures},
                                 {"E", &summary_.span_expansion_text_language_failures}}) {
          const PdfObject* entry = p.get(key);
          if (entry == nullptr) continue;
          LORVEX_TRY(target, resolve_optional(source_, *entry, depth_limit));
          if (*target != nullptr && (*target)->is_string())
            list->push(frame.context + " Span marked content /" + std::string(key) +
                           " has no local, inherited, or catalog /Lang",
                       frame.stream_id);
        }
      }
      if (item.mcid) {
        record_form_mcid();
        // The reverse of the artifact-in-tagged check: a tagged sequence opened inside an
        // artifact.
        if (frame.marked.any_artifact())
          summary_.tagged_content_inside_artifacts.push(
              frame.context + " contains tagged content inside /Artifact marked content", frame.stream_id);
      }
    }
    frame.marked.push(item);
  }

  // Runs for DP as well as BDC, and for property lists reached either way.
  if (properties != nullptr) {
    // The three tag tests over one decoded /Lang; unresolvable or
    // non-string values give no finding.
    if (auto text = language::language_text(source_, limits_.max_reference_depth, *properties)) {
      bool rfc1766 = language::is_rfc1766_tag(*text);
      bool rfc3066 = language::is_rfc3066_tag(*text);
      bool nonempty_rfc3066 = language::is_nonempty_rfc3066_tag(*text);
      // One description is built and each failing test adds it to its own list, with no stream id.
      if (!rfc1766 || !rfc3066 || !nonempty_rfc3066) {
        std::string description = language::failure_description(frame.context + " marked-content property list");
        if (!rfc1766) summary_.language_tags_failing_rfc1766.push(description, std::nullopt);
        if (!rfc3066) summary_.language_tags_failing_rfc3066.push(description, std::nullopt);
        if (!nonempty_rfc3066) summary_.language_tags_empty_or_failing_rfc3066.push(description, std::nullopt);
      }
    }
  }
  return {};
}

}  // namespace lorvex::execution
