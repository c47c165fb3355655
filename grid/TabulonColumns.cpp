/*
 * Keeps a grid's columns and their layout. A setter stores its value, then asks the grid for a
 * repaint or reports a change kind through the list's ColumnChanged, which stays silent while the
 * column is being read. The list keeps two vectors, list_ for the column index and positions_ for
 * the display order, and Realign derives Left and VisibleIndex from the second. A column read from
 * a form passes through ReadColumn, Loaded, InsertByPosition and SettleReadColumns, which orders
 * the display once no column is loading.
 */
#include "grid/TabulonColumns.h"

#include <algorithm>

#include "framework/rtl/StrUtils.h"
#include "grid/TabulonGridModel.h"

namespace tabulon {

namespace {
[[noreturn]] void IndexError(int index) {
  throw fw::EListError(fw::Format(u"Listenindex überschreitet das Maximum (%d)", {index}));
}
}  // namespace

// ---- parts ----------------------------------------------------------------------------

void TColumnPart::SetCaption(const UnicodeString& v) {
  caption_ = v;
  Repaint(0);
}

void TColumnPart::SetColor(TColor v) {
  color_ = v;
  Repaint(0);
}

// Goes straight to the grid without OnChange, so the column reports no ckLook for it, unlike
// Changed.
void TColumnPart::Repaint(int part) {
  if (owner_) owner_->Repaint(part);
}

void TColumnPart::Assign(const fw::TPersistent* source) {
  if (auto* p = dynamic_cast<const TColumnPart*>(source)) {
    // The fields are written directly rather than through their setters, so the owner hears of one
    // change at the end.
    caption_ = p->caption_;
    color_ = p->color_;
    displayMode_ = p->displayMode_;
    AssignGlyph(*p);
    Changed();
    return;
  }
  fw::TPersistent::Assign(source);
}

void TColumnHeader::Assign(const fw::TPersistent* source) {
  if (auto* h = dynamic_cast<const TColumnHeader*>(source)) {
    alignment_ = h->alignment_;
    caption_ = h->caption_;
    color_ = h->color_;
    displayMode_ = h->displayMode_;
    AssignGlyph(*h);
    Hint = h->Hint;
    multiLine_ = h->multiLine_;
    orientation_ = h->orientation_;
    Changed();
    return;
  }
  // A source that is a part but not a header, such as a footer, still gives what the two kinds
  // share.
  TColumnPart::Assign(source);
}

void TColumnFooter::Assign(const fw::TPersistent* source) {
  if (auto* f = dynamic_cast<const TColumnFooter*>(source)) {
    alignment_ = f->alignment_;
    drawingOptions_ = f->drawingOptions_;
    formulaKind_ = f->formulaKind_;
    formatMask_ = f->formatMask_;
    textAfter_ = f->textAfter_;
    textBefore_ = f->textBefore_;
    Changed();
    return;
  }
  TColumnPart::Assign(source);
}

// Left and Top report even when the value stays the same; Width and Height return early then.
void TTabulonSlideBounds::SetLeft(int v) { left_ = v; owner_->Changed(ckSlide); }
void TTabulonSlideBounds::SetTop(int v) { top_ = v; owner_->Changed(ckSlide); }
void TTabulonSlideBounds::SetWidth(int v) {
  if (v == width_) return;
  width_ = v;
  owner_->Changed(ckSlide);
}
void TTabulonSlideBounds::SetHeight(int v) {
  if (v == height_) return;
  height_ = v;
  owner_->Changed(ckSlide);
}
void TTabulonSlideBounds::Assign(const fw::TPersistent* source) {
  if (auto* b = dynamic_cast<const TTabulonSlideBounds*>(source)) {
    // Going through the setters means the column may report ckSlide several times for one Assign.
    SetHeight(b->height_);
    SetLeft(b->left_);
    SetTop(b->top_);
    SetWidth(b->width_);
    return;
  }
  fw::TPersistent::Assign(source);
}

// ---- TTabulonCustomColumn -------------------------------------------------------------

TTabulonCustomColumn::TTabulonCustomColumn(fw::TComponent* owner) : fw::TComponent(owner) {
  // A direct change to the font reaches FontChanged, which stops the column from following its
  // grid's font. Until the column joins a list, columns_ is null and the reports made here go
  // nowhere.
  font_.OnChange = [this] { FontChanged(); };
  footer_ = std::make_unique<TColumnFooter>(this);
  header_ = std::make_unique<TColumnHeader>(this);
  footer_->OnChange = [this](fw::TObject* s) { PartChanged(s); };
  header_->OnChange = [this](fw::TObject* s) { PartChanged(s); };
  slideBounds_ = std::make_unique<TTabulonSlideBounds>(this);
  // During construction this reaches the base version of the virtual method. A derived constructor
  // calls it again for its own kind, as the virtual-text column does with 11.
  SetCellKind(8);
}

// Deleting a column is enough to take it out of its list. After Remove or Detach columns_ is null,
// so nothing is done twice.
TTabulonCustomColumn::~TTabulonCustomColumn() {
  if (columns_) columns_->Remove(this);
}

void TTabulonCustomColumn::Loaded() {
  // Asked before the inherited call, which may change the loading state.
  bool wasReading = ComponentState().Contains(fw::TComponentStateFlag::csLoading);
  fw::TComponent::Loaded();
  // A picture read into a part takes its transparent colour as an assigned one does.
  if (wasReading)
    for (TColumnPart* part : {static_cast<TColumnPart*>(header_.get()), static_cast<TColumnPart*>(footer_.get())})
      if (part->HasGlyph()) part->GlyphChanged();
  if (!wasReading || !columns_) return;
  // Kept in a local because InsertByPosition may merge this column into an existing one and remove
  // it, which sets columns_ to null before the last call below.
  TTabulonColumns* const columns = columns_;
  const auto& placed = columns->PositionList();
  readNow_ = true;
  // A column that already has a display place was read over in its existing state. It is not
  // inserted again; its new number is applied when the list settles.
  if (std::find(placed.begin(), placed.end(), this) == placed.end()) columns->InsertByPosition(this);
  // A column that follows its grid's font takes it now that it has its grid.
  if (parentFont_) SetParentFont(true);
  // Called after each loaded column, but it returns at once while another column of the list is
  // still loading.
  columns->SettleReadColumns();
}

void TTabulonCustomColumn::EndLoading() {
  const bool wasReading = ComponentState().Contains(fw::TComponentStateFlag::csLoading);
  fw::TComponent::EndLoading();
  // A number noted by the failed read would place the column at a later read that
  // does not name its Position.
  readPosition_ = -1;
  readNow_ = false;
  placedByRead_ = false;
  if (!wasReading || !columns_) return;
  // False keeps the Position numbers as they were, since the failed read must not reorder the
  // display.
  columns_->Realign(false);
  if (TTabulonGridModel* g = Grid(); g && !g->GridDestroying) g->UpdateHorzScrollBar();
}

TTabulonGridModel* TTabulonCustomColumn::Grid() const { return columns_ ? columns_->Grid() : nullptr; }

// True while the column itself is being read or loaded, or while its whole grid is loading.
// Setters use it to store values without reports or layout work.
bool TTabulonCustomColumn::Reading() const {
  if (ComponentState().Contains(fw::TComponentStateFlag::csReading) ||
      ComponentState().Contains(fw::TComponentStateFlag::csLoading))
    return true;
  TTabulonGridModel* g = Grid();
  return g && g->Loading;
}

// Reports dropped during a read are not repeated one by one; SettleReadColumns lays everything out
// and sends one structure change instead.
void TTabulonCustomColumn::Changed(int kind, int value) {
  if (!columns_ || Reading()) return;
  if (columns_->ColumnChanged) columns_->ColumnChanged(columns_, this, kind, value);
}

void TTabulonCustomColumn::Repaint(int part) {
  if (TTabulonGridModel* g = Grid()) g->RefreshColumn(this, part);
}

void TTabulonCustomColumn::PartChanged(fw::TObject*) { Changed(ckLook); }

void TTabulonCustomColumn::FontChanged() {
  // The guard is set while SetParentFont copies the grid's font. Without it that copy would count
  // as a font of the column's own and clear ParentFont.
  if (FontGuard) return;
  parentFont_ = false;
  Changed(ckLook);
}

void TTabulonCustomColumn::SetFont(const TGridFont* f) {
  if (!f) return;
  font_.Assign(*f);
  Changed(ckLook);
}

void TTabulonCustomColumn::SetParentFont(bool v) {
  // Turning the flag off leaves the font as it is. Turning it on without a grid only notes the
  // wish; Loaded applies it once a column read from a form has its grid.
  parentFont_ = v;
  if (v && columns_ && Grid()) {
    FontGuard = true;
    font_.Assign(Grid()->GridFont());
    FontGuard = false;
  }
}

void TTabulonCustomColumn::SetInplaceEdit(fw::TComponent* editor) {
  if (inplaceEdit_ == editor) return;
  // The free notification lets Notification clear the pointer when the program destroys its
  // editor. The old editor is released from it first, so it no longer reports here.
  if (inplaceEdit_) inplaceEdit_->RemoveFreeNotification(this);
  inplaceEdit_ = editor;
  if (editor) editor->FreeNotification(this);
}

void TTabulonCustomColumn::Notification(fw::TComponent* component, fw::TOperation operation) {
  fw::TComponent::Notification(component, operation);
  if (operation == fw::TOperation::opRemove && component == inplaceEdit_) inplaceEdit_ = nullptr;
  if (operation == fw::TOperation::opRemove && component == Editor) Editor = nullptr;
}

// Harmless to call again, since an existing editor is kept. Called from a constructor, it sees the
// GetInplaceEditClass of the class being constructed, not that of a class derived further. A kind
// without an editor class leaves Editor null.
void TTabulonCustomColumn::CreateEditor() {
  if (Editor) return;
  if (TInplaceEditClass cls = GetInplaceEditClass()) Editor = cls(this);
}

void TTabulonCustomColumn::CreatePlay() {
  if (Play) return;
  if (TPlayClass cls = GetPlayClass()) Play.reset(cls(this));
}

void TTabulonCustomColumn::PrepareEditor(TInplaceEditorSetup& editor) const {
  editor.SetGridEditor();
  editor.SetEditorAlignment(alignment_);
  editor.SetBorderless();
  editor.SetLeftEditMargin(1);
}

void TTabulonCustomColumn::SetName(const UnicodeString& newName) {
  fw::TComponent::SetName(newName);
}

// Returns a bit set: 1 for coEditing, 2 for coCanInput. A text column with its initial options
// gives 2. Disabled columns give 0, as do those with neither the cfInplaceEditor flag nor an
// editor set by the program.
int TTabulonCustomColumn::GetEditModes() const {
  if (!Enabled) return 0;
  if (!(GetColumnFlags() & cfInplaceEditor) && !inplaceEdit_) return 0;
  int modes = 0;
  if (options_.Contains(TColumnOption::coEditing)) modes |= 1;
  if (options_.Contains(TColumnOption::coCanInput)) modes |= 2;
  return modes;
}

int TTabulonCustomColumn::GetTextWidth(const UnicodeString& text) const {
  TTabulonGridModel* g = Grid();
  int w = (g ? g->HostTextWidth(font_, text) : 0) + 6;
  // With no grid to measure the text, 0 + 6 is raised to 8.
  return std::max(w, 8);
}

UnicodeString TTabulonCustomColumn::GetDisplayText(const TCellInfo& info) const { return info.Text; }

void TTabulonCustomColumn::SetOptions(TColumnOptions v) {
  // At most one column of the list is the search column. The others lose the option by a direct
  // write, so they neither report it nor trigger another width calculation.
  if (v.Contains(TColumnOption::coSearchColumn) && !options_.Contains(TColumnOption::coSearchColumn) && columns_) {
    for (int i = 0; i < columns_->Count(); ++i) {
      TTabulonCustomColumn* c = columns_->GetColumn(i);
      if (c != this) c->options_.Exclude(TColumnOption::coSearchColumn);
    }
  }
  // A column that was auto-sizing and stays so needs no new sharing of the free width. The old
  // options must be looked at before they are overwritten, and RecalcAutoSize below reads the new
  // ones.
  bool keep = options_.Contains(TColumnOption::coAutoSize) && v.Contains(TColumnOption::coAutoSize);
  options_ = v;
  if (columns_ && !Reading()) {
    if (!keep) columns_->RecalcAutoSize(this, true);
    Changed(ckLook);
  }
}

void TTabulonCustomColumn::SetSorted(bool v) {
  if (GetColumnFlags() & cfNoSort) return;
  if (v) {
    if (columns_) {
      for (int i = 0; i < columns_->Count(); ++i) {
        TTabulonCustomColumn* c = columns_->GetColumn(i);
        // The loop includes this column too, so sorting an already sorted column reports
        // ckUnsorted and then ckSorted. The flag is cleared before the report, so a handler sees
        // the new state.
        if (c->sorted_) {
          c->sorted_ = false;
          c->Changed(ckUnsorted);
        }
      }
    }
    sorted_ = true;
    Changed(ckSorted);
  } else {
    sorted_ = false;
    Changed(ckUnsorted);
  }
}

void TTabulonCustomColumn::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  // Reported before the layout is redone, so a handler still finds the old Left and VisibleIndex
  // values.
  Changed(ckVisible);
  if (columns_ && !Reading()) {
    columns_->Realign(false);
    columns_->RecalcAutoSize(nullptr, false);
  }
}

