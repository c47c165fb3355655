/*
 * Keeps a provider's item tree as a flat list in which each parent is followed directly by its
 * shown descendants, one level deeper per generation. Rows store an item's ID and flags, not the
 * item, so the item is fetched again from the provider by walking down from the view root.
 * Expanding inserts the children behind their parent and collapsing erases them, so row numbers
 * held across such a call go stale. Parent lookups use an index derived from the levels, which
 * must be dropped whenever rows move or levels change.
 */
#include "utility/WexvisViewList.h"

#include "framework/os/Os.h"
#include "framework/rtl/SysUtils.h"

namespace wexvis {

// Other methods call this just for its range check, ignoring the result, so the throw is what
// guards their direct access to rows_.
const TViewListItem& TWexvisViewListRows::Row(int row) const {
  if (row < 0 || row >= RowCount())
    throw EWexvisDataConsumer(fw::Format(u"Listenindex überschreitet das Maximum (%d)", {row}));
  return rows_[std::size_t(row)];
}

// Without a view root the list simply ends up empty, and the change is still reported.
void TWexvisViewListRows::Rebuild() {
  rows_.clear();
  RowsChanged();
  TIntf<IWexvisDataItems> root = ViewRoot ? ViewRoot() : TIntf<IWexvisDataItems>();
  if (root) {
    int row = 0;
    AddRowsFor(row, root.Get(), AutoExpandDepth);
  }
  ReportViewChange();
}

// The row directly above the insertion point is taken as the parent, so row must be 0 for
// top-level items or the parent's row plus 1. A negative depth never counts down to 0 and so opens
// the whole tree.
void TWexvisViewListRows::AddRowsFor(int& row, IWexvisDataItems* list, int depth) {
  if (row < 0 || row > RowCount()) Row(row);  // raises the index error
  int total = list->ItemTotal();
  if (total <= 0) return;
  RowsChanged();
  // Slots for all items are made at once and filled in order. With A, a hidden B and C at row 0, A
  // takes slot 0, C takes slot 1, row ends at 2 and the one slot left over is erased.
  rows_.insert(rows_.begin() + row, std::size_t(total), TViewListItem());
  std::uint32_t level = 0;
  if (row > 0) {
    level = (rows_[std::size_t(row - 1)].Flags & kLevelMask) + 1;
    rows_[std::size_t(row - 1)].Flags |= kExpanded;
  }
  int skipped = 0;
  for (int i = 0; i < total; ++i) {
    TIntf<IWexvisDataItem> item = list->ItemAt(i);
    if (!item || ItemVisibility(item.Get()) == vHidden) {
      ++skipped;
      continue;
    }
    std::uint32_t flags = level;
    TIntf<IWexvisDataItems> sub = Supports<IWexvisDataItems>(item);
    bool hasChildren = sub && sub->ItemTotal() > 0;
    if (sub) flags |= kHasSubList;
    if (hasChildren) flags |= kHasChildren;
    rows_[std::size_t(row)] = TViewListItem{item->ReadID(), flags};
    ++row;
    // The children go in right behind the row just written, pushing the unfilled slots down; row
    // comes back past them, where the next sibling belongs.
    if (depth != 0 && hasChildren) AddRowsFor(row, sub.Get(), depth - 1);
  }
  // The unused slots of hidden items sit right behind what was added.
  rows_.erase(rows_.begin() + row, rows_.begin() + row + skipped);
  RowsChanged();
}

// Hands the sublist back through sub, so the caller can go on to read the children. An empty
// sublist sets kHasSubList but not kHasChildren.
std::uint32_t TWexvisViewListRows::ItemFlags(IWexvisDataItem* item, TIntf<IWexvisDataItems>& sub) {
  sub = Supports<IWexvisDataItems>(static_cast<IInterface*>(item));
  std::uint32_t flags = 0;
  if (sub) flags |= kHasSubList;
  if (sub && sub->ItemTotal() > 0) flags |= kHasChildren;
  return flags;
}

// Returns the row just past the subtree: for levels 0, 1, 2, 1, 0 the descendants of row 0 end at
// 4.
int TWexvisViewListRows::EndOfDescendants(int row) const {
  int level = RowLevel(row);
  int end = row + 1;
  while (end < RowCount() && RowLevel(end) > level) ++end;
  rowsWalked_ += std::uint64_t(end - row);
  return end;
}

void TWexvisViewListRows::InsertRowAt(int row, int parentRow, IWexvisDataItem* item) {
  if (!item || ItemVisibility(item) == vHidden) return;
  if (row < 0 || row > RowCount()) Row(row);
  // The parent's level is read before the insertion, while parentRow still points at it.
  std::uint32_t level = parentRow < 0 ? 0 : std::uint32_t(RowLevel(parentRow)) + 1;
  TIntf<IWexvisDataItems> sub;
  std::uint32_t flags = level | ItemFlags(item, sub);
  rows_.insert(rows_.begin() + row, TViewListItem{item->ReadID(), flags});
  RowsChanged();
  if (parentRow >= 0) {
    // A parent at or below the insertion point has moved down by one.
    int parent = parentRow >= row ? parentRow + 1 : parentRow;
    rows_[std::size_t(parent)].Flags |= kExpanded | kHasSubList | kHasChildren;
  }
}

// Expanding a collapsed parent reads all its children from the provider, this item included, so
// adding a row as well would show it twice.
void TWexvisViewListRows::AddRowFor(int parentRow, IWexvisDataItem* item, int depth) {
  if (!item || ItemVisibility(item) == vHidden) return;
  int row;
  if (parentRow < 0) {
    row = RowCount();
  } else {
    if (RowHasChildren(parentRow) && !RowExpanded(parentRow)) {
      ToggleRow(parentRow);  // shows the item among its siblings
      return;
    }
    row = EndOfDescendants(parentRow);
  }
  InsertRowAt(row, parentRow, item);
  TIntf<IWexvisDataItems> sub;
  ItemFlags(item, sub);
  if (depth != 0 && sub && sub->ItemTotal() > 0) {
    int next = row + 1;
    AddRowsFor(next, sub.Get(), depth - 1);
  }
}

void TWexvisViewListRows::AddChildRow(int parentRow, IWexvisDataItem* item) {
  if (!item || ItemVisibility(item) == vHidden) return;
  if (parentRow < 0) {
    InsertRowAt(RowCount(), -1, item);
    return;
  }
  if (!RowExpanded(parentRow)) {
    // ToggleRow ignores rows without kHasChildren, so a former leaf needs the flags before it can
    // be expanded.
    if (!RowHasChildren(parentRow)) SetRowFlags(parentRow, kHasSubList | kHasChildren, kHasSubList | kHasChildren);
    ToggleRow(parentRow);  // reads all children, the new one included
  }
  // The toggle may already have given the item its row; the ID check prevents a second one.
  if (RowOfItem(item) < 0) InsertRowAt(EndOfDescendants(parentRow), parentRow, item);
}

// Recurses to the topmost ancestor without a row first, then expands downwards, since a parent can
// be toggled only once it has a row itself. A parent that is already expanded yet does not show
// the item means rows and provider disagree, hence the exception.
void TWexvisViewListRows::RevealItem(IWexvisDataItem* item) {
  if (!item || ItemVisibility(item) == vHidden || RowOfItem(item) >= 0) return;
  IWexvisDataItems* list = item->OwningList();
  TIntf<IWexvisDataItem> parent = list ? list->ParentItem() : TIntf<IWexvisDataItem>();
  if (!parent) return;
  RevealItem(parent.Get());
  int parentRow = RowOfItem(parent.Get());
  if (parentRow < 0) return;
  if (RowExpanded(parentRow)) throw EWexvisDataConsumer(u"ViewList out of sync");
  ToggleRow(parentRow);
}

// Has to run while the item still exists, because its row is found through the ID it reports.
void TWexvisViewListRows::ItemDeleting(IWexvisDataItem* item) {
  int row = RowOfItem(item);
  if (row >= 0) DeleteRow(row);
  ReportViewChange();
}

void TWexvisViewListRows::ItemAdded(IWexvisDataItem* item) {
  if (!item) return;
  IWexvisDataItems* list = item->OwningList();
  TIntf<IWexvisDataItem> parent = list ? list->ParentItem() : TIntf<IWexvisDataItem>();
  if (!parent) {
    AddChildRow(-1, item);
    ReportViewChange();
    return;
  }
  int parentRow = RowOfItem(parent.Get());
  if (parentRow < 0 && ExpandsNewItems) {
    RevealItem(parent.Get());
    parentRow = RowOfItem(parent.Get());
  }
  // A parent without a row lies inside a collapsed branch, so nothing visible changes.
  if (parentRow < 0) return;
  if (RowExpanded(parentRow)) {
    AddChildRow(parentRow, item);
    ReportViewChange();
  } else if (ExpandsNewItems) {
    if (!RowHasChildren(parentRow)) SetRowFlags(parentRow, kHasSubList | kHasChildren, kHasSubList | kHasChildren);
    // ToggleRow reads the new item along with its siblings and reports the change itself.
    ToggleRow(parentRow);
  }
}

// Nested expand states go with the erased rows: expanding again adds only the direct children,
// collapsed. kHasChildren stays set so that the row can be reopened.
void TWexvisViewListRows::CollapseRow(int row) {
  std::uint32_t flags = Row(row).Flags;
  if ((flags & (kHasChildren | kExpanded)) != (kHasChildren | kExpanded)) return;
  std::uint32_t level = flags & kLevelMask;
  int end = row + 1;
  while (end < RowCount() && (rows_[std::size_t(end)].Flags & kLevelMask) > level) ++end;
  rows_.erase(rows_.begin() + row + 1, rows_.begin() + end);
  rows_[std::size_t(row)].Flags &= ~kExpanded;
  RowsChanged();
}

void TWexvisViewListRows::DeleteRow(int row) {
  CollapseRow(row);
  int level = RowLevel(row);
  // The row above is the parent only when the deleted row was its first child. If no sibling
  // follows either, it was the only child: with levels 0, 1, 0, deleting row 1 clears the flags of
  // row 0.
  bool parentAbove = row > 0 && RowLevel(row - 1) == level - 1;
  rows_.erase(rows_.begin() + row);
  RowsChanged();
  if (parentAbove && !(row < RowCount() && RowLevel(row) == level))
    rows_[std::size_t(row - 1)].Flags &= ~(kHasChildren | kExpanded);
}

void TWexvisViewListRows::ToggleRow(int row) {
  if (!RowHasChildren(row)) return;
  if (RowExpanded(row)) {
    CollapseRow(row);
  } else if (TIntf<IWexvisDataItems> sub = Supports<IWexvisDataItems>(RowItem(row))) {
    int next = row + 1;
    AddRowsFor(next, sub.Get(), 0);
  }
  ReportViewChange();
}

// Only bits in mask change. Touching the level bits drops the parent index, which is computed from
// them.
void TWexvisViewListRows::SetRowFlags(int row, std::uint32_t value, std::uint32_t mask) {
  Row(row);
  auto& flags = rows_[std::size_t(row)].Flags;
  flags = (flags & ~mask) | (value & mask);
  if (mask & kLevelMask) RowsChanged();
}

// Searches from the end, so if an ID occurs twice the lower row is found.
int TWexvisViewListRows::RowOfID(const UnicodeString& id) const {
  for (int i = RowCount() - 1; i >= 0; --i) {
    ++rowsWalked_;
    if (fw::os::CompareText(rows_[std::size_t(i)].ReadID, id, true) == 0) return i;
  }
  return -1;
}

void TWexvisViewListRows::BuildParents() const {
  // The nearest row above with a lower level: the rows still open above, by level.
  parents_.assign(rows_.size(), -1);
  // Holds the chain of possible parents; rows at the same or a deeper level are popped before each
  // step. Levels 0, 1, 2, 1 give parents -1, 0, 1, 0.
  std::vector<int> open;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const std::uint32_t level = rows_[i].Flags & kLevelMask;
    while (!open.empty() && (rows_[std::size_t(open.back())].Flags & kLevelMask) >= level) open.pop_back();
    parents_[i] = open.empty() ? -1 : open.back();
    open.push_back(int(i));
  }
  rowsWalked_ += rows_.size();
  parentsValid_ = true;
}

