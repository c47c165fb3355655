/*
 * Keeps a tree of nodes that exists with or without a window and mirrors it into the platform's
 * tree view. Nodes own their children, and TTreeNodes owns the top level; item_ links a node to
 * its window item and is null while there is none, and the item's lParam points back to the node.
 * Changes go to the nodes first and then to the window, if there is one; CreateWnd rebuilds the
 * items from the nodes. User actions return through CNNotify, which updates selected_ and
 * expanded_ and raises the events. quietSelection_ mutes selection reports while the code itself
 * rebuilds or clears the window.
 */
#include "framework/vcl/TreeView.h"

#include "framework/vcl/Win.h"

#include <commctrl.h>

#include <algorithm>

#include "framework/vcl/CommonControls.h"

namespace fw {

// ---- TTreeNode ---------------------------------------------------------------------

TTreeNode::TTreeNode(TTreeNodes* owner, TTreeNode* parent, const UnicodeString& text, void* data)
    : Data(data), owner_(owner), parent_(parent), text_(text) {}

TTreeNode::~TTreeNode() = default;

TTreeView* TTreeNode::TreeView() const { return owner_->Owner(); }

void TTreeNode::SetText(const UnicodeString& value) {
  text_ = value;
  // Without an item the stored text is enough, as InsertItem passes it on when the item is made.
  if (!item_) return;
  TVITEMW item{};
  item.mask = TVIF_TEXT;
  item.hItem = item_;
  item.pszText = const_cast<wchar_t*>(WideCStr(text_));
  SendMessageW(TreeView()->Handle(), TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

int TTreeNode::Level() const {
  int level = 0;
  for (TTreeNode* p = parent_; p; p = p->parent_) ++level;
  return level;
}

int TTreeNode::Index() const {
  auto& siblings = owner_->SiblingsOf(parent_);
  for (size_t i = 0; i < siblings.size(); ++i)
    if (siblings[i].get() == this) return static_cast<int>(i);
  return -1;
}

TTreeNode* TTreeNode::GetNextSibling() const {
  auto& siblings = owner_->SiblingsOf(parent_);
  int i = Index();
  return i >= 0 && static_cast<size_t>(i) + 1 < siblings.size() ? siblings[static_cast<size_t>(i) + 1].get() : nullptr;
}

TTreeNode* TTreeNode::GetPrevSibling() const {
  auto& siblings = owner_->SiblingsOf(parent_);
  int i = Index();
  // Testing for more than 0 covers both the first sibling and an Index of -1.
  return i > 0 ? siblings[static_cast<size_t>(i) - 1].get() : nullptr;
}

// Walks the tree in display order, as if all nodes were expanded: first child, else the next
// sibling of the node or of its nearest ancestor that has one. For A with children A1 and A2,
// followed by B, the order is A, A1, A2, B, then nullptr.
TTreeNode* TTreeNode::GetNext() const {
  if (!children_.empty()) return children_.front().get();
  for (const TTreeNode* n = this; n; n = n->parent_)
    if (TTreeNode* s = n->GetNextSibling()) return s;
  return nullptr;
}

// Counted by walking from the first node, so the cost grows with the position. With A, its
// children A1 and A2, then B, the answer for B is 3.
int TTreeNode::AbsoluteIndex() const {
  int index = 0;
  for (TTreeNode* n = owner_->GetFirstNode(); n; n = n->GetNext(), ++index)
    if (n == this) return index;
  return -1;
}

void TTreeNode::SetExpanded(bool value) {
  if (value)
    Expand(false);
  else
    Collapse(false);
}

void TTreeNode::Expand(bool recurse) {
  // Remembered even without a window; InsertItem applies it when the item is created.
  expanded_ = true;
  if (item_) SendMessageW(TreeView()->Handle(), TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item_));
  if (recurse)
    for (auto& c : children_) c->Expand(true);
}

void TTreeNode::Collapse(bool recurse) {
  expanded_ = false;
  if (item_) SendMessageW(TreeView()->Handle(), TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(item_));
  if (recurse)
    for (auto& c : children_) c->Collapse(true);
}

bool TTreeNode::Selected() const { return TreeView()->Selected() == this; }

void TTreeNode::SetSelected(bool value) {
  // Clearing acts only when this node is the selected one, or it would drop the selection of
  // another node.
  if (value)
    TreeView()->SetSelected(this);
  else if (Selected())
    TreeView()->SetSelected(nullptr);
}

void TTreeNode::MakeVisible() {
  // TVM_ENSUREVISIBLE opens the ancestors in the window. Marking them here gives the same state
  // when there is no window yet.
  for (TTreeNode* p = parent_; p; p = p->parent_) p->expanded_ = true;
  if (item_) SendMessageW(TreeView()->Handle(), TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item_));
}

void TTreeNode::Delete() { owner_->Delete(this); }

// ---- TTreeNodes --------------------------------------------------------------------

TTreeNodes::~TTreeNodes() = default;

// The list that holds the children of parent, or the top level for nullptr. The vector owns its
// nodes, so erasing an entry destroys that node and everything below it.
std::vector<std::unique_ptr<TTreeNode>>& TTreeNodes::SiblingsOf(TTreeNode* parent) {
  return parent ? parent->children_ : roots_;
}

TTreeNode* TTreeNodes::InsertNode(TTreeNode* parent, size_t position, const UnicodeString& text, void* data) {
  auto& siblings = SiblingsOf(parent);
  // A position past the end means append.
  position = std::min(position, siblings.size());
  auto node = std::unique_ptr<TTreeNode>(new TTreeNode(this, parent, text, data));
  TTreeNode* raw = node.get();
  siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(position), std::move(node));
  ++count_;
  // A parent without an item gets no child item now; when InsertItem later makes the parent's
  // item, it descends to this node too.
  if (owner_->HandleAllocated() && (!parent || parent->item_)) InsertItem(raw);
  return raw;
}