// The width asked for stays with this column; the room left is shared among the auto-sizing
// columns after it in display order.
void TTabulonCustomColumn::SetWidth(int w) {
  SetWidthInternal(w);
  if (columns_) columns_->RecalcAutoSize(this, false);
}

// Sets a width without sharing the rest again. RecalcAutoSize relies on this: calling SetWidth
// from there would start the calculation anew for each column.
void TTabulonCustomColumn::SetWidthInternal(int w) {
  int old = width_;
  // The upper limit is applied last and wins over MinWidth. With a MinWidth of 8, asking for 3
  // gives 8 and asking for 2000000 gives 1048576. Even 1025 columns of that width add up to
  // 1074790400, which an int holds.
  RequestedWidth = std::min(std::max(w, MinWidth), kMaxWidth);
  width_ = RequestedWidth;
  if (columns_ && !Reading()) columns_->Realign(false);
  // Carries the difference, so going from 80 to 100 reports 20. Sent after Realign, so a handler
  // outside a read finds the following columns already shifted.
  Changed(ckWidth, width_ - old);
}

void TTabulonCustomColumn::SetPosition(int v) {
  if (Reading()) {
    // Only noted for a column already shown: the list places it by the number once every
    // column of the read has loaded (and a read that fails leaves the display order as
    // it was). One the read made is not shown yet and takes it at once.
    readPosition_ = v;
    if (!columns_ || columns_->PositionOf(this) < 0) position_ = v;
    return;
  }
  if (columns_) {
    // MovePosition renumbers the columns and sends a report with the old place; the one below
    // carries -1.
    columns_->MovePosition(position_, v);
    Changed(ckPosition, -1);
  }
  position_ = v;
}

