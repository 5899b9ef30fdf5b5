"""The HTML page of a run (``--html PATH``): one self-contained file with the
totals, a chart of the most frequent failed rules and a table of the files
that can be filtered by verdict, profile and rule id.

Everything is inline (no network, no external script or style). The rows are
written as HTML, so the page reads without scripts too; the script only
filters. Filters can be given in the address: ``page.html#verdict=error&profile=2b&rule=FONT``.
"""

import collections
import datetime
import html
from typing import Callable, Dict, List, Optional, TextIO, Tuple

from ._cli_batch import COMPLIANT, ERROR, NOT_COMPLIANT, Failure, FileResult
from ._cli_output import Tally, clean_text, display_path, profile_display, profile_sort_key

CHART_RULES = 15

_VERDICT_CLASS = {COMPLIANT: "ok", NOT_COMPLIANT: "bad", ERROR: "err"}

STYLE = """
:root { --ok: #1a7f37; --bad: #b42318; --err: #8a5a00; --line: #d0d7de; --muted: #57606a; }
body { font: 14px/1.45 system-ui, sans-serif; margin: 1.5em auto; max-width: 80em; padding: 0 1em; color: #1f2328; }
h1 { font-size: 1.5em; margin: 0 0 .2em; } h2 { font-size: 1.15em; margin: 1.6em 0 .6em; }
.meta { color: var(--muted); margin: 0; }
.totals { display: flex; flex-wrap: wrap; gap: .8em; margin-top: 1em; }
.total { border: 1px solid var(--line); border-radius: 6px; padding: .5em 1em; min-width: 8em; }
.total b { display: block; font-size: 1.6em; }
.total.ok b { color: var(--ok); } .total.bad b { color: var(--bad); } .total.err b { color: var(--err); }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; vertical-align: top; padding: .35em .6em; border-bottom: 1px solid var(--line); }
th { background: #f6f8fa; }
td.path { min-width: 16em; overflow-wrap: anywhere; font-family: ui-monospace, monospace; font-size: .92em; }
.verdict.ok { color: var(--ok); } .verdict.bad { color: var(--bad); } .verdict.err { color: var(--err); }
.chart { display: grid; grid-template-columns: minmax(12em, max-content) 1fr; gap: .3em .8em; align-items: center; }
.chart button { font: inherit; font-family: ui-monospace, monospace; font-size: .9em; text-align: left;
  background: none; border: 0; padding: 0; color: #0969da; cursor: pointer; }
.bar { background: #dbe7f5; border-radius: 3px; height: 1.3em; position: relative; }
.bar span { position: absolute; left: .4em; top: 0; font-size: .85em; line-height: 1.3em; }
.filters { display: flex; flex-wrap: wrap; gap: 1em; align-items: end; margin-bottom: .8em; }
.filters label { display: flex; flex-direction: column; font-size: .9em; color: var(--muted); }
.filters select, .filters input { font: inherit; padding: .2em .3em; }
ul.failures { margin: .3em 0 0; padding-left: 1.2em; }
ul.failures code { font-size: .9em; }
.object { color: var(--muted); }
tr[hidden] { display: none; }
"""

