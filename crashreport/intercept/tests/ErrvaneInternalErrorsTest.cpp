#include "crashreport/intercept/ErrvaneInternalErrors.h"

#include <gtest/gtest.h>

#include "framework/rtl/DateUtils.h"

using namespace errvane;

namespace {

std::exception_ptr Raised(auto make) {
  try {
    throw make();
  } catch (...) {
    return std::current_exception();
  }
}

TEST(ErrvaneInternalErrorsTest, LinesAndDump) {
  auto error = Raised([] { return fw::Exception(u"bad index"); });
  // Addresses as wide as a pointer of this build, like every address the reporter writes.
  const std::string digits(sizeof(void*) * 2 - 6, '0');
  EXPECT_EQ(InternalErrorLine("702", 0x401000, error),
            "[ERROR] - Section: 702 - Address: " + digits + "401000 - Message: \"bad index\"");
  EXPECT_EQ(InternalErrorLine("9", 0, Raised([] { return 5; })),
            "[ERROR] - Section: 9 - Address: " + digits + "000000 - Message: \"General internal error.\"");
  std::uint8_t code[32];
  for (int i = 0; i < 32; ++i) code[i] = static_cast<std::uint8_t>(i);
  std::string dump = InternalErrorDump("702", reinterpret_cast<std::uintptr_t>(code), error);
  EXPECT_NE(dump.find("Version   : 6.1.04\r\n"), std::string::npos);
  EXPECT_NE(dump.find("Dump      : $00 $01 $02 "), std::string::npos);
  EXPECT_NE(dump.find("$1F \r\nSection   : 702\r\n"), std::string::npos);
  EXPECT_NE(dump.find("Message   : bad index\r\n"), std::string::npos);
  // Unreadable code gives an empty dump line.
  EXPECT_NE(InternalErrorDump("1", 16, error).find("Dump      : \r\n"), std::string::npos);
}

TEST(ErrvaneInternalErrorsTest, WarningsAndTheRoutineNeverThrow) {
  ResetReportedError();
  EXPECT_EQ(LastErrorCode(), TErrvaneErrorCode::eeNone);
  ReportError(TErrvaneErrorCode::eeLogError, "disk full");
  EXPECT_EQ(LastErrorCode(), TErrvaneErrorCode::eeLogError);
  EXPECT_EQ(LastErrorMessage(), "disk full");
  ReportExceptionError(TErrvaneErrorCode::eeWebHTTPError, "Upload", Raised([] { return fw::Exception(u"404"); }));
  EXPECT_EQ(LastErrorMessage(), "[Upload] 404");
  ReportExceptionError(TErrvaneErrorCode::eeWebFTPError, "Ftp", Raised([] { return 1; }));
  EXPECT_EQ(LastErrorMessage(), "General 'Ftp' error.");
  ReportExceptionError(TErrvaneErrorCode::eeWebFTPError, "Ftp", nullptr);
  EXPECT_EQ(LastErrorCode(), TErrvaneErrorCode::eeWebFTPError);
  ResetReportedError();
  EXPECT_EQ(LastErrorMessage(), "");
  EXPECT_STREQ(ErrorCodeName(TErrvaneErrorCode::eeWebTrakerError), "eeWebTrakerError");
  // Without a debugger the routine leaves no trace and returns.
  try {
    throw fw::EAbort(u"");
  } catch (...) {
    InternalError("Abort");
  }
  try {
    throw std::runtime_error("x");
  } catch (...) {
    InternalError("Other");
  }
  EXPECT_FALSE(InternalErrorRunning());
}

TEST(ErrvaneInternalErrorsTest, Rfc822Dates) {
  fw::TDateTime t = fw::EncodeDateTime(2026, 12, 12, 9, 6, 5, 0);
  EXPECT_EQ(FormatRFC822Date(t, 60), "Sat, 12 Dec 2026 09:06:05 +0100");
  EXPECT_EQ(FormatRFC822Date(fw::EncodeDateTime(2024, 2, 29, 23, 0, 0, 0), -330), "Thu, 29 Feb 2024 23:00:00 -0530");
}

}  // namespace
