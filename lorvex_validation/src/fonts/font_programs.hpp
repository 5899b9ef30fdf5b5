// Readers of embedded font programs and of CIDFont metrics. Every reader is
// forgiving: bytes it cannot read give no answer, never an error. Readers are
// views over bytes the caller keeps alive; counts and offsets read from the
// file are checked against the real end before use, and nothing is
// allocated from a count.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "fonts/font_encodings.hpp"
#include "model/object_resolution.hpp"

namespace lorvex {

// ---------------------------------------------------------------------------
// TrueType (sfnt) programs.

struct CmapRecord {
  uint16_t platform = 0;
  uint16_t encoding = 0;
  uint32_t offset = 0;
};

// A view over the decoded bytes of an sfnt program.
class RawTrueType {
 public:
  // Nothing unless the bytes start with an sfnt version tag (0x00010000,
  // "OTTO" or "true") and hold a table directory header.
  static std::optional<RawTrueType> parse(std::string_view bytes);

  // The bytes of a table, when its directory entry lies inside the file.
  std::optional<std::string_view> table(std::string_view tag) const;

  std::optional<uint32_t> glyph_count;
  std::optional<uint16_t> units_per_em;
  std::optional<uint16_t> number_of_h_metrics;
  std::optional<std::string_view> hmtx;
  // The 'cmap' table, when its encoding records fit.
  std::optional<std::string_view> cmap;

  size_t cmap_record_count() const;
  CmapRecord cmap_record(size_t index) const;  // index < cmap_record_count()

  std::optional<uint16_t> glyph_hor_advance(uint32_t gid) const;
  // Through the Unicode-capable subtables: platforms 0 and 1, and 3 with an
  // encoding other than 0, in table order. Each call reads the encoding
  // records; repeated lookups go through TrueTypeGlyphs.
  std::optional<uint32_t> glyph_index(char32_t character) const;
  // Through every subtable in order; a (3,0) subtable tries 0xF000 + byte first.
  std::optional<uint32_t> glyph_index_for_symbolic_byte(uint8_t byte) const;
  bool glyph_is_present(std::optional<uint32_t> gid) const;

 private:
  std::string_view bytes_;
  uint16_t table_count_ = 0;
};

// Which glyphs of a TrueType program carry outline data: glyph g does when
// its 'loca' entries differ (loca[g + 1] > loca[g]). Subsetters keep the
// glyph count and empty the glyphs they drop, so an empty slot is no glyph
// present in the program.
class TrueTypeOutlines {
 public:
  // Nothing without a 'head' table that names the 'loca' format, or without
  // a 'loca' table.
  static std::optional<TrueTypeOutlines> of(const RawTrueType& font);
  bool has_outline(uint32_t gid) const;

 private:
  std::string_view loca_;
  uint8_t entry_ = 2;
};

// The glyph a cmap subtable at `offset` inside `cmap` maps `code` to; glyph
// 0 counts as not found. Formats 0, 2, 4, 6, 10, 12 and 13.
std::optional<uint32_t> cmap_glyph_index(std::string_view cmap, uint32_t offset, uint32_t code);

// The cmap subtables the glyph lookups try, read once from the encoding
// records: in record order, each subtable once, only those whose format can
// map a code, and at most kMaxSubtables of them (real fonts carry a handful;
// a table of 65,535 records would otherwise be walked for every code).
class CmapSubtables {
 public:
  static constexpr size_t kMaxSubtables = 64;
  explicit CmapSubtables(const RawTrueType& font);
  // The first glyph of the Unicode-capable subtables, then of all of them
  // with the (3,0) rule for a symbolic byte.
  std::optional<uint32_t> glyph_index(char32_t character) const;
  std::optional<uint32_t> glyph_index_for_symbolic_byte(uint8_t byte) const;

