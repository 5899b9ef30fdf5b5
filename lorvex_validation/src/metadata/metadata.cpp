/*
 * Works out which PDF/A or PDF/UA profile a document's XMP packet declares, and parses and
 * compares dates written in the PDF Info format and in the XMP format. The profile functions read
 * the identification values already collected in XmpMetadata and map part and conformance values
 * to a ValidationProfile, turning every other combination into an invalid-declaration error. On
 * the date side, each text is parsed into a ParsedDate, and instant_millis then turns it into
 * milliseconds since the epoch, using the machine's time zone for XMP dates that carry no zone.
 * dates_equivalent chains these steps for one Info date and one XMP date.
 */
#include "metadata/metadata.hpp"

#include <time.h>

#include <algorithm>
#include <utility>

namespace lorvex {

// ---------------------------------------------------------------------------
// The declared profile.

namespace {

// Wraps the message as the error result, so each rejection below fits on one line.
ValidationResult<ValidationProfile> invalid_declaration(std::string text) {
  return unexpected(ValidationError::invalid_profile_declaration(std::move(text)));
}

// The PDF/A identification schema's profile; the schema is present.
ValidationResult<ValidationProfile> declared_pdfa_profile(const XmpMetadata& xmp) {
  using P = ValidationProfile;
  // Zero values and several values are both rejected; debug_list renders what was found for the
  // message.
  if (xmp.pdfa_parts.size() != 1)
    return invalid_declaration("expected exactly one pdfaid:part value, found " + debug_list(xmp.pdfa_parts));
  auto part = xmp_integer_value(xmp.pdfa_parts.front());
  if (!part) return invalid_declaration("pdfaid:part value " + debug_quoted(xmp.pdfa_parts.front()) + " is not an integer");
  // The conformance may be absent; only more than one value is an error here.
  if (xmp.pdfa_conformances.size() > 1)
    return invalid_declaration("expected at most one pdfaid:conformance value, found " +
                               debug_list(xmp.pdfa_conformances));
  std::optional<std::string> conformance;
  if (!xmp.pdfa_conformances.empty()) conformance = xmp.pdfa_conformances.front();
  // An absent conformance becomes an empty view, which matches none of the letters below, so parts
  // 1 to 3 without a conformance fall through to the error.
  std::string_view letter = conformance ? std::string_view(*conformance) : std::string_view();
  if (*part == 1 && letter == "B") return P::PdfA1b;
  if (*part == 1 && letter == "A") return P::PdfA1a;
  if (*part == 2 && letter == "B") return P::PdfA2b;
  if (*part == 2 && letter == "A") return P::PdfA2a;
  if (*part == 2 && letter == "U") return P::PdfA2u;
  if (*part == 3 && letter == "B") return P::PdfA3b;
  if (*part == 3 && letter == "A") return P::PdfA3a;
  if (*part == 3 && letter == "U") return P::PdfA3u;
  // PDF/A-4 declares no conformance level, or E or F for its flavours.
  if (*part == 4 && !conformance) return P::PdfA4;
  // A part 4 packet whose conformance is present but empty matches no letter, so it reaches the
  // error rather than PdfA4.
  if (*part == 4 && letter == "E") return P::PdfA4e;
  if (*part == 4 && letter == "F") return P::PdfA4f;
  // The values in plain words, as written.
  std::string declared = "pdfaid:part " + xmp.pdfa_parts.front();
  if (conformance) return invalid_declaration(declared + " with pdfaid:conformance " + *conformance +
                                              " does not identify a supported PDF/A profile");
  return invalid_declaration(declared + " without pdfaid:conformance does not identify a supported PDF/A profile");
}

// The PDF/UA identification schema's profile; the schema is present.
ValidationResult<ValidationProfile> declared_pdfua_profile(const XmpMetadata& xmp) {
  if (xmp.pdfua_parts.size() != 1)
    return invalid_declaration("expected exactly one pdfuaid:part value, found " + debug_list(xmp.pdfua_parts));
  auto part = xmp_integer_value(xmp.pdfua_parts.front());
  if (!part)
    return invalid_declaration("pdfuaid:part value " + debug_quoted(xmp.pdfua_parts.front()) + " is not an integer");
  // No conformance value is read for PDF/UA; parts 1 and 2 are the only accepted values.
  if (*part == 1) return ValidationProfile::PdfUa1;
  if (*part == 2) return ValidationProfile::PdfUa2;
  return invalid_declaration("pdfuaid:part " + xmp.pdfua_parts.front() + " does not identify a supported PDF/UA profile");
}

}  // namespace

// A parse failure is reported before anything else, so a broken packet never reads as "no
// declaration". A packet with both schemas is an error here, although declared_profiles accepts
// it.
ValidationResult<ValidationProfile> declared_profile(const PdfDocument& document) {
  if (document.xmp_parse_error)
    return invalid_declaration("XMP metadata could not be parsed: " + *document.xmp_parse_error);
  // A missing packet and a packet with neither identification schema give the same
  // missing-declaration error.
  if (!document.xmp) return unexpected(ValidationError::missing_profile_declaration());
  const XmpMetadata& xmp = *document.xmp;
  if (xmp.pdfa_identification_present) {
    if (xmp.pdfua_identification_present)
      return invalid_declaration("both PDF/A and PDF/UA identification schemas are present");
    return declared_pdfa_profile(xmp);
  }
  if (xmp.pdfua_identification_present) return declared_pdfua_profile(xmp);
  return unexpected(ValidationError::missing_profile_declaration());
}

// Unlike declared_profile, a missing packet gives an empty list rather than an error, and both
// schemas may be present; the first failing helper's error replaces the whole list.
ValidationResult<std::vector<ValidationProfile>> declared_profiles(const PdfDocument& document) {
  std::vector<ValidationProfile> profiles;
  if (document.xmp_parse_error)
    return unexpected(ValidationError::invalid_profile_declaration("XMP metadata could not be parsed: " +
                                                                   *document.xmp_parse_error));
  if (!document.xmp) return profiles;
  const XmpMetadata& xmp = *document.xmp;
  if (xmp.pdfa_identification_present) {
    // PDF/A is pushed first, which gives the PDF/A-before-PDF/UA order.
    LORVEX_TRY(profile, declared_pdfa_profile(xmp));
    profiles.push_back(*profile);
  }
  if (xmp.pdfua_identification_present) {
    LORVEX_TRY(profile, declared_pdfua_profile(xmp));
    profiles.push_back(*profile);
  }
  return profiles;
}

// ---------------------------------------------------------------------------
// Dates.

namespace {

// Rounds toward negative infinity. C++ division truncates toward zero, so one is subtracted when
// there is a remainder and the signs differ. For floor_div(-7, 2): -7 / 2 is -3, the remainder is
// -1 and the signs differ, so the result is -4. floor_mod(-7, 2) is then -7 - (-8) = 1.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so February and its leap day come last. Traced for 1970-01-01: y
  // becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Julian Day Number of a Gregorian date; floor division keeps negative years correct. For
// 1970-01-01: a is 1, yy 6769 and mm 10, giving 1 + 306 + 2470685 + 1692 - 67 + 16 - 32045 =
// 2440588.
int64_t julian_day_gregorian(int64_t y, int64_t m, int64_t d) {
  int64_t a = (14 - m) / 12;
  int64_t yy = y + 4800 - a;
  int64_t mm = m + 12 * a - 3;
  return d + (153 * mm + 2) / 5 + 365 * yy + floor_div(yy, 4) - floor_div(yy, 100) + floor_div(yy, 400) - 32045;
}

// Same shape as the Gregorian form but without the century terms, so every fourth year is a leap
// year.
int64_t julian_day_julian(int64_t y, int64_t m, int64_t d) {
  int64_t a = (14 - m) / 12;
  int64_t yy = y + 4800 - a;
  int64_t mm = m + 12 * a - 3;
  return d + (153 * mm + 2) / 5 + 365 * yy + floor_div(yy, 4) - 32083;
}

// UTC offset in seconds of the machine's local zone at a UTC instant.
std::optional<int64_t> local_offset_at(int64_t utc_seconds) {
  // The static initializer calls tzset once per process, before the first localtime_r call reads
  // the zone.
  static const bool initialized = (tzset(), true);
  (void)initialized;
  time_t t = static_cast<time_t>(utc_seconds);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  // tm_gmtoff is a BSD and glibc extension of struct tm. It gives seconds east of UTC, including
  // any daylight saving shift.
  return static_cast<int64_t>(tm.tm_gmtoff);
}

// The offsets under which the local time `local_seconds` occurs: none (it
// is skipped), one, or two (it occurs twice).
std::vector<int64_t> local_offsets(int64_t local_seconds) {
  // The offsets in force a day before, at and a day after the naive instant cover every offset
  // that can apply near it. Each candidate is kept only if converting back with it lands on an
  // instant where that same offset holds.
  std::vector<int64_t> candidates;
  for (int64_t probe : {local_seconds - 86400, local_seconds, local_seconds + 86400})
    if (auto o = local_offset_at(probe)) candidates.push_back(*o);
  // Sorting and removing duplicates leaves the offsets ascending, and instant_millis relies on
  // that when it takes the front.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  std::vector<int64_t> valid;
  for (int64_t o : candidates)
    if (local_offset_at(local_seconds - o) == o) valid.push_back(o);
  return valid;
}

// Reads exactly count decimal digits from i; running off the end or meeting a non-digit fails.
// Surrogate units are rejected before decimal_digit_value sees them.
bool digits_at(const std::u16string& s, size_t i, size_t count, int32_t& value) {
  value = 0;
  for (size_t k = 0; k < count; ++k) {
    if (i + k >= s.size()) return false;
    char16_t u = s[i + k];
    int d = (u >= 0xD800 && u <= 0xDFFF) ? -1 : decimal_digit_value(u);
    if (d < 0) return false;
    value = value * 10 + d;
  }
  return true;
}

// Re-encodes the text as UTF-16 code units, so that the fixed positions in from_pdf count units.
// U+1F600, for example, becomes 0xD83D 0xDE00.
std::u16string utf16_units(std::string_view text) {
  std::u16string out;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = next_code_point(text, pos);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace

std::optional<ParsedDate> ParsedDate::from_pdf(std::string_view text) {
  std::u16string s = utf16_units(text);
  if (s.size() < 2 || s[0] != u'D' || s[1] != u':') return std::nullopt;
  // A single trailing apostrophe, as in "+05'30'", is dropped; two in a row reject the text.
  if (s.size() >= 2 && s.back() == u'\'') {
    if (s.size() >= 3 && s[s.size() - 2] == u'\'') return std::nullopt;
    s.pop_back();
  }
  const size_t n = s.size();
  // The length runs from "D:YYYY" (6 units) up to the full form with a minute offset (22 units).
  if (n < 6 || n > 22) return std::nullopt;
  ParsedDate date;
  date.calendar = CalendarKind::JavaGregorian;
  if (!digits_at(s, 2, 4, date.year)) return std::nullopt;
  // Month and day default to 1 and the time to 0 for the fields the text stops before.
  int32_t fields[5] = {1, 1, 0, 0, 0};
  for (size_t f = 0; f < 5; ++f) {
    size_t at = 6 + 2 * f;
    // The text may end only at a field boundary, so a lone trailing digit, as in "D:20230",
    // rejects it.
    if (n <= at) break;
    if (n == at + 1 || !digits_at(s, at, 2, fields[f])) return std::nullopt;
  }
  date.month_index = fields[0] - 1;
  date.day = fields[1];
  date.hour = fields[2];
  date.minute = fields[3];
  date.second = fields[4];
  int32_t offset = 0;
  // Index 16 holds the zone sign. Hour digits follow at 17-18, an apostrophe at 19 and minute
  // digits at 20-21, and each part may be left off from the end. "D:20230102030405+05'30'" yields
  // an offset of 330 minutes.
  if (n > 16) {
    char16_t sign = s[16];
    if (sign != u'Z' && sign != u'+' && sign != u'-') return std::nullopt;
    int32_t hours = 0, minutes = 0;
    if (n > 17) {
      if (n == 18 || !digits_at(s, 17, 2, hours)) return std::nullopt;
      if (n > 19) {
        if (s[19] != u'\'') return std::nullopt;
        if (n > 20 && (n == 21 || !digits_at(s, 20, 2, minutes))) return std::nullopt;
      }
    }
    if (sign == u'Z') {
      if (hours != 0 || minutes != 0) return std::nullopt;
    } else if (hours <= 23 && minutes <= 59) {
      offset = (sign == u'-' ? -1 : 1) * (hours * 60 + minutes);
    }
  }
  // from_pdf always gives a fixed zone, so the Local branch of the JavaGregorian path in
  // instant_millis is never reached from here.
  date.zone = DateZone::fixed(offset);
  return date;
}

std::optional<ParsedDate> ParsedDate::from_xmp(std::string_view text) {
  ParsedDate date;
  date.calendar = CalendarKind::ProlepticGregorian;
  date.zone = DateZone::local();
  // month_index -1 and day 0 stay in place when a text stops after the year or the month.
  date.month_index = -1;
  date.day = 0;
  if (text.empty()) return date;
  size_t pos = 0;
  const size_t n = text.size();
  auto is_digit = [&](size_t i) { return i < n && text[i] >= '0' && text[i] <= '9'; };
  // One or more digits, clamped to [lo, hi].
  auto number = [&](int32_t lo, int32_t hi, int32_t& out) {
    if (!is_digit(pos)) return false;
    int64_t v = 0;
    while (is_digit(pos)) {
      v = std::min<int64_t>(v * 10 + (text[pos] - '0'), INT32_MAX);
      ++pos;
    }
    out = static_cast<int32_t>(std::clamp<int64_t>(v, lo, hi));
    return true;
  };
  if (text[pos] == '-') ++pos;
  if (!number(0, 9999, date.year)) return std::nullopt;
  if (pos == n) return date;
  int32_t month = 0;
  if (text[pos] != '-') return std::nullopt;
  ++pos;
  if (!number(1, 12, month)) return std::nullopt;
  date.month_index = month - 1;
  if (pos == n) return date;
  if (text[pos] != '-') return std::nullopt;
  ++pos;
  if (!number(1, 31, date.day)) return std::nullopt;
  if (pos == n) return date;
  if (text[pos] != 'T') return std::nullopt;
  ++pos;
  if (!number(0, 23, date.hour)) return std::nullopt;
  if (pos < n && text[pos] == ':') {
    ++pos;
    if (!number(0, 59, date.minute)) return std::nullopt;
    if (pos < n && text[pos] == ':') {
      ++pos;
      if (!number(0, 59, date.second)) return std::nullopt;
      if (pos < n && text[pos] == '.') {
        ++pos;
        if (!is_digit(pos)) return std::nullopt;
        // Up to nine fraction digits are kept and padded to nanoseconds, the rest skipped, and the
        // result is truncated to milliseconds: ".5" gives 500 and ".1239" gives 123.
        int64_t nanos = 0;
        size_t used = 0;
        while (is_digit(pos)) {
          if (used < 9) {
            nanos = nanos * 10 + (text[pos] - '0');
            ++used;
          }
          ++pos;
        }
        for (; used < 9; ++used) nanos *= 10;
        date.millisecond = static_cast<int32_t>(nanos / 1000000);
      }
    }
  }
  if (pos == n) return date;
  if (text[pos] == 'Z') {
    ++pos;
    date.zone = DateZone::fixed(0);
  } else if (text[pos] == '+' || text[pos] == '-') {
    int32_t sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int32_t hours = 0, minutes = 0;
    if (!number(0, 23, hours)) return std::nullopt;
    if (pos < n && text[pos] == ':') {
      ++pos;
      if (!number(0, 59, minutes)) return std::nullopt;
    }
    // "+05:30" gives 330 minutes and "-08" gives -480.
    date.zone = DateZone::fixed(sign * (hours * 60 + minutes));
  } else {
    return std::nullopt;
  }
  if (pos != n) return std::nullopt;
  return date;
}

std::optional<int64_t> ParsedDate::instant_millis() const {
  // A month_index outside 0..11 is carried into the year: -1 becomes December of the year before,
  // and 12 becomes January of the next.
  const int64_t year_n = static_cast<int64_t>(year) + floor_div(month_index, 12);
  const int64_t month_n = floor_mod(month_index, 12) + 1;
  if (calendar == CalendarKind::ProlepticGregorian) {
    if (year_n > 262143 || year_n < -262143) return std::nullopt;
    const int64_t days = days_from_civil(year_n, month_n, 1) + (static_cast<int64_t>(day) - 1);
    // Every term is far below the 64-bit range: |days| < 1e8, fields are 32-bit.
    const int64_t local = days * 86400000 + static_cast<int64_t>(hour) * 3600000 +
                          static_cast<int64_t>(minute) * 60000 + static_cast<int64_t>(second) * 1000 + millisecond;
    // Minutes are east of UTC, so they are subtracted: 12:00 at +60 is 11:00 UTC.
    if (zone.kind == DateZone::Kind::Fixed) return local - static_cast<int64_t>(zone.minutes) * 60000;
    const int64_t local_seconds = floor_div(local, 1000);
    std::vector<int64_t> offsets = local_offsets(local_seconds);
    if (offsets.empty()) {
      // A local time skipped by a clock change has no valid offset. Stepping back one minute at a
      // time, up to three hours, finds the offset in force just before the gap, which is then
      // applied to the original time.
      for (int64_t back = 1; back <= 180 && offsets.empty(); ++back) offsets = local_offsets(local_seconds - back * 60);
      if (offsets.empty()) return std::nullopt;
    }
    // Two offsets: the later instant, i.e. the smaller offset.
    return local - offsets.front() * 1000;
  }
  if (zone.kind == DateZone::Kind::Local) return std::nullopt;
  if (year_n > INT32_MAX / 2 || year_n < INT32_MIN / 2) return std::nullopt;
  int64_t jdn = julian_day_gregorian(year_n, month_n, 1) + (static_cast<int64_t>(day) - 1);
  // Day numbers up to 2299160 are recomputed under the Julian calendar, so earlier dates are read
  // as Julian dates.
  if (jdn <= 2299160) jdn = julian_day_julian(year_n, month_n, 1) + (static_cast<int64_t>(day) - 1);
  int64_t result = 0;
  const int64_t terms[] = {static_cast<int64_t>(hour) * 3600000, static_cast<int64_t>(minute) * 60000,
                           static_cast<int64_t>(second) * 1000, millisecond,
                           -static_cast<int64_t>(zone.minutes) * 60000};
  // 2440588 is the day number of 1970-01-01. The product and each added term are checked with the
  // GCC/Clang overflow builtins, and any overflow gives no instant.
  if (__builtin_mul_overflow(jdn - 2440588, int64_t{86400000}, &result)) return std::nullopt;
  for (int64_t t : terms)
    if (__builtin_add_overflow(result, t, &result)) return std::nullopt;
  return result;
}

// True only when both texts parse and denote the same millisecond. A failure on either side counts
// as not equivalent, even when both fail.
bool dates_equivalent(std::string_view pdf_text, std::string_view xmp_text) {
  auto pdf = ParsedDate::from_pdf(pdf_text);
  auto xmp = ParsedDate::from_xmp(xmp_text);
  if (!pdf || !xmp) return false;
  auto a = pdf->instant_millis();
  auto b = xmp->instant_millis();
  return a && b && *a == *b;
}

}  // namespace lorvex
