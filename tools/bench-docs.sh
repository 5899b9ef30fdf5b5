#!/usr/bin/env bash
# Gathers real-world PDF documents shipped inside Debian packages, for benchmarks and
# robustness runs: large and small, PDF 1.1 to 2.0, object streams, linearized files,
# Type 1, CFF, TrueType, CID and Type 3 fonts, CJK and Devanagari text, many producers.
# Nothing is installed: each .deb is downloaded and unpacked into a cache.
#   usage: bench-docs.sh [OUTDIR]      (default /tmp/bench-docs)
set -euo pipefail
OUT=${1:-/tmp/bench-docs}
mkdir -p "$OUT/.debs" "$OUT/.unpack"
OUT=$(cd "$OUT" && pwd)
# out name | package | path inside the package
DOCS=(
"lilypond-doc-pdf--notation.pdf|lilypond-doc-pdf|usr/share/doc/lilypond/html/Documentation/notation.pdf"
"r-doc-pdf--fullrefman.pdf|r-doc-pdf|usr/share/R/doc/manual/fullrefman.pdf"
"texlive-latex-base-doc--source3.pdf|texlive-latex-base-doc|usr/share/doc/texlive-doc/latex/l3kernel/source3.pdf"
"texlive-pictures-doc--pgfmanual.pdf|texlive-pictures-doc|usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf"
"c++-annotations-pdf--cplusplus.pdf|c++-annotations-pdf|usr/share/doc/c++-annotations/cplusplus.pdf"
"texlive-pictures-doc--mercatormap.pdf|texlive-pictures-doc|usr/share/doc/texlive-doc/latex/mercatormap/mercatormap.pdf"
"ghostscript-doc--GS9_Color_Management.pdf|ghostscript-doc|usr/share/doc/ghostscript/GS9_Color_Management.pdf"
"texlive-pictures-doc--VisualPSTricks.pdf|texlive-pictures-doc|usr/share/doc/texlive-doc/latex/visualpstricks/VisualPSTricks.pdf"
"texlive-pictures-doc--sourcecode113.pdf|texlive-pictures-doc|usr/share/doc/texlive-doc/latex/mathspic/sourcecode113.pdf"
"texlive-pictures-doc--flowers.pdf|texlive-pictures-doc|usr/share/doc/texlive-doc/latex/tile-graphic/examples/postscript/flowers.pdf"
"texlive-pictures-doc--felsen-wasser-small.pdf|texlive-pictures-doc|usr/share/doc/texlive-doc/latex/hvfloat/felsen-wasser-small.pdf"
"texlive-pictures-doc--Circuit_macros.pdf|texlive-pictures-doc|usr/share/doc/texlive-doc/latex/circuit-macros/doc/Circuit_macros.pdf"
"debian-reference-ja--debian-reference.ja.pdf|debian-reference-ja|usr/share/debian-reference/debian-reference.ja.pdf"
"texlive-lang-other--chhaya.pdf|texlive-lang-other|usr/share/doc/texlive-doc/latex/chhaya/chhaya.pdf"
"debian-policy--policy.pdf|debian-policy|usr/share/doc/debian-policy/policy.pdf.gz"
"debian-policy--fhs-3.0.pdf|debian-policy|usr/share/doc/debian-policy/fhs/fhs-3.0.pdf.gz"
"python-reportlab-doc--reportlab-userguide.pdf|python-reportlab-doc|usr/share/doc/python-reportlab-doc/reportlab-userguide.pdf"
"why3-doc-pdf--manual.pdf|why3-doc-pdf|usr/share/doc/why3-doc-pdf/manual.pdf"
"cups-filters--form_russian.pdf|cups-filters|usr/share/cups/data/form_russian.pdf"
"cups-filters--default-testpage.pdf|cups-filters|usr/share/cups/data/default-testpage.pdf"
"fonts-sil-charis--features.pdf|fonts-sil-charis|usr/share/doc/fonts-sil-charis/documentation/pdf/features.pdf.gz"
"graphviz-doc--dottyguide.pdf|graphviz-doc|usr/share/doc/graphviz/pdf/dottyguide.pdf.gz"
"graphviz-doc--prune.pdf|graphviz-doc|usr/share/doc/graphviz/pdf/prune.pdf.gz"
"texlive-fonts-recommended-doc--txfontsdoc.pdf|texlive-fonts-recommended-doc|usr/share/doc/texlive-doc/fonts/txfonts/txfontsdoc.pdf"
"texlive-plain-generic--cmyk-doc.pdf|texlive-plain-generic|usr/share/doc/texlive-doc/generic/tex-ps/cmyk-hax/cmyk-doc.pdf"
"texlive-music--musixre1.pdf|texlive-music|usr/share/doc/texlive-doc/generic/musixtex/reference/musixre1.pdf"
"texlive-music--musixflx.pdf|texlive-music|usr/share/doc/texlive-doc/generic/musixtex/scripts/musixflx.pdf"
"asymptote-doc--pixel.pdf|asymptote-doc|usr/share/doc/asymptote/examples/pixel.pdf"
)
updated=0
for entry in "${DOCS[@]}"; do
  IFS='|' read -r name pkg path <<<"$entry"
  [ -f "$OUT/$name" ] && continue
  if ! ls "$OUT/.debs/${pkg}_"*.deb >/dev/null 2>&1; then
    if ! (cd "$OUT/.debs" && apt-get download -q "$pkg" >/dev/null 2>&1); then
      [ $updated = 1 ] || { apt-get update -qq; updated=1; }
      (cd "$OUT/.debs" && apt-get download -q "$pkg" >/dev/null)
    fi
  fi
  deb=$(ls "$OUT/.debs/${pkg}_"*.deb | sort -V | tail -1)
  mkdir -p "$OUT/.unpack/$pkg"
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$OUT/.unpack/$pkg" "./$path"
  case "$path" in
    *.gz) gunzip -c "$OUT/.unpack/$pkg/$path" > "$OUT/$name" ;;
    *) cp "$OUT/.unpack/$pkg/$path" "$OUT/$name" ;;
  esac
done
rm -rf "$OUT/.unpack"
echo "$(ls "$OUT"/*.pdf | wc -l) documents, $(du -shc "$OUT"/*.pdf | tail -1 | cut -f1) in $OUT"
