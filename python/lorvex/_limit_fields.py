"""The twelve safety-limit fields, in the order of the SafetyLimits constructor."""

LIMIT_FIELDS = (
    "max_input_size",
    "max_decoded_stream_size",
    "max_total_decoded_content_size",
    "max_form_invocations",
    "max_object_count",
    "max_reference_depth",
    "max_xref_revisions",
    "max_table_span",
    "max_table_grid_rows",
    "max_table_grid_columns",
    "max_table_grid_cells",
    "max_unicode_cmap_mappings",
)
