"""lorvex: a conformance validator for PDF/A-1b ... PDF/A-3u and PDF/UA-1 files.

    >>> import lorvex
    >>> report = lorvex.validate_pdf("file.pdf", profile="PDF/A-2b")
    >>> report.is_compliant, [f.rule_id for f in report.failures]
"""

from ._enums import FailureCategory, ValidationProfile
from ._lorvex import (
    ParseError,
    PdfDocument,
    PdfObjectId,
    ProfileError,
    SafetyLimitError,
    SafetyLimits,
    ValidationCheckCounts,
    ValidationCounts,
    ValidationError,
    ValidationFailure,
    ValidationReport,
    is_pdf_compliant,
    is_pdf_compliant_bytes,
    validate_pdf,
    validate_pdf_bytes,
)

__version__ = "0.1.0"

__all__ = [
    "FailureCategory",
    "ParseError",
    "PdfDocument",
    "PdfObjectId",
    "ProfileError",
    "SafetyLimitError",
    "SafetyLimits",
    "ValidationCheckCounts",
    "ValidationCounts",
    "ValidationError",
    "ValidationFailure",
    "ValidationProfile",
    "ValidationReport",
    "is_pdf_compliant",
    "is_pdf_compliant_bytes",
    "validate_pdf",
    "validate_pdf_bytes",
]
