// The before-images of a commit, kept in a file beside the database while the commit
// writes its pages in place. A writer killed part-way leaves the file holding both old and
// new pages; the next process that takes the database lock and finds the journal writes
// the old pages back and so returns the file to the state of the last finished commit.
//
// The journal is a sequence of records, each written whole before the database bytes it
// covers are touched and each checked by its own sum: [kind 4][position 8][length 4][bytes]
// [CRC 4]. The first record (kind 'S') holds the file's size at the start (as position) and
// its main header; the others (kind 'I') the bytes a range of the file held. A record that
// did not reach the file whole was cut before the bytes it covers were written: the
// records before it are all that is played back.
#pragma once

#include <memory>
#include <vector>

#include "dbengine/core/CrvTypes.h"
#include "framework/os/Os.h"

namespace crv {

class TCrvCommitJournal {
 public:
  // One range of the database file as it was.
  struct TImage {
    Int64 Position = 0;
    std::vector<Byte> Bytes;
  };
  // What a journal holds: the file's size and main header at the start of the commit and
  // the ranges written since, in order.
  struct TContent {
    Int64 FileSize = 0;
    std::vector<Byte> Header;
    std::vector<TImage> Images;
  };

  TCrvCommitJournal() = default;
  ~TCrvCommitJournal();
  TCrvCommitJournal(const TCrvCommitJournal&) = delete;
  TCrvCommitJournal& operator=(const TCrvCommitJournal&) = delete;

  // The journal's name beside a database file. It does not end in the database files'
  // extension: a folder's list of databases never takes it for one.
  static UnicodeString NameFor(const UnicodeString& databaseFileName);

  // Creates the journal (replacing a stale one) with its start record; false, with nothing
  // left behind, when it cannot be made (a read-only folder): the commit then goes without.
  bool Begin(const UnicodeString& name, Int64 fileSize, const Byte* header, Int32 headerSize);
  bool Active() const { return handle_ != fw::os::kInvalidFile; }
  // Adds the ranges in one write; 10469 when that fails (nothing of the database has been
  // written for them yet).
  void Append(const std::vector<TImage>& images);
  // The commit is finished (or given up in this process): the journal goes.
  void End();

  // Reads a journal left by a writer; false when there is none or its start record is not
  // whole (the database was not touched yet). Records after the last whole one are left
  // out.
  static bool Read(const UnicodeString& name, TContent& content);

 private:
  UnicodeString name_;
  fw::os::FileHandle handle_ = fw::os::kInvalidFile;
  Int64 size_ = 0;
};

}  // namespace crv
