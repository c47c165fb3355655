/*
 * Reads an object's class name from run-time type information and runs the copy protocol between
 * persistent objects. Assign hands the copy to the source's AssignTo, whose base version turns
 * back to the destination to raise the error, so an override on either side is enough.
 */
#include "framework/rtl/Objects.h"

#include <cstdlib>
#include <typeinfo>

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

namespace fw {

TObject::~TObject() = default;

UnicodeString TObject::ClassName() const {
  const char* mangled = typeid(*this).name();
  std::string name = mangled;
#if defined(__GNUC__)
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  if (status == 0 && demangled) name = demangled;
  std::free(demangled);
#endif
  // Drop the namespaces (but not those inside template arguments).
  const size_t end = name.find('<');
  // The search starts at the first '<' and runs backwards, so fw::TList<fw::TItem> becomes
  // TList<fw::TItem>.
  const size_t colon = name.rfind("::", end);
  if (colon != std::string::npos) name.erase(0, colon + 2);
  return FromUtf8(name);
}

void TPersistent::Assign(const TPersistent* source) {
  if (source) source->AssignTo(this);
  else AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* dest) const { dest->AssignError(this); }

void TPersistent::DefineProperties(TFiler& filer) { (void)filer; }

void TPersistent::AssignError(const TPersistent* source) const {
  const UnicodeString sourceName = source ? source->ClassName() : UnicodeString(u"nil");
  throw EConvertError(Format(u"%s kann nicht zu %s zugewiesen werden", {sourceName, ClassName()}));
}

}  // namespace fw
