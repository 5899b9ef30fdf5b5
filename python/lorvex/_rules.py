"""`rules`: what the validator checks for a profile."""

from typing import List, NamedTuple, Union

from ._enums import FailureCategory, ValidationProfile


class Rule(NamedTuple):
    """One rule of a profile: its identifier as that profile's reports print
    it, its category and one line on what it requires."""

    id: str
    category: FailureCategory
    description: str


def rules(profile: Union[ValidationProfile, str]) -> List[Rule]:
    """Every rule `profile` checks, in the validator's order.

    `profile` is a `ValidationProfile` or a name as `validate_pdf` accepts it
    ("2b", "PDF/A-2b", "pdfua1"); an unknown name raises `ValueError`.
    """
    if isinstance(profile, ValidationProfile):
        name = profile.value
    elif isinstance(profile, str):
        name = profile
    else:
        raise TypeError("profile must be a ValidationProfile or a str")
    # Imported here: a copy of the package with only _lorvex built still imports.
    from . import _extra

    return [Rule(rule_id, FailureCategory(category), text) for rule_id, category, text in _extra.rules(name)]