 private:
  struct Symbolic {
    uint32_t offset;
    bool microsoft_symbol;  // (3,0): 0xF000 + byte is tried first
  };
  std::string_view cmap_;
  std::vector<uint32_t> unicode_;
  std::vector<Symbolic> symbolic_;
};

// A TrueType program with its cmap lookups remembered: the encoding records
// are read once per program, and each character or byte is looked up once.
class TrueTypeGlyphs {
 public:
  explicit TrueTypeGlyphs(RawTrueType font) : font_(font), subtables_(font_) {}
  const RawTrueType& font() const { return font_; }
  std::optional<uint32_t> glyph_index(char32_t character);
  std::optional<uint32_t> glyph_index_for_symbolic_byte(uint8_t byte);
  uint64_t lookups() const { return lookups_; }  // cmap walks run

 private:
  RawTrueType font_;
  CmapSubtables subtables_;
  std::unordered_map<char32_t, std::optional<uint32_t>> by_character_;
  // Made on the first byte asked: most programs are never asked one.
  std::unique_ptr<std::array<std::optional<std::optional<uint32_t>>, 256>> by_symbolic_byte_;
  uint64_t lookups_ = 0;
};

// What the TrueType dictionary rules need of a 'cmap' table.
struct TrueTypeCmapSummary {
  uint16_t table_count = 0;
  bool has_microsoft_symbol = false;   // (3,0)
  bool has_microsoft_unicode = false;  // (3,1)
  bool has_mac_roman = false;          // (1,0)
};
std::optional<TrueTypeCmapSummary> truetype_cmap_summary(std::string_view program);

// ---------------------------------------------------------------------------
// Type 1 programs.

// The bodies of the PFB segments in order, up to an end segment or a broken
// header; bytes that are not PFB are returned as they are.
std::string type1_pfb_payload(std::string_view bytes);
// The eexec section's ciphertext: hexadecimal when its first four
// non-white-space bytes are hexadecimal digits, else binary.
std::string type1_eexec_ciphertext(std::string_view section);
// eexec decryption (key 55665) without the four leading bytes; nothing for
// fewer than 5 bytes.
std::optional<std::string> type1_decrypt(std::string_view ciphertext);

struct Type1ProgramEncoding {
  std::map<uint8_t, std::string> names;
  bool standard_base = false;
  std::optional<std::string_view> glyph_name(uint8_t code) const;
};

// Values read from one Type 1 program, computed on first use, over bytes
// the caller keeps alive (the decoded stream). Names view the program's
// clear text or its decrypted copy, which the reader keeps.
class Type1Program {
 public:
  explicit Type1Program(std::string_view bytes) : bytes_(bytes) {}
  Type1Program(const Type1Program&) = delete;
  Type1Program& operator=(const Type1Program&) = delete;
  // Sorted, without repeats.
  const std::vector<std::string_view>& char_names();
  bool has_char(std::string_view name);
  const std::map<std::string, double>& charstring_widths();
  const Type1ProgramEncoding& encoding();

 private:
  void split();
  std::string_view bytes_;
  bool split_ = false;
  std::string payload_;      // the PFB segments joined, when the bytes are PFB
  std::string_view clear_;   // into bytes_ or payload_
  std::optional<std::string> plain_;
  std::optional<std::vector<std::string_view>> names_;
  std::optional<std::map<std::string, double>> widths_;
  std::optional<Type1ProgramEncoding> encoding_;
};

// The glyph names defined under /CharStrings of a decrypted program, sorted
// and without repeats, as views into `plain`.
std::vector<std::string_view> type1_program_char_names(std::string_view plain);
// The built-in /Encoding of the clear text.
Type1ProgramEncoding type1_program_encoding(std::string_view clear);
// Advance widths from the charstrings' hsbw or sbw (glyph units).
std::map<std::string, double> type1_program_charstring_widths(std::string_view plain);

// ---------------------------------------------------------------------------
// CFF programs, through FreeType.

// One FreeType library for one validation.
class FontLibrary {
 public:
  FontLibrary();
  ~FontLibrary();
  FontLibrary(const FontLibrary&) = delete;
  FontLibrary& operator=(const FontLibrary&) = delete;
  void* handle() const { return library_; }

