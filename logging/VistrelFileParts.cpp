#include "logging/VistrelFileParts.h"

#include <cstdio>

#include "framework/os/Os.h"
#include "logging/VistrelProtocol.h"

namespace vistrel {

namespace {
constexpr std::size_t kStampLength = 19;  // yyyy-mm-dd-hh-nn-ss

UnicodeString UtcStamp() {
  fw::os::SystemTime t = fw::os::GetUtcTime();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u-%02u-%02u-%02u", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                t.Second);
  return fw::U(buf);
}

int FieldToInt(std::u16string_view field) {
  if (field.empty()) throw fw::EConvertError(u"'' is not a valid integer value");
  int v = 0;
  for (char16_t c : field) v = v * 10 + (c - u'0');
  return v;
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
  const UnicodeString stem = ExtractFileStem(ExtractFileName(base));
  const UnicodeString name = ExtractFileName(candidate);
  if (name.compare(0, stem.size(), stem) != 0 || name.size() < stem.size()) return false;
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
  TDateTimeParts p;
  p.Year = FieldToInt(fields.Get(0));
  p.Month = FieldToInt(fields.Get(1));
  p.Day = FieldToInt(fields.Get(2));
  p.Hour = FieldToInt(fields.Get(3));
  p.Minute = FieldToInt(fields.Get(4));
  p.Second = FieldToInt(fields.Get(5));
  fw::TDateTime t = EncodeDateTime(p);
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
  const std::int64_t ms = DateTimeToMilliseconds(t);
  auto floorDiv = [](std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
  switch (mode_) {
    case TVistrelRotateMode::Hourly: return static_cast<std::int32_t>(floorDiv(ms, 3600000));
    case TVistrelRotateMode::Daily: return static_cast<std::int32_t>(floorDiv(ms, 86400000));
    case TVistrelRotateMode::Weekly:
      return static_cast<std::int32_t>(floorDiv(ms, 86400000) + 1 - DayOfTheWeek(t));
    case TVistrelRotateMode::Monthly: {
      TDateTimeParts p = DecodeDateTime(t);
      return p.Year * 12 + p.Month;
    }
    case TVistrelRotateMode::None: break;
  }
  return 0;
}

bool TVistrelFileRotater::PeriodChanged(fw::TDateTime t) {
  std::int32_t key = PeriodKey(t);
  if (key == period_) return false;
  period_ = key;
  return true;
}

}  // namespace vistrel
