"""`validate`: one input (a path, a URL or bytes) under one or more profiles.

Every way of validating in the package goes through `validate`: the command
line (`_cli_batch`), its cluster batch, `lorvex.distributed` and the HTTP
service. It settles the profiles, reads a URL through fsspec with the input
size bounded, validates with the interpreter lock released, and answers a
`FileValidation` with one `ProfileResult` per profile: a report (or, lazily, a
verdict) or the typed error that ended it. Problems with the input never
raise; a bad argument (an unknown profile name, a wrong type) raises before
any input is read.
"""

from __future__ import annotations

import json
import os
import re
import sys
import time
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

from . import _extra, _lorvex
from ._enums import ValidationProfile
from ._limit_fields import LIMIT_FIELDS

__all__ = [
    "FileValidation",
    "ProfileLike",
    "ProfileResult",
    "Source",
    "error_text",
    "is_url",
    "limit_values",
    "parse_profiles",
    "read_url",
    "validate",
    "with_file",
]

ProfileLike = Union[ValidationProfile, str]
Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview]

_URL = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*(://|::)")


def is_url(name: str) -> bool:
    """True for a string with a protocol ("s3://...", "file://...",
    "simplecache::s3://..."): `validate` reads it through fsspec."""
    return bool(_URL.match(name))


def error_text(error: BaseException) -> str:
    """The first line of an exception's message (its class name when empty)."""
    text = str(error).strip()
    return text.splitlines()[0] if text else type(error).__name__


def parse_profiles(
    profile: Union[None, ProfileLike, Sequence[Optional[ProfileLike]]],
) -> List[Optional[ValidationProfile]]:
    """`profile` as a list without repeats: [None] for the declared profile,
    one member per profile otherwise (None in a list stands for the declared
    profile). Raises ValueError for a name the validator does not accept or
    an empty list, TypeError for anything else."""
    if profile is None:
        return [None]
    items: Sequence[object]
    if isinstance(profile, (str, ValidationProfile)):
        items = [profile]
    elif isinstance(profile, (list, tuple)):
        items = profile
    else:
        raise TypeError("profile must be a ValidationProfile, a string, a list of them, or None")
    result: List[Optional[ValidationProfile]] = []
    for item in items:
        member: Optional[ValidationProfile]
        if item is None or isinstance(item, ValidationProfile):
            member = item
        elif isinstance(item, str):
            member = ValidationProfile.parse(item)
        else:
            raise TypeError("profile must be a ValidationProfile, a string, a list of them, or None")
        if member not in result:
            result.append(member)
    if not result:
        raise ValueError("profile must not be an empty list")
    return result


def limit_values(limits: _lorvex.SafetyLimits) -> Tuple[int, ...]:
    """The twelve limits as plain ints, in the constructor's order."""
    return tuple(getattr(limits, name) for name in LIMIT_FIELDS)


def read_url(
    url: str, limits: Optional[_lorvex.SafetyLimits] = None, storage_options: Optional[Dict[str, Any]] = None
) -> bytes:
    """The bytes behind an fsspec URL, refusing more than `max_input_size`
    with the validator's SafetyLimitError (a known size is refused unread)."""
    try:
        import fsspec  # the dask extra; only URLs need it
    except ImportError:
        raise ImportError("reading a URL needs fsspec: pip install 'lorvex[dask]'") from None

    limit = limits.max_input_size if limits is not None else _lorvex.SafetyLimits.DEFAULT_MAX_INPUT_SIZE
    fs, path = fsspec.core.url_to_fs(url, **(storage_options or {}))
    with fs.open(path, "rb") as stream:
        size = getattr(stream, "size", None)
        if isinstance(size, int) and size > limit:
            raise _lorvex.SafetyLimitError(f"input is {size} bytes, exceeding the {limit}-byte limit")
        if size is not None or limit >= sys.maxsize:
            data: bytes = stream.read()
            return data
        # Size unknown: one byte past the limit is enough for the validator to refuse it.
        bounded: bytes = stream.read(limit + 1)
        return bounded


def _read_path(path: str, limit: int) -> bytes:
    with open(path, "rb") as stream:
        return stream.read() if limit >= sys.maxsize else stream.read(limit + 1)


def _text(value: str) -> str:
    """`value` with any undecodable file-name bytes (lone surrogates) as U+FFFD."""
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        return value.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
    return value


def with_file(report_json: str, name: str) -> str:
    """A JSON report of bytes with `name` as its "file", written as the
    validator writes the path of a file it read itself."""
    if report_json.startswith('{"file":'):
        return report_json
    return '{"file":' + json.dumps(_text(name), ensure_ascii=False) + "," + report_json[1:]


@dataclass(frozen=True)
class ProfileResult:
    """The outcome of one input under one profile."""

    # The profile validated; None when the declaration was to settle it and
    # could not (the error says why).
    profile: Optional[ValidationProfile]
    # True or False once decided; None for an error.
    compliant: Optional[bool]
    # The report (None when lazy or for an error).
    report: Optional[_lorvex.ValidationReport] = None
    # Why there is no verdict: a ValidationError subclass, an OSError, or
    # whatever reading a URL raised.
    error: Optional[BaseException] = None
    # The name the JSON report gives as its "file" (the path or URL; None
    # for bytes given without a name).
    name: Optional[str] = None
    # Time spent on this profile (reading a URL included for the first).
    seconds: float = 0.0

    @property
    def error_kind(self) -> Optional[str]:
        """The error's class name ("ParseError", "FileNotFoundError", ...)."""
        return None if self.error is None else type(self.error).__name__

    @property
    def error_message(self) -> Optional[str]:
        """The error's text, its first line."""
        return None if self.error is None else error_text(self.error)

    def report_json(self) -> Optional[str]:
        """The JSON report, naming `name` as its file; None without a report."""
        if self.report is None:
            return None
        text = self.report.to_json()
        return with_file(text, self.name) if self.name is not None else text


@dataclass(frozen=True)
class FileValidation:
    """The outcomes of one input: one per profile asked for, or one per
    profile declared when none was given (two for a file that declares a
    PDF/A part and PDF/UA-1, then `both_declared` is true)."""

    name: Optional[str]
    results: Tuple[ProfileResult, ...]
    both_declared: bool = False
    size: Optional[int] = None  # bytes of input; None when unknown

    @property
    def compliant(self) -> Optional[bool]:
        """False when any result is not compliant, None when any is an
        error (an error beats not compliant), True otherwise."""
        verdicts = [r.compliant for r in self.results]
        if None in verdicts:
            return None
        return all(verdicts)


def _run(
    data: Union[str, bytes], profile: Optional[ValidationProfile], lazy: bool, limits: Optional[_lorvex.SafetyLimits]
) -> Tuple[Optional[_lorvex.ValidationReport], bool]:
    if isinstance(data, bytes):
        if lazy:
            return None, _lorvex.is_pdf_compliant_bytes(data, profile=profile, limits=limits)
        report = _lorvex.validate_pdf_bytes(data, profile=profile, limits=limits)
    else:
        if lazy:
            return None, _lorvex.is_pdf_compliant(data, profile=profile, limits=limits)
        report = _lorvex.validate_pdf(data, profile=profile, limits=limits)
    return report, report.is_compliant


def _one(
    data: Union[str, bytes],
    profile: Optional[ValidationProfile],
    lazy: bool,
    limits: Optional[_lorvex.SafetyLimits],
    name: Optional[str],
) -> ProfileResult:
    started = time.perf_counter()
    try:
        report, compliant = _run(data, profile, lazy, limits)
    except Exception as error:  # every failure is a result, never a lost input
        return ProfileResult(profile, None, error=error, name=name, seconds=time.perf_counter() - started)
    settled = report.profile if report is not None else profile
    return ProfileResult(settled, compliant, report, name=name, seconds=time.perf_counter() - started)


def _declared(data: Union[str, bytes], limits: Optional[_lorvex.SafetyLimits]) -> List[ValidationProfile]:
    """The profiles `data` declares. Raises the declaration's own error (an
    invalid one of two declarations, say) as `declared_profiles` does."""
    bounds = limits if limits is not None else _lorvex.SafetyLimits()
    raw = data if isinstance(data, bytes) else _read_path(data, bounds.max_input_size)
    return [ValidationProfile(code) for code in _extra.declared_profiles(raw, limit_values(bounds))]


def validate(
    source: Source,
    profile: Union[None, ProfileLike, Sequence[Optional[ProfileLike]]] = None,
    *,
    lazy: bool = False,
    limits: Optional[_lorvex.SafetyLimits] = None,
    name: Optional[str] = None,
    storage_options: Optional[Dict[str, Any]] = None,
) -> FileValidation:
    """Validates one input and never raises for a problem with it.

    - `source`: a path (str or path-like), an fsspec URL ("s3://...", read
      through fsspec, which the dask extra installs), or the file's bytes.
    - `profile`: None for the profile the file declares (each of them for a
      file that declares a PDF/A part and PDF/UA-1), a `ValidationProfile`
      or a name ("2b", "PDF/A-2b"), or a list of them (one result each).
    - `lazy`: only decide compliance (no report), stopping at the first
      failing stage.
    - `limits`: the `SafetyLimits` (None: the defaults).
    - `name`: what a JSON report of bytes gives as its "file" (paths and
      URLs name themselves).
    - `storage_options`: passed to fsspec for a URL.
    """
    profiles = parse_profiles(profile)
    if limits is not None and not isinstance(limits, _lorvex.SafetyLimits):
        raise TypeError("limits must be a SafetyLimits or None")
    data: Union[str, bytes]
    size: Optional[int] = None
    if isinstance(source, (bytes, bytearray, memoryview)):
        data = bytes(source)
        size = len(data)
    elif isinstance(source, str) and is_url(source):
        name = source if name is None else name
        started = time.perf_counter()
        try:
            data = read_url(source, limits, storage_options)
        except Exception as error:  # an unreadable URL is each profile's error
            seconds = time.perf_counter() - started
            unread = tuple(ProfileResult(p, None, error=error, name=name, seconds=seconds) for p in profiles)
            return FileValidation(name, unread)
        size = len(data)
    elif isinstance(source, (str, os.PathLike)):
        data = os.fspath(source)
        if not isinstance(data, str):
            raise TypeError("a path must be a str or a path-like object giving a str")
        name = data if name is None else name
        try:
            size = os.path.getsize(data)
        except OSError:
            size = None
    else:
        raise TypeError("source must be a path, a URL or bytes")
    # A path's own JSON report names the path; bytes name `name`.
    report_name = name if isinstance(data, bytes) else None

    results: List[ProfileResult] = []
    both = False
    for requested in profiles:
        result = _one(data, requested, lazy, limits, report_name)
        if requested is None and isinstance(result.error, _lorvex.ProfileError):
            # No single declared profile: a file that declares two is
            # validated against each; otherwise the declaration's error stands.
            try:
                declared = _declared(data, limits)
            except Exception as error:
                declared = []
                result = ProfileResult(None, None, error=error, name=report_name, seconds=result.seconds)
            if len(declared) > 1:
                both = True
                results.extend(_one(data, p, lazy, limits, report_name) for p in declared)
                continue
        results.append(result)
    return FileValidation(name, tuple(results), both, size)
