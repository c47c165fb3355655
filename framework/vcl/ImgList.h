// Image lists: equal-sized images (with masks) over the common controls' image list,
// drawn through a TCanvas. Users register change links to hear when the images change,
// and hold the list by a free notification (it is a component). TDragImageList adds the
// image shown under the pointer while something is dragged. Windows only.
#pragma once

#include <functional>
#include <vector>

#include "framework/rtl/Components.h"
#include "framework/rtl/SysUtils.h"
#include "framework/vcl/Graphics.h"

struct _IMAGELIST;
struct HWND__;

namespace fw {

// An index into an image list; -1 for none.
using TImageIndex = int;

class TCustomImageList;

// A user's ear on an image list: OnChange runs whenever the list's images change. A link
// unregisters itself when destroyed; a list that is destroyed first clears Sender.
class TChangeLink : public TObject {
 public:
  TChangeLink() = default;
  ~TChangeLink() override;
  TChangeLink(const TChangeLink&) = delete;
  TChangeLink& operator=(const TChangeLink&) = delete;

  TCustomImageList* Sender() const { return sender_; }
  virtual void Change();

  std::function<void(TObject*)> OnChange;

 private:
  friend class TCustomImageList;
  TCustomImageList* sender_ = nullptr;
};

class TCustomImageList : public TComponent {
 public:
  explicit TCustomImageList(TComponent* owner);
  TCustomImageList(int width, int height);
  ~TCustomImageList() override;

  int Width() const { return width_; }
  int Height() const { return height_; }
  // A new size drops every image (they were made for the old one).
  void SetWidth(int value) { SetSize(value, height_); }
  void SetHeight(int value) { SetSize(width_, value); }
  void SetSize(int width, int height);
  int Count() const;

  // The colour behind masked pixels when drawn; clNone draws them transparently.
  TColor BkColor() const { return bkColor_; }
  void SetBkColor(TColor value);

  // Appends one image per Width-wide slice of image; mask (monochrome, nullptr for none)
  // marks the pixels left out. Answers the index of the first new image, -1 on failure.
  int Add(TBitmap& image, TBitmap* mask);
  // Appends image with every pixel of maskColor left out (the image itself is unchanged).
  int AddMasked(TBitmap& image, TColor maskColor);
  void Replace(int index, TBitmap& image, TBitmap* mask);
  void Delete(int index);
  void Clear();
  // Copies image index (with its mask) into a bitmap of the list's size.
  void GetBitmap(int index, TBitmap& image);

  // Draws image index at (x, y); a disabled image is drawn as an embossed silhouette in
  // the button highlight and shadow colours. Nothing for an index out of range.
  void Draw(TCanvas& canvas, int x, int y, int index, bool enabled = true);

  // Change notification: links and OnChange run after each change (once, after the
  // outermost EndUpdate, for changes made inside an update bracket).
  void RegisterChanges(TChangeLink* link);
  void UnRegisterChanges(TChangeLink* link);
  void BeginUpdate() { ++updateCount_; }
  void EndUpdate();
  std::function<void(TObject*)> OnChange;

  // The images as a form stream holds them: a 32-bit count, then each image and its
  // mask (white where the image is left out) as bitmap files of the list's size.
  void WriteImages(TStream& stream);
  // Replaces the images by those of a stream written so. A count, bitmap or size that
  // does not fit raises EReadError, and the list then keeps the images it had.
  void ReadImages(TStream& stream);

  _IMAGELIST* Handle();
  bool HandleAllocated() const { return handle_ != nullptr; }

 protected:
  virtual void Change();
  // Throws EInvalidOperation for an index outside 0..Count-1.
  void CheckIndex(int index) const;

 private:
  void FreeHandle();

  int width_ = 16;
  int height_ = 16;
  TColor bkColor_ = clNone;
  _IMAGELIST* handle_ = nullptr;
  std::vector<TChangeLink*> links_;
  int updateCount_ = 0;
  bool changed_ = false;
};

class TImageList : public TCustomImageList {
 public:
  using TCustomImageList::TCustomImageList;
};

// The image that follows the pointer during a drag: BeginDrag picks an image and its hot
// spot, DragEnter/DragMove/DragLeave show, move and hide it over a window, HideDragImage
// and ShowDragImage hide it for a moment (while the window under it scrolls, say), and
// EndDrag ends it. Only one drag image exists in a process at a time.
class TDragImageList : public TCustomImageList {
 public:
  using TCustomImageList::TCustomImageList;
  ~TDragImageList() override;

  bool BeginDrag(HWND__* window, int x, int y);
  bool DragMove(int x, int y);
  bool DragLeave();
  bool EndDrag();
  void HideDragImage();
  void ShowDragImage();
  void SetDragImage(int index, int hotSpotX, int hotSpotY);
  bool Dragging() const { return dragging_; }
  HWND__* DragWindow() const { return dragWindow_; }

 private:
  int dragIndex_ = 0;
  TPoint hotSpot_;
  bool dragging_ = false;
  bool shown_ = false;
  HWND__* dragWindow_ = nullptr;
};

}  // namespace fw
