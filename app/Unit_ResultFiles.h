// The result files of the `Databases` folder as the save dialog and the review page use
// them: a free file name for a new analysis, a save that never leaves a partly written
// file behind, and the list of saved analyses with their names.
//
// A save writes "<name>.crv.saving" and renames it to "<name>.crv" only once every table
// is written, so a save cut short (an engine error, a crash, a kill) is never listed as a
// saved analysis; the failed save's file is removed at once, and one left by a crash is
// removed by the next save of that name.
//
// The result module knows its password: while it reads or writes, the engine is given a
// user interface that asks nothing. A file that cannot be read (damaged, foreign, another
// password, a name that cannot be read) is listed without a name, with the reason in
// plain words, and logged once per file with the engine's own text.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <vector>

#include "app/Unit_IWGlobal.h"

namespace altrovo {

class TDataModule_IW_DB;

inline constexpr const char16_t* kPartialSaveSuffix = u".saving";

// While one lives, the engine asks the user nothing (the result module knows its password
// and repairs nothing): every question gets its silent default answer.
class TIWQuietEngine {
 public:
  TIWQuietEngine();
  ~TIWQuietEngine();
  TIWQuietEngine(const TIWQuietEngine&) = delete;
  TIWQuietEngine& operator=(const TIWQuietEngine&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The file name (without folder) for an analysis saved under the clean name: the clean
// name + ".crv" when free, else with " 1", " 2" ... before ".crv".
UnicodeString FreeResultFileName(const UnicodeString& folder, const UnicodeString& cleanName);

// Writes the analysis into the file fullPath (which must not exist). On an engine error
// the partly written file is removed and the error passes on.
void SaveAnalysisFile(TDataModule_IW_DB& module, const UnicodeString& fullPath, const TIWInfoRecord& info,
                      const TIWRegChanges& regChanges, const TIWFileChanges& fileChanges);

// Why a save failed, when the cause is the machine's or the name's and not a fault of the
// program: the person is told it in plain words, and the analysis stays to be saved again.
// Fault is everything else, for the exception reporter.
enum class TIWSaveProblem { Fault, DiskFull, NameTooLong, InvalidName, FolderMissing, CannotWrite };

// The cause of the failed save of fullPath that ended in e: the system error beneath it (the
// one the engine's file layer names in its text, or the rename's own), read together with
// the path, since the system refuses a path too long for it as one it cannot find.
TIWSaveProblem SaveProblem(const std::exception& e, const UnicodeString& fullPath);

// What the person is told: the file, the cause and that the analysis is kept.
UnicodeString SaveProblemText(TIWSaveProblem problem, const UnicodeString& fullPath);

// One saved analysis of the folder.
struct TIWResultFile {
  UnicodeString FilePath;
  UnicodeString Name;     // empty when the file cannot be read
  UnicodeString Failure;  // why it cannot be read, for the user (UnreadableReason); empty when it can
};

// The tree caption of a result file that cannot be read: its file name, marked.
UnicodeString UnreadableCaption(const UnicodeString& filePath);

// Why a result file that the engine could not read cannot be read, in words for the
// person: the file is gone, the system does not let it be opened (with the system's
// reason), or else it is damaged or no saved analysis. The engine's own text, with its
// internal names and error numbers, is for the debug log.
inline constexpr const char16_t* kMissingResultReason = u"The file is no longer there.";
inline constexpr const char16_t* kDamagedResultReason =
    u"The file is damaged, incomplete or not an analysis saved by Altrovo.";
UnicodeString UnreadableReason(const UnicodeString& filePath);

// The text of an engine or system error, for the user and the log.
UnicodeString ErrorText(const std::exception& e);

// The "*.crv" files of a folder in the order the system lists them, and a fingerprint of
// that listing (names, sizes, write times) to tell whether anything changed since.
struct TIWResultListing {
  bool FolderExists = false;
  std::vector<UnicodeString> Files;  // full paths
  std::uint64_t Fingerprint = 0;
};
TIWResultListing ListResultFiles(const UnicodeString& folder);

// Reads the names of the listed files. Unreadable files get an empty name, their
// failure (UnreadableReason), and one log entry each, with the engine's error, for the
// life of the reader.
class TIWResultNameReader {
 public:
  explicit TIWResultNameReader(TDataModule_IW_DB& module) : module_(module) {}
  std::vector<TIWResultFile> ReadNames(const std::vector<UnicodeString>& files);

 private:
  TDataModule_IW_DB& module_;
  std::set<UnicodeString> logged_;
};

}  // namespace altrovo
