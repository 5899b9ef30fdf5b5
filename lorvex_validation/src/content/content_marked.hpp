// Marked content as content execution tracks it: the open sequences and
// what they say of artifacts, tagging, /ActualText and language. The
// operators that open and close them are ContentExecutor members
// (content_marked.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace lorvex::execution {

struct MarkedContent {
  bool actual_text_present = false;
  bool lang_present = false;
  std::optional<int64_t> mcid;
  bool is_artifact = false;
  bool is_tagged_content = false;
  bool language_known = false;  // (page, mcid) is in the tagged-text-language set
};

// The open marked-content sequences with running counts, so every question
// the executor asks of them is answered in constant time.
class MarkedContentStack {
 public:
  void push(MarkedContent item) {
    artifacts_ += item.is_artifact;
    tagged_ += item.is_tagged_content;
    lang_ += item.lang_present;
    actual_text_ += item.actual_text_present;
    language_known_ += item.language_known;
    if (item.mcid) mcids_.push_back(*item.mcid);
    items_.push_back(item);
  }
  void pop() {
    if (items_.empty()) return;
    const MarkedContent& item = items_.back();
    artifacts_ -= item.is_artifact;
    tagged_ -= item.is_tagged_content;
    lang_ -= item.lang_present;
    actual_text_ -= item.actual_text_present;
    language_known_ -= item.language_known;
    if (item.mcid) mcids_.pop_back();
    items_.pop_back();
  }
  bool any_artifact() const { return artifacts_ != 0; }
  bool any_tagged() const { return tagged_ != 0; }
  bool any_lang() const { return lang_ != 0; }
  bool any_actual_text() const { return actual_text_ != 0; }
  bool any_language_known() const { return language_known_ != 0; }
  std::optional<int64_t> innermost_mcid() const {
    return mcids_.empty() ? std::nullopt : std::optional<int64_t>(mcids_.back());
  }
  uint32_t bits() const {
    return uint32_t(any_artifact()) | uint32_t(any_tagged()) << 1 | uint32_t(any_lang()) << 2 |
           uint32_t(any_actual_text()) << 3 | uint32_t(any_language_known()) << 4;
  }

 private:
  std::vector<MarkedContent> items_;
  std::vector<int64_t> mcids_;
  size_t artifacts_ = 0, tagged_ = 0, lang_ = 0, actual_text_ = 0, language_known_ = 0;
};

}  // namespace lorvex::execution
