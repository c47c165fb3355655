/*
 * Turns object methods into plain window procedures, using a table with one template-generated
 * function per slot. MakeObjectInstance claims the first free slot under the lock and answers that
 * slot's function. When Windows calls the function, it finds its slot by its own number, wraps the
 * message in a TMessage and runs the stored method.
 */
#include "framework/vcl/ObjectInstance.h"

#include "framework/vcl/Win.h"

#include <array>
#include <exception>
#include <mutex>
#include <utility>

namespace fw {

void HandleWindowProcException(std::exception_ptr error);  // Application.cpp

namespace {

struct Slot {
  TWndMethod method;
  bool used = false;
};

std::array<Slot, kObjectInstanceCount>& Slots() {
  static std::array<Slot, kObjectInstanceCount> slots;
  return slots;
}

std::mutex& SlotsLock() {
  static std::mutex lock;
  return lock;
}

template <int I>
LRESULT CALLBACK SlotProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  TMessage m{msg, w, l, 0};
  // A copy: the method may free its own procedure while it runs.
  TWndMethod method = Slots()[I].method;
  // An empty slot has no method to ask, so the message gets the system's default handling.
  if (!method) return DefWindowProcW(hwnd, msg, w, l);
  try {
    method(m);
  } catch (...) {
    // Exceptions stop here because they must not unwind through the system code that called the
    // procedure. Result then stays as the method left it, 0 if untouched.
    HandleWindowProcException(std::current_exception());
  }
  return m.Result;
}

template <int... I>
constexpr std::array<WNDPROC, sizeof...(I)> MakeProcs(std::integer_sequence<int, I...>) {
  return {&SlotProc<I>...};
}

constexpr auto kProcs = MakeProcs(std::make_integer_sequence<int, kObjectInstanceCount>{});

}  // namespace

void* MakeObjectInstance(TWndMethod method) {
  std::lock_guard<std::mutex> lock(SlotsLock());
  for (int i = 0; i < kObjectInstanceCount; ++i) {
    Slot& s = Slots()[static_cast<size_t>(i)];
    if (s.used) continue;
    s.used = true;
    s.method = std::move(method);
    return reinterpret_cast<void*>(kProcs[static_cast<size_t>(i)]);
  }
  throw EOutOfResources(u"Zu viele Fensterprozeduren in Gebrauch");
}

void FreeObjectInstance(void* procedure) {
  if (!procedure) return;
  std::lock_guard<std::mutex> lock(SlotsLock());
  for (int i = 0; i < kObjectInstanceCount; ++i) {
    if (reinterpret_cast<void*>(kProcs[static_cast<size_t>(i)]) != procedure) continue;
    Slots()[static_cast<size_t>(i)] = Slot{};
    return;
  }
}

}  // namespace fw
