// The before-images of a commit, kept in a file beside the database while the commit
// writes its pages in place. A writer killed part-way leaves the file holding both old and
// new pages; the next process that takes the database lock and finds the journal writes
// the old pages back and so returns the file to the state of the last finished commit.
//
// The journal is a sequence of records, each written whole before the database bytes it
// covers are touched and each checked by its own sum: [kind 4][position 8][length 4][bytes]
// [CRC 4]. The first record (kind 'S') holds the file's size at the start (as position),
// its main header, the bytes that tell the file from others (its encryption block) and a
// number drawn for the commit; the others (kind 'I') the bytes a range of the file held,
// their sums started from that number, so that records of an earlier commit left further
// on in the file never pass for this one's. A record that did not reach the file whole
// was cut before the bytes it covers were written: the records before it are all that is
// played back.
//
// The file is made by a process's first commit and kept, open, for the next ones (each
// writes it again from its start) until the database is closed: a small commit costs one
// write of the journal (the start record goes with the first ranges) and no file made and
// deleted, and no memory taken from and given back to the system (the buffers are kept
// too), and nothing asked of the system about the file: a process that holds it open marks
// it so, and another that discards it meanwhile empties it rather than remove its name. A
// journal whose start record is of a commit that finished is never played back: the
// header it holds is older than the file's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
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
  virtual ~TCrvCommitJournal();
  TCrvCommitJournal(const TCrvCommitJournal&) = delete;
  TCrvCommitJournal& operator=(const TCrvCommitJournal&) = delete;

  // The journal's name beside a database file. It does not end in the database files'
  // extension: a folder's list of databases never takes it for one.
  static UnicodeString NameFor(const UnicodeString& databaseFileName);

  // Starts the journal of a commit: in the file kept open from the last commit (which no
  // other process removes while this one holds it), else in one opened or made anew;
  // false when it cannot be made (a read-only folder), the system's last error telling
  // why. The start record is written with the first WriteImages, which the commit calls
  // before it writes anything of the database. alone: no other process can open the
  // database meanwhile (this one holds it exclusively), so none reads or removes the
  // journal either: it is kept without a holder's mark, and the close removes it through
  // its own handle instead of looking it up and opening it again by name.
  bool Begin(const UnicodeString& name, Int64 fileSize, const Byte* header, Int32 headerSize, const Byte* identity,
             Int32 identitySize, bool alone = false);
  // A commit is under way.
  bool Active() const { return active_; }
  const UnicodeString& Name() const { return name_; }
  // A place for count bytes of the range at position, written to the journal by the next
  // WriteImages; Shorten tells that the last range holds only count bytes.
  Byte* AddImage(Int64 position, Int32 count);
  void ShortenLastImage(Int32 count);
  void DropImages();
  // Writes the start record when it is not written yet and the ranges added since the
  // last call, in one write; 10469 when that fails, with the system's error (nothing of the
  // database has been written for them yet).
  void WriteImages();
  // The commit is finished: the file stays for the next one. True.
  // A commit given up in this process (finished false): its start record is wiped, so
  // that nothing of it is ever played back; false when neither that nor removing the
  // file was possible.
  bool End(bool finished = true);
  // The database is closed: the file goes, when it is still the one of its name. False
  // when it stays (see Discard).
  bool Close(bool remove = true);

  // Reads a journal left by a writer; false when there is none or its start record is not
  // whole (the database was not touched yet). Records after the last whole one are left
  // out.
  static bool Read(const UnicodeString& name, TContent& content);
  // Removes a journal that must not be played back. When another process keeps it open
  // for its commits, or it cannot be deleted, it is emptied instead (an empty journal is
  // none). False when neither was possible.
  static bool Discard(const UnicodeString& name);

 protected:
  // Every write of the journal's records goes through here (a test's journal fails it).
  virtual std::int64_t OsWriteAt(fw::os::FileHandle h, Int64 position, const Byte* bytes, std::int64_t count) {
    return fw::os::FileWriteAt(h, position, bytes, count);
  }

 private:
  // Bytes of a gathering buffer that its records fill whole: not cleared first. It grows,
  // shrinks and empties without touching its bytes one by one: a vector whose allocator
  // skips the clearing still constructs each new byte and destroys each dropped one in a
  // loop of calls where the compiler does not optimize them away (a debug build), and
  // those loops, per byte of every page a commit keeps, cost a small save more than the
  // rest of its commits.
  class TBuffer {
   public:
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    Byte* data() noexcept { return bytes_.get(); }
    void clear() noexcept { size_ = 0; }
    // Bytes up to the old size are kept; the ones beyond it are undefined until written.
    void resize(std::size_t size) {
      if (size > capacity_) Grow(size);
      size_ = size;
    }
    void swap(TBuffer& other) noexcept {
      bytes_.swap(other.bytes_);
      std::swap(size_, other.size_);
      std::swap(capacity_, other.capacity_);
    }

   private:
    void Grow(std::size_t size) {
      const std::size_t capacity = std::max(size, capacity_ * 2);
      std::unique_ptr<Byte[]> bytes(new Byte[capacity]);
      if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
      bytes_ = std::move(bytes);
      capacity_ = capacity;
    }
    std::unique_ptr<Byte[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
  };
  // Each process that keeps the journal open holds a lock of one byte in a range far past
  // its end; Held tells whether any does. False when no place could be taken.
  static bool MarkHolder(fw::os::FileHandle h);
  static bool Held(fw::os::FileHandle h);
  // Room for a record of count bytes at the end of out, filled by the caller.
  static Byte* OpenRecord(TBuffer& out, std::uint32_t kind, Int64 position, Int32 count);

  UnicodeString name_;
  fw::os::FileHandle handle_ = fw::os::kInvalidFile;
  // What tells the kept file from another made under its name since.
  fw::os::FileId id_;
  // This process's holder mark is on the file.
  bool marked_ = false;
  // Opened for a database no other process can open, with the right to remove it.
  bool alone_ = false;
  bool active_ = false;
  // The start record waits in the buffer for the first write.
  bool startPending_ = false;
  Int64 size_ = 0;
  std::uint32_t salt_ = 0;
  std::uint32_t draws_ = 0;
  // The records of WriteImages being gathered, and where each starts.
  TBuffer buffer_;
  std::vector<std::size_t> pending_;
};

}  // namespace crv
