/*
 * Serves the built-in CMap files by name. Each entry of data::kEntries locates a base64 run in
 * data::kBlob that decodes to a zlib stream inflating to exactly the entry's size. get() finds the
 * entry by binary search and inflates it at most once per process, keeping the bytes (or the
 * failure) in the Slot whose index matches the entry's.
 */
#include "fonts/predefined_cmaps.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

namespace lorvex::predefined_cmaps {
namespace data {
struct Entry {
  const char* name;
  uint32_t size;
  uint32_t offset;
  uint32_t length;
};
extern const Entry kEntries[];
extern const size_t kEntryCount;
extern const char kBlob[];
}  // namespace data

namespace {

constexpr std::string_view kPdfa23Names[] = {
    "GB-EUC-H",      "GB-EUC-V",         "GBpc-EUC-H",       "GBpc-EUC-V",     "GBK-EUC-H",      "GBK-EUC-V",
    "GBKp-EUC-H",    "GBKp-EUC-V",       "GBK2K-H",          "GBK2K-V",        "UniGB-UCS2-H",   "UniGB-UCS2-V",
    "UniGB-UTF16-H", "UniGB-UTF16-V",    "B5pc-H",           "B5pc-V",         "HKscs-B5-H",     "HKscs-B5-V",
    "ETen-B5-H",     "ETen-B5-V",        "ETenms-B5-H",      "ETenms-B5-V",    "CNS-EUC-H",      "CNS-EUC-V",
    "UniCNS-UCS2-H", "UniCNS-UCS2-V",    "UniCNS-UTF16-H",   "UniCNS-UTF16-V", "83pv-RKSJ-H",    "90ms-RKSJ-H",
    "90ms-RKSJ-V",   "90msp-RKSJ-H",     "90msp-RKSJ-V",     "90pv-RKSJ-H",    "Add-RKSJ-H",     "Add-RKSJ-V",
    "EUC-H",         "EUC-V",            "Ext-RKSJ-H",       "Ext-RKSJ-V",     "H",              "V",
    "UniJIS-UCS2-H", "UniJIS-UCS2-V",    "UniJIS-UCS2-HW-H", "UniJIS-UCS2-HW-V", "UniJIS-UTF16-H", "UniJIS-UTF16-V",
    "KSC-EUC-H",     "KSC-EUC-V",        "KSCms-UHC-H",      "KSCms-UHC-V",    "KSCms-UHC-HW-H", "KSCms-UHC-HW-V",
    "KSCpc-EUC-H",   "UniKS-UCS2-H",     "UniKS-UCS2-V",     "UniKS-UTF16-H",  "UniKS-UTF16-V",  "Identity-H",
    "Identity-V"};
static_assert(std::size(kPdfa23Names) == 61);

// Any character outside the base64 alphabet gives -1, which base64_decode skips, so whitespace and
// '=' are ignored.
int8_t base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<int8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<int8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<int8_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Gathers 6 bits per character and emits a byte whenever 8 are pending. Four characters (24 bits)
// yield three bytes; two yield one byte with 4 bits left over and dropped.
std::string base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int8_t v = base64_value(c);
    if (v < 0) continue;  // padding
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// The inflated file, or nothing when the built-in data is damaged.
std::optional<std::string> inflate_entry(const data::Entry& entry) {
  const std::string compressed =
      base64_decode(std::string_view(data::kBlob + entry.offset, entry.length));
  // uncompress is told the buffer holds entry.size bytes. More output makes it fail and less fails
  // the length check, so only an exact match is returned.
  std::string out(entry.size, '\0');
  uLongf length = entry.size;
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(compressed.data()),
                 static_cast<uLong>(compressed.size())) != Z_OK ||
      length != entry.size)
    return std::nullopt;
  return out;
}

struct Slot {
  std::once_flag once;
  std::optional<std::string> bytes;
};

// The function-local static is built once, even under concurrent first calls, and lives for the
// process, so views handed out by get() stay valid.
Slot* slots() {
  static std::unique_ptr<Slot[]> all(new Slot[data::kEntryCount]);
  return all.get();
}

}  // namespace

std::optional<std::string_view> get(std::string_view name) {
  const data::Entry* begin = data::kEntries;
  const data::Entry* end = data::kEntries + data::kEntryCount;
  // lower_bound needs kEntries sorted ascending by byte-wise name; it lands on the first entry not
  // less than name, which must then match exactly.
  const data::Entry* it =
      std::lower_bound(begin, end, name, [](const data::Entry& e, std::string_view n) { return e.name < n; });
  if (it == end || std::string_view(it->name) != name) return std::nullopt;
  Slot& slot = slots()[it - begin];
  // Only the first caller inflates; others wait. A failed inflate is kept too, so later calls
  // return nothing without retrying.
  std::call_once(slot.once, [&] { slot.bytes = inflate_entry(*it); });
  if (!slot.bytes) return std::nullopt;
  return std::string_view(*slot.bytes);
}

bool is_pdfa_2_3_predefined_cmap(std::string_view name) {
  return std::find(std::begin(kPdfa23Names), std::end(kPdfa23Names), name) != std::end(kPdfa23Names);
}

}  // namespace lorvex::predefined_cmaps