int TTabulonCustomColumn::GetIndex() const { return columns_ ? columns_->IndexOf(this) : -1; }

// Changes the column index that the cells use, not the place on screen. MoveIndex ignores an index
// out of range.
void TTabulonCustomColumn::SetIndex(int index) {
  int cur = GetIndex();
  if (columns_ && cur != index) columns_->MoveIndex(cur, index);
}

// Fixed columns are the first ones in display order, whatever their index in the list.
bool TTabulonCustomColumn::IsFixed() const { return columns_ && position_ < columns_->FixedCols(); }

int TTabulonCustomColumn::GetScreenLeft() const {
  TTabulonGridModel* g = Grid();
  if (!g || IsFixed()) return Left;
  // Left is a place in the unscrolled layout: with 300 and a scroll position of 120 the column
  // appears at 180. Fixed columns do not scroll.
  return Left - g->HorzBar().Position();
}

int TTabulonCustomColumn::GetEdgeKind() const {
  // Tested first because a single visible column is both first and last. The results are 0 for the
  // only one, 1 for the first, 3 for the last and 2 otherwise.
  if (IsOnlyVisible()) return 0;
  if (VisibleIndex == 0) return 1;
  if (IsLastShown()) return 3;
  return 2;
}

bool TTabulonCustomColumn::IsOnlyVisible() const { return visible_ && columns_ && columns_->VisibleCount() == 1; }
bool TTabulonCustomColumn::IsFirstShown() const { return columns_ && columns_->FirstShown() == this; }
bool TTabulonCustomColumn::IsLastShown() const { return columns_ && columns_->LastShown() == this; }

