// Filing the report in a bug tracker through its ordinary web pages, as a logged-in user
// would: log in, search for an issue with the same bug identifier, then file a new issue
// with the report archive attached, or raise the occurrence counter in the title of the
// existing one, or, when that issue is closed, say so. The page names, field names and
// marker texts of each tracker are the contract with its pages.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace errvane {

class THTTPConnectionBase;
class THTTPResponse;

// 0 done, 1 the issue is closed, 2 unknown error, 3 log-in failed, 4 project selection
// failed, 5 search failed, 6 insert failed, 7 modify failed.
enum TTrackerResultCode { trDone = 0, trClosed, trUnknown, trLogin, trProject, trSearch, trInsert, trModify };

using THTTPConnectionClass =
    std::function<std::unique_ptr<THTTPConnectionBase>(const std::string& url, const std::string& proxyURL)>;

struct TTrackerSubmission {
  std::string Version, Kind;
  THTTPResponse* Response = nullptr;  // filled by every request
  // The web fields, then exactly four lines: "FogBugzTrialID=", "Errvane_OSType=",
  // "Errvane_OSBuild=", "Errvane_ReproduceText=".
  std::vector<std::string> CustomFields;
  std::string AttachedFile, AssignTo, Category, Project, Password, Login, ProxyURL, BaseURL, BugId, Message;
  // The value of one of the four extra lines (empty when it is missing).
  std::string Extra(const std::string& name) const;
};

class THTTPSendReport {
 public:
  THTTPSendReport();
  virtual ~THTTPSendReport() = default;
  void SetConnectionClass(THTTPConnectionClass connectionClass) { connectionClass_ = std::move(connectionClass); }
  // Creates and connects the connection, runs the tracker's sequence, disconnects.
  int Submit(const TTrackerSubmission& s);

 protected:
  virtual int Run(THTTPConnectionBase& c, const TTrackerSubmission& s) = 0;

 private:
  THTTPConnectionClass connectionClass_;
};

class THTTPMantisSendReport : public THTTPSendReport {
 protected:
  int Run(THTTPConnectionBase& c, const TTrackerSubmission& s) override;
};
class THTTPBugzillaSendReport : public THTTPSendReport {
 protected:
  int Run(THTTPConnectionBase& c, const TTrackerSubmission& s) override;
};
class THTTPFogBugzSendReport : public THTTPSendReport {
 protected:
  int Run(THTTPConnectionBase& c, const TTrackerSubmission& s) override;
};

// The connection class delivery uses (its states show in the send window).
THTTPConnectionClass HTTPConnectionClass();
// The bare connection without a window.
THTTPConnectionClass HTTPConnectionBaseClass();

// Web modes 4 Bugzilla, 5 FogBugz, 6 Mantis; anything else is an unknown error (2).
int SubmitTrackerReport(const THTTPConnectionClass& connectionClass, int webMode, const TTrackerSubmission& s);

}  // namespace errvane