  // The bytes open as an sfnt font (TrueType or OpenType).
  bool accepts_sfnt(std::string_view bytes) const;
  // The bytes open as a bare CFF font with the CFF driver.
  bool accepts_cff(std::string_view bytes) const;
  // Faces opened so far, whether or not they opened.
  uint64_t faces_opened() const { return faces_opened_; }
  void count_face() const { ++faces_opened_; }

 private:
  void* library_ = nullptr;
  mutable uint64_t faces_opened_ = 0;
};

// One FreeType face over bytes the caller keeps alive, closed with the
// holder; the library must outlive it.
class FontFace {
 public:
  FontFace() = default;
  ~FontFace();
  FontFace(FontFace&& other) noexcept : face_(std::exchange(other.face_, nullptr)) {}
  FontFace& operator=(FontFace&& other) noexcept;
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  // Opens the bytes with the CFF driver; false (and nothing open) unless
  // they are a bare CFF font.
  bool open_cff(const FontLibrary& library, std::string_view bytes);
  bool is_open() const { return face_ != nullptr; }
  void* handle() const { return face_; }
  void close();

 private:
  void* face_ = nullptr;
};

// What the rules read of a bare CFF program. Glyph names live in one buffer;
// the lookups by name, byte and CID are sorted arrays of glyph indexes.
class ParsedCffProgram {
 public:
  ParsedCffProgram() { by_byte_.fill(kNoGlyph); }
  bool cid_keyed = false;
  // The top DICT FontMatrix's first element, 0.001 without one.
  double scale = 0.001;

  uint32_t glyph_count() const { return glyph_count_; }
  // The name FreeType gives the glyph, when it has one that is UTF-8.
  std::optional<std::string_view> glyph_name(uint32_t gid) const;
  // The last glyph of that name.
  std::optional<uint32_t> glyph_for_name(std::string_view name) const;
  // The distinct glyph names, sorted byte-wise.
  std::vector<std::string_view> distinct_names() const;
  // Through the program's own encoding, else its glyph of the standard
  // encoding's name.
  std::optional<uint32_t> glyph_for_byte(uint8_t byte) const {
    return by_byte_[byte] == kNoGlyph ? std::nullopt : std::optional<uint32_t>(by_byte_[byte]);
  }
  // The glyph of a CID: in a CID-keyed program the last glyph its charset
  // gives the CID, in one that is not the glyph whose index is the CID.
  // Every (CID, glyph) pair of a CID-keyed program, sorted by CID.
  std::optional<uint32_t> glyph_for_cid(uint32_t cid) const;
  const std::vector<std::pair<uint16_t, uint16_t>>& cid_glyphs() const { return cid_glyphs_; }

