#include "driver/checks_interactive.hpp"

namespace lorvex {

// ---------------------------------------------------------------------------
// Annotations.

void check_annotation_subtype(const RuleInputs& in, RuleSink& out) {
  const AnnotationSummary& annotations = in.summary.annotations;
  // PDF/A-4 takes the PDF 2.0 list; 4e adds 3D and RichMedia, 4f FileAttachment.
  switch (in.profile) {
    case ValidationProfile::PdfA4:
      out.aggregate(annotations.subtypes_outside_pdf2_list);
      return;
    case ValidationProfile::PdfA4e:
      out.aggregate(annotations.subtypes_outside_pdf2_list_with_3d);
      return;
    case ValidationProfile::PdfA4f:
      out.aggregate(annotations.subtypes_outside_pdf2_list_with_attachments);
      return;
    default:
      break;
  }
  out.aggregate(is_pdfa_1(in.profile) ? annotations.invalid_subtypes : annotations.subtypes_outside_extended_list);
}
void check_annotation_opacity(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.annotations.invalid_opacities);
}
void check_annotation_flags(const RuleInputs& in, RuleSink& out) {
  const AnnotationSummary& annotations = in.summary.annotations;
  // PDF/A-1 reads an absent /F as failing flags; the later parts have a rule
  // of their own for it and forbid ToggleNoView as well.
  out.aggregate(is_pdfa_1(in.profile) ? annotations.invalid_flags : annotations.invalid_present_flags);
}
void check_annotation_flags_present(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.annotations.missing_flags);
}
void check_annotation_appearance_required(const RuleInputs& in, RuleSink& out) {
  // PDF/A-4 exempts Projection annotations as well.
  const AnnotationSummary& annotations = in.summary.annotations;
  out.aggregate(is_pdfa_4(in.profile) ? annotations.missing_appearances_except_projections
                                      : annotations.missing_appearances);
}
void check_annotation_appearance_entries(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.annotations.invalid_appearance_entries);
}
void check_widget_button_appearance(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.annotations.invalid_button_appearances);
}
void check_annotation_normal_appearance(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.annotations.invalid_other_appearances);
}
void check_annotation_color(const RuleInputs& in, RuleSink& out) {
  const std::optional<std::string> output = pdfa_output_color_space(in.document.output_intents_summary);
  if (output && *output == "RGB ") return;
  out.aggregate(in.summary.annotations.color_uses);
}

void check_3d_stream_subtype(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.annotations.three_d_streams_with_invalid_subtypes);
}

// ---------------------------------------------------------------------------
// Actions.

void check_widget_action(const RuleInputs& in, RuleSink& out) {
  const ActionSummary& actions = in.summary.actions;
  // PDF/A-1 and PDF/A-4 forbid only /A here; PDF/A-4 allows widget /AA.
  if (is_pdfa_1(in.profile) || is_pdfa_4(in.profile)) {
    out.aggregate(actions.widgets_with_actions);
    return;
  }
  // PDF/A-2 and PDF/A-3 forbid /A and /AA on widgets under one rule.
  FindingList widgets = actions.widgets_with_actions;
  widgets.extend(actions.widgets_with_additional_actions);
  out.aggregate(widgets);
}
void check_widget_additional_actions(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.actions.widgets_with_additional_actions);
}
void check_action_type(const RuleInputs& in, RuleSink& out) {
  const ActionSummary& actions = in.summary.actions;
  // PDF/A-4 names the forbidden types instead; 4e allows SetOCGState and
  // GoTo3DView among them.
  if (in.profile == ValidationProfile::PdfA4e) {
    out.aggregate(actions.actions_of_restricted_types_except_3d_and_layers);
    return;
  }
  if (is_pdfa_4(in.profile)) {
    out.aggregate(actions.actions_of_restricted_types);
    return;
  }
  out.aggregate(is_pdfa_1(in.profile) ? actions.invalid_action_types : actions.invalid_action_types_except_gotoe);
}
void check_named_action(const RuleInputs& in, RuleSink& out) { out.aggregate(in.summary.actions.invalid_named_actions); }
void check_field_additional_actions(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.actions.fields_with_additional_actions);
}
// PDF/A-4 allows the six basic triggers (E, X, D, U, Fo, Bl) in the
// catalog's, the pages' and non-widget annotations' /AA, and nothing else;
// the earlier parts allow no catalog or page /AA at all.
void check_catalog_additional_actions(const RuleInputs& in, RuleSink& out) {
  const ActionSummary& actions = in.summary.actions;
  out.aggregate(is_pdfa_4(in.profile) ? actions.catalog_triggers_outside_basic_set
                                      : actions.catalog_with_additional_actions);
}
void check_page_additional_actions(const RuleInputs& in, RuleSink& out) {
  const ActionSummary& actions = in.summary.actions;
  if (!is_pdfa_4(in.profile)) {
    out.aggregate(actions.pages_with_additional_actions);
    return;
  }
  FindingList triggers = actions.page_triggers_outside_basic_set;
  triggers.extend(actions.annotation_triggers_outside_basic_set);
  out.aggregate(triggers);
}

