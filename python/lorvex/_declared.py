"""`declared_profiles`: every profile a file declares in its XMP metadata."""

import os
from typing import List, Optional, Union

from . import _lorvex
from ._enums import ValidationProfile

from ._limit_fields import LIMIT_FIELDS as _LIMIT_NAMES

_ERRORS = {
    "parse": _lorvex.ParseError,
    "safety_limit": _lorvex.SafetyLimitError,
    "profile": _lorvex.ProfileError,
}


def _read(path: Union[str, "os.PathLike[str]"], max_size: int) -> bytes:
    with open(path, "rb") as stream:
        # One byte past the limit is enough for the size check to fail.
        return stream.read() if max_size >= 2**63 else stream.read(max_size + 1)


def declared_profiles(
    source: Union[bytes, bytearray, memoryview, str, "os.PathLike[str]"],
    *,
    limits: Optional[_lorvex.SafetyLimits] = None,
) -> List[ValidationProfile]:
    """The profiles `source` (a path or the file's bytes) declares: none, one,
    or a PDF/A profile and PDF/UA-1 for a file that declares both.

    Raises `ProfileError` with the validator's text when a declaration is
    invalid, `ParseError` or `SafetyLimitError` when the file cannot be
    loaded, `OSError` when the path cannot be read.
    """
    if limits is None:
        limits = _lorvex.SafetyLimits()
    elif not isinstance(limits, _lorvex.SafetyLimits):
        raise TypeError("limits must be a SafetyLimits or None")
    values = tuple(getattr(limits, name) for name in _LIMIT_NAMES)
    if isinstance(source, (bytes, bytearray, memoryview)):
        data = source
    elif isinstance(source, (str, os.PathLike)):
        data = _read(source, limits.max_input_size)
    else:
        raise TypeError("source must be a path or bytes")
    # Imported here: a copy of the package with only _lorvex built still imports.
    from . import _extra

    codes, kind, message = _extra.declared_profiles(data, values)
    if kind is not None:
        raise _ERRORS.get(kind, _lorvex.ValidationError)(message)
    return [ValidationProfile(code) for code in codes]
