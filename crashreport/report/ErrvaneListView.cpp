/*
 * Keeps the rows of a folding list in one flat vector and works out nesting and visibility from
 * the order of appending. Headers seen since the last empty row decide a new row's indent, and
 * toggling a header rewrites the Visible flags that VisibleItems reads back. An index is a
 * position in that vector, so it holds until Clear.
 */
#include "crashreport/report/ErrvaneListView.h"

namespace errvane {

void TListViewModel::SetIndent(const std::string& indentText, int indentStep) {
  indentText_ = indentText;
  indentStep_ = indentStep;
}

int TListViewModel::AppendItem(std::vector<std::string> texts, const std::string& headerText, bool header,
                               int colourCode, int image) {
  TListViewItemRec item;
  item.Texts = std::move(texts);
  item.HeaderText = headerText;
  item.Header = header;
  item.ColourCode = colourCode;
  item.Image = image;
  bool blank = true;
  for (const std::string& t : item.Texts)
    if (t.find_first_not_of(' ') != std::string::npos) blank = false;
  item.Empty = !header && blank;
  // The first header of a run and its rows stay at the margin. A second header before the next
  // empty row reaches level 2, so it and the rows after it get one indent, however many headers
  // follow.
  if (header) ++level_;
  if (item.Empty) level_ = 0;
  if (!item.Empty && level_ >= 2) {
    if (item.Texts.empty()) item.Texts.emplace_back();
    item.Texts[0] = indentText_ + item.Texts[0];
    item.Indented = true;
  }
  item.Previous = last_;
  int index = static_cast<int>(items_.size());
  last_ = item.Empty ? -1 : index;
  items_.push_back(std::move(item));
  return index;
}

void TListViewModel::Clear() {
  items_.clear();
  last_ = -1;
  level_ = 0;
}

bool TListViewModel::Toggle(int index) {
  if (index < 0 || index >= Count() || !items_[static_cast<std::size_t>(index)].Header) return false;
  TListViewItemRec& header = items_[static_cast<std::size_t>(index)];
  header.Expanded = !header.Expanded;
  // The rows after it up to the next empty row; unfolding stops after a folded header,
  // whose own rows stay hidden.
  for (std::size_t j = static_cast<std::size_t>(index) + 1; j < items_.size() && !items_[j].Empty; ++j) {
    items_[j].Visible = header.Expanded;
    if (header.Expanded && items_[j].Header && !items_[j].Expanded) break;
  }
  return true;
}

bool TListViewModel::HitsSign(int index, int x, int y) const {
  if (index < 0 || index >= Count()) return false;
  const TListViewItemRec& item = items_[static_cast<std::size_t>(index)];
  if (!item.Header) return false;
  int step = item.Previous < 0 ? 0 : indentStep_;
  // With a step of 14, a header that follows another item of its run is hit at x 16 to 26, one
  // that starts a run at x 2 to 12.
  return x >= step + 2 && x <= step + 12 && y >= 2 && y <= 12;
}

std::vector<int> TListViewModel::VisibleItems() const {
  std::vector<int> out;
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].Visible) out.push_back(static_cast<int>(i));
  return out;
}

}  // namespace errvane
