/*
 * Writes and reads RFC 3339 timestamps with the std::chrono calendar types. FormatDate splits
 * whole seconds into a calendar day and a time of day, and both formatters build on it.
 * ParseRfc3339 checks a fixed layout at fixed positions, then reads an optional fraction and a
 * zone, and keeps the UTC instant together with the offset it was written in. LocalOffsetSeconds
 * asks the C library for the zone offset.
 */
#include "base/time.h"

#include <ctime>

#include "base/text.h"

namespace orvane {

using namespace std::chrono;

namespace {

std::string FormatDate(sys_seconds secs) {
  // Flooring places times before 1970 on the earlier day, which keeps the time of day
  // non-negative.
  auto days = floor<std::chrono::days>(secs);
  year_month_day ymd{days};
  hh_mm_ss hms{secs - days};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  // Bounds are checked before any byte is read, so callers may pass positions beyond the end.
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string FormatRfc3339(SystemTime t) { return FormatDate(floor<seconds>(t)) + "Z"; }

std::string FormatRfc3339Nano(const ZonedTime& t) {
  // The wall-clock time in the given zone is printed, so the offset is added first; 09:26:53 UTC
  // with 3600 prints as 10:26:53+01:00.
  auto local = t.time + seconds(t.offset_seconds);
  auto secs = floor<seconds>(local);
  std::string out = FormatDate(secs);
  // Because secs was floored, this holds nanoseconds in [0, 1e9); 123450000 prints as ".12345"
  // once the trailing zeros are stripped.
  auto frac = (local - secs).count();
  if (frac != 0) {
    std::string digits = fmt::format("{:09}", frac);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  if (t.offset_seconds == 0) return out + "Z";
  int off = t.offset_seconds;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  // An offset of 5400 gives 5400/3600 = 1 and 5400/60%60 = 30, so "+01:30".
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, off / 60 % 60);
}

Result<ZonedTime> ParseRfc3339(std::string_view s) {
  auto bad = [&] { return Failf("cannot read the time {}", Quote(s)); };
  int y, mo, d, h, mi, se;
  // The size check comes before the direct indexing of s[4] through s[19], and it is what makes
  // that indexing valid.
  if (!Digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, mo) ||
      s[7] != '-' || !Digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') ||
      !Digits(s, 11, 2, h) || s[13] != ':' || !Digits(s, 14, 2, mi) || s[16] != ':' ||
      !Digits(s, 17, 2, se)) {
    return bad();
  }
  year_month_day ymd{year(y), month(mo), day(d)};
  // A time is held in nanoseconds, which reach from 1677 to 2262; the years that stay within
  // them whatever the offset are accepted.
  if (!ymd.ok() || y < 1678 || y > 2261 || h > 23 || mi > 59 || se > 59) return bad();
  size_t pos = 19;
  int64_t nanos = 0;
  if (s[pos] == '.') {
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    size_t n = pos - start;
    if (n == 0 || n > 9) return bad();
    // The fraction is padded to nine digits, so ".5" becomes 500000000 nanoseconds.
    for (size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < n ? s[start + i] - '0' : 0);
  }
  int offset = 0;
  // "Z" is accepted only as the last character.
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z') && pos + 1 == s.size()) {
    offset = 0;
  } else if (pos + 6 == s.size() && (s[pos] == '+' || s[pos] == '-') && s[pos + 3] == ':') {
    int oh, om;
    if (!Digits(s, pos + 1, 2, oh) || !Digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
  } else {
    return bad();
  }
  Nanos local = sys_days(ymd) + hours(h) + minutes(mi) + seconds(se) + nanoseconds(nanos);
  // The UTC instant is stored: 10:00+01:00 becomes 09:00 with offset 3600.
  return ZonedTime{local - seconds(offset), offset};
}

int LocalOffsetSeconds(SystemTime t) {
  std::time_t tt = system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  // tm_gmtoff is in seconds east of UTC; tm starts zeroed, so a failed conversion gives 0.
  return static_cast<int>(tm.tm_gmtoff);
}

}  // namespace orvane
