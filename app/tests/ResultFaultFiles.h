// Result files on a fault-injecting file layer: while a TResultFaultFiles lives, every
// database file the engine opens is a TFaultFile (writes that can be made to fail, and a
// log of the writes and flushes that reached the disk) whose reads are counted and can be
// made to fail from a given one on. The module opens and closes the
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

  // Reads of the files that reached the platform, counted across files; from the read
  // numbered FailReadsFrom on (counting from 0), every read fails, as a damaged place of
  // the disk fails it (-1: none fails).
  int Reads = 0;
  int FailReadsFrom = -1;

 private:
  class RecordingFile : public crv::testing::TFaultFile {
   public:
    explicit RecordingFile(TResultFaultFiles& owner) : owner_(owner) {}
    ~RecordingFile() override {
      owner_.logs_.push_back(Log);
      if (owner_.open_ == this) owner_.open_ = nullptr;
    }

   protected:
    fw::Int64 OsReadAt(fw::os::FileHandle h, fw::Int64 position, void* buffer, fw::Int32 count) override {
      const bool fail = owner_.FailReadsFrom >= 0 && owner_.Reads >= owner_.FailReadsFrom;
      ++owner_.Reads;
      if (fail) {
        fw::os::SetLastOsError(fw::os::kErrorReadFault);
        return -1;
      }
      return TFaultFile::OsReadAt(h, position, buffer, count);
    }

   private:
    TResultFaultFiles& owner_;
  };

  crv::testing::TFaultFile* open_ = nullptr;
  std::vector<std::string> logs_;
};

}  // namespace altrovo::testing