// ---------------------------------------------------------------------------
// Forms.

void check_need_appearances(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.forms.invalid_need_appearances);
}
void check_widget_appearance(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.forms.widgets_without_appearances);
}
void check_dynamic_xfa(const RuleInputs& in, RuleSink& out) {
  // PDF/UA-2 forbids any XFA, dynamic or not.
  const FormSummary& forms = in.summary.forms;
  out.aggregate(in.profile == ValidationProfile::PdfUa2 ? forms.xfa_forms : forms.dynamic_xfa_forms);
}

// ---------------------------------------------------------------------------
// Tagging, descriptions and tab order.

void check_annotation_annot_tag(const RuleInputs& in, RuleSink& out) {
  // PDF/UA-2: markup annotations only, hidden or not, Artifact elements exempt.
  const AnnotationSummary& annotations = in.summary.annotations;
  out.aggregate(in.profile == ValidationProfile::PdfUa2 ? annotations.markup_annotations_not_in_annot
                                                        : annotations.annotations_not_nested_in_annot);
}
void check_link_link_tag(const RuleInputs& in, RuleSink& out) {
  // PDF/UA-2 accepts a Reference element too, and exempts no Link.
  const AnnotationSummary& annotations = in.summary.annotations;
  out.aggregate(in.profile == ValidationProfile::PdfUa2 ? annotations.links_not_in_link_or_reference
                                                        : annotations.links_not_nested_in_link);
}
void check_link_contents(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.annotations.links_missing_contents);
}
void check_annotation_contents_or_alt(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.annotations.annotations_missing_contents_or_alt);
}
void check_trapnet_annotation(const RuleInputs& in, RuleSink& out) {
  const AnnotationSummary& annotations = in.summary.annotations;
  out.aggregate(in.profile == ValidationProfile::PdfUa2 ? annotations.trapnet_annotations_any
                                                        : annotations.trapnet_annotations);
}
void check_printer_mark_artifact(const RuleInputs& in, RuleSink& out) {
  // PDF/UA-2: any tagged PrinterMark whose element is not an Artifact.
  const AnnotationSummary& annotations = in.summary.annotations;
  out.aggregate(in.profile == ValidationProfile::PdfUa2 ? annotations.tagged_printer_marks
                                                        : annotations.printer_mark_annotations);
}
void check_page_tabs(const RuleInputs& in, RuleSink& out) {
  // PDF/UA-2 accepts the annotation (A) and widget (W) orders as well.
  const AnnotationSummary& annotations = in.summary.annotations;
  out.aggregate(in.profile == ValidationProfile::PdfUa2 ? annotations.pages_without_tab_order
                                                        : annotations.pages_missing_tabs);
}
void check_form_field_tu_or_alt(const RuleInputs& in, RuleSink& out) {
  // PDF/UA-2 reads a Lbl in the Form element or the Widget's /Contents.
  const FormSummary& forms = in.summary.forms;
  out.aggregate(in.profile == ValidationProfile::PdfUa2 ? forms.widgets_missing_label_or_contents
                                                        : forms.widgets_missing_tu_or_alt);
}
void check_widget_form_tag(const RuleInputs& in, RuleSink& out) {
  // PDF/UA-2: tagged Widgets only, hidden or not, Artifact elements exempt.
  const FormSummary& forms = in.summary.forms;
  out.aggregate(in.profile == ValidationProfile::PdfUa2 ? forms.tagged_widgets_not_in_form
                                                        : forms.widgets_not_nested_in_form);
}

void check_form_children(const RuleInputs& in, RuleSink& out) {
  // PDF/UA-2 counts the Widgets of a Form element, whatever its /Role.
  if (in.profile == ValidationProfile::PdfUa2) {
    out.aggregate(in.summary.forms.form_elements_with_several_widgets);
    return;
  }
  out.aggregate(in.summary.document_features.structure_tree.form_elements_without_role_with_invalid_children);
}

// ---------------------------------------------------------------------------
// Media clips.

void check_media_clip_content_type(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.actions.media_clips_missing_ct);
}
void check_media_clip_alt(const RuleInputs& in, RuleSink& out) {
  out.aggregate(in.summary.actions.media_clips_missing_alt);
}

}  // namespace lorvex
