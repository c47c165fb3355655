// Checks that tell a live object and a valid class from arbitrary memory, and class-name
// comparisons that work across modules (each module carries its own copy of a class's
// run-time type information, so classes are compared by name, never by address).
//
// An object is a polymorphic C++ object: its first word points into its class's virtual
// table, whose two words before that point hold the offset to the complete object and the
// class's type information (name and bases). Every read goes through the safe reader: a
// garbage pointer gives "not valid", never a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <typeinfo>

namespace errvane {

// The longest class name the checks accept.
inline constexpr std::size_t kMaxClassNameLength = 255;

// A class is given by the pointer an object of it holds in its first word.
bool IsValidClass(const void* classPointer);
bool IsValidObject(const void* object);
// The class's name without namespaces ("EAbort"); empty when not IsValidClass.
std::string ClassNameOfClass(const void* classPointer);
// The object's class name; empty when not IsValidObject.
std::string ClassNameOf(const void* object);
// True when the object's class or one of its ancestors is named `name` (compared
// upper-cased, the name trimmed). False for an object that is not valid.
bool ObjectIsNamed(const void* object, std::string_view name);
bool ObjectInheritsFrom(const void* object, const std::type_info& cls);
bool ObjectInheritsFromAny(const void* object, std::initializer_list<const std::type_info*> classes);
// A valid object that is not an abort (by name, along its ancestors).
bool IsReportableObject(const void* object);

// The instance size of an object's class. A C++ class keeps no size in its run-time type
// information, so the sizes are recorded per class by name: the framework's
// exception classes are known from the start, a program adds its own
// with RegisterInstanceSize. An object of a class not recorded takes the size of its
// nearest recorded ancestor (its instance is at least that large), else one word: its class
// pointer, which is all a name look-up needs. 0 for an object that is not valid.
std::size_t InstanceSizeOf(const void* object);
void RegisterInstanceSize(const std::type_info& cls, std::size_t size);
// Makes the table of recorded sizes; the reporter's start-up calls it before the leak
// tracker starts, so that the table kept for the life of the process is no leak.
void InstanceSizesInit();
template <class T>
void RegisterInstanceSize() {
  RegisterInstanceSize(typeid(T), sizeof(T));
}
// A shallow heap copy of an object's instance (InstanceSizeOf bytes), null for null or for
// an object that is not valid. The copy's destructor never runs: it shares whatever the
// original owns, and serves only to tell the class of an object that may be gone; it is
// released with FreeObjectInstance.
void* CopyObjectInstance(const void* object);
void FreeObjectInstance(void* copy);

// The thrown object an exception holds (null for none).
const void* ExceptionObjectOf(const std::exception_ptr& error);

// The calling thread's stack: its top (highest address), its limit (lowest committed
// address) and the current position.
std::uintptr_t CurrentStackLimit();
std::uintptr_t CurrentStackPosition();

}  // namespace errvane