int TWexvisViewListRows::RowParentIndex(int row) const {
  if (RowLevel(row) == 0) return -1;
  if (!parentsValid_ || parents_.size() != rows_.size()) BuildParents();
  return parents_[std::size_t(row)];
}

// Deeper rows are descendants and are stepped over; a shallower row ends the parent's branch.
int TWexvisViewListRows::RowNextSiblingIndex(int row) const {
  int level = RowLevel(row);
  for (int i = row + 1; i < RowCount(); ++i) {
    ++rowsWalked_;
    int l = RowLevel(i);
    if (l == level) return i;
    if (l < level) return -1;
  }
  return -1;
}

int TWexvisViewListRows::ChildRowIndex(int parentRow, int position) const {
  if (parentRow >= 0) Row(parentRow);
  int row = parentRow < 0 ? 0 : parentRow + 1;
  if (row >= RowCount() || position < 0) return -1;
  for (int p = 0; p < position && row >= 0; ++p) row = RowNextSiblingIndex(row);
  return row;
}

// Counts the rows of equal level above, up to the first shallower one: with levels 0, 1, 2, 1 the
// last row has position 1.
int TWexvisViewListRows::ChildPositionOfID(const UnicodeString& id) const {
  int row = RowOfID(id);
  if (row < 0) return -1;
  int level = RowLevel(row);
  int position = 0;
  for (int i = row - 1; i >= 0; --i) {
    int l = RowLevel(i);
    if (l < level) break;
    if (l == level) ++position;
  }
  return position;
}

