// The application's debug log: one logging client with one file protocol and the one
// session "DebugLog" through which every part of the application logs.
#pragma once

#include <string_view>

#include "framework/rtl/Types.h"

namespace vistrel {
class TVistrel;
class TVistrelSession;
}  // namespace vistrel

namespace altrovo {

// Creates the client "DebugLog" writing fileName (five parts, a new part every day),
// enables it and adds the session "DebugLog" in blue. A second call replaces the first.
void InitDebugLog(const fw::UnicodeString& fileName);
// Frees the client and its session.
void DoneDebugLog();

// The session in use; none before InitDebugLog.
vistrel::TVistrelSession* DebugLogSession();
// Lets a caller (a test, a tool) log through a session of its own; none turns logging off.
// The session stays the caller's.
void SetDebugLogSession(vistrel::TVistrelSession* session);

// One log line; an empty text is the empty separator line. Does nothing while there is no
// debug log (during the start-up before it exists).
void LogMessage(std::u16string_view text);

}  // namespace altrovo
