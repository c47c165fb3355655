// The grid in form streams: the property tables of the columns and their parts (portable)
// and of the grid control and its editor (Windows), registered once by
// TabulonRegisterStreamClasses, which the grid's and the editor's constructors call; a
// program that reads a form holding a grid before it makes any grid calls it first.
#pragma once

#include "framework/rtl/PropTables.h"

namespace tabulon {

class TColumnPart;

extern const fw::TPersistentClass kTabulonCustomColumnClass;
extern const fw::TPersistentClass kTabulonTextColumnClass;
extern const fw::TPersistentClass kTabulonVirtualTextColumnClass;
extern const fw::TPersistentClass kTabulonIncrementColumnClass;

// A set property's value as the form stream's bits, and back.
template <class S>
fw::Int64 SetBits(S set) {
  return fw::Int64(set.Bits());
}
template <class S>
S SetFromBits(fw::Int64 v) {
  return S::FromBits(std::uint64_t(v));
}

// The part's picture as the form streams it (its "Data"); none where pictures are not
// built (off Windows), so that a stream holding one fails to read there.
fw::TPersistent* ColumnPartGlyphObject(TColumnPart& part);

// The column classes (portable).
void TabulonRegisterColumnStreamClasses();
// The columns and, on Windows, the grid control.
void TabulonRegisterStreamClasses();

}  // namespace tabulon
