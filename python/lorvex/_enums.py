"""Enumerations handed out by the validator: profiles and failure categories."""

from enum import Enum

__all__ = ["ValidationProfile", "FailureCategory"]


class ValidationProfile(Enum):
    """A conformance profile; ``value`` is its short code ("1b" ... "ua1", "4", "4e", "4f", "ua2").

    ``PDF_A_4``, ``PDF_A_4E``, ``PDF_A_4F`` and ``PDF_UA_2`` are other names
    of ``PDFA_4``, ``PDFA_4E``, ``PDFA_4F`` and ``PDFUA_2``.
    """

    PDFA_1B = "1b"
    PDFA_1A = "1a"
    PDFA_2B = "2b"
    PDFA_2A = "2a"
    PDFA_2U = "2u"
    PDFA_3B = "3b"
    PDFA_3A = "3a"
    PDFA_3U = "3u"
    PDFUA_1 = "ua1"
    PDFA_4 = "4"
    PDFA_4E = "4e"
    PDFA_4F = "4f"
    PDFUA_2 = "ua2"
    PDF_A_4 = "4"
    PDF_A_4E = "4e"
    PDF_A_4F = "4f"
    PDF_UA_2 = "ua2"

    @classmethod
    def parse(cls, name: str) -> "ValidationProfile":
        """The profile a name stands for, as the validator reads it: a short
        code ("2b", "ua1"), or a name such as "PDF/A-2b", "pdfua1", "PDF/UA-2".
        Raises ValueError for a name that is no profile, TypeError for a
        value that is no str."""
        from . import _extra  # the extension imports this module; not at import time

        return cls(_extra.parse_profile(name))

    @property
    def display_name(self) -> str:
        """The profile as people write it: "PDF/A-2u", "PDF/UA-1", "PDF/A-4e"."""
        if self.value.startswith("ua"):
            return "PDF/UA-" + self.value[2:]
        return "PDF/A-" + self.value

    def __str__(self) -> str:
        return self.display_name


class FailureCategory(Enum):
    """What a failure concerns: the XMP metadata or general conformance."""

    CONFORMANCE = "conformance"
    METADATA = "metadata"

    def __str__(self) -> str:
        return self.value
