// The root of the class tree (TObject) and objects that can copy each other (TPersistent).
#pragma once

#include <functional>

#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Types.h"

namespace fw {

class TFiler;

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject();
  // The name of the object's most derived class, without its namespace ("TStringList").
  virtual UnicodeString ClassName() const;
};

// The common event without arguments of its own.
using TNotifyEvent = std::function<void(TObject* sender)>;

class TPersistent : public TObject {
 public:
  // Copies source into this object. The base asks the source to assign itself to this
  // object (AssignTo); when neither side knows the other, EConvertError
  // "<source class> kann nicht zu <this class> zugewiesen werden" ("nil" for no source).
  // The German text is the one the platform's run-time library carries, like the texts
  // of the string lists.
  virtual void Assign(const TPersistent* source);
  // Copies this object into dest; the base raises the error above.
  virtual void AssignTo(TPersistent* dest) const;
  // Declares the object's streamed values that are no property of its class's property
  // table (TFiler::DefineProperty); the base declares none.
  virtual void DefineProperties(TFiler& filer);

 protected:
  [[noreturn]] void AssignError(const TPersistent* source) const;
};

}  // namespace fw
