"""Enumerations handed out by the validator: profiles and failure categories."""

from enum import Enum

__all__ = ["ValidationProfile", "FailureCategory"]


class ValidationProfile(Enum):
    """A conformance profile; ``value`` is its short code ("1b" ... "ua1")."""

    PDFA_1B = "1b"
    PDFA_1A = "1a"
    PDFA_2B = "2b"
    PDFA_2A = "2a"
    PDFA_2U = "2u"
    PDFA_3B = "3b"
    PDFA_3A = "3a"
    PDFA_3U = "3u"
    PDFUA_1 = "ua1"

    @property
    def display_name(self) -> str:
        """The profile as people write it: "PDF/A-2u", "PDF/UA-1"."""
        if self is ValidationProfile.PDFUA_1:
            return "PDF/UA-1"
        return "PDF/A-" + self.value

    def __str__(self) -> str:
        return self.display_name


class FailureCategory(Enum):
    """What a failure concerns: the XMP metadata or general conformance."""

    CONFORMANCE = "conformance"
    METADATA = "metadata"

    def __str__(self) -> str:
        return self.value