// Walks the display order past hidden and disabled columns. It returns this column when there is
// no further one, so the result is never null and a caller detects the end by comparing.
TTabulonCustomColumn* TTabulonCustomColumn::NextShown() {
  if (!columns_) return this;
  const auto& pos = columns_->PositionList();
  auto it = std::find(pos.begin(), pos.end(), this);
  if (it == pos.end()) return this;
  for (++it; it != pos.end(); ++it)
    if ((*it)->visible_ && (*it)->Enabled) return *it;
  return this;
}

TTabulonCustomColumn* TTabulonCustomColumn::PriorShown() {
  if (!columns_) return this;
  const auto& pos = columns_->PositionList();
  auto it = std::find(pos.begin(), pos.end(), this);
  if (it == pos.end()) return this;
  while (it != pos.begin()) {
    // Stepping back before looking keeps the column from finding itself.
    --it;
    if ((*it)->visible_ && (*it)->Enabled) return *it;
  }
  return this;
}

bool TTabulonCustomColumn::IsSelectedColumn() const {
  TTabulonGridModel* g = Grid();
  // SelectedColumn is compared with the list index, not with the display position.
  return g && g->SelectedColumn == GetIndex();
}

TRect TTabulonCustomColumn::GetSlideRect() const {
  // The last two values are right and bottom edges: the initial bounds 8, 8, 80, 16 give 8, 8, 88,
  // 24.
  return {slideBounds_->Left(), slideBounds_->Top(), slideBounds_->Left() + slideBounds_->Width(),
          slideBounds_->Top() + slideBounds_->Height()};
}

