// Finding a recipient's mail exchanger: an MX query of the reporter's own over UDP to the
// DNS servers the system is configured with and, last, to a fallback server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace errvane {

// The server asked after the system's own ones. An option: the tests point it at
// 127.0.0.1, so that no packet leaves the machine.
inline constexpr const char* kDefaultFallbackDNSServer = "8.8.8.8";
void SetFallbackDNSServer(const std::string& address);
std::string FallbackDNSServer();

// The name reader's bounds: a name is at most 255 bytes and follows at most 127
// compression pointers (a loop of pointers ends there).
inline constexpr std::size_t kMaxDNSName = 255;
inline constexpr int kMaxDNSPointers = 127;

// The query for the MX records of `domain` (identifier 0x4141, recursion desired); empty
// when the domain cannot be written as a DNS name (an empty label in the middle, a label
// over 63 bytes or a name over 255 bytes).
std::string BuildMXQuery(const std::string& domain);
// Reads a possibly compressed name at `position` (advanced past it, or past the first
// pointer). Empty, with ok false, when a label or pointer leaves the reply, too many
// pointers are followed or the name grows over kMaxDNSName.
std::string ReadDNSName(const std::string& reply, std::size_t& position, bool* ok = nullptr);
// True when `name` can be a host's name: dot-separated labels of 1 to 63 letters, digits,
// and hyphens (not at a label's ends), without a trailing dot.
bool IsHostName(const std::string& name);
// The mail exchanger of the first MX record among the answers of a reply to `query`;
// empty when the reply is not a usable answer to it (another identifier, no response
// flag, an error code, another question, short or damaged records, an exchange that is no
// host name).
std::string ParseMXReply(const std::string& query, const std::string& reply);

// The system's DNS servers (skipping "0.0.0.0"), then the fallback server.
std::vector<std::string> GetDNSServers();
// The system's own list only.
std::vector<std::string> SystemDNSServers();

// The mail exchanger of the domain after the first "@" of `address` (the whole text when
// it has none). Each server gets three tries; a server that fails (a socket error, no
// answer, an unusable answer) hands on to the next. Raises EErrvaneSocketError "Cannot
// resolve the \"<domain>\" MX record." when none answered.
std::string FindMailExchanger(const std::string& address, int timeoutMs);

}  // namespace errvane