 private:
  friend struct CffProgramBuilder;
  static constexpr uint16_t kNoGlyph = 0xFFFF;
  static constexpr uint32_t kNoName = 0xFFFFFFFF;
  struct NameSpan {
    uint32_t offset = 0;
    uint32_t length = kNoName;
  };
  std::string_view name_at(uint16_t gid) const {
    return std::string_view(names_).substr(spans_[gid].offset, spans_[gid].length);
  }
  uint32_t glyph_count_ = 0;
  std::string names_;
  std::vector<NameSpan> spans_;        // per glyph (none for CID-keyed programs)
  std::vector<uint16_t> by_name_;      // glyphs sorted by name, the last of each name
  std::array<uint16_t, 256> by_byte_;  // kNoGlyph: none
  std::vector<std::pair<uint16_t, uint16_t>> cid_glyphs_;
};

// Nothing when the bytes are not a bare CFF font or hold 65,536 glyphs or more.
std::optional<ParsedCffProgram> parse_cff_program(const FontLibrary& library, std::string_view bytes);

// The widths of one CFF program's glyphs, each evaluated once. A program
// whose evaluation failed once is asked nothing more; once
// `kMaxFailingPrograms` programs of a validation have failed, no program is
// evaluated any more (a glyph without a width passes its check).
class CffWidthMemo {
 public:
  static constexpr uint32_t kMaxFailingPrograms = 16;
  // Evaluates the glyphs of `gids` not yet known with `face` (a face that
  // is not open fails the program).
  void measure(const FontFace& face, const std::vector<uint32_t>& gids, uint32_t& failing_programs);
  // The same with a face of its own over `bytes`.
  void measure(const FontLibrary& library, std::string_view bytes, const std::vector<uint32_t>& gids,
               uint32_t& failing_programs);
  std::optional<uint16_t> width(uint32_t gid) const;
  // A measure of `gids` would evaluate some glyph.
  bool would_evaluate(const std::vector<uint32_t>& gids, uint32_t failing_programs) const;
  bool failed() const { return failed_; }
  uint64_t evaluations() const { return evaluations_; }

 private:
  struct Known {
    uint32_t gid = 0;
    int32_t width = -1;  // -1: none
  };
  const Known* find(uint32_t gid) const;
  std::vector<Known> widths_;  // sorted by glyph
  bool failed_ = false;
  uint64_t evaluations_ = 0;
};

// The validity verdict, the parsed form and the widths from one opening of
// the font: `accepted` is what FontLibrary::accepts_cff answers, `program`
// what parse_cff_program gives. The face stays open for the widths of a
// parsed program that is not CID-keyed.
struct CffProgramReading {
  bool accepted = false;
  std::optional<ParsedCffProgram> program;
  FontFace face;
  CffWidthMemo widths;
};
CffProgramReading read_cff_program(const FontLibrary& library, std::string_view bytes);

// Advance widths of glyphs of a non-CID CFF program, in glyph units, from
// FreeType's Type 2 evaluation; one face for the whole batch. A glyph that
// cannot be evaluated, or whose width is negative, has none. After the
// first evaluation error no more glyphs are asked, and `failed` is set.
std::vector<std::optional<uint16_t>> cff_type1_glyph_widths(const FontLibrary& library, std::string_view bytes,
                                                             const std::vector<uint32_t>& gids,
                                                             bool* failed = nullptr);
// The same with an open face (one that is not open fails).
std::vector<std::optional<uint16_t>> cff_face_glyph_widths(const FontFace& face, const std::vector<uint32_t>& gids,
                                                            bool* failed = nullptr);

// A CFF INDEX: where its offsets and data lie.
struct CffIndex {
  uint32_t count = 0;
  uint8_t offset_size = 0;
  uint64_t offsets = 0;  // position of the offset array
  uint64_t data = 0;     // position before the first data byte (offsets are 1-based)
  uint64_t end = 0;
  std::optional<std::string_view> element(std::string_view bytes, uint32_t i) const;
};

// An FDSelect read once into a lookup: format 0 is read in place, format 3
// as its ranges, searched by binary search.
class CffFdSelect {
 public:
  // Nothing for another format, a table past the end, no range, or ranges
  // whose first glyphs do not rise.
  static std::optional<CffFdSelect> read(std::string_view bytes, uint64_t position);
  std::optional<uint32_t> fd(uint32_t gid) const;
  size_t ranges() const { return range_fds_.size(); }  // format 3

