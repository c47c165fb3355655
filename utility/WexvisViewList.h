// The rows of a consumer's view list: a provider's item tree flattened into rows with a
// level and an expand state, the form in which a list control shows a tree. Portable;
// the consumer that hosts it brackets provider access and repaints on OnViewChange.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "utility/WexvisDataProvider.h"

namespace wexvis {

struct TViewListItem {
  UnicodeString ReadID;
  std::uint32_t Flags = 0;
};

class TWexvisViewListRows {
 public:
  static constexpr std::uint32_t kLevelMask = 0x00FFFFFF;
  static constexpr std::uint32_t kExpanded = 1u << 29;
  static constexpr std::uint32_t kHasSubList = 1u << 30;
  static constexpr std::uint32_t kHasChildren = 1u << 31;

  // The list whose items are the top-level rows.
  std::function<TIntf<IWexvisDataItems>()> ViewRoot;
  // Told after every change of what the rows show.
  std::function<void()> OnViewChange;
  int AutoExpandDepth = 0;
  // Whether an item the provider adds under a collapsed parent expands that parent.
  bool ExpandsNewItems = false;

  // Deletes all rows and adds the view root's items, AutoExpandDepth levels deep
  // (-1: the whole tree).
  void Rebuild();
  // Makes room at row for the list's shown items, fills them and, depth allowing, their
  // children; row ends past everything added.
  void AddRowsFor(int& row, IWexvisDataItems* list, int depth);
  // A row for item under parentRow (-1: top level), after the parent's descendants;
  // a collapsed parent is expanded instead.
  void AddRowFor(int parentRow, IWexvisDataItem* item, int depth);
  // A row for an item the provider added under parentRow (-1: top level).
  void AddChildRow(int parentRow, IWexvisDataItem* item);
  void InsertRowAt(int row, int parentRow, IWexvisDataItem* item);
  // Expands the rows down to the item's parent so that the item gets a row.
  void RevealItem(IWexvisDataItem* item);
  // The provider is about to delete item / has added item.
  void ItemDeleting(IWexvisDataItem* item);
  void ItemAdded(IWexvisDataItem* item);
  void DeleteRow(int row);
  void CollapseRow(int row);
  void ToggleRow(int row);
  void SetRowFlags(int row, std::uint32_t value, std::uint32_t mask);
  void ClearRows() {
    rows_.clear();
    RowsChanged();
  }

  int RowCount() const { return int(rows_.size()); }
  const TViewListItem& Row(int row) const;
  int RowLevel(int row) const { return int(Row(row).Flags & kLevelMask); }
  bool RowExpanded(int row) const { return (Row(row).Flags & kExpanded) != 0; }
  bool RowHasChildren(int row) const { return (Row(row).Flags & kHasChildren) != 0; }
  int RowOfID(const UnicodeString& id) const;
  int RowOfItem(IWexvisDataItem* item) const { return item ? RowOfID(item->ReadID()) : -1; }
  int RowParentIndex(int row) const;
  int RowNextSiblingIndex(int row) const;
  int ChildRowIndex(int parentRow, int position) const;
  int ChildPositionOfID(const UnicodeString& id) const;
  TIntf<IWexvisDataItem> RowItem(int row);
  // One bit per level 0 .. level-1: set where the ancestor at that level has a next
  // sibling further down (where a tree line goes on).
  std::vector<std::uint32_t> RowBranchMask(int row) const;
  // How many rows the row searches have stepped over so far (the parent index counts a
  // row once each time it is rebuilt): what finding rows costs, for tests.
  std::uint64_t RowsWalked() const { return rowsWalked_; }

 private:
  static std::uint32_t ItemFlags(IWexvisDataItem* item, TIntf<IWexvisDataItems>& sub);
  int EndOfDescendants(int row) const;
  void ReportViewChange() {
    if (OnViewChange) OnViewChange();
  }
  // Every change of the rows drops the parent index; it is built again, in one pass, when
  // a row's parent is asked for, so that reaching a row's item costs the same wherever
  // the row lies.
  void RowsChanged() { parentsValid_ = false; }
  void BuildParents() const;
  std::vector<TViewListItem> rows_;
  mutable std::vector<int> parents_;
  mutable bool parentsValid_ = false;
  mutable std::uint64_t rowsWalked_ = 0;
};

}  // namespace wexvis
