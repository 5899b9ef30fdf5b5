"""Output of the command line: text, JSON lines, JUnit XML, the summary line
and the exit status. Every writer consumes `FileResult`s in input order and
does not care where they were computed."""

import json
import os
import re
from typing import Dict, List, Optional, Protocol, TextIO, Tuple

from ._cli_batch import COMPLIANT, ERROR, NOT_COMPLIANT, FileResult, Outcome
from ._enums import ValidationProfile

EXIT_COMPLIANT = 0
EXIT_NOT_COMPLIANT = 1
EXIT_ERROR = 2
EXIT_INTERRUPTED = 130

# Characters that XML 1.0 cannot carry even as references, plus the other
# control characters that would act on a terminal (DEL and C1).
_UNSAFE = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f\ud800-\udfff\ufffe\uffff]")


def _escape_char(match: "re.Match[str]") -> str:
    code = ord(match.group())
    return f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}"


def clean_text(text: str) -> str:
    """`text` with control characters, lone surrogates and non-characters
    written as backslash escapes: safe in XML, HTML and on a terminal."""
    return _UNSAFE.sub(_escape_char, text)


def display_path(path: str) -> str:
    """A file name as people read it: bytes that are not UTF-8 (carried as
    surrogate escapes by os functions) become \\xNN, control characters too."""
    try:
        raw = os.fsencode(path)
    except (UnicodeError, TypeError):
        return clean_text(str(path))
    return clean_text(raw.decode("utf-8", "backslashreplace"))


_ORDER = {p.value: i for i, p in enumerate(ValidationProfile)}


def profile_display(code: Optional[str]) -> str:
    # None: the file's own declaration was to decide, and the result does not
    # say which it was (lazy mode) or none could be settled (an error).
    if code is None:
        return "declared profile"
    try:
        return ValidationProfile(code).display_name
    except ValueError:
        return code


def profile_sort_key(code: Optional[str]) -> Tuple[bool, int, str]:
    return (code is None, _ORDER.get(code or "", len(_ORDER)), code or "")


class Tally:
    """Counts files by their worst verdict; gives the summary and exit status."""

    def __init__(self, total: int) -> None:
        self.total = total
        self.counts = {COMPLIANT: 0, NOT_COMPLIANT: 0, ERROR: 0}
        self.interrupted = False
        self.extra_errors = 0  # problems outside any file, e.g. unreadable directories

    def add(self, result: FileResult) -> None:
        self.counts[result.verdict] += 1

    @property
    def done(self) -> int:
        return sum(self.counts.values())

    def summary(self) -> str:
        files = f"{self.done} of {self.total} files" if self.interrupted else f"{self.total} files"
        line = (
            f"{files}: {self.counts[COMPLIANT]} compliant, {self.counts[NOT_COMPLIANT]} not compliant, "
            f"{self.counts[ERROR]} errors"
        )
        return ("interrupted: " + line if self.interrupted else line) + "\n"

    def exit_status(self) -> int:
        if self.interrupted:
            return EXIT_INTERRUPTED
        if self.counts[ERROR] or self.extra_errors:
            return EXIT_ERROR
        if self.counts[NOT_COMPLIANT]:
            return EXIT_NOT_COMPLIANT
        return EXIT_COMPLIANT


def write_errors(result: FileResult, err: TextIO, prog: str) -> None:
    """One line on stderr for each outcome that is an error."""
    for outcome in result.outcomes:
        if outcome.verdict == ERROR:
            err.write(f"{prog}: {display_path(result.path)}: {clean_text(outcome.error)}\n")


class Writer(Protocol):
    """What the run hands every result to, in input order, and then the
    tally once the run is over."""

    def add(self, result: FileResult) -> None: ...

    def finish(self, tally: "Tally") -> None: ...


class TextWriter:
    """The text reports; each headed by "File: PATH" when there are several
    files, one after the other for a file validated against two profiles."""

    def __init__(self, out: TextIO, several: bool) -> None:
        self.out = out
        self.several = several
        self.first = True

    def add(self, result: FileResult) -> None:
        reports = [o for o in result.outcomes if o.verdict != ERROR]
        if not reports:
            return
        if not self.first:
            self.out.write("\n")
        self.first = False
        if self.several:
            self.out.write(f"File: {display_path(result.path)}\n")
        for index, outcome in enumerate(reports):
            if index:
                self.out.write("\n")
            self.out.write(outcome.text)

    def finish(self, tally: "Tally") -> None:
        pass