 private:
  std::string_view fds_;          // format 0: one fd per glyph
  std::vector<uint16_t> firsts_;  // format 3: each range's first glyph, then the sentinel
  std::vector<uint8_t> range_fds_;
};

// Subroutines a Type 2 charstring may call.
struct CffSubrs {
  std::string_view bytes;
  const CffIndex* global = nullptr;
  const CffIndex* local = nullptr;
};

// Our own reading of a CFF program for widths under a CIDFont: the
// charstring's width operand with the nominal and default widths of its
// font DICT (through FDSelect in a CID-keyed program, the top DICT's
// Private in one that is not), scaled by the top DICT FontMatrix to
// text-space units.
class CffCidWidths {
 public:
  static std::optional<CffCidWidths> parse(std::string_view bytes);
  std::optional<double> width(uint32_t gid);
  uint32_t glyph_count() const { return charstrings_.count; }
  double scale() const { return scale_; }
  uint64_t charstring_reads() const { return charstring_reads_; }
  uint64_t private_dicts_read() const { return privates_.size(); }

  using Index = CffIndex;

 private:
  struct Private {
    double nominal = 0;
    double default_width = 0;
    std::optional<Index> subrs;
    bool readable = false;
  };
  std::string_view bytes_;
  Index charstrings_;
  Index global_subrs_;
  std::optional<Index> fd_array_;        // CID-keyed programs
  std::optional<CffFdSelect> fd_select_;
  std::string_view top_dict_;            // programs that are not CID-keyed
  std::optional<double> measure(uint32_t gid);
  // The Private DICT a font DICT (or the top DICT) names.
  Private read_private(std::string_view font_dict) const;
  double scale_ = 0.001;
  std::unordered_map<uint32_t, Private> privates_;
  std::unordered_map<uint32_t, std::optional<double>> widths_;  // per glyph, once
  uint64_t charstring_reads_ = 0;
};

// The top DICT FontMatrix's first element of a CFF program, read with the
// INDEX and DICT readers above; 0.001 when there is none.
double cff_font_matrix_scale(std::string_view bytes);

std::optional<CffIndex> cff_index(std::string_view bytes, uint64_t position);
// A DICT: operator (two-byte operators as 1200 + b) -> operands.
std::map<int, std::vector<double>> cff_dict(std::string_view bytes);
// The fd of a glyph through an FDSelect (formats 0 and 3).
std::optional<uint32_t> cff_fd_select(std::string_view bytes, uint64_t position, uint32_t gid);
// The width a Type 2 charstring gives: its operands are evaluated up to the
// first operator that is neither arithmetic nor a subroutine call or
// return, and the count of operands there tells whether the first is a
// width (nominal + it) or not (the default). Nothing when the charstring
// has no such operator or cannot be evaluated.
std::optional<double> cff_charstring_width(std::string_view charstring, double nominal, double default_width,
                                           const CffSubrs& subrs = {});

// ---------------------------------------------------------------------------
// CIDFont widths, CID to glyph maps, Type 3 widths.

struct WGroup {
  bool range = false;
  uint16_t first = 0;
  uint16_t last = 0;                         // ranges
  double width = 0;                          // ranges
  std::vector<std::optional<double>> widths;  // singles
};

struct CidWidths {
  std::optional<double> default_width;
  std::vector<WGroup> groups;
  bool truncated = false;
  std::optional<double> width_for(uint32_t cid) const;
  // The answers of width_for for sorted CIDs, in one sweep over the groups.
  std::map<uint32_t, std::optional<double>> widths_for(const std::set<uint32_t>& cids) const;
};

PdfResult<CidWidths> parse_cid_widths(const SourceDocument& source, const PdfDictionary& cidfont,
                                      uint64_t depth_limit);

struct CidToGidMap {
  enum class Kind : uint8_t { Identity, Table, Unavailable };
  CidToGidMap() = default;
  CidToGidMap(Kind k, std::shared_ptr<const std::string> owned = nullptr) : kind(k), table(std::move(owned)) {}
  Kind kind = Kind::Unavailable;
  std::shared_ptr<const std::string> table;  // a table of its own, or
  std::string_view table_view;               // one the stream cache keeps
  std::string_view table_bytes() const { return table ? std::string_view(*table) : table_view; }
  std::optional<uint32_t> glyph_for(uint32_t cid) const;
};

}  // namespace lorvex
