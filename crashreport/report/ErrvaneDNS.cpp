/*
 * Finds the host that takes mail for a domain by writing an MX query as raw bytes, sending it to
 * one DNS server after another and picking the exchanger out of the reply. FindMailExchanger
 * drives this: it builds the query once, and each reply goes through ParseMXReply, which reads
 * names with ReadDNSName and accepts the result only if IsHostName does. The packet functions work
 * on their arguments alone. The one piece of shared state is the fallback server's address, which
 * a mutex guards.
 */
#include "crashreport/report/ErrvaneDNS.h"

#include <mutex>

#include "crashreport/report/ErrvaneSockets.h"
#include "framework/rtl/SysUtils.h"

namespace errvane {

namespace {

std::mutex gDnsLock;
std::string gFallbackDns = kDefaultFallbackDNSServer;

// Reads two bytes, high byte first: 00 0F gives 15. The caller must have checked that p + 1 lies
// inside s. The casts to uint8_t keep a byte such as 0x81 from being sign-extended where char is
// signed.
std::uint16_t Read16(const std::string& s, std::size_t p) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(s[p]) << 8) | static_cast<std::uint8_t>(s[p + 1]));
}

// DNS names match without regard to ASCII case, so a server may echo the question in other
// letters. Folding by hand keeps the locale out of it.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void SetFallbackDNSServer(const std::string& address) {
  std::lock_guard<std::mutex> lock(gDnsLock);
  gFallbackDns = address;
}

std::string FallbackDNSServer() {
  std::lock_guard<std::mutex> lock(gDnsLock);
  return gFallbackDns;
}

std::string BuildMXQuery(const std::string& domainText) {
  std::string domain = domainText;
  if (!domain.empty() && domain.back() == '.') domain.pop_back();  // the root's dot
  // 253 characters of text make 255 bytes on the wire, because the first label's length byte and
  // the closing zero come on top: "a.bc" has 4 characters and takes 6 bytes.
  if (domain.empty() || domain.size() > 253) return {};
  // The explicit length is needed because the header holds zero bytes, at which a plain C string
  // would end.
  std::string q("\x41\x41\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = domain.find('.', start);
    std::string label = domain.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // An empty label would write a zero length byte and so end the name early; a length above 63
    // would set the bits that mark a pointer.
    if (label.empty() || label.size() > 63) return {};
    q += static_cast<char>(label.size());
    q += label;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // The zero that ends the name, then type 15 (MX) and class 1 (Internet).
  q += std::string("\x00\x00\x0F\x00\x01", 5);
  return q;
}

// Walks the name with its own cursor p and writes position only on success, so a failed read
// leaves the caller's place unchanged. The root name gives an empty string with ok true, which is
// why callers must look at ok and not at the text.
std::string ReadDNSName(const std::string& reply, std::size_t& position, bool* ok) {
  if (ok) *ok = false;
  std::string name;
  std::size_t p = position;
  std::size_t after = std::string::npos;  // the position after the first pointer
  int pointers = 0;
  std::size_t wire = 1;  // the name's length as written: labels and their length bytes, the root
  for (;;) {
    if (p >= reply.size()) return {};
    auto len = static_cast<std::uint8_t>(reply[p]);
    if (len == 0) {
      ++p;
      break;
    }
    // Two set top bits mark a pointer whose other 14 bits are an offset from the start of the
    // reply: C0 0C leads to offset 12, the first byte after the header.
    if (len >= 192) {
      if (p + 1 >= reply.size() || ++pointers > kMaxDNSPointers) return {};
      // Only the first pointer fixes where the caller reads on; later ones lie inside the text
      // jumped to.
      if (after == std::string::npos) after = p + 2;
      p = static_cast<std::size_t>(((len & 0x3F) << 8) | static_cast<std::uint8_t>(reply[p + 1]));
      continue;
    }
    if (len > 63) return {};  // the two reserved label kinds
    if (p + 1 + len > reply.size()) return {};
    wire += 1u + len;
    if (wire > kMaxDNSName) return {};
    name.append(reply, p + 1, len);
    name += '.';
    p += 1u + len;
  }
  if (!name.empty()) name.pop_back();
  position = after != std::string::npos ? after : p;
  if (ok) *ok = true;
  return name;
}

bool IsHostName(const std::string& name) {
  // The name goes into the SMTP dialogue and the socket's look-up: a control byte, a blank
  // or an 8-bit byte there would be a forged command or a name no host has.
  if (name.empty() || name.size() > kMaxDNSName - 2) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = name.find('.', start);
    if (end == std::string::npos) end = name.size();
    std::size_t length = end - start;
    // The test for length 0 must come first, since name[end - 1] would lie before the label. It
    // also refuses a trailing dot: after "mx.example." the next label starts at the end and has
    // length 0.
    if (length == 0 || length > 63 || name[start] == '-' || name[end - 1] == '-') return false;
    for (std::size_t i = start; i < end; ++i) {
      char c = name[i];
      bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!letter && !(c >= '0' && c <= '9') && c != '-') return false;
    }
    if (end == name.size()) return true;
    start = end + 1;
  }
}

