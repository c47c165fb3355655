/*
 * Exercises file streams on real files in a temporary folder of each test: reading and writing,
 * resizing, error messages, sharing between two open streams, and a stream over a borrowed handle.
 * TFileStream opens in its constructor and closes when destroyed, so the braces and temporaries in
 * these tests decide when a file is free for the next open. Failures to open are compared with the
 * system's own message for the expected error code.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/os/tests/TempDir.h"
#include "framework/rtl/FileStreams.h"

using namespace fw;
using fw::os::testing::TempDir;

namespace {

// Opens the file and gives back the text of the exception E, or a marker when the open succeeds.
// An exception of an unrelated type passes through and fails the test, so the class is checked
// along with the text. A stream that does open is closed again before the return.
template <class E>
UnicodeString MessageOf(const UnicodeString& fileName, Word mode) {
  try {
    TFileStream stream(fileName, mode);
  } catch (const E& e) {
    return e.Message();
  }
  return u"<no error>";
}

}  // namespace

TEST(TFileStream, CreateWriteReopenRead) {
  TempDir dir;
  const UnicodeString path = dir / u"data.bin";
  {
    // The block ends the writer's life, which closes the file before it is opened for reading.
    TFileStream out(path, fmCreate);
    EXPECT_EQ(out.FileName(), path);
    out.WriteBuffer("0123456789", 10);
    EXPECT_EQ(out.GetPosition(), 10);
    EXPECT_EQ(out.GetSize(), 10);
  }
  TFileStream in(path, fmOpenRead | fmShareDenyWrite);
  EXPECT_EQ(in.GetSize(), 10);
  char buf[16] = {};
  in.SetPosition(4);
  // From position 4, 6 of the 10 bytes remain, so a request for 16 returns 6 and the next one 0.
  // Read reports a short count; ReadBuffer, below, raises when it cannot fill the request.
  EXPECT_EQ(in.Read(buf, 16), 6);
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_EQ(in.Read(buf, 16), 0);
  EXPECT_THROW(in.ReadBuffer(buf, 1), EReadError);
  // Writing through a read-only handle writes nothing.
  EXPECT_EQ(in.Write("x", 1), 0);
  // Seek returns the new position counted from the start: 10 - 3 = 7.
  EXPECT_EQ(in.Seek(-3, TSeekOrigin::soEnd), 7);
}

TEST(TFileStream, CreateEmptiesAnExistingFile) {
  TempDir dir;
  const UnicodeString path = dir / u"data.bin";
  { TFileStream(path, fmCreate).WriteBuffer("abc", 3); }
  TFileStream again(path, fmCreate);
  EXPECT_EQ(again.GetSize(), 0);
}

TEST(TFileStream, SetSizeMovesThePositionThere) {
  TempDir dir;
  TFileStream s(dir / u"data.bin", fmCreate);
  s.WriteBuffer("0123456789", 10);
  s.SetSize(4);
  EXPECT_EQ(s.GetSize(), 4);
  EXPECT_EQ(s.GetPosition(), 4);
  // Growing from 4 to 6 adds two bytes that read back as zeros; the old "45" must not reappear.
  s.SetSize(6);
  EXPECT_EQ(s.GetPosition(), 6);
  s.SetPosition(0);
  char buf[6];
  s.ReadBuffer(buf, 6);
  // The length is passed because the literal holds zero bytes, where a plain C string would end.
  EXPECT_EQ(std::string(buf, 6), std::string("0123\0\0", 6));
}

TEST(TFileStream, OpenAndCreateErrorsCarryTheSystemMessage) {
  TempDir dir;
  const UnicodeString missing = dir / u"missing.bin";
  EXPECT_EQ(MessageOf<EFOpenError>(missing, fmOpenRead),
            u"Cannot open file \"" + missing + u"\". " + os::SysErrorMessage(os::kErrorFileNotFound));
  // A missing folder has its own error code, distinct from that of a missing file.
  const UnicodeString noFolder = dir / u"nofolder" + os::PathDelimiter() + u"x.bin";
  EXPECT_EQ(MessageOf<EFCreateError>(noFolder, fmCreate),
            u"Cannot create file \"" + noFolder + u"\". " + os::SysErrorMessage(os::kErrorPathNotFound));
#ifndef _WIN32
  // Here the wording itself is pinned, and opening for read and write is shown not to create a
  // missing file.
  EXPECT_EQ(MessageOf<EFOpenError>(missing, fmOpenReadWrite),
            u"Cannot open file \"" + missing + u"\". The system cannot find the file specified.");
#endif
}

TEST(TFileStream, ShareModes) {
  struct Case {
    Word first, second;
    bool secondOpens;
  };
  // The first stream's share mode decides what the second may ask for. Denying writes lets a
  // second reader in but no writer, denying reads lets a second writer in, and fmShareCompat shuts
  // out a second reader as fmShareExclusive does.
  const Case cases[] = {
      {fmOpenRead | fmShareDenyNone, fmOpenReadWrite | fmShareDenyNone, true},
      {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, true},
      {fmOpenRead | fmShareDenyWrite, fmOpenWrite | fmShareDenyNone, false},
      {fmOpenReadWrite | fmShareExclusive, fmOpenRead | fmShareDenyNone, false},
      {fmOpenRead | fmShareCompat, fmOpenRead | fmShareDenyNone, false},
      {fmOpenWrite | fmShareDenyRead, fmOpenRead | fmShareDenyNone, false},
      {fmOpenWrite | fmShareDenyRead, fmOpenWrite | fmShareDenyRead, true},
  };
  TempDir dir;
  const UnicodeString path = dir / u"shared.bin";
  { TFileStream(path, fmCreate).WriteBuffer("abc", 3); }
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i++);
    // Has to stay open while the second open is tried; it closes at the end of each round, so the
    // cases do not affect one another.
    TFileStream first(path, c.first);
    if (c.secondOpens) {
      EXPECT_NO_THROW(TFileStream(path, c.second));
    } else {
      EXPECT_EQ(MessageOf<EFOpenError>(path, c.second),
                u"Cannot open file \"" + path + u"\". " + os::SysErrorMessage(os::kErrorSharingViolation));
    }
  }
  // Creating over a file held open without sharing fails as well.
  TFileStream held(path, fmOpenRead | fmShareExclusive);
  EXPECT_EQ(MessageOf<EFCreateError>(path, fmCreate),
            u"Cannot create file \"" + path + u"\". " + os::SysErrorMessage(os::kErrorSharingViolation));
}

TEST(THandleStream, WorksOnAHandleItDoesNotOwn) {
  TempDir dir;
  const os::FileHandle h = os::FileCreate(dir / u"h.bin", os::kGenericRead | os::kGenericWrite, 0,
                                          os::Disposition::CreateAlways);
  ASSERT_NE(h, os::kInvalidFile);
  {
    THandleStream s(h);
    EXPECT_EQ(s.Handle(), h);
    s.WriteBuffer("hello", 5);
    s.SetPosition(1);
    char buf[4];
    s.ReadBuffer(buf, 4);
    EXPECT_EQ(std::string(buf, 4), "ello");
  }
  // Still open after the stream is gone.
  EXPECT_EQ(os::FileGetSize(h), 5);
  // A successful close shows that the stream's destructor left the handle open. Closing it remains
  // the caller's task.
  EXPECT_TRUE(os::FileClose(h));
  THandleStream dead(os::kInvalidFile);
  char c;
  EXPECT_EQ(dead.Read(&c, 1), 0);
  // Reading from an invalid handle merely yields 0 bytes, but a resize that cannot be done raises.
  EXPECT_THROW(dead.SetSize(0), EOSError);
}
