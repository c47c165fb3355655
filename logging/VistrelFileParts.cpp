#include "logging/VistrelFileParts.h"

#include <cstdio>

#include "framework/rtl/StrUtils.h"
#include "framework/os/Os.h"
#include "framework/rtl/DateUtils.h"
#include "logging/VistrelProtocol.h"

namespace vistrel {

namespace {
constexpr std::size_t kStampLength = 19;  // yyyy-mm-dd-hh-nn-ss

UnicodeString UtcStamp() {
  fw::Word year, month, day, hour, minute, second, ms;
  const fw::TDateTime now = NowUtc();
  fw::DecodeDate(now, year, month, day);
  fw::DecodeTime(now, hour, minute, second, ms);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u-%02u-%02u-%02u", year % 10000u, month % 100u, day % 100u,
                hour % 100u, minute % 100u, second % 100u);
  return fw::U(buf);
}

}  // namespace

UnicodeString TVistrelFileHelper::NewPartName(const UnicodeString& base) {
  const UnicodeString stamped = ExtractFileStem(base) + u"-" + UtcStamp();
  UnicodeString candidate = stamped + ExtractFileExt(base);
  // A new part must also sort after the newest part of the same second: a name freed by the
  // clean-up would otherwise come back first in the order, and the next clean-up would take
  // the part being written for the oldest one.
  const UnicodeString newest = NewestPart(base);
  const bool sameSecond = !newest.empty() && ExtractFileName(newest).compare(0, ExtractFileName(stamped).size(),
                                                                             ExtractFileName(stamped)) == 0;
  while (FileOrFolderExists(candidate) || (sameSecond && ExtractFileName(candidate) <= ExtractFileName(newest)))
    candidate = ExtractFileStem(candidate) + u"a" + ExtractFileExt(candidate);
  return candidate;
}

void TVistrelFileHelper::ListParts(const UnicodeString& base, TVistrelStringList& list) {
  ListFiles(ExtractFileStem(base) + u"-*" + ExtractFileExt(base), list);
  list.Sort();
  for (int i = list.Count() - 1; i >= 0; --i)
    if (!IsPart(base, list.Get(i), nullptr)) list.Delete(i);
}

bool TVistrelFileHelper::IsPart(const UnicodeString& base, const UnicodeString& candidate, fw::TDateTime* time) {
  const UnicodeString baseName = ExtractFileName(base);
  const UnicodeString stem = ExtractFileStem(baseName);
  const UnicodeString name = ExtractFileName(candidate);
  if (name.compare(0, stem.size(), stem) != 0 || name.size() < stem.size()) return false;
  // A part carries the base's extension. The listing's wildcard finds more than that (on
  // Windows "*.vtl" also matches "x.vtlold" through its short name), and a base without
  // extension must not take "log-<stamp>.zip" for one of its parts and delete it.
  if (!fw::SameText(ExtractFileExt(name), ExtractFileExt(baseName))) return false;
  UnicodeString rest = ExtractFileStem(std::u16string_view(name).substr(std::min(name.size(), stem.size() + 1)));
  if (rest.size() > kStampLength) {
    // What follows the stamp may only be the letters that made the name unique: a file
    // such as "log-<stamp>-backup.vtl" is not ours to count or delete.
    for (std::size_t i = kStampLength; i < rest.size(); ++i)
      if (rest[i] != u'a') return false;
    rest.resize(kStampLength);
  }
  if (rest.size() != kStampLength) return false;
  for (char16_t c : rest)
    if (!(c == u'-' || (c >= u'0' && c <= u'9'))) return false;
  TVistrelStringList fields;
  SplitString(rest, u'-', fields);
  if (fields.Count() != 6) return false;
  int v[6];
  for (int i = 0; i < 6; ++i) v[i] = fw::StrToInt(fields.Get(i));
  auto w = [](int x) { return static_cast<fw::Word>(x); };
  fw::TDateTime t = fw::EncodeDateTime(w(v[0]), w(v[1]), w(v[2]), w(v[3]), w(v[4]), w(v[5]), 0);
  if (time) *time = t;
  return true;
}

