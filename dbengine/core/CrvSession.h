// The abstract engine session: one connection of the process to one database (a file, or
// one of the process-wide stores "MEMORY" and "TEMP"). The base keeps the connection
// settings, the transaction flag and the session's named objects (the field manager keeps
// the last auto-increment value this session generated per field there); the in-process
// session of the storage engines implements the connection, database and transaction
// operations.
#pragma once

#include <memory>
#include <vector>

#include "framework/rtl/Objects.h"
#include "framework/rtl/Types.h"

namespace fw {
class TStrings;
}

namespace crv {

using fw::AnsiString;
using fw::Int32;
using fw::Int64;
using fw::UnicodeString;

class TCrvLocalSession;

// An object a session keeps by id or by name.
class TCrvSessionNamedObject : public fw::TObject {
 public:
  // The name starts empty.
  explicit TCrvSessionNamedObject(Int32 objectID) : ObjectID(objectID) {}

  Int32 ObjectID;
  // Up to 255 characters of the system code page.
  AnsiString Name;
};

// The last value a session generated for one auto-increment field, keyed by the field's
// object id.
class TCrvSessionNamedObjectSequenceValue : public TCrvSessionNamedObject {
 public:
  explicit TCrvSessionNamedObjectSequenceValue(Int32 objectID) : TCrvSessionNamedObject(objectID) {}
  TCrvSessionNamedObjectSequenceValue(Int32 objectID, Int64 value)
      : TCrvSessionNamedObject(objectID), Value(value) {}

  Int64 Value = 0;
};

class TCrvBaseSession : public fw::TObject {
 public:
  TCrvBaseSession();
  ~TCrvBaseSession() override;

  // The session as one over the engine's own databases, else null (asked by every new
  // cursor; cheaper than a cast).
  virtual TCrvLocalSession* AsLocalSession() { return nullptr; }

  virtual bool GetConnected() = 0;
  // Connecting finds (or creates) the shared database data object and registers with it,
  // which gives SessionID; disconnecting unregisters.
  virtual void SetConnected(bool value) = 0;
  virtual bool GetRepairMode() = 0;
  virtual void SetRepairMode(bool value) = 0;
  virtual void CreateDatabase() = 0;
  // Two reserved operations (slots 5 and 6); the in-process session does nothing in them.
  virtual void ReservedOperation() {}
  virtual void ReservedOperation(const UnicodeString& /*text*/) {}
  virtual void GetTableNames(fw::TStrings& list) = 0;
  virtual bool TableExists(const UnicodeString& name) = 0;

  // Takes ownership of object. An object already kept under the same key (the name when
  // object's ObjectID is -1, else the id) is removed and freed first; then object is
  // appended.
  virtual void SetNamedObject(std::unique_ptr<TCrvSessionNamedObject> object);
  // The first object whose name equals name, both upper-cased by the user locale; null
  // when none.
  virtual TCrvSessionNamedObject* FindNamedObject(const AnsiString& name);
  // The first object with that id; null when none.
  virtual TCrvSessionNamedObject* FindNamedObjectByID(Int32 id);
  // Removes and frees the object with that id; nothing when there is none.
  virtual void DeleteNamedObject(Int32 id);

  virtual void StartTransaction() = 0;
  // Outside a transaction: "Database is not within a transaction. Cannot perform
  // operation". Otherwise applies the session's changes (flushing the file when asked) and
  // ends the transaction.
  virtual void Commit(bool flush) = 0;
  // The same refusal; otherwise discards the session's changes and ends the transaction.
  virtual void Rollback() = 0;
  virtual void FlushBuffers() = 0;

  int NamedObjectCount() const { return static_cast<int>(namedObjects_.size()); }
  TCrvSessionNamedObject* NamedObject(int index) const { return namedObjects_.at(index).get(); }

  // "MEMORY" and "TEMP" name the process-wide stores; any other name a database file.
  UnicodeString DatabaseName;
  UnicodeString DatabaseFileName;
  // -1 until the session connects to its database data object.
  Int32 SessionID = -1;
  bool InTransaction = false;
  // Copied from the database component before connecting; a connection to a database
  // already open takes ReadOnly from the shared database data.
  bool ReadOnly = false;
  bool Exclusive = false;
  Int32 MaxConnections = 0;
  // In multi-user mode the last auto-increment value of a field can only come from this
  // session's named objects.
  bool MultiUser = false;
  // The data-set session's name; filled only in multi-user mode.
  UnicodeString SessionName;

 private:
  void RemoveAt(std::size_t index);

  std::vector<std::unique_ptr<TCrvSessionNamedObject>> namedObjects_;
};

}  // namespace crv
