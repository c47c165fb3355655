/*
 * Holds the client and a plain pointer to the session in use; LogMessage looks at that pointer
 * alone, so swapping or clearing it redirects or silences logging.
 */
#include "app/VistrelUserLog.h"

#include <memory>

#include "logging/Vistrel.h"

namespace altrovo {

namespace {

std::unique_ptr<vistrel::TVistrel> client;
vistrel::TVistrelSession* session = nullptr;

}  // namespace

void InitDebugLog(const fw::UnicodeString& fileName) {
  DoneDebugLog();
  client = std::make_unique<vistrel::TVistrel>(u"DebugLog");
  client->SetConnections(u"file(filename=\"" + fileName + u"\", maxparts=5, rotate=daily)");
  client->SetEnabled(true);
  session = client->AddSession(u"DebugLog", false);
  session->Color = 0xFF0000;
}

void DoneDebugLog() {
  // Cleared first: the session goes with the client, and LogMessage would otherwise be left with a
  // dangling pointer.
  session = nullptr;
  client.reset();
}

vistrel::TVistrelSession* DebugLogSession() { return session; }

void SetDebugLogSession(vistrel::TVistrelSession* s) { session = s; }

void LogMessage(std::u16string_view text) {
  if (session) session->LogMessage(text);
}

}  // namespace altrovo
