"""The lorvex command line: output forms, directory walking, exit status."""

import json
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Any, Tuple

import pytest

from lorvex import validate_pdf
from lorvex.__main__ import main


def run(capsys: pytest.CaptureFixture[str], *argv: Any) -> Tuple[int, str, str]:
    code = main([str(a) for a in argv])
    captured = capsys.readouterr()
    return code, captured.out, captured.err


@pytest.fixture
def tree(tmp_path: Path, plain_pdf: bytes) -> Path:
    """root/b.pdf, root/a/c.PDF, root/a/z.pdf, root/notes.txt."""
    root = tmp_path / "tree"
    (root / "a").mkdir(parents=True)
    for rel in ("b.pdf", "a/c.PDF", "a/z.pdf"):
        (root / rel).write_bytes(plain_pdf)
    (root / "notes.txt").write_text("not a pdf")
    return root


def test_single_file_prints_the_text_report(capsys: pytest.CaptureFixture[str], plain_pdf_file: Path) -> None:
    code, out, err = run(capsys, plain_pdf_file, "--profile", "PDF/A-1b")
    report = validate_pdf(plain_pdf_file, profile="1b")
    assert out == str(report)
    assert err == ""
    assert code == (0 if report.is_compliant else 1)
    assert code == 1  # no header comment, no trailer ID


def test_directory_tree_in_sorted_order_with_summary(capsys: pytest.CaptureFixture[str], tree: Any) -> None:
    code, out, err = run(capsys, tree, "--profile", "2b", "--lazy", "--jobs", "2")
    files = [tree / "a" / "c.PDF", tree / "a" / "z.pdf", tree / "b.pdf"]
    assert out.splitlines() == [f"{f}: not compliant" for f in files] + [
        "3 files: 0 compliant, 3 not compliant, 0 errors"
    ]
    assert err == ""
    assert code == 1


def test_json_lines(capsys: pytest.CaptureFixture[str], tree: Any, plain_pdf_file: Path) -> None:
    code, out, err = run(capsys, plain_pdf_file, tree, "--profile", "ua1", "--format", "json")
    lines = out.splitlines()
    assert len(lines) == 4
    paths = [str(plain_pdf_file)] + [str(p) for p in (tree / "a" / "c.PDF", tree / "a" / "z.pdf", tree / "b.pdf")]
    for line, path in zip(lines, paths):
        assert line == validate_pdf(path, profile="ua1").to_json()
        assert json.loads(line)["file"] == path
    # Standard output stays pure JSON lines; the summary goes to stderr.
    assert err.splitlines()[-1].startswith("4 files: ")
    compliant = sum(json.loads(line)["compliant"] for line in lines)
    assert code == (0 if compliant == 4 else 1)


def test_text_reports_of_several_files_are_headed_by_their_path(capsys: pytest.CaptureFixture[str], tree: Any) -> None:
    code, out, _ = run(capsys, tree / "b.pdf", tree / "a" / "z.pdf", "--profile", "3b")
    assert out.startswith(f"File: {tree / 'b.pdf'}\nPDF/A validation\n")
    assert f"\n\nFile: {tree / 'a' / 'z.pdf'}\nPDF/A validation\n" in out
    assert out.endswith("2 files: 0 compliant, 2 not compliant, 0 errors\n")
    assert code == 1


def test_errors_give_one_line_each_and_exit_2(
    capsys: pytest.CaptureFixture[str], tmp_path: Path, plain_pdf_file: Path,
) -> None:
    missing = tmp_path / "missing.pdf"
    code, out, err = run(capsys, missing, plain_pdf_file, tmp_path / "also-missing.pdf", "--profile", "1b", "--lazy")
    assert code == 2
    lines = err.splitlines()
    assert len(lines) == 2
    assert lines[0].startswith(f"lorvex: {missing}: ")
    assert lines[1].startswith(f"lorvex: {tmp_path / 'also-missing.pdf'}: ")
    assert "Traceback" not in err
    assert out.splitlines() == [f"{plain_pdf_file}: not compliant", "3 files: 0 compliant, 1 not compliant, 2 errors"]


def test_missing_profile_declaration_is_an_error(capsys: pytest.CaptureFixture[str], plain_pdf_file: Path) -> None:
    code, out, err = run(capsys, plain_pdf_file)
    assert code == 2
    assert out == ""
    assert err == (
        f"lorvex: {plain_pdf_file}: document does not declare a PDF/A or PDF/UA validation profile; "
        "an explicit profile is required\n"
    )


def test_directory_without_pdfs(capsys: pytest.CaptureFixture[str], tmp_path: Path) -> None:
    code, out, err = run(capsys, tmp_path, "--profile", "1b")
    assert code == 2
    assert err == "lorvex: no PDF files to validate\n"


@pytest.mark.parametrize(
    "argv, message",
    [
        (["x.pdf", "--profile", "PDF/A-9"], "unknown validation profile: PDF/A-9"),
        (["x.pdf", "--bogus"], "unrecognized arguments: --bogus"),
        (["x.pdf", "--format", "xml"], "invalid choice"),
        (["x.pdf", "--jobs", "0"], "--jobs"),
        ([], "PATH"),
        (["--list-rules", "x.pdf"], "--list-rules takes no PATH"),
        (["--list-rules", "--format", "junit"], "--list-rules writes text or json"),
    ],
)
def test_usage_errors(capsys: pytest.CaptureFixture[str], argv: Any, message: Any) -> None:
    with pytest.raises(SystemExit) as info:
        main(argv)
    assert info.value.code == 2
    err = capsys.readouterr().err
    assert err.startswith("usage: lorvex")
    assert message in err


def test_python_dash_m_and_console_script(plain_pdf_file: Path) -> None:
    commands = [[sys.executable, "-m", "lorvex"]]
    script = shutil.which("lorvex", path=str(Path(sys.executable).parent))
    if script:
        commands.append([script])
    for command in commands:
        result = subprocess.run(
            command + [str(plain_pdf_file), "--profile", "1b", "--lazy"], capture_output=True, text=True, timeout=60
        )
        assert result.returncode == 1
        assert result.stdout == f"{plain_pdf_file}: not compliant\n"
        result = subprocess.run(
            command + [str(plain_pdf_file), "--profile", "nope"], capture_output=True, text=True, timeout=60
        )
        assert result.returncode == 2
        assert "usage: lorvex" in result.stderr and "Traceback" not in result.stderr


def test_list_rules_of_one_profile_and_of_all(capsys: pytest.CaptureFixture[str]) -> None:
    import lorvex

    code, out, err = run(capsys, "--list-rules", "--profile", "PDF/A-2u")
    assert (code, err) == (0, "")
    rules = lorvex.rules("2u")
    lines = out.splitlines()
    assert len(lines) == len(rules) > 0
    for line, rule in zip(lines, rules):
        rule_id, category, description = line.split(None, 2)
        assert (rule_id, category, description) == (rule.id, rule.category.value, rule.description)

    code, out, err = run(capsys, "--list-rules", "--format", "json")
    assert (code, err) == (0, "")
    records = [json.loads(line) for line in out.splitlines()]
    assert {r["profile"] for r in records} == {p.value for p in lorvex.ValidationProfile}
    assert [r for r in records if r["profile"] == "2u"] == [
        {"profile": "2u", "id": r.id, "category": r.category.value, "description": r.description} for r in rules
    ]
