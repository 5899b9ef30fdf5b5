"""lorvex: a conformance validator for PDF/A-1b ... PDF/A-3u, PDF/A-4, 4e, 4f, PDF/UA-1 and PDF/UA-2 files.

    >>> import lorvex
    >>> report = lorvex.validate_pdf("file.pdf", profile="PDF/A-2b")
    >>> report.is_compliant, [f.rule_id for f in report.failures]

`validate` takes any input (a path, a URL or bytes) and one or more
profiles, and answers each profile's report or the error that ended it:

    >>> result = lorvex.validate(data, ["2b", "ua1"], name="upload.pdf")
    >>> [(r.profile, r.compliant, r.error_kind) for r in result.results]
"""

from ._declared import declared_profiles
from ._enums import FailureCategory, ValidationProfile
from ._limit_fields import LIMIT_FIELDS as _LIMIT_FIELDS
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
from ._rules import Rule, rules
from ._validate import FileValidation, ProfileResult, validate

__version__ = "0.1.0"

if SafetyLimits.__text_signature__ is None:  # pragma: no cover - Python 3.9
    # Python 3.9 drops the signature line from a heap type's docstring, so
    # inspect.signature(SafetyLimits) needs an explicit signature there.
    import inspect as _inspect

    SafetyLimits.__signature__ = _inspect.Signature(  # type: ignore[attr-defined]
        [
            _inspect.Parameter(name, _inspect.Parameter.KEYWORD_ONLY, default=None)
            for name in _LIMIT_FIELDS
        ]
    )
    del _inspect

__all__ = [
    "FailureCategory",
    "FileValidation",
    "ParseError",
    "PdfDocument",
    "PdfObjectId",
    "ProfileError",
    "ProfileResult",
    "Rule",
    "SafetyLimitError",
    "SafetyLimits",
    "ValidationCheckCounts",
    "ValidationCounts",
    "ValidationError",
    "ValidationFailure",
    "ValidationProfile",
    "ValidationReport",
    "declared_profiles",
    "is_pdf_compliant",
    "is_pdf_compliant_bytes",
    "rules",
    "validate",
    "validate_pdf",
    "validate_pdf_bytes",
]
