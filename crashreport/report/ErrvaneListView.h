// The reporter's expandable list (unit EListView): rows of a report-view list grouped under
// header rows that fold open and shut. The model (nesting, indents, which rows show) is
// portable; TListViewItems draws the rows of an owner-drawn list-view window with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace errvane {

struct TListViewItemRec {
  std::vector<std::string> Texts;
  int Image = -1;       // 0 library, 1 package, 2 program file, 3 source unit; -1 none
  bool Indented = false;
  int ColourCode = 0;
  bool Header = false;
  bool Expanded = true;
  bool Empty = false;   // not a header and every column text blank
  bool Visible = true;
  std::string HeaderText;
  int Previous = -1;    // the item before it in its run (-1 after an empty row)
};

class TListViewModel {
 public:
  // indentText: blanks at least 14 pixels wide in the list's font, indentStep their width.
  void SetIndent(const std::string& indentText, int indentStep);
  int IndentStep() const { return indentStep_; }
  // Returns the new item's index.
  int AppendItem(std::vector<std::string> texts, const std::string& headerText, bool header, int colourCode,
                 int image);
  void Clear();
  // Folds or unfolds a header item; false for other items.
  bool Toggle(int item);
  // The point (relative to the row) lies on the header's sign.
  bool HitsSign(int item, int x, int y) const;
  // The items that have a row, in order.
  std::vector<int> VisibleItems() const;
  int Count() const { return static_cast<int>(items_.size()); }
  const TListViewItemRec& Item(int index) const { return items_.at(static_cast<std::size_t>(index)); }

 private:
  std::vector<TListViewItemRec> items_;
  int last_ = -1;
  int level_ = 0;
  std::string indentText_ = "    ";
  int indentStep_ = 14;
};

// The window side: an owner-drawn report-view list window (Windows).
class TListViewItems {
 public:
  explicit TListViewItems(void* listWindow);
  ~TListViewItems();
  TListViewItems(const TListViewItems&) = delete;
  TListViewItems& operator=(const TListViewItems&) = delete;

  // Column alignments and the indent from the list's header and font (before the first row).
  void MeasureColumns();
  void AppendItem(std::vector<std::string> texts, const std::string& headerText, bool header, int colourCode,
                  int image);
  void Clear();
  // Toggles the row's header when the point hits it (only its sign with signOnly).
  bool ExpandOrCollapse(int row, int x, int y, bool signOnly);
  // WM_DRAWITEM of the list.
  void DrawItemRow(const void* drawItem);
  // WM_MEASUREITEM of a list: the height of its rows in the list's font, at least
  // `proposed` (the list's own): the text whole above the row line, and the row's picture.
  static int RowHeight(void* listWindow, int proposed);
  // The item of a list-view row (-1 when none).
  int ItemOfRow(int row) const;
  // The width a column needs to show its caption and the text of every item's cell uncut,
  // with the room the header and DrawItemRow keep beside them.
  int ColumnTextWidth(int column) const;
  void SetListRedraw(bool on);
  const TListViewModel& Model() const { return model_; }

 private:
  void Rebuild(int keepItem);

  void* list_;
  void* dc_ = nullptr;
  void* brushes_[6] = {};
  void* headerFont_ = nullptr;
  void* signs_[2] = {};
  void* rowImages_[4] = {};
  void* imageList_ = nullptr;
  int alignments_[16] = {};
  int columnCount_ = 0;
  TListViewModel model_;
};

}  // namespace errvane
