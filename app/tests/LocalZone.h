// Local time in the tests is that of one zone with daylight saving, whatever the machine's,
// so that a time left in UTC, or converted with the wrong day's rules, shows.
#pragma once

#include <string>

namespace altrovo::testing {

// Central European time: UTC+1, and UTC+2 from the last Sunday of March, 02:00, to the last
// Sunday of October, 03:00 local time.
inline constexpr const char* kTestZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// Natively sets the zone for its lifetime. A Windows program has the system's zone (under
// Wine the one TZ names, which CTest sets for these tests): there it only checks, and
// Problem says what is wrong.
class PinnedLocalZone {
 public:
  PinnedLocalZone();
  ~PinnedLocalZone();
  PinnedLocalZone(const PinnedLocalZone&) = delete;
  PinnedLocalZone& operator=(const PinnedLocalZone&) = delete;

  std::string Problem;

 private:
  bool hadOld_ = false;
  std::string old_;
};

}  // namespace altrovo::testing