TRect TTabulonCustomColumn::GetPartRect(int part) const {
  TTabulonGridModel* g = Grid();
  if (!g) return {};
  int left = GetScreenLeft();
  TRect r;
  switch (part) {
    case gpFooter: r = g->GetFooterRect(); r.Top += 4; break;
    case gpHeader: r = g->GetHeaderRect(); break;
    case gpInput: r = g->GetInputLineRect(); r.Bottom -= 6; break;
    default: return {};
  }
  // The grid's strip supplies top and bottom; the sides are the column's own and follow horizontal
  // scrolling.
  r.Left = left;
  r.Right = left + width_;
  return r;
}

void TTabulonCustomColumn::Assign(const fw::TPersistent* source) {
  auto* c = dynamic_cast<const TTabulonCustomColumn*>(source);
  if (!c) {
    fw::TComponent::Assign(source);
    return;
  }
  SetAlignment(c->alignment_);
  AutoEdit = c->AutoEdit;
  SetColor(c->color_);
  SetCursor(c->cursor_);
  DefaultValue = c->DefaultValue;
  SetDrawingOptions(c->drawingOptions_);
  SetFont(&c->font_);
  footer_->Assign(c->footer_.get());
  header_->Assign(c->header_.get());
  SetInputCaption(c->inputCaption_);
  SetInputValue(c->inputValue_);
  SetOptions(c->options_);
  // Has to come after SetFont, whose change notice clears the flag. If the source follows its
  // grid, this column takes the font of its own grid in place of the one just copied.
  SetParentFont(c->parentFont_);
  SetPosition(c->position_);
  slideBounds_->Assign(c->slideBounds_.get());
  SetSorted(c->sorted_);
  SetSortKind(c->sortKind_);
  SetVerticalAlignment(c->verticalAlignment_);
  SetVisible(c->visible_);
  SetWidth(c->width_);
  SetWrapKind(c->wrapKind_);
}

// ---- TTabulonColumns ------------------------------------------------------------------

TTabulonColumns::TTabulonColumns(TTabulonGridModel* grid) : fw::TComponent(nullptr), grid_(grid) {}

TTabulonColumns::~TTabulonColumns() {
  // Set before Clear, so that removing the columns one by one causes no layout work and no
  // structure events.
  destroying_ = true;
  Clear();
}

// Each delete runs the column's destructor, which calls Remove and shortens list_; that is what
// ends the loop.
void TTabulonColumns::Clear() {
  while (!list_.empty()) delete list_.back();
}

TTabulonCustomColumn* TTabulonColumns::Add(const TColumnClass& cls, const UnicodeString& caption) {
  TTabulonCustomColumn* c = cls(this);
  AddCreated(c, caption);
  return c;
}

void TTabulonColumns::AddCreated(TTabulonCustomColumn* column, const UnicodeString& caption) {
  try {
    AddColumn(column);
    if (grid_) {
      column->SetColor(grid_->GridColor());
      column->SetCursor(grid_->GridCursor);
      // A plain assignment: its change notice clears ParentFont like any other font change,
      // so a column added this way keeps the font it was given and streams it.
      if (column->ParentFont()) column->MutableFont().Assign(grid_->GridFont());
    }
    column->Header().SetCaption(caption);
  } catch (...) {
    // The destructor also takes the column out of the list if AddColumn had got that far. If the
    // limit refused it, columns_ is still null and the list is untouched.
    delete column;
    throw;
  }
}

TTabulonCustomColumn* TTabulonColumns::GetColumn(int index) const {
  if (!IsValidIndex(index)) IndexError(index);
  return list_[index];
}

void TTabulonColumns::AddColumn(TTabulonCustomColumn* column) {
  // Checked before anything is changed, so a refused column leaves the list as it was.
  if (Count() >= 1025) throw fw::EListError(u"A grid holds at most 1025 columns");
  column->columns_ = this;
  list_.push_back(column);
  positions_.push_back(column);
  column->position_ = static_cast<int>(positions_.size()) - 1;
  column->readPosition_ = -1;
  column->readNow_ = false;
  // The new column already has its number and the others keep theirs, so no renumbering is needed.
  Realign(false);
  RecalcAutoSize(nullptr, false);
  LastAdded = column;
  // Both events come after the column has been appended and laid out; a handler of the first
  // already counts it.
  if (StructureChanging) StructureChanging(this, skAdd, -1, -1);
  if (StructureChanged) StructureChanged(this, skAdd, -1, -1);
}

