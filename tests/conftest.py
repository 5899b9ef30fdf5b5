import faulthandler
import os
import sys
import threading
from pathlib import Path
from typing import Any, Iterator

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from pdf_builder import minimal_pdf  # noqa: E402

# A test that hangs (a cluster that stops answering, say) ends the run with
# the stack of every thread instead of stalling it; no test comes near this.
TEST_TIMEOUT_SECONDS = 600


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item: Any, nextitem: Any) -> Iterator[None]:
    def give_up() -> None:
        capture = item.config.pluginmanager.getplugin("capturemanager")
        if capture is not None:
            capture.suspend_global_capture(in_=True)
        sys.stderr.write(f"\n{item.nodeid} ran over {TEST_TIMEOUT_SECONDS} s; the stacks of its threads:\n")
        faulthandler.dump_traceback(file=sys.stderr, all_threads=True)
        sys.stderr.flush()
        os._exit(1)

    watchdog = threading.Timer(TEST_TIMEOUT_SECONDS, give_up)
    watchdog.daemon = True
    watchdog.start()
    try:
        yield
    finally:
        watchdog.cancel()


@pytest.fixture(scope="session")
def plain_pdf() -> bytes:
    """A well-formed one-page PDF without header comment, trailer ID or XMP:
    it loads, and breaks a few file-syntax rules of every PDF/A profile."""
    return minimal_pdf(binary_comment=False, trailer_id=False)


@pytest.fixture
def plain_pdf_file(tmp_path: Path, plain_pdf: bytes) -> Path:
    path = tmp_path / "plain.pdf"
    path.write_bytes(plain_pdf)
    return path
