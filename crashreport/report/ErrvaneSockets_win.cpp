#include "crashreport/report/ErrvaneSockets.h"

#include <cstring>
#include <mutex>

#include "framework/vcl/Win.h"
#include "framework/os/Os.h"
#include "framework/rtl/SysUtils.h"

namespace errvane::sockos {

namespace {

// WinSock's own layouts, declared here so that no socket header is needed.
struct TSockAddrIn {
  std::int16_t Family;
  std::uint16_t Port;
  std::uint32_t Addr;
  char Zero[8];
};
struct TWsaData {
  std::uint16_t Version, HighVersion;
#ifdef _WIN64
  std::uint16_t MaxSockets, MaxUdpDg;
  char* VendorInfo;
  char Description[257];
  char SystemStatus[129];
#else
  char Description[257];
  char SystemStatus[129];
  std::uint16_t MaxSockets, MaxUdpDg;
  char* VendorInfo;
#endif
};
struct TPollFdSet {
  unsigned int Count;
  std::uintptr_t Sockets[64];
};
struct TTimeVal {
  long Seconds, Micro;
};
struct THostEnt {
  char* Name;
  char** Aliases;
  short AddrType, Length;
  char** AddrList;
};

constexpr long kFionRead = 0x4004667F;
constexpr long kFionBio = static_cast<long>(0x8004667EUL);
constexpr int kWsaeWouldBlock = 10035;
constexpr int kMsgPeek = 2;
constexpr int kSolSocket = 0xFFFF;
constexpr int kSoError = 0x1007;
constexpr int kWsaeConnRefused = 10061;

HMODULE gLibraries[3];  // wsock32, ws2_32, mswsock
std::once_flag gLoaded;

void LoadLibraries() {
  std::call_once(gLoaded, [] {
    gLibraries[0] = ::LoadLibraryW(L"wsock32.dll");
    gLibraries[1] = ::LoadLibraryW(L"ws2_32.dll");
    gLibraries[2] = ::LoadLibraryW(L"mswsock.dll");
  });
}

// The entry point by name: in ws2_32 when it loaded, else wsock32, else mswsock.
template <typename F>
F Entry(const char* name) {
  LoadLibraries();
  HMODULE lib = gLibraries[1] ? gLibraries[1] : gLibraries[0] ? gLibraries[0] : gLibraries[2];
  FARPROC p = lib ? ::GetProcAddress(lib, name) : nullptr;
  if (!p)
    throw EErrvaneFuncNotFoundError(fw::FromUtf8(std::string("WinSock's function \"") + name + "\" can not be found"));
  return reinterpret_cast<F>(reinterpret_cast<void*>(p));
}

using TSocketHandle = std::uintptr_t;

}  // namespace

bool Start() {
  TWsaData data{};
  return Entry<int(WINAPI*)(WORD, TWsaData*)>("WSAStartup")(0x0101, &data) == 0;
}

bool Stop() { return Entry<int(WINAPI*)()>("WSACleanup")() == 0; }

std::intptr_t Open(int kind) {
  TSocketHandle s = Entry<TSocketHandle(WINAPI*)(int, int, int)>("socket")(2, kind, 0);
  return s == ~TSocketHandle(0) ? -1 : static_cast<std::intptr_t>(s);
}

std::uint32_t Resolve(const std::string& host) {
  THostEnt* h = Entry<THostEnt*(WINAPI*)(const char*)>("gethostbyname")(host.c_str());
  if (!h || h->AddrType != 2 || h->Length != 4 || !h->AddrList || !h->AddrList[0]) return 0;
  std::uint32_t a;
  std::memcpy(&a, h->AddrList[0], 4);
  return a;
}

namespace {

// select's wait for one socket: 1 ready, 0 the time passed, -1 failure. `write` waits
// for room to send (a finished connect), else for readable data.
int WaitFor(TSocketHandle sock, int timeoutMs, bool write, bool* failed = nullptr) {
  TPollFdSet set{};
  set.Count = 1;
  set.Sockets[0] = sock;
  TPollFdSet errors = set;
  TTimeVal wait{timeoutMs > 0 ? timeoutMs / 1000 : 0, timeoutMs > 0 ? (timeoutMs % 1000) * 1000 : 0};
  int r = Entry<int(WINAPI*)(int, TPollFdSet*, TPollFdSet*, TPollFdSet*, const TTimeVal*)>("select")(
      0, write ? nullptr : &set, write ? &set : nullptr, &errors, &wait);
  if (r < 0) return -1;
  if (failed) *failed = errors.Count > 0;
  return r > 0 ? 1 : 0;
}

}  // namespace

int Connect(std::intptr_t s, std::uint32_t address, std::uint16_t port, int timeoutMs) {
  auto sock = static_cast<TSocketHandle>(s);
  // No window messages, and a socket that never blocks: the connect and every send wait
  // only as long as the time-out allows.
  Entry<int(WINAPI*)(TSocketHandle, HWND, UINT, long)>("WSAAsyncSelect")(sock, nullptr, 0, 0);
  unsigned long nonBlocking = 1;
  if (Entry<int(WINAPI*)(TSocketHandle, long, unsigned long*)>("ioctlsocket")(sock, kFionBio, &nonBlocking) != 0)
    return -1;
  TSockAddrIn sa{};
  sa.Family = 2;
  sa.Port = Entry<std::uint16_t(WINAPI*)(std::uint16_t)>("htons")(port);
  sa.Addr = address;
  if (Entry<int(WINAPI*)(TSocketHandle, const void*, int)>("connect")(sock, &sa, sizeof sa) == 0) return 0;
  if (LastError() != kWsaeWouldBlock) return -1;
  std::uint64_t deadline = ::GetTickCount64() + static_cast<std::uint64_t>(timeoutMs > 0 ? timeoutMs : 0);
  for (;;) {
    std::uint64_t now = ::GetTickCount64();
    if (now >= deadline) return -2;
    bool failed = false;
    int r = WaitFor(sock, static_cast<int>(deadline - now), true, &failed);
    if (r < 0) return -1;
    if (r == 0) continue;  // the deadline is checked above
    if (!failed) return 0;
    // The connect failed: its reason, as the last error of this thread.
    int error = 0, size = sizeof error;
    Entry<int(WINAPI*)(TSocketHandle, int, int, char*, int*)>("getsockopt")(sock, kSolSocket, kSoError,
                                                                           reinterpret_cast<char*>(&error), &size);
    Entry<void(WINAPI*)(int)>("WSASetLastError")(error ? error : kWsaeConnRefused);
    return -1;
  }
}

int WaitWritable(std::intptr_t s, int timeoutMs) {
  bool failed = false;
  int r = WaitFor(static_cast<TSocketHandle>(s), timeoutMs, true, &failed);
  // A failed socket is "ready": the send that follows reports why.
  return r < 0 ? -1 : (r > 0 || failed) ? 1 : 0;
}

int Send(std::intptr_t s, const void* data, int count) {
  return Entry<int(WINAPI*)(TSocketHandle, const char*, int, int)>("send")(static_cast<TSocketHandle>(s),
                                                                          static_cast<const char*>(data), count, 0);
}

int Recv(std::intptr_t s, void* buffer, int count) {
  return Entry<int(WINAPI*)(TSocketHandle, char*, int, int)>("recv")(static_cast<TSocketHandle>(s),
                                                                    static_cast<char*>(buffer), count, 0);
}

int Waiting(std::intptr_t s, int kind) {
  auto sock = static_cast<TSocketHandle>(s);
  unsigned long n = 0;
  if (Entry<int(WINAPI*)(TSocketHandle, long, unsigned long*)>("ioctlsocket")(sock, kFionRead, &n) != 0) return -1;
  if (n > 0 || kind != 1) return static_cast<int>(n);
  // Readable with nothing waiting: the peer has closed the stream.
  TPollFdSet set{};
  set.Count = 1;
  set.Sockets[0] = sock;
  TTimeVal zero{0, 0};
  int r = Entry<int(WINAPI*)(int, TPollFdSet*, void*, void*, const TTimeVal*)>("select")(0, &set, nullptr, nullptr,
                                                                                         &zero);
  if (r != 1) return 0;
  // Data may have come between the two questions: only a peek that reads the end of the
  // stream means the peer has closed it.
  char first = 0;
  int peeked = Entry<int(WINAPI*)(TSocketHandle, char*, int, int)>("recv")(sock, &first, 1, kMsgPeek);
  if (peeked > 0) {
    n = 0;
    if (Entry<int(WINAPI*)(TSocketHandle, long, unsigned long*)>("ioctlsocket")(sock, kFionRead, &n) != 0) return -1;
    return n > 0 ? static_cast<int>(n) : 1;
  }
  if (peeked == 0) return -2;
  // A reset or other failure ends the stream too; the next receive reports it.
  return Entry<int(WINAPI*)()>("WSAGetLastError")() == kWsaeWouldBlock ? 0 : -2;
}

int Close(std::intptr_t s) {
  return Entry<int(WINAPI*)(TSocketHandle)>("closesocket")(static_cast<TSocketHandle>(s)) == 0 ? 0 : -1;
}

int LastError() { return Entry<int(WINAPI*)()>("WSAGetLastError")(); }
bool WouldBlock(int code) { return code == kWsaeWouldBlock; }
std::string ErrorText(int code) { return fw::os::WideToAnsi(fw::os::SysErrorMessage(static_cast<DWORD>(code))); }

std::string HostName() {
  char name[250] = {};
  if (Entry<int(WINAPI*)(char*, int)>("gethostname")(name, sizeof name - 1) != 0) return {};
  return name;
}

void SleepMs(unsigned ms) { ::Sleep(ms); }
std::uint64_t TickMs() { return ::GetTickCount64(); }

}  // namespace errvane::sockos