TTabulonCustomColumn* TTabulonColumns::ByPosition(int position) const {
  if (position < 0 || position >= static_cast<int>(positions_.size())) IndexError(position);
  return positions_[position];
}

int TTabulonColumns::VisibleCount() const {
  int n = 0;
  for (auto* c : list_)
    if (c->Visible()) ++n;
  return n;
}

int TTabulonColumns::TotalVisibleWidth() const {
  int w = 0;
  for (auto* c : list_)
    if (c->Visible()) w += c->Width();
  return w;
}

// Shown means visible and enabled, which is stricter than VisibleCount and VisibleIndex. The
// result is null when no column qualifies.
TTabulonCustomColumn* TTabulonColumns::FirstShown() const {
  for (auto* c : positions_)
    if (c->Visible() && c->Enabled) return c;
  return nullptr;
}

TTabulonCustomColumn* TTabulonColumns::LastShown() const {
  for (auto it = positions_.rbegin(); it != positions_.rend(); ++it)
    if ((*it)->Visible() && (*it)->Enabled) return *it;
  return nullptr;
}

int TTabulonColumns::IndexOf(const TTabulonCustomColumn* column) const {
  auto it = std::find(list_.begin(), list_.end(), column);
  return it == list_.end() ? -1 : static_cast<int>(it - list_.begin());
}

// A column still being read has an index in list_ but gives -1 here until InsertByPosition places
// it. SetPosition and RecalcAutoSize depend on that difference.
int TTabulonColumns::PositionOf(const TTabulonCustomColumn* column) const {
  auto it = std::find(positions_.begin(), positions_.end(), column);
  return it == positions_.end() ? -1 : static_cast<int>(it - positions_.begin());
}

TTabulonCustomColumn* TTabulonColumns::FindByName(std::u16string_view name) const {
  // Letter case does not matter, and of two columns with one name the lower index is found.
  for (auto* c : list_)
    if (fw::SameText(c->Name(), name)) return c;
  return nullptr;
}

namespace {
// The target is the place the item ends up at, counted after its removal: moving A from 0 to 2 in
// A, B, C, D gives B, C, A, D. Both places must be in range; the callers check that.
template <typename V>
void MoveItem(V& v, int from, int to) {
  auto item = v[from];
  v.erase(v.begin() + from);
  v.insert(v.begin() + to, item);
}
}  // namespace

void TTabulonColumns::MoveIndex(int from, int to) {
  if (!IsValidIndex(from) || !IsValidIndex(to)) return;
  MoveItem(list_, from, to);
  // The display order is untouched by an index move, so the Position numbers stay.
  Realign(false);
  if (StructureChanging) StructureChanging(this, skMove, from, to);
  if (StructureChanged) StructureChanged(this, skMove, from, to);
}

void TTabulonColumns::MovePosition(int from, int to) {
  int n = static_cast<int>(positions_.size());
  if (from == to || from < 0 || from >= n || to < 0 || to >= n) return;
  MoveItem(positions_, from, to);
  // Columns between the two places have shifted by one, hence the renumbering. The report below
  // names the moved column at its new place and gives the old one as value.
  Realign(true);
  if (ColumnChanged) ColumnChanged(this, positions_[to], ckPosition, from);
}

void TTabulonColumns::Detach(TTabulonCustomColumn* column) {
  // Cuts the way back to the list, so later setters report nothing and the destructor does not
  // call Remove again.
  column->columns_ = nullptr;
  if (LastAdded == column) LastAdded = nullptr;
}

// Takes the column out of both vectors but does not delete it. The structure events carry the
// index it had, which can no longer be looked up by then.
void TTabulonColumns::Remove(TTabulonCustomColumn* column) {
  int index = IndexOf(column);
  if (index >= 0) {
    list_.erase(list_.begin() + index);
    if (StructureChanging && !destroying_) StructureChanging(this, skDelete, index, -1);
  }
  auto it = std::find(positions_.begin(), positions_.end(), column);
  if (it != positions_.end()) positions_.erase(it);
  Detach(column);
  // While the list or its grid is being destroyed, the layout and the closing event are skipped.
  bool gridGoing = destroying_ || (grid_ && grid_->GridDestroying);
  if (!gridGoing) {
    Realign(true);
    RecalcAutoSize(nullptr, false);
    if (StructureChanged && index >= 0) StructureChanged(this, skDelete, index, -1);
  }
}

