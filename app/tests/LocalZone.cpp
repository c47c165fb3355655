#include "app/tests/LocalZone.h"

#include <cstdlib>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#endif

namespace altrovo::testing {

PinnedLocalZone::PinnedLocalZone() {
#ifdef _WIN32
  // A Windows program cannot choose its zone: it has the system's (under Wine, the one TZ
  // names in Wine's environment). Ask the system, not our own conversions.
  TIME_ZONE_INFORMATION tz{};
  if (GetTimeZoneInformation(&tz) == TIME_ZONE_ID_INVALID) {
    Problem = "GetTimeZoneInformation failed";
  } else if (tz.Bias != -60 || tz.StandardBias != 0 || tz.DaylightBias != -60 ||  //
             tz.DaylightDate.wMonth != 3 || tz.DaylightDate.wDay != 5 || tz.DaylightDate.wDayOfWeek != 0 ||
             tz.DaylightDate.wHour != 2 || tz.StandardDate.wMonth != 10 || tz.StandardDate.wDay != 5 ||
             tz.StandardDate.wDayOfWeek != 0 || tz.StandardDate.wHour != 3) {
    Problem = std::string("the local zone is not ") + kTestZone + " (bias " + std::to_string(tz.Bias) +
              " minutes); run the test with TZ=" + kTestZone + " in the environment, as CTest does";
  }
#else
  const char* old = std::getenv("TZ");
  hadOld_ = old != nullptr;
  if (old) old_ = old;
  ::setenv("TZ", kTestZone, 1);
  ::tzset();
#endif
}

PinnedLocalZone::~PinnedLocalZone() {
#ifndef _WIN32
  if (hadOld_)
    ::setenv("TZ", old_.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
#endif
}

}  // namespace altrovo::testing
