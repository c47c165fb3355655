// Dated parts of a log file: for a base name "dir\log.vtl" the parts are
// "dir\log-2014-05-28-09-15-00.vtl" (UTC time of creation), with "a", "aa" ... before the
// extension when that name is taken. The rotater tells when a new period has begun.
#pragma once

#include <cstdint>

#include "logging/VistrelOptions.h"
#include "logging/VistrelUtils.h"

namespace vistrel {

class TVistrelFileHelper {
 public:
  // A part name that does not exist yet, stamped with the current UTC time.
  static UnicodeString NewPartName(const UnicodeString& base);
  // The newest existing part, or empty.
  static UnicodeString NewestPart(const UnicodeString& base);
  // NewestPart when append and a part exists, otherwise NewPartName.
  static UnicodeString PartNameFor(const UnicodeString& base, bool append);
  // The existing parts in the base's folder, oldest first.
  static void ListParts(const UnicodeString& base, TVistrelStringList& list);
  // The timestamp in a part's name; EVistrelProtocolError "Invalid filename" otherwise.
  static fw::TDateTime PartTime(const UnicodeString& base, const UnicodeString& partName);
  // Deletes all but the newest keep parts; deletions that fail are left for the next time.
  static void DeleteOldParts(const UnicodeString& base, int keep);
  // True when candidate is a part of base; its timestamp goes to *time.
  static bool IsPart(const UnicodeString& base, const UnicodeString& candidate, fw::TDateTime* time);
};

class TVistrelFileRotater {
 public:
  explicit TVistrelFileRotater(TVistrelRotateMode mode = TVistrelRotateMode::None) : mode_(mode) {}
  void SetMode(TVistrelRotateMode mode) {
    mode_ = mode;
    insideFrom_ = insideTo_ = 0;
    insideFromMs_ = insideToMs_ = 0;
  }
  TVistrelRotateMode Mode() const { return mode_; }
  // The period a date-time falls in: hours, days, the Monday of its week, or months.
  std::int32_t PeriodKey(fw::TDateTime t) const;
  void SetPeriodFrom(fw::TDateTime t);
  // True (and the period advanced) when t lies in another period than the current one.
  bool PeriodChanged(fw::TDateTime t);
  // The same for a UTC instant in milliseconds since 1970.
  bool PeriodChangedAt(std::int64_t unixMilliseconds);
  std::int32_t Period() const { return period_; }

 private:
  void SetPeriod(std::int32_t key, fw::TDateTime t);
  TVistrelRotateMode mode_;
  std::int32_t period_ = 0;
  // Times surely inside the current period (a millisecond away from both of its ends):
  // the check before every packet needs no date arithmetic for them.
  fw::TDateTime insideFrom_ = 0;
  fw::TDateTime insideTo_ = 0;
  std::int64_t insideFromMs_ = 0;  // the same in milliseconds since 1970
  std::int64_t insideToMs_ = 0;
};

}  // namespace vistrel
