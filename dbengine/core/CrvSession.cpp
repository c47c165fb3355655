/*
 * Keeps a session's named objects in one list that owns them and is searched from the front, by id
 * or by name without regard to case. Storing and deleting both take entries out through RemoveAt,
 * so a pointer got from a finder is good only until its object is replaced or deleted.
 */
#include "dbengine/core/CrvSession.h"

#include "dbengine/core/CrvWideStrings.h"
#include "framework/os/Os.h"

namespace crv {

TCrvBaseSession::TCrvBaseSession() = default;

TCrvBaseSession::~TCrvBaseSession() = default;

void TCrvBaseSession::RemoveAt(std::size_t index) {
  // Out of the list first, so that a failing destructor cannot leave a dangling entry.
  std::unique_ptr<TCrvSessionNamedObject> gone = std::move(namedObjects_[index]);
  namedObjects_.erase(namedObjects_.begin() + static_cast<std::ptrdiff_t>(index));
}

void TCrvBaseSession::SetNamedObject(std::unique_ptr<TCrvSessionNamedObject> object) {
  if (!object) return;
  // An ObjectID of -1 means the object goes by its name, so such objects with different names stay
  // side by side; an object with id 7 replaces the one with id 7 whatever their names.
  TCrvSessionNamedObject* existing =
      object->ObjectID == -1 ? FindNamedObject(object->Name) : FindNamedObjectByID(object->ObjectID);
  if (existing && existing != object.get()) {
    for (std::size_t i = 0; i < namedObjects_.size(); ++i) {
      if (namedObjects_[i].get() == existing) {
        RemoveAt(i);
        break;
      }
    }
  }
  namedObjects_.push_back(std::move(object));
}

TCrvSessionNamedObject* TCrvBaseSession::FindNamedObject(const AnsiString& name) {
  const UnicodeString wanted = UpperCaseWide(fw::os::AnsiToWide(name));
  for (const auto& o : namedObjects_) {
    if (UpperCaseWide(fw::os::AnsiToWide(o->Name)) == wanted) return o.get();
  }
  return nullptr;
}

TCrvSessionNamedObject* TCrvBaseSession::FindNamedObjectByID(Int32 id) {
  for (const auto& o : namedObjects_) {
    if (o->ObjectID == id) return o.get();
  }
  return nullptr;
}

void TCrvBaseSession::DeleteNamedObject(Int32 id) {
  for (std::size_t i = 0; i < namedObjects_.size(); ++i) {
    if (namedObjects_[i]->ObjectID == id) {
      RemoveAt(i);
      return;
    }
  }
}

}  // namespace crv