UnicodeString TVistrelFileHelper::NewestPart(const UnicodeString& base) {
  TVistrelStringList list;
  ListParts(base, list);
  return list.Count() ? list.Get(list.Count() - 1) : UnicodeString();
}

UnicodeString TVistrelFileHelper::PartNameFor(const UnicodeString& base, bool append) {
  if (append) {
    UnicodeString newest = NewestPart(base);
    if (!newest.empty()) return newest;
  }
  return NewPartName(base);
}

fw::TDateTime TVistrelFileHelper::PartTime(const UnicodeString& base, const UnicodeString& partName) {
  fw::TDateTime t = 0;
  if (!IsPart(base, partName, &t)) throw EVistrelProtocolError(u"Invalid filename", UnicodeString(), UnicodeString());
  return t;
}

void TVistrelFileHelper::DeleteOldParts(const UnicodeString& base, int keep) {
  TVistrelStringList list;
  ListParts(base, list);
  for (int i = 0; i < list.Count() - keep; ++i) DeleteFileAt(list.Get(i));
}

// ---- Rotater -------------------------------------------------------------------------

std::int32_t TVistrelFileRotater::PeriodKey(fw::TDateTime t) const {
  const std::int64_t ms = fw::DateTimeToMilliseconds(t);
  auto floorDiv = [](std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
  switch (mode_) {
    case TVistrelRotateMode::Hourly: return static_cast<std::int32_t>(floorDiv(ms, 3600000));
    case TVistrelRotateMode::Daily: return static_cast<std::int32_t>(floorDiv(ms, 86400000));
    case TVistrelRotateMode::Weekly:
      // Weeks run Monday to Sunday: the key is the day number of the week's Monday.
      return static_cast<std::int32_t>(floorDiv(ms, 86400000) + 1 - ((fw::DayOfWeek(t) + 5) % 7 + 1));
    case TVistrelRotateMode::Monthly: {
      fw::Word year, month, day;
      fw::DecodeDate(t, year, month, day);
      return year * 12 + month;
    }
    case TVistrelRotateMode::None: break;
  }
  return 0;
}

void TVistrelFileRotater::SetPeriod(std::int32_t key, fw::TDateTime t) {
  period_ = key;
  insideFrom_ = insideTo_ = 0;
  insideFromMs_ = insideToMs_ = 0;
  std::int64_t first = 0, next = 0;  // the period's first and next days, or hours for hourly
  switch (mode_) {
    case TVistrelRotateMode::Hourly: first = key, next = first + 1; break;
    case TVistrelRotateMode::Daily: first = key, next = first + 1; break;
    case TVistrelRotateMode::Weekly: first = key, next = first + 7; break;
    case TVistrelRotateMode::Monthly: {
      fw::Word year, month, day;
      fw::DecodeDate(t, year, month, day);
      first = static_cast<std::int64_t>(fw::EncodeDate(year, month, 1));
      next = first + fw::DaysInAMonth(year, month);
      break;
    }
    case TVistrelRotateMode::None: return;
  }
  const std::int64_t unitMs = mode_ == TVistrelRotateMode::Hourly ? 3600000 : 86400000;
  insideFrom_ = fw::MillisecondsToDateTime(first * unitMs + 1);
  insideTo_ = fw::MillisecondsToDateTime(next * unitMs - 1);
  constexpr std::int64_t kUnixEpochMs = 25569LL * 86400000LL;
  insideFromMs_ = first * unitMs + 1 - kUnixEpochMs;
  insideToMs_ = next * unitMs - 1 - kUnixEpochMs;
}

void TVistrelFileRotater::SetPeriodFrom(fw::TDateTime t) { SetPeriod(PeriodKey(t), t); }

bool TVistrelFileRotater::PeriodChangedAt(std::int64_t unixMilliseconds) {
  if (unixMilliseconds > insideFromMs_ && unixMilliseconds < insideToMs_) return false;
  return PeriodChanged(UtcDateTimeOf(unixMilliseconds));
}

bool TVistrelFileRotater::PeriodChanged(fw::TDateTime t) {
  if (t > insideFrom_ && t < insideTo_) return false;
  std::int32_t key = PeriodKey(t);
  if (key == period_) return false;
  SetPeriod(key, t);
  return true;
}

}  // namespace vistrel
