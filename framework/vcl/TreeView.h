// TTreeView, TTreeNodes and TTreeNode: the platform's tree view as a framework control.
// The nodes live in the object (texts, data, order, expansion) and are handed to the
// window when it is made, so they outlive it. A node is freed with its parent, by Delete
// or by Clear; a node pointer is the node's identity (the item's lParam). Selection
// changes raise OnChange with the new node, whether the user or the code made them;
// Clear raises it once with nullptr when a node was selected. Windows only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "framework/vcl/Controls.h"

struct _TREEITEM;

namespace fw {

class TTreeView;
class TTreeNodes;

class TTreeNode {
 public:
  TTreeNode(const TTreeNode&) = delete;
  TTreeNode& operator=(const TTreeNode&) = delete;
  ~TTreeNode();

  const UnicodeString& Text() const { return text_; }
  void SetText(const UnicodeString& value);
  // The program's own pointer for the node; never freed by the tree.
  void* Data = nullptr;

  TTreeNode* Parent() const { return parent_; }
  // 0 for a top-level node.
  int Level() const;
  int Count() const { return static_cast<int>(children_.size()); }
  TTreeNode* Item(int index) const { return children_.at(static_cast<size_t>(index)).get(); }
  bool HasChildren() const { return !children_.empty(); }
  TTreeNode* GetFirstChild() const { return children_.empty() ? nullptr : children_.front().get(); }
  TTreeNode* GetLastChild() const { return children_.empty() ? nullptr : children_.back().get(); }
  TTreeNode* GetNextSibling() const;
  TTreeNode* GetPrevSibling() const;
  // The next node in tree order (first child, next sibling, parent's next sibling ...).
  TTreeNode* GetNext() const;
  // Index among its siblings.
  int Index() const;
  // Index in tree order among all nodes (TTreeNodes::Item of it is this node).
  int AbsoluteIndex() const;

  bool Expanded() const { return expanded_; }
  void SetExpanded(bool value);
  void Expand(bool recurse);
  void Collapse(bool recurse);
  bool Selected() const;
  void SetSelected(bool value);
  // Scrolls the node into view, opening its parents.
  void MakeVisible();
  // Removes the node and its children from the tree and frees them.
  void Delete();

  TTreeNodes* Owner() const { return owner_; }
  TTreeView* TreeView() const;
  _TREEITEM* ItemId() const { return item_; }

 private:
  friend class TTreeNodes;
  friend class TTreeView;
  TTreeNode(TTreeNodes* owner, TTreeNode* parent, const UnicodeString& text, void* data);
  TTreeNodes* owner_;
  TTreeNode* parent_;
  UnicodeString text_;
  std::vector<std::unique_ptr<TTreeNode>> children_;
  _TREEITEM* item_ = nullptr;
  bool expanded_ = false;
};

class TTreeNodes {
 public:
  explicit TTreeNodes(TTreeView* owner) : owner_(owner) {}
  TTreeNodes(const TTreeNodes&) = delete;
  TTreeNodes& operator=(const TTreeNodes&) = delete;
  ~TTreeNodes();

  // A node after the last sibling of sibling (a top-level node when sibling is nullptr).
  TTreeNode* Add(TTreeNode* sibling, const UnicodeString& text);
  TTreeNode* AddObject(TTreeNode* sibling, const UnicodeString& text, void* data);
  // A node after the last child of parent (a top-level node when parent is nullptr).
  TTreeNode* AddChild(TTreeNode* parent, const UnicodeString& text);
  TTreeNode* AddChildObject(TTreeNode* parent, const UnicodeString& text, void* data);
  // A node before sibling, among its siblings.
  TTreeNode* Insert(TTreeNode* sibling, const UnicodeString& text);
  void Delete(TTreeNode* node);
  // Removes every node.
  void Clear();

  // All nodes, in tree order.
  int Count() const { return count_; }
  TTreeNode* Item(int index) const;
  TTreeNode* GetFirstNode() const { return roots_.empty() ? nullptr : roots_.front().get(); }
  int TopCount() const { return static_cast<int>(roots_.size()); }
  TTreeNode* TopItem(int index) const { return roots_.at(static_cast<size_t>(index)).get(); }

  // The window is redrawn once at the end of many changes.
  void BeginUpdate();
  void EndUpdate();

  TTreeView* Owner() const { return owner_; }

 private:
  friend class TTreeNode;
  friend class TTreeView;
  TTreeNode* InsertNode(TTreeNode* parent, size_t position, const UnicodeString& text, void* data);
  std::vector<std::unique_ptr<TTreeNode>>& SiblingsOf(TTreeNode* parent);
  void InsertItem(TTreeNode* node);  // into the window, with its children
  void DeleteNode(TTreeNode* node);
  TTreeView* owner_;
  std::vector<std::unique_ptr<TTreeNode>> roots_;
  int count_ = 0;
  int updateCount_ = 0;
};

using TTVChangedEvent = std::function<void(TObject* sender, TTreeNode* node)>;
using TTVChangingEvent = std::function<void(TObject* sender, TTreeNode* node, bool& allowChange)>;
using TTVExpandingEvent = std::function<void(TObject* sender, TTreeNode* node, bool& allowExpansion)>;

class TTreeView : public TWinControl {
 public:
  explicit TTreeView(TComponent* owner);
  ~TTreeView() override;

  TTreeNodes& Items() { return items_; }
  TTreeNode* Selected() const { return selected_; }
  // Selects the node (nullptr: none) and raises OnChange when the selection changes.
  void SetSelected(TTreeNode* node);
  void FullExpand();
  void FullCollapse();
  // The node at a client point; nullptr when none lies there.
  TTreeNode* GetNodeAt(int x, int y);

  // No label editing (the framework's tree never edits labels in place).
  bool ReadOnly = true;
  bool HideSelection() const { return hideSelection_; }
  void SetHideSelection(bool value);
  bool ShowLines() const { return showLines_; }
  void SetShowLines(bool value);
  bool ShowRoot() const { return showRoot_; }
  void SetShowRoot(bool value);
  bool ShowButtons() const { return showButtons_; }
  void SetShowButtons(bool value);

  TTVChangedEvent OnChange;
  TTVChangingEvent OnChanging;
  TTVExpandingEvent OnExpanding;
  TTVChangedEvent OnExpanded;
  TTVChangedEvent OnCollapsed;

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void DestroyWnd() override;
  void WindowDestroyed() override;
  void CNNotify(TMessage& m) override;
  virtual void Change(TTreeNode* node);
  virtual bool CanChange(TTreeNode* node);

 private:
  friend class TTreeNode;
  friend class TTreeNodes;
  void StyleChanged();
  void NodeDeleting(TTreeNode* node);
  TTreeNodes items_;
  TTreeNode* selected_ = nullptr;
  bool hideSelection_ = true;
  bool showLines_ = true;
  bool showRoot_ = true;
  bool showButtons_ = true;
  bool quietSelection_ = false;
};

}  // namespace fw
