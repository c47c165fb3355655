// The grid's screen cursors: identifiers in the screen's cursor table, made from the
// cursor images the grid carries (grid/res).
#pragma once

namespace tabulon {

inline constexpr int crHorzSplit = 3000;        // "HORZSPLIT": on a header border
inline constexpr int crColumnNoDrag = 3001;     // "COLUMNNODRAG": a column cannot land here
inline constexpr int crVertSplit = 3003;        // "VERTSPLIT": on a row border in the indicator
inline constexpr int crIndicatorSelect = 3006;  // "INDICATORSELECT": over the indicator's rows
inline constexpr int crRoll = 4003;             // "ROLL": roll scrolling, pointer at rest
inline constexpr int crRollUp = 4004;           // "ROLLUP"
inline constexpr int crRollDown = 4005;         // "ROLLDOWN"
inline constexpr int crReversedArrow = 1000;    // "REVERSEDARROW": the editor's left strip

// Registers every grid cursor with the screen once. Windows only.
void RegisterGridCursors();

}  // namespace tabulon
