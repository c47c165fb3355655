#include "crashreport/intercept/ErrvaneInternalErrors.h"

#include <gtest/gtest.h>

#include "crashreport/intercept/ErrvaneUtils.h"
#include "crashreport/report/ErrvaneSendProgress.h"
#include "crashreport/report/ErrvaneUpload.h"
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

#ifndef _WIN32
// A window that is "shown" without a screen.
class TFakeSendWindow : public TErrvaneSendWindow {
 public:
  void* Open(bool) override { return this; }
  void SetStatusText(void*, const std::string&) override {}
  void SetBarPosition(void*, int) override {}
  void Close(void*) override {}
  void Destroy(void*) override {}
};

// With the reporter's services installed, a delivery failure shows its message in the box
// captioned "Error." while the send-progress window is shown for the attempt (here the
// box's text goes to stderr); a log error never shows one, and neither does a failure
// without the window.
TEST(ErrvaneInternalErrorsTest, ADeliveryFailureShowsItsBoxWhileTheSendWindowIsShown) {
  InstallInternalErrorServices();
  TFakeSendWindow window;
  SetSendWindow(&window);
  OpenSendWindow(true);
  ASSERT_TRUE(SendWindowShown());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ReportUploadError(static_cast<int>(TErrvaneErrorCode::eeWebHTTPError), "HTTP", 302, "Found"));
  ReportError(TErrvaneErrorCode::eeLogError, "disk full");
  CloseSendWindow();
  ReportError(TErrvaneErrorCode::eeWebFTPError, "FTP error code: 12002 (The operation timed out)");
  SetSendWindow(nullptr);
  OpenSendWindow(true);  // an attempt without a window
  ReportError(TErrvaneErrorCode::eeEmailSMTPError, "[SMTP] Socket timeout.");
  std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_EQ(shown,
            "Error.: HTTP error code: 302 (Found)\n"
            "Error.: FTP error code: 12002 (The operation timed out)\n");
  ResetReportedError();
}
#endif

// The dump names where the address is (module and procedure), the operating system and
// the call stack of the current thread once the reporter's services are installed.
TEST(ErrvaneInternalErrorsTest, TheDumpHasLocationSystemAndCallStack) {
  InstallInternalErrorServices();
  auto error = Raised([] { return fw::Exception(u"bad index"); });
  auto address = reinterpret_cast<std::uintptr_t>(&ResetReportedError);
  std::string dump = InternalErrorDump("702", address, error);
  auto line = [&](const std::string& name) {
    std::size_t at = dump.find("\r\n" + name);
    if (at == std::string::npos) return std::string("(missing)");
    at += 2 + name.size();
    return dump.substr(at, dump.find("\r\n", at) - at);
  };
  EXPECT_NE(line("OS        : "), "") << dump;
  EXPECT_EQ(line("Address   : ").rfind("$" + AddressToHex(reinterpret_cast<const void*>(address)) + " - [", 0), 0u)
      << dump;
  EXPECT_NE(line("Address   : ").find("] crashreport_intercept_tests"), std::string::npos) << dump;
  EXPECT_NE(line("Call Stack: "), "") << dump;
  EXPECT_EQ(line("Exception : "), "Exception") << dump;
  // The last exception is the class of the object of the report being made.
  EXPECT_EQ(line("LastExcept: "), "") << dump;
  fw::EConvertError reported(u"reported");
  SetInternalErrorObject(&reported);
  dump = InternalErrorDump("702", address, error);
  EXPECT_EQ(line("LastExcept: "), "EConvertError") << dump;
  SetInternalErrorObject(nullptr);
}

TEST(ErrvaneInternalErrorsTest, Rfc822Dates) {
  fw::TDateTime t = fw::EncodeDateTime(2026, 12, 12, 9, 6, 5, 0);
  EXPECT_EQ(FormatRFC822Date(t, 60), "Sat, 12 Dec 2026 09:06:05 +0100");
  EXPECT_EQ(FormatRFC822Date(fw::EncodeDateTime(2024, 2, 29, 23, 0, 0, 0), -330), "Thu, 29 Feb 2024 23:00:00 -0530");
}

}  // namespace
