/*
 * Drives the web forms of three bug trackers through one connection per submission.
 * SubmitTrackerReport picks the adapter for a web mode, Submit opens the connection around Run,
 * and Run goes stage by stage, returning the code of the stage that failed. The stages share one
 * response object that each request refills, so markers, issue numbers and tokens must be read
 * from a page before the next request is sent. A request is built by SetRequest, then the field
 * calls, then SendRequest. Success is judged by marker texts in the returned page as well as by
 * the send itself.
 */
#include "crashreport/report/ErrvaneTrackers.h"

#include "crashreport/report/ErrvaneHTTPConnection.h"
#include "crashreport/report/ErrvaneWinInet.h"
#include "framework/os/Os.h"
#include "framework/rtl/SysUtils.h"

namespace errvane {

namespace trackers_detail {

// Goes through wide characters because the input is in the ANSI code page. Only the Mantis
// sequence converts its texts this way; the other two send them as they come.
std::string Utf8(const std::string& ansi) { return fw::ToUtf8(fw::os::AnsiToWide(ansi)); }

// The text after "sActionToken=" up to the next double quote; empty when there is none.
std::string ActionToken(const std::string& page) {
  const std::string marker = "sActionToken=";
  std::size_t at = page.find(marker);
  if (at == std::string::npos) return {};
  at += marker.size();
  // A page cut off before the closing quote yields everything up to its end. With
  // sActionToken=ab12" the result is ab12.
  std::size_t end = page.find('"', at);
  return page.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The bare connection: no window shows its states.
class TQuietConnection : public THTTPConnectionBase {
 public:
  using THTTPConnectionBase::THTTPConnectionBase;
  // Does nothing, so the Run methods can announce their stages without asking whether a window
  // exists.
  void NotifyState(int, int) override {}
};

}  // namespace trackers_detail

std::string TTrackerSubmission::Extra(const std::string& name) const {
  // Only the last four lines are searched, so a web field of the same name further up is not
  // mistaken for an extra line. With 6 lines the scan starts at index 2; with fewer than four it
  // covers them all.
  std::size_t first = CustomFields.size() >= 4 ? CustomFields.size() - 4 : 0;
  for (std::size_t i = first; i < CustomFields.size(); ++i) {
    const std::string& line = CustomFields[i];
    // The length test comes first because it keeps line[name.size()] inside the string. The '='
    // test rejects longer names: asking for "Errvane_OS" does not match "Errvane_OSType=".
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == '=')
      return line.substr(name.size() + 1);
  }
  return {};
}

// Returns a factory, not a connection: each call of it makes a new object owned by the caller.
THTTPConnectionClass HTTPConnectionClass() {
  return [](const std::string& url, const std::string& proxy) -> std::unique_ptr<THTTPConnectionBase> {
    return std::make_unique<THTTPConnection>(url, proxy);
  };
}

THTTPConnectionClass HTTPConnectionBaseClass() {
  return [](const std::string& url, const std::string& proxy) -> std::unique_ptr<THTTPConnectionBase> {
    return std::make_unique<trackers_detail::TQuietConnection>(url, proxy);
  };
}

// Starts with the quiet connection, so an adapter works even if SetConnectionClass is not called
// before Submit.
THTTPSendReport::THTTPSendReport() : connectionClass_(HTTPConnectionBaseClass()) {}

// Each result code that Run returns passes through here, so the adapters can return early from any
// stage without disconnecting themselves. The Response pointer of the submission must be set,
// since the adapters dereference it at once.
int THTTPSendReport::Submit(const TTrackerSubmission& s) {
  std::unique_ptr<THTTPConnectionBase> c = connectionClass_(s.BaseURL, s.ProxyURL);
  c->Connect();
  int result = Run(*c, s);
  c->Disconnect();
  return result;
}

int SubmitTrackerReport(const THTTPConnectionClass& connectionClass, int webMode, const TTrackerSubmission& s) {
  std::unique_ptr<THTTPSendReport> adapter;
  if (webMode == 4) adapter = std::make_unique<THTTPBugzillaSendReport>();
  if (webMode == 5) adapter = std::make_unique<THTTPFogBugzSendReport>();
  if (webMode == 6) adapter = std::make_unique<THTTPMantisSendReport>();
  // No adapter means no connection is opened: web mode 3, for example, returns 2 and leaves the
  // response untouched.
  if (!adapter) return trUnknown;
  adapter->SetConnectionClass(connectionClass);
  return adapter->Submit(s);
}

int THTTPMantisSendReport::Run(THTTPConnectionBase& c, const TTrackerSubmission& s) {
  using trackers_detail::Utf8;
  THTTPResponse& r = *s.Response;
  // The project name is converted before it is used, because it is both sent as a choice and
  // compared with the text of the returned page.
  const std::string project = Utf8(s.Project), category = Utf8(s.Category), assignTo = Utf8(s.AssignTo);
  const std::string message = Utf8(s.Message), reproduce = Utf8(s.Extra("Errvane_ReproduceText"));
  // Passed below as the text that must be absent: a page without this list offers no project to
  // choose.
  const std::string noProjectList = "<select name=\"project_id\"";

  c.NotifyState(2, 0);
  c.SetRequest("login.php", 1);
  c.AddField("return", "login_select_proj_page.php");
  c.AddField("username", s.Login);
  c.AddField("password", s.Password);
  bool sent = c.SendRequest(r, false);
  // A log-in can end on either of two pages: the project choice, or the overview with its link for
  // reporting an issue.
  if (!((sent && c.PageMatches("login_select_proj_page.php", "name=\"project_id\"", "")) ||
        c.PageMatches("my_view_page.php", "bug_report_page.php\">", "")))
    return trLogin;

  c.NotifyState(3, 0);
  // The project is set only when the log-in did not already lead to an overview without a project
  // list.
  if (!c.PageMatches("my_view_page.php", "", noProjectList)) {
    c.SetRequest("set_project.php", 1);
    c.AddSelectFieldByText("project_id", project);
    if (!c.SendRequest(r, false)) return trProject;
    // The option text may follow the tag directly or after a space: for project "Demo" both
    // ">Demo</option>" and " Demo</option>" count. A page without the list is accepted too.
    if (!(c.PageMatches("my_view_page.php", ">" + project + "</option>", "") ||
          c.PageMatches("my_view_page.php", " " + project + "</option>", "") || c.PageMatches("", "", noProjectList)))
      return trProject;
  }

  c.NotifyState(4, 0);
  c.SetRequest("view_all_set.php?f=3", 1);
  c.AddField("type", "1");
  c.AddField("page_number", "1");
  c.AddField("view_type", "simple");
  // Searches by the same kind and bug identifier that go into the title of a new issue further
  // down, which is what links later reports to it.
  c.AddSearchText("search", s.Kind, s.BugId);
  if (!c.SendRequest(r, false)) return trSearch;
  if (!(c.PageMatches("view_all_bug_page.php", "name=\"reset_query_button\"", "") ||
        c.PageMatches("view_all_bug_page.php", "name=\"source_query_id\"", "")))
    return trSearch;

  // An edit link in the result list, to the simple or the advanced page, means the issue exists.
  // Without either one a new issue is filed.
  if (!c.PageMatches("", "bug_update_page.php?bug_id=", "") &&
      !c.PageMatches("", "bug_update_advanced_page.php?bug_id=", "")) {
    c.NotifyState(3, 0);
    c.SetRequest("bug_report_advanced_page.php", 0);
    // The form is loaded first because the fields added below without a value have to get it from
    // this page. The file input shows that the archive can be attached.
    if (!c.SendRequest(r, false) || !c.PageMatches("bug_report_advanced_page.php", "name=\"file\" type=\"file\"", ""))
      return trInsert;
    c.SetRequest("bug_report.php", 2);
    c.AddInputField("m_id");
    c.AddInputField("project_id");
    c.AddSelectFieldByText("handler_id", assignTo);
    c.AddSelectFieldByText("category", category);
    c.AddField("reproducibility", "10");
    c.AddSelectField("severity");
    c.AddSelectField("priority");
    c.AddInputField("platform");
    c.AddField("os", s.Extra("Errvane_OSType"));
    c.AddField("os_build", s.Extra("Errvane_OSBuild"));
    c.AddField("build", s.Version);
    c.AddVersionedTitle("summary", s.Version, s.Kind, s.BugId);
    c.AddField("description", message);
    c.AddField("steps_to_reproduce", reproduce);
    c.AddField("additional_info", "");
    c.AddField("view_state", "10");
    c.AddInputField("report_stay");
    c.AddInputField("bug_report_token");
    c.AddSelectFieldByText("category_id", category);
    c.AddCustomFields(s.CustomFields);
    // Entries have the shape "field=path". With no archive the issue is still filed, just without
    // a file part.
    if (!s.AttachedFile.empty()) c.Files.push_back("file=" + s.AttachedFile);
    if (!c.SendRequest(r, true) || !c.PageMatches("bug_report.php", "href=\"view.php?id=", "")) return trInsert;
    return trDone;
  }

  c.NotifyState(5, 0);
  // Must run while the search result is still in r, since the next request replaces it. The simple
  // link is tried first and the advanced one only when that gives nothing.
  std::string number = ExtractAfterOccurrence(r.Body, "bug_update_page.php?bug_id=", 1);
  if (number.empty()) number = ExtractAfterOccurrence(r.Body, "bug_update_advanced_page.php?bug_id=", 1);
  c.SetRequest("bug_update_page.php", 0);
  c.AddField("bug_id", number);
  if (!c.SendRequest(r, false) || !c.PageMatches("bug_update_page.php", "name=\"severity\"", "")) return trModify;
  c.SetRequest("bug_update.php", 1);
  // Without a raised title there is nothing to update, so the sequence ends as done and posts
  // nothing. This test precedes the status test and therefore decides first.
  if (!c.AddIncrementedTitle("summary")) return trDone;
  std::string status;
  FindSelectValue(c.Response->Body, "status", status);
  // These two status values count as closed. Returning before the post leaves the issue and its
  // counter as they were.
  if (status == "80" || status == "90") return trClosed;
  c.AddField("bug_id", number);
  c.AddInputField("update_mode");
  // The current choices of the edit page are sent back with the form, so that raising the counter
  // does not change them.
  for (const char* name : {"category", "severity", "reproducibility", "reporter_id", "view_state", "handler_id", "priority"})
    c.AddSelectField(name);
  c.AddSelectFieldIfSet("resolution");
  for (const char* name : {"description", "additional_information", "bugnote_text"}) c.AddTextAreaField(name);
  c.AddField("build", s.Version);
  c.AddInputField("bug_update_token");
  c.AddSelectField("category_id");
  c.AddCustomFields(s.CustomFields);
  if (!c.SendRequest(r, true)) return trModify;
  // The reply may come from the update page itself or from the issue view, so both are accepted
  // when they link to an issue.
  if (c.PageMatches("bug_update.php", "href=\"view.php?id=", "") || c.PageMatches("view.php", "href=\"view.php?id=", ""))
    return trDone;
  return trModify;
}

namespace trackers_detail {

// Sends the report's version only if the last page offers it: "2.1" needs <option value="2.1">.
// Otherwise the form's own selection is used, as a version unknown to the tracker is not among its
// choices.
void AddBugzillaVersion(THTTPConnectionBase& c, const std::string& version) {
  if (c.PageMatches("", "<option value=\"" + version + "\">", ""))
    c.AddField("version", version);
  else
    c.AddSelectField("version");
}

}  // namespace trackers_detail

int THTTPBugzillaSendReport::Run(THTTPConnectionBase& c, const TTrackerSubmission& s) {
  THTTPResponse& r = *s.Response;
  c.NotifyState(2, 0);
  // The credentials go along with the request for the new-issue page, so there is no separate
  // log-in page to pass. A log-out link in either of two forms proves that it worked.
  c.SetRequest("enter_bug.cgi", 1);
  c.AddField("project", s.Project);
  c.AddField("Bugzilla_login", s.Login);
  c.AddField("Bugzilla_password", s.Password);
  if (!c.SendRequest(r, false)) return trLogin;
  if (!c.PageMatches("enter_bug.cgi", "relogin.cgi", "") && !c.PageMatches("enter_bug.cgi", "index.cgi?logout=1", ""))
    return trLogin;

  c.NotifyState(4, 0);
  c.SetRequest("buglist.cgi", 0);
  c.AddField("query_format", "specific");
  c.AddField("order", "relevance desc");
  // Closed issues are searched too; otherwise a report for one would be filed again as new and not
  // answered with trClosed.
  c.AddField("bug_status", "__all__");
  c.AddField("product", s.Project);
  c.AddField("component", s.Category);
  c.AddSearchText("content", "", s.BugId);
  if (!c.SendRequest(r, false) || !c.PageMatches("buglist.cgi", "href=\"query.cgi?", "")) return trSearch;

  if (!c.PageMatches("", "show_bug.cgi?id=", "")) {
    c.NotifyState(3, 0);
    c.SetRequest("enter_bug.cgi", 0);
    c.AddField("product", s.Project);
    c.AddField("component", s.Category);
    if (!c.SendRequest(r, false) || !c.PageMatches("enter_bug.cgi", "action=\"post_bug.cgi\"", "")) return trProject;
    c.SetRequest("post_bug.cgi", 1);
    c.AddInputField("product");
    c.AddInputField("component");
    trackers_detail::AddBugzillaVersion(c, s.Version);
    c.AddSelectField("component");
    // When neither the input nor the selection supplied a component, the first one named in the
    // page's script is taken: components[0] = "Core" sends Core.
    if (!c.HasField("component")) {
      const std::string marker = "components[0] = \"";
      std::size_t at = r.Body.find(marker);
      if (at != std::string::npos) {
        at += marker.size();
        std::size_t end = r.Body.find('"', at);
        c.AddField("component", r.Body.substr(at, end == std::string::npos ? std::string::npos : end - at));
      }
    }
    for (const char* name : {"rep_platform", "op_sys", "priority", "bug_severity", "target_milestone"}) c.AddSelectField(name);
    c.AddInputField("bug_status");
    // Without an assignee the issue goes to the logged-in user.
    c.AddField("assigned_to", s.AssignTo.empty() ? s.Login : s.AssignTo);
    for (const char* name : {"qa_contact", "cc", "estimated_time", "deadline", "bug_file_loc"}) c.AddInputField(name);
    c.AddVersionedTitle("short_desc", s.Version, s.Kind, s.BugId);
    c.AddField("comment", THTTPConnectionBase::JoinReproduceText(s.Message, s.Extra("Errvane_ReproduceText")));
    for (const char* name : {"keywords", "dependson", "blocked"}) c.AddInputField(name);
    c.AddField("form_name", "enter_bug");
    c.AddSelectField("bug_status");
    c.AddCustomFields(s.CustomFields);
    if (!c.SendRequest(r, false) || !c.PageMatches("post_bug.cgi", "show_bug.cgi?id=", "")) return trInsert;
    std::string bugId;
    // The attachment is posted separately and needs the new issue's number, which is read here
    // before that request overwrites the page.
    FindInputValue(r.Body, "id", bugId);
    c.SetRequest("attachment.cgi", 2);
    c.AddField("bugid", bugId);
    c.AddField("action", "insert");
    c.AddField("description", "FILE");
    c.AddField("contenttypemethod", "list");
    c.AddField("contenttypeselection", "application/octet-stream");
    c.AddField("contenttypeentry", "");
    for (int i = 1; i <= 4; ++i) c.AddField("flag_type-" + std::to_string(i), "X");
    c.AddField("comment", "");
    if (!s.AttachedFile.empty()) c.Files.push_back("data=" + s.AttachedFile);
    if (!c.SendRequest(r, true) || !c.PageMatches("attachment.cgi", "attachment.cgi", "")) return trInsert;
    return trDone;
  }

  c.NotifyState(5, 0);
  std::string number = ExtractAfterOccurrence(r.Body, "show_bug.cgi?id=", 1);
  c.SetRequest("show_bug.cgi", 0);
  c.AddField("id", number);
  if (!c.SendRequest(r, false)) return trModify;
  // A page lacking the form_name field is still accepted if it shows at least one of four other
  // markers; only when none is found does the change fail.
  if (!c.PageMatches("show_bug.cgi", "name=\"form_name\"", "")) {
    bool known = false;
    for (const char* marker : {"type=\"hidden\" id=\"component\"", "select id=\"component\" name=\"component\"",
                               "<label for=\"component\" accesskey=\"", "show_bug.cgi?id="})
      known = known || c.PageMatches("show_bug.cgi", marker, "");
    if (!known) return trModify;
  }
  c.SetRequest("process_bug.cgi", 1);
  // As in the Mantis sequence, the title decides before the closed markers do. SetRequest sends
  // nothing, so r still holds the issue page that both tests read.
  if (!c.AddIncrementedTitle("short_desc")) return trDone;
  for (const char* marker : {"value=\"reopen\"", "value=\"reopened\"", "static_bug_status\">RESOLVED"})
    if (ContainsText(r.Body, marker)) return trClosed;
  for (const char* name : {"delta_ts", "longdesclength", "id", "token", "alias", "bug_file_loc"}) c.AddInputField(name);
  // Sent empty when the page has no such input, so the field is present in the post either way.
  if (!c.HasField("bug_file_loc")) c.AddField("bug_file_loc", "");
  for (const char* name : {"product", "component", "rep_platform", "op_sys"}) c.AddSelectField(name);
  trackers_detail::AddBugzillaVersion(c, s.Version);
  for (const char* name : {"priority", "bug_severity", "target_milestone"}) c.AddSelectField(name);
  for (const char* name : {"newcc", "cc", "qa_contact", "bug_file_loc", "status_whiteboard", "keywords"})
    c.AddInputField(name);
  c.AddField("flag_type-6", "X");
  for (const char* name : {"requestee_type-6", "dependson", "blocked"}) c.AddInputField(name);
  c.AddTextAreaField("comment");
  c.AddField("knob", "none");
  c.AddSelectFieldIfSet("resolution");
  for (const char* name : {"dup_id", "assigned_to", "form_name"}) c.AddInputField(name);
  c.AddCustomFields(s.CustomFields);
  if (!c.SendRequest(r, true) || !c.PageMatches("process_bug.cgi", "show_bug.cgi?id=", "")) return trModify;
  return trDone;
}

namespace trackers_detail {

// Requires the edit page to be the last response, because the token is taken from it and put into
// the address: ab12 gives default.asp?pre=preSubmitBug&sActionToken=ab12. A page without a token
// gets the plain address.
void AimFogBugzSubmit(THTTPConnectionBase& c) {
  std::string token = ActionToken(c.Response->Body);
  c.SetRequest(token.empty() ? "default.asp?pre=preSubmitBug" : "default.asp?pre=preSubmitBug&sActionToken=" + token, 2);
}

}  // namespace trackers_detail

int THTTPFogBugzSendReport::Run(THTTPConnectionBase& c, const TTrackerSubmission& s) {
  THTTPResponse& r = *s.Response;
  c.NotifyState(2, 0);
  c.SetRequest("default.asp", 1);
  c.AddField("pre", "preLogon");
  c.AddField("dest", "");
  c.AddField("sPerson", s.Login);
  c.AddField("sPassword", s.Password);
  c.AddField("fRememberPassword", "0");
  std::string trial = s.Extra("FogBugzTrialID");
  if (!trial.empty()) c.AddField("ID", trial);
  // Almost every step here uses default.asp, so the page name says little and the marker text,
  // here the log-off link, carries the proof.
  if (!c.SendRequest(r, false) || !c.PageMatches("default.asp", "pre=preLogOff", "")) return trLogin;

  c.NotifyState(4, 0);
  c.SetRequest("default.asp", 0);
  c.AddField("pre", "preSearch");
  c.AddField("pg", "pgList");
  c.AddField("pgBack", "pgSearch");
  c.AddField("search", "1");
  c.AddField("bAlsoSearchClosedBugs", "ON");
  c.AddSearchText("searchFor", s.Kind, s.BugId);
  if (!c.SendRequest(r, false) || !c.PageMatches("", "searchFor=", "")) return trSearch;

  if (!c.PageMatches("", "default.asp?pg=pgeditbug", "") && !c.PageMatches("", "default.asp?pgx=EV&amp;ixBug=", "")) {
    c.NotifyState(3, 0);
    c.SetRequest("default.asp", 0);
    c.AddField("command", "new");
    c.AddField("pg", "pgEditBug");
    if (!c.SendRequest(r, false) || !c.PageMatches("default.asp", "", "")) return trInsert;
    // Comes before the field calls, which fill the request it starts.
    trackers_detail::AimFogBugzSubmit(c);
    for (const char* name : {"command", "dtTimeStamp", "ixBug", "ixBugEventLatest", "ixPersonLastOwner", "ixDiscussTopic",
                             "ixScreenshot", "sOriginalTitle"})
      c.AddInputField(name);
    c.AddVersionedTitle("sTitle", s.Version, s.Kind, s.BugId);
    c.AddField("sEvent", THTTPConnectionBase::JoinReproduceText(s.Message, s.Extra("Errvane_ReproduceText")));
    c.AddSelectFieldByText("ixProject", s.Project);
    // Areas are listed with their project in front: project "Demo" and category "Core" select
    // "Demo: Core".
    c.AddSelectFieldByText("ixArea", s.Project + ": " + s.Category);
    // Without an assignee the form's own preselection stays, unlike Bugzilla, where the login is
    // used.
    if (s.AssignTo.empty())
      c.AddSelectField("ixPersonAssignedTo");
    else
      c.AddSelectFieldByText("ixPersonAssignedTo", s.AssignTo);
    c.AddSelectField("ixCategory");
    c.AddSelectField("ixFixFor");
    c.AddField("ixPriority", "1");
    c.AddInputField("sDueDate");
    c.AddInputField("sDueTime");
    c.AddField("hrsCurrEstNew", "");
    for (const char* name : {"hrsElapsedNew", "omitAtt", "fIEFileBrowse"}) c.AddInputField(name);
    c.AddField("sVersion", s.Version);
    c.AddInputField("sComputer");
    c.AddInputField("dblTimeStamp");
    c.AddCustomFields(s.CustomFields);
    // The count must agree with the files queued: 1 with an archive, 0 without.
    if (!s.AttachedFile.empty()) {
      c.AddField("nFileCount", "1");
      c.Files.push_back("File1=" + s.AttachedFile);
    } else {
      c.AddField("nFileCount", "0");
    }
    if (!c.SendRequest(r, true) || !c.PageMatches("", "command=resolve", "")) return trInsert;
    return trDone;
  }

  c.NotifyState(5, 0);
  // Read from the search result before the edit page replaces it, and used again for the final
  // post.
  std::string number = ExtractAfterOccurrence(r.Body, "ixBug=", 1);
  c.SetRequest("default.asp", 0);
  c.AddField("pg", "pgEditBug");
  c.AddField("command", "edit");
  c.AddField("ixBug", number);
  if (!c.SendRequest(r, false) || !c.PageMatches("", "name=\"OK\"", "")) return trModify;
  trackers_detail::AimFogBugzSubmit(c);
  if (!c.AddIncrementedTitle("sTitle")) return trDone;
  // A link to the release notes editor is taken as the sign of a closed issue, and nothing is
  // posted then.
  if (ContainsText(r.Body, "default.asp?pg=pgEditReleaseNotes")) return trClosed;
  c.AddInputField("command");
  c.AddInputField("dtTimeStamp");
  c.AddField("ixBug", number);
  for (const char* name : {"ixBugEventLatest", "ixPersonLastOwner", "ixDiscussTopic", "ixScreenshot", "sOriginalTitle", "sEvent"})
    c.AddInputField(name);
  for (const char* name : {"ixProject", "ixArea", "ixPersonAssignedTo", "ixCategory", "ixFixFor", "ixPriority"})
    c.AddSelectField(name);
  for (const char* name : {"sDueDate", "sDueTime", "hrsCurrEstNew", "hrsElapsedNew", "dblTimeStamp", "fIEFileBrowse",
                           "fIEFileBrowse", "hrsCurrEstNew", "idSubscriptionState", "ixDiscussTopic", "ixPersonLastOwner",
                           "nFileCount", "omitAtt", "sComputer"})
    c.AddInputField(name);
  c.AddTextAreaField("sEvent");
  c.AddInputField("sOriginalTitle");
  c.AddField("sVersion", s.Version);
  c.AddCustomFields(s.CustomFields);
  // A resolve command on the returned page shows that the issue was saved and is open.
  if (!c.SendRequest(r, true) || !c.PageMatches("", "command=resolve", "")) return trModify;
  return trDone;
}

}  // namespace errvane