void TTabulonColumns::SetFixedCols(int n) {
  fixedCols_ = n;
  Realign(false);
}

void TTabulonColumns::UpdateFixedWidth() {
  int w = 0;
  // Counts display places, not visible columns: with two fixed places, the first hidden and the
  // second 80 wide, the result is 80. The second condition covers a count larger than the list.
  for (int i = 0; i < fixedCols_ && i < static_cast<int>(positions_.size()); ++i)
    if (positions_[i]->Visible()) w += positions_[i]->Width();
  fixedWidth_ = w;
}

// Places the visible columns side by side after the indicator. With an indicator of 12 and widths
// 80, hidden and 50, the visible ones get Left 12 and 92 and VisibleIndex 0 and 1; the hidden one
// gets -1 and keeps its old Left. Pass false while columns are being read: InsertByPosition still
// compares the numbers they hold.
void TTabulonColumns::Realign(bool renumber) {
  UpdateFixedWidth();
  int x = grid_ ? grid_->IndicatorSize() : 0;
  int visibleIndex = 0;
  for (int p = 0; p < static_cast<int>(positions_.size()); ++p) {
    TTabulonCustomColumn* c = positions_[p];
    if (c->Visible()) {
      c->Left = x;
      c->VisibleIndex = visibleIndex++;
      x += c->Width();
    } else {
      c->VisibleIndex = -1;
    }
    if (renumber) c->position_ = p;
  }
}

// Shares the free width among the visible auto-sizing columns in proportion to their present
// widths. With a starting column, those before it keep their widths and count as used room;
// includeFrom decides whether that column takes part itself.
void TTabulonColumns::RecalcAutoSize(TTabulonCustomColumn* from, bool includeFrom) {
  if (!grid_ || grid_->Loading) return;
  int indicator = grid_->Options().Contains(TGridOption::goIndicator) ? TTabulonGridModel::IndicatorWidth : 0;
  int usable = grid_->HostClientWidth();
  if (grid_->GridStyle() == TGridStyle::gsReport && indicator) usable -= indicator;
  int start = 0, used = 0;
  if (from) {
    int pos = PositionOf(from);
    if (includeFrom) {
      start = pos;
      used = from->Left;
    } else {
      start = pos + 1;
      used = from->Visible() ? from->Left + from->Width() : from->Left;
    }
    // Left is measured from the grid's edge, so the indicator is taken off to leave the width of
    // the columns alone.
    used -= indicator;
  }
  int n = static_cast<int>(positions_.size());
  // A starting column without a display place gives -1 from PositionOf; the calculation then
  // covers the whole order.
  if (start < 0) start = 0;
  int fixed = 0, autoTotal = 0;
  bool anyAuto = false;
  for (int p = start; p < n; ++p) {
    TTabulonCustomColumn* c = positions_[p];
    if (!c->Visible()) continue;
    if (c->Options().Contains(TColumnOption::coAutoSize)) {
      autoTotal += c->Width();
      anyAuto = true;
    } else {
      fixed += c->Width();
    }
  }
  if (!anyAuto) return;
  // May be negative when the plain columns already fill the grid. The shares are then negative
  // too, and SetWidthInternal raises them to MinWidth.
  long double free = usable - used - fixed;
  long double carry = 0;
  TTabulonCustomColumn* lastPlain = nullptr;
  for (int p = start; p < n; ++p) {
    TTabulonCustomColumn* c = positions_[p];
    if (!c->Visible() || !c->Options().Contains(TColumnOption::coAutoSize)) continue;
    long double exact = autoTotal == 0 ? 0 : free * (static_cast<long double>(c->Width()) / autoTotal);
    int w = static_cast<int>(exact);
    // Collects the fractions cut off, so the widths add up to the free room. Two equal columns
    // sharing 101 get 50.5 each: the first becomes 50 and carries 0.5, the second reaches 1 and
    // becomes 51.
    carry += exact - w;
    if (carry >= 1) {
      c->SetWidthInternal(w + 1);
      carry -= 1;
    } else {
      c->SetWidthInternal(w);
      lastPlain = c;
    }
  }
  // Rounding can leave the carry just short of 1 at the end; the missing pixel then goes to the
  // last column that was not rounded up.
  if (carry > 0.001L && lastPlain) lastPlain->SetWidthInternal(lastPlain->RequestedWidth + 1);
}

