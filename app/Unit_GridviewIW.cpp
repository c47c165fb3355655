/*
 * Builds the column layouts of the registry and file grids from two constant tables and fills
 * those grids with the rows of an analysis's change lists. A grid has to be set up before it is
 * filled, because the fill finds its columns by their internal names and skips the cells of a
 * column it does not find. Each fill replaces the earlier rows and applies one status filter
 * separately to a key or folder and to the values or files below it. A passing key or folder gets
 * a row of its own, ahead of the rows of its passing children.
 */
#include "app/Unit_GridviewIW.h"

#include <string>

#include "app/VistrelUserLog.h"
#include "grid/TabulonColumnClasses.h"
#include "grid/TabulonGridModel.h"

namespace altrovo {

using tabulon::TAlignment;
using tabulon::TColumnOption;
using tabulon::TColumnOptions;
using tabulon::TGridOption;
using tabulon::TTabulonCustomColumn;
using tabulon::TTabulonGridModel;

namespace gridview_detail {

enum class ColumnKind { RowNumber, Text };

// Name is the internal key that the fill looks columns up by, while Caption is only the heading,
// so a caption can change without affecting the fill.
struct ColumnLayout {
  const char16_t* Name;
  const char16_t* Caption;
  ColumnKind Kind;
  int Width;
  bool Visible;
  TAlignment Alignment;
};

// These names must match the strings in the registry Fill2Grid; a mismatch raises no error and
// just leaves that column's cells unwritten. The two status columns are hidden but still filled.
constexpr ColumnLayout kRegistryColumns[] = {
    {u"keygridnumber", u"Nr.", ColumnKind::RowNumber, 35, true, TAlignment::taRightJustify},
    {u"KeyName", u"Key", ColumnKind::Text, 300, true, TAlignment::taLeftJustify},
    {u"KeyChangeStatus", u"KeyChangeStatus", ColumnKind::Text, 60, false, TAlignment::taLeftJustify},
    {u"ValueName", u"ValueName", ColumnKind::Text, 70, true, TAlignment::taRightJustify},
    {u"ValStr0", u"Data before", ColumnKind::Text, 250, true, TAlignment::taRightJustify},
    {u"ValStr1", u"Data after", ColumnKind::Text, 250, true, TAlignment::taRightJustify},
    {u"ValueChangeStatus", u"ValueChangeStatus", ColumnKind::Text, 40, false, TAlignment::taLeftJustify},
};

constexpr ColumnLayout kFileColumns[] = {
    {u"foldergridnumber", u"Nr.", ColumnKind::RowNumber, 35, true, TAlignment::taRightJustify},
    {u"FolderName", u"Folder", ColumnKind::Text, 300, true, TAlignment::taLeftJustify},
    {u"FolderChangeStatus", u"FolderChangeStatus", ColumnKind::Text, 60, false, TAlignment::taLeftJustify},
    {u"FileName", u"FileName", ColumnKind::Text, 70, true, TAlignment::taRightJustify},
    {u"FileChangeStatus", u"FileChangeStatus", ColumnKind::Text, 40, false, TAlignment::taLeftJustify},
    {u"FileSize0", u"FileSize before", ColumnKind::Text, 70, true, TAlignment::taRightJustify},
    {u"FileSize1", u"FileSize after", ColumnKind::Text, 70, true, TAlignment::taRightJustify},
    {u"ModifiedTimeStr0", u"Modification Time before", ColumnKind::Text, 150, true, TAlignment::taRightJustify},
    {u"ModifiedTimeStr1", u"Modification Time after", ColumnKind::Text, 150, true, TAlignment::taRightJustify},
    {u"AttribStr0", u"Attributes before", ColumnKind::Text, 50, true, TAlignment::taRightJustify},
    {u"AttribStr1", u"Attributes after", ColumnKind::Text, 50, true, TAlignment::taRightJustify},
};

// Starts from the grid's current options, so an option named in neither list keeps its setting.
void ApplyGridOptions(TTabulonGridModel& grid) {
  tabulon::TGridOptions o = grid.Options();
  for (TGridOption add : {TGridOption::goSelectFullRow, TGridOption::goHeader, TGridOption::goDisableColumnMoving,
                          TGridOption::goSecondClickEdit})
    o.Include(add);
  for (TGridOption remove : {TGridOption::goMultiSelect, TGridOption::goGrid, TGridOption::goCanHideColumn,
                             TGridOption::goFooter, TGridOption::goIndicator, TGridOption::goInput,
                             TGridOption::goUseDefaultValues})
    o.Exclude(remove);
  grid.SetOptions(o);
}

// Appends one column, so the order of the table's entries becomes the order in the grid's column
// list. The option set depends on the kind: a row number column has its defaults cut down, a text
// column has named options switched on and off.
void AddColumn(TTabulonGridModel& grid, const ColumnLayout& layout) {
  TTabulonCustomColumn* column = nullptr;
  if (layout.Kind == ColumnKind::RowNumber) {
    column = grid.Columns().Add<tabulon::TTabulonIncrementColumn>(layout.Caption);
  } else {
    column = grid.Columns().Add<tabulon::TTabulonTextColumn>(layout.Caption);
  }
  const int index = grid.Columns().IndexOf(column);
  column->SetName(layout.Name);
  column->SetWidth(layout.Width);
  column->SetVisible(layout.Visible);
  TColumnOptions options = column->Options();
  if (layout.Kind == ColumnKind::RowNumber) {
    // Nothing but the two options that keep their defaults: it cannot be clicked, sorted,
    // edited or searched.
    options = options * TColumnOptions{TColumnOption::coDisableMoving, TColumnOption::coFullResort};
  } else {
    for (TColumnOption add : {TColumnOption::coCanClick, TColumnOption::coCanSort, TColumnOption::coSearchColumn,
                              TColumnOption::coShowTextFitHint, TColumnOption::coTextForCaption})
      options.Include(add);
    for (TColumnOption remove :
         {TColumnOption::coAutoSize, TColumnOption::coEditing, TColumnOption::coCanInput,
          TColumnOption::coEditorAutoSelect, TColumnOption::coFixedSize, TColumnOption::coImageForIcon,
          TColumnOption::coDontHighlight, TColumnOption::coPublicUsing})
      options.Exclude(remove);
  }
  column->SetOptions(options);
  column->SetIndex(index);
  column->SetAlignment(layout.Alignment);
  if (layout.Kind == ColumnKind::Text) {
    column->SetSorted(false);
    column->SetSortKind(tabulon::TSortKind::skDescending);
    column->SetSortType(tabulon::TSortType::stAlphabetic);
  }
  column->SetVerticalAlignment(tabulon::TVerticalAlignment::taVerticalCenter);
  if (layout.Kind == ColumnKind::RowNumber) column->DefaultWidth = 30;
}

// The array length N is deduced from the table, so a table can gain or lose entries without a
// count to maintain here.
template <std::size_t N>
void SetupGrid(TTabulonGridModel& grid, const ColumnLayout (&layouts)[N]) {
  grid.BeginUpdate();
  ApplyGridOptions(grid);
  for (const ColumnLayout& layout : layouts) AddColumn(grid, layout);
  grid.EndUpdate();
}

// Column indexes looked up by name once per fill.
class CellWriter {
 public:
  explicit CellWriter(TTabulonGridModel& grid) : grid_(grid) {}
  // Returns the column's current place in the list, or -1 when the grid has no column of that
  // name; Set ignores such an index.
  int Column(const char16_t* name) const {
    TTabulonCustomColumn* column = grid_.ColumnByName(name);
    return column ? grid_.Columns().IndexOf(column) : -1;
  }
  void Set(int col, int row, const UnicodeString& text) {
    if (col >= 0) grid_.SetCellText(col, row, text);
  }