_SCRIPT = """
(function () {
  var rows = Array.prototype.slice.call(document.querySelectorAll("#files tbody tr"));
  var verdict = document.getElementById("f-verdict");
  var profile = document.getElementById("f-profile");
  var rule = document.getElementById("f-rule");
  var shown = document.getElementById("shown");
  function apply() {
    var wanted = rule.value.trim().toUpperCase();
    var count = 0;
    rows.forEach(function (row) {
      var ok = (!verdict.value || row.getAttribute("data-verdict") === verdict.value) &&
               (!profile.value || row.getAttribute("data-profile") === profile.value) &&
               (!wanted || row.getAttribute("data-rules").toUpperCase().indexOf(wanted) >= 0);
      row.hidden = !ok;
      if (ok) count += 1;
    });
    shown.textContent = count + " of " + rows.length + " rows";
    var state = [];
    if (verdict.value) state.push("verdict=" + encodeURIComponent(verdict.value));
    if (profile.value) state.push("profile=" + encodeURIComponent(profile.value));
    if (wanted) state.push("rule=" + encodeURIComponent(rule.value.trim()));
    if (window.history && history.replaceState) {
      history.replaceState(null, "", state.length ? "#" + state.join("&") : location.pathname + location.search);
    }
  }
  function fromAddress() {
    location.hash.replace(/^#/, "").split("&").forEach(function (pair) {
      var at = pair.indexOf("=");
      if (at < 0) return;
      var key = pair.slice(0, at), value = decodeURIComponent(pair.slice(at + 1).replace(/\\+/g, " "));
      if (key === "verdict") verdict.value = value;
      else if (key === "profile") profile.value = value;
      else if (key === "rule") rule.value = value;
    });
  }
  [verdict, profile].forEach(function (control) { control.addEventListener("change", apply); });
  rule.addEventListener("input", apply);
  Array.prototype.forEach.call(document.querySelectorAll(".chart button"), function (button) {
    button.addEventListener("click", function () {
      rule.value = button.getAttribute("data-rule");
      verdict.value = "";
      apply();
      document.getElementById("files").scrollIntoView();
    });
  });
  fromAddress();
  apply();
  document.body.setAttribute("data-ready", "true");
})();
"""

# Registered before anything else runs: a script error leaves its trace on
# the page, where a test (or a curious reader of the DOM) can see it.
ERROR_TRAP = """
window.addEventListener("error", function (event) {
  var root = document.documentElement;
  root.setAttribute("data-script-errors", String(Number(root.getAttribute("data-script-errors") || 0) + 1));
  root.setAttribute("data-script-error", String(event.message));
});
"""


def _e(text: str) -> str:
    return html.escape(clean_text(text), quote=True)


class _Row:
    __slots__ = ("path", "profile", "verdict", "failures", "error")

    def __init__(self, path: str, profile: Optional[str], verdict: str, failures: List[Failure], error: str) -> None:
        self.path = path
        self.profile = profile
        self.verdict = verdict
        self.failures = failures
        self.error = error


