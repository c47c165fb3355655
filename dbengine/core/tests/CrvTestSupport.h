// Helpers shared by the engine tests: the engine errors that code raises, and whole-stream
// reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/tests/TestData.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/SysUtils.h"

namespace crv::testing {

// The code and text of the engine error that f raises.
struct Raise {
  fw::Int32 NativeError = 0;
  fw::UnicodeString Message;
};
template <class F>
Raise Raised(F&& f) {
  try {
    f();
  } catch (const ECrvException& e) {
    return {e.NativeError, e.Message()};
  }
  ADD_FAILURE() << "no ECrvException";
  return {};
}

// Runs f, which must raise ECrvException with the given code and message.
template <typename F>
void ExpectCrvError(F&& f, int code, const char16_t* message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected native error " << code;
  } catch (const ECrvException& e) {
    EXPECT_EQ(e.NativeError, code);
    EXPECT_EQ(e.Message(), message);
  }
}

// The whole content of s, read from its start.
inline Bytes ReadAll(fw::TStream& s) {
  Bytes out(static_cast<std::size_t>(s.GetSize()));
  s.SetPosition(0);
  if (!out.empty()) {
    EXPECT_EQ(s.Read(out.data(), static_cast<fw::Int64>(out.size())), static_cast<fw::Int64>(out.size()));
  }
  return out;
}

inline void WriteBytes(fw::TStream& s, const Bytes& b) {
  ASSERT_EQ(s.Write(b.data(), static_cast<fw::Int64>(b.size())), static_cast<fw::Int64>(b.size()));
}

// A unique primary index "PK" over one field, as most test tables have.
inline void AddPrimaryKey(TCrvIndexDefs& indexes, const fw::UnicodeString& field) {
  TCrvIndexDef* pk = indexes.Add();
  pk->Name = "PK";
  pk->Unique = pk->Primary = true;
  pk->SetColumnCount(1);
  pk->GetColumn(0)->FieldName = field;
}

// Every field of every definition and column of an index list, for comparing two lists.
inline std::string DescribeIndexes(const TCrvIndexDefs& defs) {
  std::string out;
  for (Int32 i = 0; i < defs.GetCount(); ++i) {
    const TCrvIndexDef& d = *defs.GetItem(i);
    out += std::string(d.Name) + "#" + std::to_string(d.ObjectID) + " k" + std::to_string(d.IndexKind) +
           (d.Unique ? " u" : "") + (d.Primary ? " p" : "") + " r" + std::to_string(d.RootPage) +
           (d.Temporary ? " t" : "") + " s" + std::to_string(d.TemporarySessionID) + " c" +
           std::to_string(d.ChangeStamp) + " [";
    for (Int32 c = 0; c < d.GetColumnCount(); ++c) {
      const TCrvIndexColumn& col = *d.GetColumn(c);
      out += fw::ToUtf8(col.FieldName) + (col.Descending ? " desc" : "") + (col.CaseInsensitive ? " ci" : "") +
             " " + std::to_string(col.MaxIndexedSize) + ";";
    }
    out += "]\n";
  }
  return out;
}

}  // namespace crv::testing