 private:
  TTabulonGridModel& grid_;
};

// Keeps only the last decimal digit, so the text is exactly one character: 3 gives "3" and 12
// would give "2".
UnicodeString Digit(Byte status) { return UnicodeString(1, static_cast<char16_t>(u'0' + status % 10)); }

// std::to_string yields only ASCII digits and perhaps a minus sign, so copying it character by
// character into UTF-16 is exact: 1024 becomes "1024", without separators.
UnicodeString Decimal(Int64 value) {
  const std::string s = std::to_string(value);
  return UnicodeString(s.begin(), s.end());
}

// Filter 0 lets every status through; any other number passes only the status equal to it, so
// filter 2 shows status 2 alone.
bool Passes(int filter, Byte status) { return filter == 0 || filter == status; }

}  // namespace gridview_detail

void SetupRegistryGrid(TTabulonGridModel& grid) { gridview_detail::SetupGrid(grid, gridview_detail::kRegistryColumns); }

void SetupFilesGrid(TTabulonGridModel& grid) {
  gridview_detail::SetupGrid(grid, gridview_detail::kFileColumns);
  // The attribute columns move to list places 7 and 8; the grid shows them where they were.
  auto move = [&](const char16_t* name, int to) {
    if (TTabulonCustomColumn* c = grid.ColumnByName(name)) grid.Columns().MoveIndex(grid.Columns().IndexOf(c), to);
  };
  grid.BeginUpdate();
  // In a grid that began without columns these two stand at places 9 and 10, counted from 0. The
  // fill is not affected by the move, since it asks for each column's place by name.
  move(u"AttribStr0", 7);
  move(u"AttribStr1", 8);
  grid.EndUpdate();
}

// Returns a reference into the value itself, so the value must outlive its use. Side 0 is the
// state before and side 1 the state after; the index is not checked. Each side goes by its own
// data type, so a value whose type changed may show plain text on one side and hex on the other.
const UnicodeString& ValueSideText(const TIWRegSingleValue& value, int side) {
  // Static, so that the reference returned for an unknown type stays valid after the call.
  static const UnicodeString kNone;
  switch (value.DataType[side]) {
    case rtSz:
    case rtDword:
      return value.ValStr[side];
    case rtMultiSz:
      return value.ValMultiHexStr[side];
    case rtNone:
    case rtExpandSz:
    case rtBinary:
    case rtResourceList:
    case rtFullResourceDescriptor:
    case rtResourceRequirementsList:
    case rtQword:
      return value.ValBytesHexStr[side];
    // An unknown type leaves the cell empty and the fill goes on. The log entry is written per
    // side, so one value can cause two.
    default:
      LogMessage(u"");
      LogMessage(u"Unknown DataType in Fill2Grid.");
      LogMessage(u"");
      return kNone;
  }
}

void Fill2Grid(TTabulonGridModel& grid, const TIWRegChanges& changes, int filter) {
  using namespace gridview_detail;
  grid.BeginUpdate();
  grid.ClearRows();
  CellWriter w(grid);
  const int keyName = w.Column(u"KeyName"), keyStatus = w.Column(u"KeyChangeStatus");
  const int valueName = w.Column(u"ValueName"), valueStatus = w.Column(u"ValueChangeStatus");
  const int before = w.Column(u"ValStr0"), after = w.Column(u"ValStr1");
  // The rows are added in one step: an analysis may list a hundred thousand values.
  int count = 0;
  // This count must use the same tests as the filling loop below, or rows would be left blank or
  // written past the end. With filter 0, a key with two values counts as three rows.
  for (const TIWRegChangeRecord& record : changes) {
    count += Passes(filter, record.KeyChangeStatus) ? 1 : 0;
    for (const TIWRegSingleValue& value : record.Values) count += Passes(filter, value.ValueChangeStatus) ? 1 : 0;
  }
  // Taken before the rows are added, so it points just ahead of the first new one: with no rows
  // left after the clearing it is -1, and the first increment gives row 0.
  int row = grid.GetRowCount() - 1;
  if (count > 0) grid.AddRow(count);
  for (const TIWRegChangeRecord& record : changes) {
    const UnicodeString path = record.RootKey + u"\\" + record.KeyName;
    const UnicodeString status = Digit(record.KeyChangeStatus);
    if (Passes(filter, record.KeyChangeStatus)) {
      ++row;
      w.Set(keyName, row, path);
      w.Set(keyStatus, row, status);
    }
    for (const TIWRegSingleValue& value : record.Values) {
      // Tested apart from the key's own status, so a value can be listed although its key has no
      // row; that is why path and key status are repeated in each value row.
      if (!Passes(filter, value.ValueChangeStatus)) continue;
      ++row;
      w.Set(keyName, row, path);
      w.Set(keyStatus, row, status);
      w.Set(valueName, row, value.ValueName);
      w.Set(valueStatus, row, Digit(value.ValueChangeStatus));
      w.Set(before, row, ValueSideText(value, 0));
      w.Set(after, row, ValueSideText(value, 1));
    }
  }
  grid.EndUpdate();
}

// Works like the registry fill, but adds rows one at a time and reads each new row's index back
// from the row count. With filter 2, a folder of status 1 holding files of status 2 and 3 gives a
// single row, for the first file, showing folder status "1" in the hidden column.
void Fill2Grid(TTabulonGridModel& grid, const TIWFileChanges& changes, int filter) {
  using namespace gridview_detail;
  grid.BeginUpdate();
  grid.ClearRows();
  CellWriter w(grid);
  const int folderName = w.Column(u"FolderName"), folderStatus = w.Column(u"FolderChangeStatus");
  const int fileName = w.Column(u"FileName"), fileStatus = w.Column(u"FileChangeStatus");
  const int size0 = w.Column(u"FileSize0"), size1 = w.Column(u"FileSize1");
  const int time0 = w.Column(u"ModifiedTimeStr0"), time1 = w.Column(u"ModifiedTimeStr1");
  const int attrib0 = w.Column(u"AttribStr0"), attrib1 = w.Column(u"AttribStr1");
  for (const TIWFileChangeRecord& record : changes) {
    const UnicodeString status = Digit(record.FolderChangeStatus);
    if (Passes(filter, record.FolderChangeStatus)) {
      grid.AddRow(1);
      const int row = grid.GetRowCount() - 1;
      w.Set(folderName, row, record.FolderName);
      w.Set(folderStatus, row, status);
    }
    for (const TIWFileSingleData& file : record.Files) {
      if (!Passes(filter, file.FileChangeStatus)) continue;
      grid.AddRow(1);
      const int row = grid.GetRowCount() - 1;
      w.Set(folderName, row, record.FolderName);
      w.Set(folderStatus, row, status);
      w.Set(fileName, row, file.FileName);
      w.Set(fileStatus, row, Digit(file.FileChangeStatus));
      // Both sizes are written for every listed file, whatever its status, so a stored size of 0
      // appears as "0" and not as an empty cell.
      w.Set(size0, row, Decimal(file.FileSize[0]));
      w.Set(time0, row, file.ModifiedTimeStr[0]);
      w.Set(attrib0, row, file.AttribStr[0]);
      w.Set(size1, row, Decimal(file.FileSize[1]));
      w.Set(time1, row, file.ModifiedTimeStr[1]);
      w.Set(attrib1, row, file.AttribStr[1]);
    }
  }
  grid.EndUpdate();
}

}  // namespace altrovo