void TTabulonColumns::AnchorSlides(int oldWidth, int newWidth) {
  for (auto* c : list_) {
    // Without a right anchor nothing moves. If the width grows from 600 to 650, a slide anchored
    // on both sides gets 50 wider, and one anchored on the right alone moves 50 to the right.
    if (!c->SlideAnchors.Contains(TAnchorKind::akRight)) continue;
    if (c->SlideAnchors.Contains(TAnchorKind::akLeft)) c->SlideBounds().SetWidth(c->SlideBounds().Width() + newWidth - oldWidth);
    else c->SlideBounds().SetLeft(c->SlideBounds().Left() + newWidth - oldWidth);
  }
}

void TTabulonColumns::ReadColumn(TTabulonCustomColumn* column) {
  column->columns_ = this;
  // Left out of positions_ on purpose: its absence there tells Loaded that the column still has to
  // be placed. The closing StructureChanged comes from SettleReadColumns.
  list_.push_back(column);
  if (StructureChanging) StructureChanging(this, skAdd, -1, -1);
}

void TTabulonColumns::InsertByPosition(TTabulonCustomColumn* column) {
  // The whole list is looked through for the name first: a column of that name placed
  // after one of a higher number is still the one the stream means.
  for (TTabulonCustomColumn* c : positions_) {
    // Unnamed columns never match, so they are added as new ones.
    if (column->Name().empty() || c->Name() != column->Name()) continue;
    c->Assign(column);
    // Its place is settled with the others read when they all are.
    c->readPosition_ = column->readPosition_;
    // The mark moves to the column that stays, as the one read is removed below and
    // SettleReadColumns will not see it.
    c->readNow_ = true;
    // The column read only carried the properties: left in the list without a display
    // position it would be a column nobody sees that the cells still count.
    Remove(column);
    return;
  }
  column->placedByRead_ = true;
  for (size_t i = 0; i < positions_.size(); ++i) {
    TTabulonCustomColumn* c = positions_[i];
    // A column goes behind those with the same number: reading 1 into 0, 1, 3 places it before the
    // 3.
    if (c->Position() > column->readPosition_) {
      positions_.insert(positions_.begin() + static_cast<long>(i), column);
      Realign(false);
      return;
    }
  }
  positions_.push_back(column);
  Realign(false);
}

void TTabulonColumns::SettleReadColumns() {
  // The order is settled once for the whole read; as long as one column is loading, its number may
  // still be missing.
  for (const TTabulonCustomColumn* c : list_)
    if (c->ComponentState().Contains(fw::TComponentStateFlag::csLoading)) return;
  // Columns read over existing ones (a grid made like the form's ancestor) kept their
  // places while their numbers were read. A column the stream did not name has the
  // number it had before the read (its place among the columns that were there then:
  // its ancestor's number, which the descendant kept), and of two at one number the one
  // read goes first (the other is one the stream no longer counts). Renumbered after, no
  // two answer one Position.
  struct TPlace {
    int Key;
    bool Read;
    TTabulonCustomColumn* Column;
  };
  std::vector<TPlace> places;
  places.reserve(positions_.size());
  bool anyRead = false;
  int before = 0;
  for (TTabulonCustomColumn* c : positions_) {
    // A number noted by a read that failed before the column loaded counts nothing.
    const bool read = c->readNow_ && c->readPosition_ >= 0;
    anyRead = anyRead || read;
    // Existing columns A, B, C with C read at 0 get the keys 0, 1 and 0. C was read, so it
    // precedes A at the same key, and the order becomes C, A, B.
    places.push_back({read ? c->readPosition_ : before, read, c});
    // Columns made by this read are not counted, so the key of an untouched column is its place
    // before the read.
    if (!c->placedByRead_) ++before;
    c->readPosition_ = -1;
    c->readNow_ = false;
    c->placedByRead_ = false;
  }
  if (anyRead) {
    // Two columns read at the same number keep their present order, which needs the stable sort.
    std::stable_sort(places.begin(), places.end(), [](const TPlace& a, const TPlace& b) {
      return a.Key != b.Key ? a.Key < b.Key : a.Read && !b.Read;
    });
    for (std::size_t i = 0; i < places.size(); ++i) positions_[i] = places[i].Column;
  }
  // Widths and visibility read skipped the layout: every column's place on screen now.
  Realign(true);
  if (grid_ && !grid_->GridDestroying) grid_->UpdateHorzScrollBar();
  // The values -1, -1 stand for a new order as a whole instead of a single move from one index to
  // another.
  if (StructureChanged) StructureChanged(this, skMove, -1, -1);
}

}  // namespace tabulon