std::string ParseMXReply(const std::string& query, const std::string& reply) {
  if (reply.size() < 12 || query.size() < 12) return {};
  if (reply[0] != query[0] || reply[1] != query[1]) return {};  // identifier
  auto flags = Read16(reply, 2);
  // Flags of 0x8180 pass, as the top bit is set and the low four are 0; 0x8183 carries error code
  // 3 and is refused.
  if (!(flags & 0x8000) || (flags & 0x000F) != 0) return {};  // not a response, or an error code
  if (Read16(reply, 4) != 1) return {};
  std::uint16_t answers = Read16(reply, 6);
  // The question must be ours.
  std::size_t pos = 12, qpos = 12;
  bool ok = false, qok = false;
  std::string name = ReadDNSName(reply, pos, &ok);
  std::string asked = ReadDNSName(query, qpos, &qok);
  if (!ok || !qok || !SameName(name, asked)) return {};
  if (pos + 4 > reply.size() || Read16(reply, pos) != 15 || Read16(reply, pos + 2) != 1) return {};
  pos += 4;
  // Steps over records of other types, such as an alias, by their data length. The first MX record
  // decides the result: its preference is not compared with later ones.
  for (std::uint16_t i = 0; i < answers; ++i) {
    ReadDNSName(reply, pos, &ok);
    // After the name come type, class, a four-byte lifetime and the data length, 10 bytes in all,
    // hence the length at offset 8.
    if (!ok || pos + 10 > reply.size()) return {};
    std::uint16_t type = Read16(reply, pos), cls = Read16(reply, pos + 2), rdlength = Read16(reply, pos + 8);
    pos += 10;
    if (pos + rdlength > reply.size()) return {};
    if (type == 15 && cls == 1 && rdlength >= 3) {
      // The exchange after the 16-bit preference, read within this record's data (pointers
      // back into the earlier reply are followed).
      std::string cut = reply.substr(0, pos + rdlength);
      std::size_t x = pos + 2;
      std::string host = ReadDNSName(cut, x, &ok);
      // The name must end exactly where the record's data ends. With 4 data bytes, 2 of preference
      // and a pointer, x stops at pos + 4.
      if (ok && x == pos + rdlength && IsHostName(host)) return host;
      return {};
    }
    pos += rdlength;
  }
  return {};
}

std::vector<std::string> GetDNSServers() {
  std::vector<std::string> list = SystemDNSServers();
  std::string fallback = FallbackDNSServer();
  // An empty fallback address switches the fallback off.
  if (!fallback.empty()) list.push_back(fallback);
  return list;
}

std::string FindMailExchanger(const std::string& address, int timeoutMs) {
  std::size_t at = address.find('@');
  std::string domain = at == std::string::npos ? address : address.substr(at + 1);
  std::string query = BuildMXQuery(domain);
  // A timeout of 3000 gives 1050, so the three tries get 1050, 1150 and 1250.
  int perTry = (timeoutMs + 150) / 3;
  std::string host;
  if (!query.empty()) {
    for (const std::string& server : GetDNSServers()) {
      for (int j = 0; j < 3 && host.empty(); ++j) {
        try {
          TErrvaneClientSocket client(server, perTry + 100 * j, false, 53);
          client.ReplyComplete = [](const std::string&) { return true; };  // one datagram, one reply
          client.Connect();
          // A query sent in part is not waited on; the next try starts with a new socket.
          if (client.SendText(query) == static_cast<int>(query.size())) {
            std::string reply = client.ReadWithTimeout();
            if (!reply.empty()) host = ParseMXReply(query, reply);
          }
          if (client.PeerClosed) break;
        } catch (const EErrvaneSocketError&) {
          break;  // this server cannot be asked: the next one
        }
      }
      if (!host.empty()) break;
    }
  }
  // Also reached without any packet sent, when the domain gave no query, as for "user@".
  if (host.empty()) throw EErrvaneSocketError(fw::FromUtf8("Cannot resolve the \"" + domain + "\" MX record."));
  return host;
}

}  // namespace errvane