class LazyWriter:
    """One line per file: "PATH: compliant|not compliant"; a file validated
    against two profiles gives one line per profile, "PATH: PROFILE: ..."."""

    def __init__(self, out: TextIO) -> None:
        self.out = out

    def add(self, result: FileResult) -> None:
        outcomes = [o for o in result.outcomes if o.verdict != ERROR]
        name = display_path(result.path)
        for outcome in outcomes:
            if len(result.outcomes) > 1:
                self.out.write(f"{name}: {profile_display(outcome.profile)}: {outcome.verdict}\n")
            else:
                self.out.write(f"{name}: {outcome.verdict}\n")

    def finish(self, tally: "Tally") -> None:
        pass


class JsonWriter:
    """The JSON report of every validation, one per line. In lazy mode, where
    there is no report, a line {"file": ..., "profile": ..., "compliant": ...}."""

    def __init__(self, out: TextIO) -> None:
        self.out = out

    def add(self, result: FileResult) -> None:
        for outcome in result.outcomes:
            if outcome.verdict == ERROR:
                continue
            if outcome.json:
                self.out.write(outcome.json + "\n")
                continue
            # Written the way the library writes "file": lossy UTF-8.
            name = os.fsencode(result.path).decode("utf-8", "replace")
            line = {"file": name, "profile": outcome.profile, "compliant": outcome.verdict == COMPLIANT}
            self.out.write(json.dumps(line, ensure_ascii=False, separators=(",", ":")) + "\n")

    def finish(self, tally: "Tally") -> None:
        pass


# ---------------------------------------------------------------------------
# JUnit XML


def _attr(text: str) -> str:
    text = clean_text(text)
    for raw, entity in (("&", "&amp;"), ("<", "&lt;"), (">", "&gt;"), ('"', "&quot;"), ("\n", "&#10;"),
                        ("\r", "&#13;"), ("\t", "&#9;")):
        text = text.replace(raw, entity)
    return '"' + text + '"'


def _text(text: str) -> str:
    return clean_text(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


class JunitWriter:
    """One JUnit XML document for the whole run: a test suite per profile,
    a test case per file, a `failure` per failed rule, an `error` for a file
    that could not be validated. Written when the run ends."""

    def __init__(self, out: TextIO) -> None:
        self.out = out
        self.suites: Dict[Optional[str], List[str]] = {}
        self.counts: Dict[Optional[str], List[int]] = {}  # tests, failures, errors

    def add(self, result: FileResult) -> None:
        name = display_path(result.path)
        for outcome in result.outcomes:
            self._add_case(name, outcome)

    def _add_case(self, name: str, outcome: Outcome) -> None:
        suite = profile_display(outcome.profile)
        counts = self.counts.setdefault(outcome.profile, [0, 0, 0])
        counts[0] += 1
        lines = [f"    <testcase name={_attr(name)} classname={_attr(suite)}>"]
        if outcome.verdict == ERROR:
            counts[2] += 1
            lines.append(
                f"      <error type={_attr(outcome.error_type)} message={_attr(outcome.error)}>"
                f"{_text(outcome.error)}</error>"
            )
        elif outcome.verdict == NOT_COMPLIANT:
            counts[1] += 1
            if not outcome.failures:
                # Lazy mode decides compliance without listing the rules.
                lines.append('      <failure type="not compliant" message="not compliant"/>')
            for failure in outcome.failures:
                body = failure.message if failure.object is None else f"{failure.message}\nobject {failure.object}"
                lines.append(
                    f"      <failure type={_attr(failure.rule)} message={_attr(failure.message)}>"
                    f"{_text(body)}</failure>"
                )
        lines.append("    </testcase>")
        self.suites.setdefault(outcome.profile, []).extend(lines)

    def finish(self, _tally: "Tally") -> None:
        totals = [sum(c[i] for c in self.counts.values()) for i in range(3)]
        out = self.out
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n')
        out.write(f'<testsuites name="lorvex" tests="{totals[0]}" failures="{totals[1]}" errors="{totals[2]}">\n')
        for profile in sorted(self.suites, key=profile_sort_key):
            tests, failures, errors = self.counts[profile]
            out.write(
                f"  <testsuite name={_attr(profile_display(profile))} tests=\"{tests}\" "
                f'failures="{failures}" errors="{errors}" skipped="0">\n'
            )
            for line in self.suites[profile]:
                out.write(line + "\n")
            out.write("  </testsuite>\n")
        out.write("</testsuites>\n")
