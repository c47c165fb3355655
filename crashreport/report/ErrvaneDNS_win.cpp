/*
 * Asks Windows for its network parameters through a function looked up at run time and collects
 * the DNS server addresses from the linked list in the answer. A missing library or function, or a
 * failed call, gives an empty list.
 */
#include "crashreport/report/ErrvaneDNS.h"

#include <vector>

#include "crashreport/intercept/ErrvaneUtils.h"
#include "framework/vcl/Win.h"

namespace errvane {

namespace {
// The leading part of FIXED_INFO that holds the DNS server list.
struct TIpAddrString {
  TIpAddrString* Next;
  char IpAddress[16];
  char IpMask[16];
  DWORD Context;
};
struct TFixedInfoHead {
  char HostName[132];
  char DomainName[132];
  TIpAddrString* CurrentDnsServer;
  TIpAddrString DnsServerList;
};
}  // namespace

// The DNS server list of IPHLPAPI.DLL's network parameters, loaded at run time.
std::vector<std::string> SystemDNSServers() {
  std::vector<std::string> list;
  HMODULE lib = ::LoadLibraryW(L"iphlpapi.dll");
  if (!lib) return list;
  using TGetNetworkParams = DWORD(WINAPI*)(void*, ULONG*);
  auto get = reinterpret_cast<TGetNetworkParams>(reinterpret_cast<void*>(::GetProcAddress(lib, "GetNetworkParams")));
  if (get) {
    ULONG size = 0;
    get(nullptr, &size);
    // The first call, without a buffer, only reports the size needed. A size too small for the
    // fields read below, or of 1 MiB and more, is refused.
    if (size >= sizeof(TFixedInfoHead) && size < (1u << 20)) {
      // Eight-byte elements align the buffer for the pointers in the structure; 584 bytes take 74
      // elements.
      std::vector<std::uint64_t> buffer(size / 8 + 1);
      if (get(buffer.data(), &size) == 0) {
        const auto* info = reinterpret_cast<const TFixedInfoHead*>(buffer.data());
        int n = 0;
        for (const TIpAddrString* a = &info->DnsServerList; a && n < 16; a = a->Next, ++n) {
          std::string ip(a->IpAddress, strnlen(a->IpAddress, sizeof a->IpAddress));
          ip = TrimText(ip);
          if (!ip.empty() && ip != "0.0.0.0") list.push_back(ip);
        }
      }
    }
  }
  ::FreeLibrary(lib);
  return list;
}

}  // namespace errvane
