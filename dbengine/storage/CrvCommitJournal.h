// The before-images of a commit, kept in a file beside the database while the commit
// writes its pages in place. A writer killed part-way leaves the file holding both old and
// new pages; the next process that takes the database lock and finds the journal writes
// the old pages back and so returns the file to the state of the last finished commit.
//
// The journal is a sequence of records, each written whole before the database bytes it
// covers are touched and each checked by its own sum: [kind 4][position 8][length 4][bytes]
// [CRC 4]. The first record (kind 'S') holds the file's size at the start (as position),
// its main header and the bytes that tell the file from others (its encryption block);
// the others (kind 'I') the bytes a range of the file held. A record that did not reach
// the file whole was cut before the bytes it covers were written: the records before it
// are all that is played back.
//
// A commit makes, fills and removes a journal: the buffers it needs are kept from one
// commit to the next, so that a small commit costs no memory taken from and given back
// to the system.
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
  // What a journal holds: the file's size and the start record's bytes (main header, then
  // identity) at the start of the commit, and the ranges written since, in order.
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
  // left behind, when it cannot be made (a read-only folder).
  bool Begin(const UnicodeString& name, Int64 fileSize, const Byte* header, Int32 headerSize, const Byte* identity,
             Int32 identitySize);
  bool Active() const { return handle_ != fw::os::kInvalidFile; }
  const UnicodeString& Name() const { return name_; }
  // A place for count bytes of the range at position, written to the journal by the next
  // WriteImages; Shorten tells that the last range holds only count bytes.
  Byte* AddImage(Int64 position, Int32 count);
  void ShortenLastImage(Int32 count);
  void DropImages();
  // Writes the ranges added since the last call in one write; 10469 when that fails
  // (nothing of the database has been written for them yet).
  void WriteImages();
  // The commit is finished (or given up in this process): the journal goes. False when it
  // could not be removed; it is then left empty, which no process plays back, when even
  // that was possible (see Discard).
  bool End();

  // Reads a journal left by a writer; false when there is none or its start record is not
  // whole (the database was not touched yet). Records after the last whole one are left
  // out.
  static bool Read(const UnicodeString& name, TContent& content);
  // Removes a journal that must not be played back. When it cannot be deleted it is
  // emptied (an empty journal is none). False when neither was possible.
  static bool Discard(const UnicodeString& name);

 private:
  UnicodeString name_;
  fw::os::FileHandle handle_ = fw::os::kInvalidFile;
  Int64 size_ = 0;
  // The records of WriteImages being gathered, and where each starts.
  std::vector<Byte> buffer_;
  std::vector<std::size_t> pending_;
};

}  // namespace crv
