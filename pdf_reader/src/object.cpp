#include "pdf_reader/object.hpp"

#include <unordered_map>

namespace pdf_reader {

PdfDictionary PdfDictionary::from_entries(std::vector<Entry> entries) {
  PdfDictionary d;
  const size_t n = entries.size();
  // target[i]: index in the result that entry i writes to; first[i]: entry i
  // is the first occurrence of its key.
  std::vector<size_t> target(n);
  std::vector<bool> first(n, false);
  size_t unique = 0;
  if (n <= 16) {
    for (size_t i = 0; i < n; ++i) {
      size_t t = unique;
      for (size_t j = 0; j < i; ++j)
        if (first[j] && entries[j].first == entries[i].first) { t = target[j]; break; }
      target[i] = t;
      if (t == unique) { first[i] = true; ++unique; }
    }
  } else {
    std::unordered_map<std::string_view, size_t> seen;
    seen.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      auto [it, inserted] = seen.emplace(std::string_view(entries[i].first), unique);
      target[i] = it->second;
      if (inserted) { first[i] = true; ++unique; }
    }
  }
  d.entries_.resize(unique);
  for (size_t i = 0; i < n; ++i) {
    Entry& out = d.entries_[target[i]];
    if (first[i]) out.first = std::move(entries[i].first);
    out.second = std::move(entries[i].second);
  }
  return d;
}

}  // namespace pdf_reader
