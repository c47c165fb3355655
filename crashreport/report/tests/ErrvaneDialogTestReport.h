// A bug report built from fixed facts for the dialog tests: two threads of the call stack
// (the exception's and a running one), a module, a process, an assembler listing and the
// processor section with a memory dump of local buffers.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "crashreport/intercept/ErrvaneModules.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneStack.h"
#include "crashreport/report/ErrvaneReportText.h"

namespace errvane::dialogtest {

// A call stack entry with its source line, third line of its routine.
inline void AddLineEntry(TErrvaneStackList& stack, TErrvaneModuleInfo& module, std::uint32_t thread,
                         std::uint8_t tag, std::uint8_t isExplicit, std::uintptr_t address, const char* unit,
                         const char* proc, int line) {
  auto e = std::make_unique<TErrvaneStackEntry>();
  e->Kind = kEntryLine;
  e->Module = &module;
  e->ThreadId = thread;
  e->StackTag = tag;
  e->IsExplicit = isExplicit;
  e->CodeAddress = address;
  e->UnitText = unit;
  e->ProcText = proc;
  e->Line = line;
  e->LineInProc = 3;
  stack.Add(std::move(e));
}

struct TTestReport {
  TErrvaneModuleInfo Module;
  TErrvaneStackList Stack;
  std::uintptr_t StackWords[16];
  std::uint8_t Code[256];

  std::string Build(const TErrvaneModuleOptions& options) {
    Module.FileName = "C:\\Apps\\Tool.exe";
    auto add = [&](std::uint32_t thread, std::uint8_t tag, std::uint8_t isExplicit, std::uintptr_t address,
                   const char* unit, const char* proc, int line) {
      AddLineEntry(Stack, Module, thread, tag, isExplicit, address, unit, proc, line);
    };
    add(100, 1, 1, 0x401234, "Main.cpp", "Run {x}", 42);
    add(100, 1, 0, 0x401000, "Main.cpp", "Start", 7);
    add(200, 1, 0, 0x402000, "crt0_w.c", "Loop", 0);  // an underscore and a descender
    for (int i = 0; i < 16; ++i) StackWords[i] = 0x1000u + static_cast<unsigned>(i);
    for (int i = 0; i < 256; ++i) Code[i] = static_cast<std::uint8_t>(i);
    TErrvaneReportInput in;
    in.Options = &options;
    in.Header.StartDate = "Tue, 5 Mar 2024 14:07:09 +0100";
    in.Header.NameDescription = "Tool.exe - (Tool)";
    in.Header.Version = "1.2.3.4";
    in.Header.Message = "List index out of bounds (5).";
    in.Header.Type = "EListError";
    in.Header.BugId = "ABCD";
    in.Stack = &Stack;
    in.MainThreadId = 100;
    TReportModuleRow m;
    m.Handle = 0x400000;
    m.FileName = "C:\\Apps\\Tool.exe";
    m.Description = "Tool";
    m.Version = "1.2.3.4";
    m.Size = 123456;
    in.Modules = {m};
    TErrvaneProcessInfo p;
    p.ProcessId = 8;
    p.Path = "C:\\Windows\\explorer.exe";
    p.PriorityClass = 32;
    in.Processes = {p};
    in.HasRegisters = true;
    for (int i = 0; i < kReportRegisterCount; ++i) in.Registers[i] = static_cast<std::uintptr_t>(0xA0 + i);
    in.StackPointer = reinterpret_cast<std::uintptr_t>(StackWords);
    in.ExceptionAddress = reinterpret_cast<std::uintptr_t>(Code);
    in.ReadMemory = [](std::uintptr_t a, void* buf, std::size_t n) {
      std::memcpy(buf, reinterpret_cast<const void*>(a), n);
      return true;
    };
    in.AssemblerCaption = "Assembler Information:\r\n----------------------";
    in.AssemblerBody = "00401230  mov     eax, [ebp-4]\r\n00401234  push    ebp  ; <-- EXCEPTION\r\n";
    return BuildReportText(in).ReportText;
  }
};

}  // namespace errvane::dialogtest
