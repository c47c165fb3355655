// The modules of a process share named mappings; here the process keeps them in a table of
// its own: a mapping lives while a handle of it is open.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "crashreport/intercept/ErrvaneExports.h"

namespace errvane {

namespace {

struct TMapping {
  std::string Name;
  std::shared_ptr<std::vector<std::uint8_t>> Memory;
};

std::mutex gLock;
std::map<std::string, std::weak_ptr<std::vector<std::uint8_t>>>& Table() {
  static std::map<std::string, std::weak_ptr<std::vector<std::uint8_t>>> table;
  return table;
}

}  // namespace

void* MappingCreate(const std::string& name, std::size_t totalSize, bool& existed) {
  std::lock_guard<std::mutex> lock(gLock);
  auto& slot = Table()[name];
  auto memory = slot.lock();
  existed = memory != nullptr;
  if (!memory) {
    // Whole pages, zero-filled, as the page file gives them.
    std::size_t pages = (totalSize + 4095) / 4096;
    memory = std::make_shared<std::vector<std::uint8_t>>((pages ? pages : 1) * 4096, 0);
    slot = memory;
  }
  return new TMapping{name, memory};
}

std::uint8_t* MappingView(void* handle, std::size_t& viewSize) {
  auto* m = static_cast<TMapping*>(handle);
  viewSize = m ? m->Memory->size() : 0;
  return m ? m->Memory->data() : nullptr;
}

void MappingUnview(std::uint8_t*) {}

void MappingClose(void* handle) {
  auto* m = static_cast<TMapping*>(handle);
  if (!m) return;
  std::lock_guard<std::mutex> lock(gLock);
  std::string name = m->Name;
  delete m;
  auto it = Table().find(name);
  if (it != Table().end() && it->second.expired()) Table().erase(it);
}

}  // namespace errvane
