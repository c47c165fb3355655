// The change grids: the column layouts of the registry and file grids, and the fill of a
// grid from a change list with a change-status filter (0 everything, 1 added, 2 deleted,
// 3 modified). One row per key or folder, one per value or file; every cell is text.
//
// Works on the grid's model, so that it runs (and is tested) without a window.
#pragma once

#include "app/Unit_IWGlobal.h"

namespace tabulon {
class TTabulonGridModel;
}

namespace altrovo {

// Create the columns of a registry grid and of a file grid (once per grid, at start-up).
void SetupRegistryGrid(tabulon::TTabulonGridModel& grid);
void SetupFilesGrid(tabulon::TTabulonGridModel& grid);

// Replace the grid's rows with the rows of the list that pass the filter.
void Fill2Grid(tabulon::TTabulonGridModel& grid, const TIWRegChanges& changes, int filter);
void Fill2Grid(tabulon::TTabulonGridModel& grid, const TIWFileChanges& changes, int filter);

// The "Data before"/"Data after" text of one side of a value, chosen by its type; empty
// (and logged) for a type the grid does not show.
const UnicodeString& ValueSideText(const TIWRegSingleValue& value, int side);

}  // namespace altrovo
