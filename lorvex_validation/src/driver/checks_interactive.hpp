// The checks of the annotations, actions and forms rules. Each check
// reads the summary and pushes the failures of its rule; the rule registry
// holds the rows that call them.
#pragma once

#include "driver/rule_registry.hpp"

namespace lorvex {

// Annotations: subtypes, opacity, flags, appearances and colours.
void check_annotation_subtype(const RuleInputs& in, RuleSink& out);
void check_annotation_opacity(const RuleInputs& in, RuleSink& out);
void check_annotation_flags(const RuleInputs& in, RuleSink& out);
void check_annotation_flags_present(const RuleInputs& in, RuleSink& out);
void check_annotation_appearance_required(const RuleInputs& in, RuleSink& out);
void check_annotation_appearance_entries(const RuleInputs& in, RuleSink& out);
void check_widget_button_appearance(const RuleInputs& in, RuleSink& out);
void check_annotation_normal_appearance(const RuleInputs& in, RuleSink& out);
void check_annotation_color(const RuleInputs& in, RuleSink& out);
void check_3d_stream_subtype(const RuleInputs& in, RuleSink& out);

// Actions and additional actions.
void check_widget_action(const RuleInputs& in, RuleSink& out);
void check_widget_additional_actions(const RuleInputs& in, RuleSink& out);
void check_action_type(const RuleInputs& in, RuleSink& out);
void check_named_action(const RuleInputs& in, RuleSink& out);
void check_field_additional_actions(const RuleInputs& in, RuleSink& out);
void check_catalog_additional_actions(const RuleInputs& in, RuleSink& out);
void check_page_additional_actions(const RuleInputs& in, RuleSink& out);

// Forms.
void check_need_appearances(const RuleInputs& in, RuleSink& out);
void check_widget_appearance(const RuleInputs& in, RuleSink& out);
void check_dynamic_xfa(const RuleInputs& in, RuleSink& out);

// Tagging, descriptions and tab order of annotations and widgets.
void check_annotation_annot_tag(const RuleInputs& in, RuleSink& out);
void check_link_link_tag(const RuleInputs& in, RuleSink& out);
void check_link_contents(const RuleInputs& in, RuleSink& out);
void check_annotation_contents_or_alt(const RuleInputs& in, RuleSink& out);
void check_trapnet_annotation(const RuleInputs& in, RuleSink& out);
void check_printer_mark_artifact(const RuleInputs& in, RuleSink& out);
void check_page_tabs(const RuleInputs& in, RuleSink& out);
void check_form_field_tu_or_alt(const RuleInputs& in, RuleSink& out);
void check_widget_form_tag(const RuleInputs& in, RuleSink& out);
void check_form_children(const RuleInputs& in, RuleSink& out);

// PDF 2.0 annotation, form and destination rules whose check is the list of
// one summary field.
template <FindingList AnnotationSummary::*List>
void check_annotation_findings(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.annotations.*List);
}
template <FindingList FormSummary::*List>
void check_form_findings(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.forms.*List);
}
template <FindingList ActionSummary::*List>
void check_action_findings(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.actions.*List);
}

// Media clips.
void check_media_clip_content_type(const RuleInputs& in, RuleSink& out);
void check_media_clip_alt(const RuleInputs& in, RuleSink& out);

}  // namespace lorvex