// Recurses up to the view root, then looks each ID up in its parent's list on the way back. The
// result is empty when a list offers no lookup by ID.
TIntf<IWexvisDataItem> TWexvisViewListRows::RowItem(int row) {
  const UnicodeString id = Row(row).ReadID;
  int parentRow = RowParentIndex(row);
  TIntf<IWexvisDataItems> list;
  if (parentRow < 0)
    list = ViewRoot ? ViewRoot() : TIntf<IWexvisDataItems>();
  else
    list = Supports<IWexvisDataItems>(RowItem(parentRow));
  auto lookup = Supports<IWexvisDataItemsIDLookup>(list);
  return lookup ? lookup->FindItemByID(id, false) : TIntf<IWexvisDataItem>();
}

std::vector<std::uint32_t> TWexvisViewListRows::RowBranchMask(int row) const {
  int level = RowLevel(row);
  // Rounds up to whole words: level 0 needs none, 32 needs one, 33 needs two. An ancestor at level
  // 33 sets bit 1 of word 1.
  std::vector<std::uint32_t> mask(std::size_t((level + 31) / 32), 0);
  for (int p = RowParentIndex(row); p >= 0; p = RowParentIndex(p)) {
    if (RowNextSiblingIndex(p) >= 0) {
      int l = RowLevel(p);
      mask[std::size_t(l / 32)] |= 1u << (l % 32);
    }
  }
  return mask;
}

}  // namespace wexvis
