"""Type stubs for the lorvex._extra extension module."""

from typing import Optional, Tuple, Union

def declared_profiles(
    data: Union[bytes, bytearray, memoryview], limits: Tuple[int, ...]
) -> Tuple[Tuple[str, ...], Optional[str], str]: ...
def rules(profile: str) -> Tuple[Tuple[str, str, str], ...]: ...
