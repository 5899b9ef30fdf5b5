// Text showing as content execution tracks it: the fonts selected by Tf,
// Type 3 fonts with their glyph procedures, and the hash index that keeps
// the runs of composite fonts. Text showing itself is made of
// ContentExecutor members (content_text.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "content/content_execution.hpp"
#include "model/shown_text.hpp"

namespace lorvex::execution {

struct Type3Font;

// A font selected by Tf, with what text showing learns of it on first use:
// the index of its record in the summary and, for a Type 3 font, its glyph
// procedures. A font object selected again shares the same instance.
struct ShownFont {
  static constexpr size_t kNoRecord = static_cast<size_t>(-1);
  SelectedFont selected;
  size_t record = kNoRecord;  // index into ContentExecutionSummary::fonts
  bool composite = false;
  bool type3_known = false;
  const Type3Font* type3 = nullptr;
};

struct FontIdHash {
  size_t operator()(const PdfObjectId& id) const {
    return std::hash<uint64_t>()(uint64_t{id.object_number} << 16 | id.generation);
  }
};

// Indices kept by hash in one open-addressed array of eight-byte slots (32
// bits of the hash and the index): a lookup probes a few adjacent slots and
// confirms a candidate through the caller's own records, so no node is
// allocated per entry. An index of kNone or more is not kept; its entry is
// simply never found again.
class HashIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  // The first index stored under `hash` that `same` accepts, or kNone.
  template <class Same>
  uint32_t find(uint64_t hash, Same&& same) const {
    if (slots_.empty()) return kNone;
    const size_t mask = slots_.size() - 1;
    const uint32_t tag = tag_of(hash);
    for (size_t i = tag & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.index == kNone) return kNone;
      if (slot.tag == tag && same(slot.index)) return slot.index;
    }
  }
  void insert(uint64_t hash, size_t index) {
    if (index >= kNone) return;
    if ((count_ + 1) * 2 > slots_.size()) {
      std::vector<Slot> old = std::move(slots_);
      slots_.assign(std::max<size_t>(64, old.size() * 2), Slot{});
      for (const Slot& slot : old)
        if (slot.index != kNone) place(slot);
    }
    place(Slot{tag_of(hash), static_cast<uint32_t>(index)});
    ++count_;
  }

 private:
  struct Slot {
    uint32_t tag = 0;
    uint32_t index = kNone;
  };
  static uint32_t tag_of(uint64_t hash) { return static_cast<uint32_t>(hash ^ hash >> 32); }
  void place(const Slot& entry) {
    const size_t mask = slots_.size() - 1;
    size_t i = entry.tag & mask;
    while (slots_[i].index != kNone) i = (i + 1) & mask;
    slots_[i] = entry;
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

// A Type 3 font as glyph execution needs it, computed once per font dictionary.
struct Type3Font {
  const PdfDictionary* char_procs = nullptr;
  const PdfDictionary* resources = nullptr;
  SimpleFontEncoding encoding;  // views the document's names
};

}  // namespace lorvex::execution