// Creates the window item for a node and then for its whole subtree. The node must already be in
// its sibling list, because its place is found through GetPrevSibling, and siblings must be
// inserted from first to last so that the previous one already has an item to follow.
void TTreeNodes::InsertItem(TTreeNode* node) {
  TVINSERTSTRUCTW ins{};
  ins.hParent = node->parent_ ? node->parent_->item_ : TVI_ROOT;
  TTreeNode* prev = node->GetPrevSibling();
  ins.hInsertAfter = prev && prev->item_ ? prev->item_ : TVI_FIRST;
  ins.item.mask = TVIF_TEXT | TVIF_PARAM;
  ins.item.pszText = const_cast<wchar_t*>(WideCStr(node->text_));
  // GetNodeAt and CNNotify get back from an item to its node through this pointer.
  ins.item.lParam = reinterpret_cast<LPARAM>(node);
  HWND h = owner_->Handle();
  node->item_ = reinterpret_cast<HTREEITEM>(SendMessageW(h, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
  for (auto& c : node->children_) InsertItem(c.get());
  // Expanding comes after the children are inserted, since the tree view cannot expand an item
  // that has none.
  if (node->expanded_ && node->item_ && !node->children_.empty())
    SendMessageW(h, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(node->item_));
}

TTreeNode* TTreeNodes::Add(TTreeNode* sibling, const UnicodeString& text) { return AddObject(sibling, text, nullptr); }

TTreeNode* TTreeNodes::AddObject(TTreeNode* sibling, const UnicodeString& text, void* data) {
  TTreeNode* parent = sibling ? sibling->parent_ : nullptr;
  // The new node goes to the end of the sibling's level, not directly behind the sibling.
  return InsertNode(parent, SiblingsOf(parent).size(), text, data);
}

TTreeNode* TTreeNodes::AddChild(TTreeNode* parent, const UnicodeString& text) {
  return AddChildObject(parent, text, nullptr);
}

TTreeNode* TTreeNodes::AddChildObject(TTreeNode* parent, const UnicodeString& text, void* data) {
  return InsertNode(parent, SiblingsOf(parent).size(), text, data);
}

TTreeNode* TTreeNodes::Insert(TTreeNode* sibling, const UnicodeString& text) {
  if (!sibling) return AddObject(nullptr, text, nullptr);
  // The new node takes the sibling's place: inserted before a sibling at index 2, it gets 2 and
  // the sibling moves to 3.
  return InsertNode(sibling->parent_, static_cast<size_t>(sibling->Index()), text, nullptr);
}

namespace {
// Counts the node itself too, so a node with two leaf children gives 3.
int TreeSubtreeCount(const TTreeNode* node) {
  int n = 1;
  for (int i = 0; i < node->Count(); ++i) n += TreeSubtreeCount(node->Item(i));
  return n;
}

// Climbs from node towards the top, so the cost is the depth. root counts as containing itself,
// and a null node gives false.
bool TreeContains(const TTreeNode* root, const TTreeNode* node) {
  for (const TTreeNode* n = node; n; n = n->Parent())
    if (n == root) return true;
  return false;
}
}  // namespace

void TTreeNodes::Delete(TTreeNode* node) {
  // A node of another tree is ignored, because it would not be found in this tree's sibling lists.
  if (!node || node->owner_ != this) return;
  DeleteNode(node);
}

void TTreeNodes::DeleteNode(TTreeNode* node) {
  TTreeView* tv = owner_;
  if (node->item_ && tv->HandleAllocated()) {
    // The window moves the selection off the node on its own (and says so).
    SendMessageW(tv->Handle(), TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(node->item_));
  }
  // Asked after the window has had its chance to move the selection, and before the nodes die,
  // because TreeContains follows their parent pointers. Without a window, deleting A while its
  // child A1 is selected gives true here and lowers count_ by 2.
  bool selectionGone = tv->selected_ && TreeContains(node, tv->selected_);
  count_ -= TreeSubtreeCount(node);
  auto& siblings = SiblingsOf(node->parent_);
  auto it = std::find_if(siblings.begin(), siblings.end(), [node](auto& p) { return p.get() == node; });
  // Taken out of the list before it is destroyed, so the list does not hold a dying node.
  std::unique_ptr<TTreeNode> doomed = std::move(*it);
  siblings.erase(it);
  doomed.reset();
  if (selectionGone) {
    tv->selected_ = nullptr;
    // Raised last, when the node is gone and count_ and selected_ agree with the tree, since a
    // handler may look at any of them.
    tv->Change(nullptr);
  }
}

void TTreeNodes::Clear() {
  TTreeView* tv = owner_;
  bool hadSelection = tv->selected_ != nullptr;
  if (tv->HandleAllocated()) {
    // Deleting all items makes the window report selection changes along the way. They are muted
    // so that handlers hear of the clearing once, through the Change at the end, and do not see a
    // half-emptied tree.
    tv->quietSelection_ = true;
    struct Quiet {
      bool& flag;
      ~Quiet() { flag = false; }
    } quiet{tv->quietSelection_};
    SendMessageW(tv->Handle(), TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  }
  tv->selected_ = nullptr;
  roots_.clear();
  count_ = 0;
  if (hadSelection) tv->Change(nullptr);
}

// Uses the same order as AbsoluteIndex and gives nullptr past the end. Each call walks from the
// first node, so a loop over all nodes is quicker with GetNext.
TTreeNode* TTreeNodes::Item(int index) const {
  if (index < 0) return nullptr;
  TTreeNode* n = GetFirstNode();
  for (int i = 0; n && i < index; ++i) n = n->GetNext();
  return n;
}

void TTreeNodes::BeginUpdate() {
  // Calls nest: only the outermost pair switches drawing off and on.
  if (updateCount_++ == 0 && owner_->HandleAllocated()) SendMessageW(owner_->Handle(), WM_SETREDRAW, FALSE, 0);
}

void TTreeNodes::EndUpdate() {
  if (updateCount_ == 0) return;
  if (--updateCount_ == 0 && owner_->HandleAllocated()) {
    SendMessageW(owner_->Handle(), WM_SETREDRAW, TRUE, 0);
    // What changed while drawing was off has not been painted, so the whole control is repainted.
    owner_->Invalidate();
  }
}

// ---- TTreeView ---------------------------------------------------------------------

TTreeView::TTreeView(TComponent* owner) : TWinControl(owner), items_(this) {
  TabStop = true;
  SetBounds(0, 0, 121, 97);
  SetColor(clWindow);
  // The system's tree captures the mouse itself and reports clicks (NM_CLICK).
  ControlStyle.Exclude(TControlStyleFlag::csCaptureMouse);
  ControlStyle.Exclude(TControlStyleFlag::csClickEvents);
}

TTreeView::~TTreeView() {
  // The window goes after the nodes: it must not tell about them any more.
  quietSelection_ = true;
  selected_ = nullptr;
}

void TTreeView::CreateParams(TCreateParams& p) {
  InitCommonControlsOnce();
  TWinControl::CreateParams(p);
  p.BaseClassName = UnicodeString(reinterpret_cast<const char16_t*>(WC_TREEVIEWW));
  p.WinClassName = u"FwTreeView";
  // These styles are read when the window is created, which is why the setters below go through
  // StyleChanged to make a new one.
  if (showLines_) p.Style |= TVS_HASLINES;
  if (showRoot_) p.Style |= TVS_LINESATROOT;
  if (showButtons_) p.Style |= TVS_HASBUTTONS;
  if (!hideSelection_) p.Style |= TVS_SHOWSELALWAYS;
  if (!ReadOnly) p.Style |= TVS_EDITLABELS;
  p.ExStyle |= WS_EX_CLIENTEDGE;
}

void TTreeView::CreateWnd() {
  TWinControl::CreateWnd();
  for (int i = 0; i < items_.TopCount(); ++i) items_.InsertItem(items_.TopItem(i));
  // The remembered selection is put back quietly: for the program nothing has changed, so neither
  // OnChanging nor OnChange is raised.
  if (selected_ && selected_->item_) {
    quietSelection_ = true;
    SendMessageW(Handle(), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(selected_->item_));
    quietSelection_ = false;
  }
}

void TTreeView::DestroyWnd() {
  // Items vanishing with the window must not count as a change of selection; selected_ survives,
  // so CreateWnd can restore it.
  quietSelection_ = true;
  struct Quiet {
    bool& flag;
    ~Quiet() { flag = false; }
  } quiet{quietSelection_};
  TWinControl::DestroyWnd();
}

void TTreeView::WindowDestroyed() {
  TWinControl::WindowDestroyed();
  // The handles died with the window. With item_ null, the node methods fall back on stored state
  // until InsertItem gives new handles.
  for (TTreeNode* n = items_.GetFirstNode(); n; n = n->GetNext()) n->item_ = nullptr;
}

void TTreeView::StyleChanged() { RecreateWnd(); }

void TTreeView::SetHideSelection(bool value) {
  if (value == hideSelection_) return;
  hideSelection_ = value;
  StyleChanged();
}
void TTreeView::SetShowLines(bool value) {
  if (value == showLines_) return;
  showLines_ = value;
  StyleChanged();
}
void TTreeView::SetShowRoot(bool value) {
  if (value == showRoot_) return;
  showRoot_ = value;
  StyleChanged();
}
void TTreeView::SetShowButtons(bool value) {
  if (value == showButtons_) return;
  showButtons_ = value;
  StyleChanged();
}

void TTreeView::SetSelected(TTreeNode* node) {
  if (node && node->owner_ != &items_) return;
  if (HandleAllocated() && (!node || node->item_)) {
    // The window reports the change (TVN_SELCHANGED), which raises OnChange.
    SendMessageW(Handle(), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(node ? node->item_ : nullptr));
    // If the report has already cleared selected_, this is skipped, so OnChange is not raised
    // twice.
    if (!node && selected_) {
      selected_ = nullptr;
      Change(nullptr);
    }
    return;
  }
  // With no window or no item for the node, there is nobody to report the change, so it is
  // recorded and raised here.
  if (node == selected_) return;
  selected_ = node;
  Change(node);
}

void TTreeView::FullExpand() {
  for (int i = 0; i < items_.TopCount(); ++i) items_.TopItem(i)->Expand(true);
}

void TTreeView::FullCollapse() {
  for (int i = 0; i < items_.TopCount(); ++i) items_.TopItem(i)->Collapse(true);
}

TTreeNode* TTreeView::GetNodeAt(int x, int y) {
  if (!HandleAllocated()) return nullptr;
  TVHITTESTINFO hit{};
  hit.pt = {x, y};
  auto item = reinterpret_cast<HTREEITEM>(SendMessageW(Handle(), TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  // TVHT_ONITEM covers the icon, the label and the state image; a point on the indent, the button
  // or right of the label gives nullptr.
  if (!item || !(hit.flags & TVHT_ONITEM)) return nullptr;
  TVITEMW tv{};
  tv.mask = TVIF_PARAM;
  tv.hItem = item;
  if (!SendMessageW(Handle(), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv))) return nullptr;
  return reinterpret_cast<TTreeNode*>(tv.lParam);
}

void TTreeView::Change(TTreeNode* node) {
  if (OnChange) OnChange(this, node);
}

bool TTreeView::CanChange(TTreeNode* node) {
  bool allow = true;
  if (OnChanging) OnChanging(this, node, allow);
  return allow;
}

void TTreeView::CNNotify(TMessage& m) {
  auto* hdr = reinterpret_cast<NMHDR*>(m.LParam);
  // The ANSI and wide forms of these notifications have the same layout up to lParam.
  auto* tv = reinterpret_cast<NMTREEVIEWW*>(m.LParam);
  switch (hdr->code) {
    case TVN_SELCHANGINGW:
    case TVN_SELCHANGINGA:
      // A result of TRUE forbids the change. Quiet changes pass without asking, so a handler
      // cannot veto the code's own restoring.
      m.Result = quietSelection_ || CanChange(reinterpret_cast<TTreeNode*>(tv->itemNew.lParam)) ? FALSE : TRUE;
      return;
    case TVN_SELCHANGEDW:
    case TVN_SELCHANGEDA: {
      if (quietSelection_) return;
      // With no new item the selection was cleared, and the null node stands for that.
      auto* node = reinterpret_cast<TTreeNode*>(tv->itemNew.hItem ? tv->itemNew.lParam : 0);
      if (node == selected_) return;
      selected_ = node;
      Change(node);
      return;
    }
    case TVN_ITEMEXPANDINGW:
    case TVN_ITEMEXPANDINGA: {
      auto* node = reinterpret_cast<TTreeNode*>(tv->itemNew.lParam);
      bool allow = true;
      // Only opening can be refused by a handler; collapsing goes ahead.
      if (node && OnExpanding && (tv->action & TVE_EXPAND)) OnExpanding(this, node, allow);
      m.Result = allow ? FALSE : TRUE;
      return;
    }
    case TVN_ITEMEXPANDEDW:
    case TVN_ITEMEXPANDEDA: {
      auto* node = reinterpret_cast<TTreeNode*>(tv->itemNew.lParam);
      if (!node) return;
      // Taken from the window's own state, so a click on a button and a call of Expand leave the
      // same record for the next InsertItem.
      node->expanded_ = (tv->itemNew.state & TVIS_EXPANDED) != 0;
      if (node->expanded_ && OnExpanded) OnExpanded(this, node);
      if (!node->expanded_ && OnCollapsed) OnCollapsed(this, node);
      return;
    }
    case NM_CLICK: Click(); return;
    default: TWinControl::CNNotify(m); return;
  }
}

void TTreeView::NodeDeleting(TTreeNode*) {}

}  // namespace fw
