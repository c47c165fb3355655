// Result files on a fault-injecting file layer: while a TResultFaultFiles lives, every
// database file the engine opens is a TFaultFile (writes that can be made to fail, and a
// log of the writes and flushes that reached the disk). The module opens and closes the
// file for each of its operations: Open() is the file of the operation under way, and
// Logs() keeps the log of every file once it is closed, in the order they closed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dbengine/storage/CrvDiskDatabaseData.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "dbengine/storage/tests/CrvFaultFile.h"

namespace altrovo::testing {

class TResultFaultFiles {
 public:
  TResultFaultFiles() {
    crv::SetDiskDatabaseFactory([this](crv::TCrvLocalSession& session) {
      crv::TCrvDatabaseData* data = crv::NewDiskDatabaseData(session);
      static_cast<crv::TCrvDiskDatabaseData*>(data)->DatabaseFileFactory = [this] {
        auto file = std::make_unique<RecordingFile>(*this);
        open_ = file.get();
        return file;
      };
      return data;
    });
  }
  ~TResultFaultFiles() { crv::CrvRegisterDiskEngine(); }
  TResultFaultFiles(const TResultFaultFiles&) = delete;
  TResultFaultFiles& operator=(const TResultFaultFiles&) = delete;

  // The file open now; none between operations.
  crv::testing::TFaultFile* Open() const { return open_; }
  const std::vector<std::string>& Logs() const { return logs_; }

 private:
  class RecordingFile : public crv::testing::TFaultFile {
   public:
    explicit RecordingFile(TResultFaultFiles& owner) : owner_(owner) {}
    ~RecordingFile() override {
      owner_.logs_.push_back(Log);
      if (owner_.open_ == this) owner_.open_ = nullptr;
    }

   private:
    TResultFaultFiles& owner_;
  };

  crv::testing::TFaultFile* open_ = nullptr;
  std::vector<std::string> logs_;
};

}  // namespace altrovo::testing
