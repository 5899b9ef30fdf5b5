"""`declared_profiles`: every profile a file declares in its XMP metadata."""

import os
import sys
from typing import List, Optional, Union

from . import _extra, _lorvex
from ._enums import ValidationProfile
from ._validate import limit_values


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
    data: Union[bytes, bytearray, memoryview]
    if isinstance(source, (bytes, bytearray, memoryview)):
        data = source
    elif isinstance(source, (str, os.PathLike)):
        with open(source, "rb") as stream:
            # One byte past the limit is enough for the size check to fail.
            size = limits.max_input_size
            data = stream.read() if size >= sys.maxsize else stream.read(size + 1)
    else:
        raise TypeError("source must be a path or bytes")
    return [ValidationProfile(code) for code in _extra.declared_profiles(data, limit_values(limits))]