class HtmlWriter:
    """Collects the rows of the run; `finish` writes the page to `stream`."""

    def __init__(self, stream: TextIO) -> None:
        self.stream = stream
        self.rows: List[_Row] = []
        self.rule_counts: "collections.Counter[str]" = collections.Counter()
        self.profiles: Dict[Optional[str], List[int]] = {}  # compliant, not compliant, errors

    def add(self, result: FileResult) -> None:
        path = display_path(result.path)
        for outcome in result.outcomes:
            self.rows.append(_Row(path, outcome.profile, outcome.verdict, outcome.failures, outcome.error))
            self.rule_counts.update({f.rule for f in outcome.failures})
            counts = self.profiles.setdefault(outcome.profile, [0, 0, 0])
            counts[(COMPLIANT, NOT_COMPLIANT, ERROR).index(outcome.verdict)] += 1

    def finish(self, tally: Tally) -> None:
        parts: List[str] = []
        w = parts.append
        when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
        w("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n")
        w('<meta name="viewport" content="width=device-width, initial-scale=1">\n')
        w("<title>lorvex report</title>\n")
        w(f"<script>{ERROR_TRAP}</script>\n<style>{STYLE}</style>\n</head>\n<body>\n")
        w("<h1>lorvex report</h1>\n")
        state = f", interrupted after {tally.done} of {tally.total} files" if tally.interrupted else ""
        w(f'<p class="meta">{_e(when)}{_e(state)}</p>\n')
        self._totals(w, tally)
        self._chart(w)
        self._table(w)
        w(f"<script>{_SCRIPT}</script>\n</body>\n</html>\n")
        self.stream.write("".join(parts))
        self.stream.flush()

    def _totals(self, w: Callable[[str], None], tally: Tally) -> None:
        w('<section id="totals">\n<div class="totals">\n')
        w(f'<div class="total"><b>{tally.done}</b>files</div>\n')
        for verdict in (COMPLIANT, NOT_COMPLIANT, ERROR):
            label = "errors" if verdict == ERROR else verdict
            w(f'<div class="total {_VERDICT_CLASS[verdict]}"><b>{tally.counts[verdict]}</b>{label}</div>\n')
        w("</div>\n")
        if self.profiles:
            w("<h2>By profile</h2>\n<table>\n<thead><tr><th>Profile</th><th>Compliant</th>"
              "<th>Not compliant</th><th>Errors</th></tr></thead>\n<tbody>\n")
            for profile in sorted(self.profiles, key=profile_sort_key):
                ok, bad, err = self.profiles[profile]
                w(f"<tr><td>{_e(profile_display(profile))}</td><td>{ok}</td><td>{bad}</td><td>{err}</td></tr>\n")
            w("</tbody>\n</table>\n")
        w("</section>\n")

    def _chart(self, w: Callable[[str], None]) -> None:
        w('<section id="rules">\n<h2>Most frequent failed rules</h2>\n')
        top: List[Tuple[str, int]] = self.rule_counts.most_common(CHART_RULES)
        if not top:
            w("<p>No rule failed.</p>\n</section>\n")
            return
        w('<div class="chart">\n')
        most = top[0][1]
        for rule, count in top:
            width = max(1, round(100 * count / most))
            w(
                f'<button type="button" data-rule="{_e(rule)}" title="Show the files failing this rule">'
                f"{_e(rule)}</button>"
                f'<div class="bar" style="width: {width}%"><span>{count}</span></div>\n'
            )
        w("</div>\n</section>\n")

    def _table(self, w: Callable[[str], None]) -> None:
        w('<section id="files">\n<h2>Files</h2>\n<form class="filters" onsubmit="return false">\n')
        w('<label>Verdict<select id="f-verdict"><option value="">all</option>')
        for verdict in (COMPLIANT, NOT_COMPLIANT, ERROR):
            w(f'<option value="{_e(verdict)}">{_e(verdict)}</option>')
        w("</select></label>\n")
        w('<label>Profile<select id="f-profile"><option value="">all</option>')
        for profile in sorted(self.profiles, key=profile_sort_key):
            w(f'<option value="{_e(profile or "")}">{_e(profile_display(profile))}</option>')
        w("</select></label>\n")
        w('<label>Rule id<input id="f-rule" type="search" list="rule-ids" placeholder="e.g. PDFUA1-"></label>\n')
        w('<datalist id="rule-ids">')
        for rule in sorted(self.rule_counts):
            w(f'<option value="{_e(rule)}">')
        w("</datalist>\n")
        w(f'<output id="shown">{len(self.rows)} rows</output>\n</form>\n')
        w("<table>\n<thead><tr><th>File</th><th>Profile</th><th>Verdict</th><th>Failures</th></tr></thead>\n<tbody>\n")
        for row in self.rows:
            rules = " ".join(sorted({f.rule for f in row.failures}))
            w(
                f'<tr data-verdict="{_e(row.verdict)}" data-profile="{_e(row.profile or "")}" '
                f'data-rules="{_e(rules)}">'
                f'<td class="path">{_e(row.path)}</td><td>{_e(profile_display(row.profile))}</td>'
                f'<td class="verdict {_VERDICT_CLASS[row.verdict]}">{_e(row.verdict)}</td><td>'
            )
            if row.verdict == ERROR:
                w(_e(row.error))
            elif row.failures:
                w('<ul class="failures">')
                for failure in row.failures:
                    where = f' <span class="object">(object {_e(failure.object)})</span>' if failure.object else ""
                    w(f"<li><code>{_e(failure.rule)}</code> {_e(failure.message)}{where}</li>")
                w("</ul>")
            w("</td></tr>\n")
        w("</tbody>\n</table>\n</section>\n")
