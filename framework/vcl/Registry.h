// TRegistry: the framework's registry class, as far as the program reads with it: a root
// key, existence tests, opening a key for reading and reading a value as raw bytes.
// Windows only.
#pragma once

#include "framework/rtl/Objects.h"
#include "framework/rtl/SysUtils.h"

struct HKEY__;

namespace fw {

class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

// Key paths are relative to the open key, or to the root key when none is open or when
// they begin with a backslash. Every key it opens is closed again by CloseKey, by the next
// open and by the destructor.
class TRegistry : public TObject {
 public:
  TRegistry();  // root key HKEY_CURRENT_USER
  ~TRegistry() override;
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  HKEY__* RootKey() const { return rootKey_; }
  // Closes the open key.
  void SetRootKey(HKEY__* root);
  HKEY__* CurrentKey() const { return currentKey_; }
  const UnicodeString& CurrentPath() const { return currentPath_; }

  // Whether the key can be opened for reading; the open key stays as it is.
  bool KeyExists(const UnicodeString& key);
  // Opens the key for reading and makes it the open key; false when it cannot be opened.
  bool OpenKeyReadOnly(const UnicodeString& key);
  void CloseKey();
  // Whether the open key (or, with none open, the root key) holds the value.
  bool ValueExists(const UnicodeString& name);
  // Copies the value's data into buffer and answers the bytes copied. Values of every type
  // but text and 32-bit numbers are read; ERegistryException "Invalid data type for '<name>'"
  // for those or for data larger than bufferSize, "Failed to get data for '<name>'" when
  // the value cannot be read.
  int ReadBinaryData(const UnicodeString& name, void* buffer, int bufferSize);

 private:
  HKEY__* BaseKey(const UnicodeString& key, UnicodeString& relative) const;

  HKEY__* rootKey_;
  HKEY__* currentKey_ = nullptr;
  UnicodeString currentPath_;
};

}  // namespace fw
