"""Type stubs for the lorvex._declaration extension module."""

from typing import Optional, Tuple, Union

def declared_profiles(
    data: Union[bytes, bytearray, memoryview], limits: Tuple[int, ...]
) -> Tuple[Tuple[str, ...], Optional[str], str]: ...
