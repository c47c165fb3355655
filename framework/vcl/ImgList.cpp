/*
 * Keeps equal-sized images in a common controls image list whose handle is made on first use;
 * until then size and background colour are plain fields. Bitmaps enter as device-dependent copies
 * and leave by being drawn into a bitmap. Changes to the images end in Change, which calls the
 * registered links and then OnChange, or just sets a flag inside an update bracket. List and link
 * point at each other, and whichever is destroyed first clears the other's side. The drag class
 * adds a small state machine that starts with BeginDrag and finishes with EndDrag.
 */
#include "framework/vcl/ImgList.h"

#include "framework/vcl/Win.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "framework/rtl/Streams.h"

namespace fw {

namespace {

// A device-dependent copy of a bitmap, which the image list may read while the bitmap
// itself stays selected into its own canvas's memory context.
class ScreenBitmapCopy {
 public:
  ScreenBitmapCopy(TBitmap& source, bool monochrome) {
    HDC screen = GetDC(nullptr);
    bitmap_ = monochrome ? CreateBitmap(source.Width(), source.Height(), 1, 1, nullptr)
                         : CreateCompatibleBitmap(screen, source.Width(), source.Height());
    if (bitmap_) {
      HDC dc = CreateCompatibleDC(screen);
      HGDIOBJ old = SelectObject(dc, bitmap_);
      // A monochrome target takes the source's white as 1 (left out) and the rest as 0.
      ::SetBkColor(source.Canvas().Handle(), RGB(255, 255, 255));
      BitBlt(dc, 0, 0, source.Width(), source.Height(), source.Canvas().Handle(), 0, 0, SRCCOPY);
      // A bitmap can be selected into one context at a time, so the copy has to leave this one
      // before Get hands it to the image list. If the bitmap could not be created, Get answers
      // nullptr.
      SelectObject(dc, old);
      DeleteDC(dc);
    }
    ReleaseDC(nullptr, screen);
  }
  ~ScreenBitmapCopy() {
    if (bitmap_) DeleteObject(bitmap_);
  }
  ScreenBitmapCopy(const ScreenBitmapCopy&) = delete;
  ScreenBitmapCopy& operator=(const ScreenBitmapCopy&) = delete;
  HBITMAP Get() const { return bitmap_; }

 private:
  HBITMAP bitmap_ = nullptr;
};

struct MemoryDC {
  // The initialisers rely on dc being declared before old, since members are initialised in
  // declaration order. The destructor puts the old object back first, which leaves the caller free
  // to delete its own once this holder is gone.
  explicit MemoryDC(HGDIOBJ object) : dc(CreateCompatibleDC(nullptr)), old(dc ? SelectObject(dc, object) : nullptr) {}
  ~MemoryDC() {
    if (!dc) return;
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  MemoryDC(const MemoryDC&) = delete;
  MemoryDC& operator=(const MemoryDC&) = delete;
  HDC dc;
  HGDIOBJ old;
};

}  // namespace

// ---- change links

TChangeLink::~TChangeLink() {
  if (sender_) sender_->UnRegisterChanges(this);
}

void TChangeLink::Change() {
  if (OnChange) OnChange(sender_);
}

// ---- image list

TCustomImageList::TCustomImageList(TComponent* owner) : TComponent(owner) {}

TCustomImageList::TCustomImageList(int width, int height) : TComponent(nullptr) {
  width_ = std::max(width, 1);
  height_ = std::max(height, 1);
}

TCustomImageList::~TCustomImageList() {
  // Links outlive the list in their users; they must not reach back into it.
  for (TChangeLink* link : links_) link->sender_ = nullptr;
  links_.clear();
  FreeHandle();
}

void TCustomImageList::FreeHandle() {
  if (handle_) ImageList_Destroy(handle_);
  handle_ = nullptr;
}

// Creates the native list on demand with room for four images, growing by four. The background
// colour is applied here because SetBkColor merely stores it while there is no handle.
HIMAGELIST TCustomImageList::Handle() {
  if (!handle_) {
    handle_ = ImageList_Create(width_, height_, ILC_COLOR24 | ILC_MASK, 4, 4);
    if (!handle_) throw EOSError(u"The image list could not be created", static_cast<Cardinal>(GetLastError()));
    ImageList_SetBkColor(handle_, bkColor_ == clNone ? CLR_NONE : ColorToRGB(bkColor_));
  }
  return handle_;
}

void TCustomImageList::SetSize(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  // Must be read before FreeHandle, which drops the images. Listeners hear of a new size only if
  // images were lost by it; the next Handle call creates a list of the new size.
  bool had = handle_ && ImageList_GetImageCount(handle_) > 0;
  FreeHandle();
  if (had) Change();
}

int TCustomImageList::Count() const { return handle_ ? ImageList_GetImageCount(handle_) : 0; }

void TCustomImageList::SetBkColor(TColor value) {
  if (value == bkColor_) return;
  bkColor_ = value;
  if (handle_) ImageList_SetBkColor(handle_, bkColor_ == clNone ? CLR_NONE : ColorToRGB(bkColor_));
  Change();
}

void TCustomImageList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EInvalidOperation(u"Invalid image list index");
}

int TCustomImageList::Add(TBitmap& image, TBitmap* mask) {
  if (image.Empty()) return -1;
  ScreenBitmapCopy colour(image, false);
  std::unique_ptr<ScreenBitmapCopy> bits;
  if (mask && !mask->Empty()) bits = std::make_unique<ScreenBitmapCopy>(*mask, true);
  // An image wider than the list's width is cut into slices: with width 16, a 48-pixel strip adds
  // three images and the answer is the index of the first.
  int index = ImageList_Add(Handle(), colour.Get(), bits ? bits->Get() : nullptr);
  if (index >= 0) Change();
  return index;
}

int TCustomImageList::AddMasked(TBitmap& image, TColor maskColor) {
  if (image.Empty()) return -1;
  // The list blackens the masked pixels of the bitmap it is given: give it a copy.
  ScreenBitmapCopy colour(image, false);
  int index = ImageList_AddMasked(Handle(), colour.Get(), ColorToRGB(maskColor));
  if (index >= 0) Change();
  return index;
}

void TCustomImageList::Replace(int index, TBitmap& image, TBitmap* mask) {
  CheckIndex(index);
  ScreenBitmapCopy colour(image, false);
  std::unique_ptr<ScreenBitmapCopy> bits;
  if (mask && !mask->Empty()) bits = std::make_unique<ScreenBitmapCopy>(*mask, true);
  // handle_ can be used directly: CheckIndex throws when Count is 0, and Count is 0 without a
  // handle. Delete and GetBitmap depend on the same check.
  if (ImageList_Replace(handle_, index, colour.Get(), bits ? bits->Get() : nullptr)) Change();
}

void TCustomImageList::Delete(int index) {
  CheckIndex(index);
  if (ImageList_Remove(handle_, index)) Change();
}

void TCustomImageList::Clear() {
  if (!handle_ || ImageList_GetImageCount(handle_) == 0) return;
  // Index -1 removes all images at once; the handle stays and is filled again by later additions.
  ImageList_Remove(handle_, -1);
  Change();
}

void TCustomImageList::GetBitmap(int index, TBitmap& image) {
  CheckIndex(index);
  image.SetSize(width_, height_);
  // With clNone the list leaves masked pixels untouched when drawing, so the bitmap is filled
  // first and those pixels come out white instead of keeping old content.
  image.Canvas().Brush().SetColor(bkColor_ == clNone ? clWhite : bkColor_);
  image.Canvas().Brush().SetStyle(TBrushStyle::bsSolid);
  image.Canvas().FillRect(TRect(0, 0, width_, height_));
  ImageList_Draw(handle_, index, image.Canvas().Handle(), 0, 0, ILD_NORMAL);
}

void TCustomImageList::WriteImages(TStream& stream) {
  const int n = Count();
  // The count is written low byte first whatever the machine's byte order: 300 becomes 44, 1, 0,
  // 0. ReadImages puts it together the same way.
  const Byte count[4] = {Byte(n), Byte(n >> 8), Byte(n >> 16), Byte(n >> 24)};
  stream.WriteBuffer(count, 4);
  for (int i = 0; i < n; ++i) {
    TBitmap image, mask;
    image.SetSize(width_, height_);
    mask.SetSize(width_, height_);
    // Masked pixels are skipped by the draw when the background is clNone, so this fill makes them
    // black in the stream.
    PatBlt(image.Canvas().Handle(), 0, 0, width_, height_, BLACKNESS);
    ImageList_Draw(handle_, i, image.Canvas().Handle(), 0, 0, ILD_NORMAL);
    // The mask draws every pixel of the image black and leaves the rest.
    PatBlt(mask.Canvas().Handle(), 0, 0, width_, height_, WHITENESS);
    ImageList_Draw(handle_, i, mask.Canvas().Handle(), 0, 0, ILD_MASK);
    image.SaveToStream(stream);
    mask.SaveToStream(stream);
  }
}

void TCustomImageList::ReadImages(TStream& stream) {
  auto invalid = []() { throw EReadError(u"Ungültiger Eigenschaftswert"); };
  Byte count[4];
  if (stream.GetSize() - stream.GetPosition() < 4) invalid();
  stream.ReadBuffer(count, 4);
  const std::uint32_t n = std::uint32_t(count[0]) | std::uint32_t(count[1]) << 8 | std::uint32_t(count[2]) << 16 |
                          std::uint32_t(count[3]) << 24;
  // Each image takes two bitmap files of at least their headers.
  constexpr Int64 kSmallestPair = 2 * 54;
  // Bounds the count before anything is loaded. With 1000 bytes left, 1000 / 108 gives 9, so a
  // count of 10 is refused at once instead of driving a long loop of allocations.
  if (Int64(n) > (stream.GetSize() - stream.GetPosition()) / kSmallestPair) invalid();
  // All pairs are loaded and checked here before the list is touched, so a damaged stream throws
  // while the old images are still in place.
  std::vector<std::pair<std::unique_ptr<TBitmap>, std::unique_ptr<TBitmap>>> images;
  for (std::uint32_t i = 0; i < n; ++i) {
    auto image = std::make_unique<TBitmap>();
    auto mask = std::make_unique<TBitmap>();
    image->LoadFromStream(stream);
    mask->LoadFromStream(stream);
    for (TBitmap* b : {image.get(), mask.get()})
      if (b->Width() != width_ || b->Height() != height_) invalid();
    images.emplace_back(std::move(image), std::move(mask));
  }
  // Clear and each Add call Change; the bracket folds them into one notification. EndUpdate also
  // has to run on the error path, or the count would stay raised and the list would be silent from
  // then on.
  BeginUpdate();
  try {
    Clear();
    for (auto& [image, mask] : images)
      if (Add(*image, mask.get()) < 0) throw EOSError(u"The image list could not take an image", 0);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCustomImageList::Draw(TCanvas& canvas, int x, int y, int index, bool enabled) {
  if (!handle_ || index < 0 || index >= Count()) return;
  HDC dc = canvas.Handle();
  if (enabled) {
    ImageList_Draw(handle_, index, dc, x, y, ILD_NORMAL);
    return;
  }
  // The disabled look: the image's silhouette (its mask) embossed once in the highlight
  // colour one pixel down-right, then in the shadow colour in place.
  HBITMAP mono = CreateBitmap(width_, height_, 1, 1, nullptr);
  if (!mono) return;
  {
    // The inner block ends the memory context, and with it the selection of the bitmap, before the
    // bitmap is deleted below.
    MemoryDC monoDC(mono);
    PatBlt(monoDC.dc, 0, 0, width_, height_, WHITENESS);
    ImageList_Draw(handle_, index, monoDC.dc, 0, 0, ILD_MASK);
    // The mask marks every drawn pixel 0 (black), every left-out one 1 (white).
    COLORREF oldText = SetTextColor(dc, RGB(0, 0, 0));
    COLORREF oldBack = ::SetBkColor(dc, RGB(255, 255, 255));
    // Where the mask is 0 the brush is painted, elsewhere the target stays (PSDPxax).
    constexpr DWORD kPaintWhereMaskIsBlack = 0x00B8074A;
    // The second pass covers most of the first, leaving the highlight as a rim: for x = 10 the
    // light silhouette starts at 11 and the shadow one at 10.
    for (int pass = 0; pass < 2; ++pass) {
      HBRUSH brush = CreateSolidBrush(ColorToRGB(pass == 0 ? clBtnHighlight : clBtnShadow));
      HGDIOBJ oldBrush = SelectObject(dc, brush);
      int d = pass == 0 ? 1 : 0;
      // Copying from a monochrome context turns 0 bits into the target's text colour and 1 bits
      // into its background colour. Black and white, set above, therefore pass the mask through
      // unaltered to the raster operation.
      BitBlt(dc, x + d, y + d, width_, height_, monoDC.dc, 0, 0, kPaintWhereMaskIsBlack);
      SelectObject(dc, oldBrush);
      DeleteObject(brush);
    }
    SetTextColor(dc, oldText);
    ::SetBkColor(dc, oldBack);
  }
  DeleteObject(mono);
}

void TCustomImageList::RegisterChanges(TChangeLink* link) {
  if (!link) return;
  // A link listens to one list at a time, so it leaves its former list first; otherwise that list
  // would keep a pointer the link's destructor no longer removes. Registering twice with the same
  // list has no further effect.
  if (link->sender_ && link->sender_ != this) link->sender_->UnRegisterChanges(link);
  if (std::find(links_.begin(), links_.end(), link) == links_.end()) links_.push_back(link);
  link->sender_ = this;
}

void TCustomImageList::UnRegisterChanges(TChangeLink* link) {
  if (!link) return;
  auto it = std::find(links_.begin(), links_.end(), link);
  if (it == links_.end()) return;
  links_.erase(it);
  link->sender_ = nullptr;
}

// Brackets nest: after two BeginUpdate calls and three changes, the first EndUpdate is silent and
// the second notifies once. A surplus EndUpdate is ignored. The flag is cleared before Change
// runs, so changes made by a handler are recorded afresh.
void TCustomImageList::EndUpdate() {
  if (updateCount_ == 0) return;
  if (--updateCount_ == 0 && changed_) {
    changed_ = false;
    Change();
  }
}

void TCustomImageList::Change() {
  if (updateCount_ > 0) {
    changed_ = true;
    return;
  }
  // A link may unregister itself (or another) from inside its handler: walk a copy and
  // skip those that left meanwhile.
  std::vector<TChangeLink*> links = links_;
  // The lookup compares pointers without following them, so a link destroyed by an earlier handler
  // is passed over; its destructor has already taken it out of links_.
  for (TChangeLink* link : links)
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->Change();
  if (OnChange) OnChange(this);
}

// ---- drag image

TDragImageList::~TDragImageList() {
  // Ends the drag while the images still exist, since the base destructor, which frees the handle,
  // runs after this one.
  if (dragging_) EndDrag();
}

void TDragImageList::SetDragImage(int index, int hotSpotX, int hotSpotY) {
  dragIndex_ = index;
  hotSpot_ = {hotSpotX, hotSpotY};
  // During a drag the new image is passed on at once; otherwise index and hot spot wait for
  // BeginDrag, which checks the index.
  if (dragging_) ImageList_SetDragCursorImage(Handle(), index, hotSpotX, hotSpotY);
}

bool TDragImageList::BeginDrag(HWND window, int x, int y) {
  if (dragging_) EndDrag();
  if (dragIndex_ < 0 || dragIndex_ >= Count()) return false;
  if (!ImageList_BeginDrag(Handle(), dragIndex_, hotSpot_.X, hotSpot_.Y)) return false;
  dragging_ = true;
  dragWindow_ = window;
  // The drag counts as begun even if the image could not be shown in the window. shown_ records
  // that separately, so that DragLeave and EndDrag leave the window only after a successful enter.
  shown_ = ImageList_DragEnter(window, x, y) != FALSE;
  return true;
}

bool TDragImageList::DragMove(int x, int y) { return dragging_ && ImageList_DragMove(x, y); }

bool TDragImageList::DragLeave() {
  if (!dragging_ || !shown_) return false;
  shown_ = false;
  return ImageList_DragLeave(dragWindow_) != FALSE;
}

void TDragImageList::HideDragImage() {
  if (dragging_) ImageList_DragShowNolock(FALSE);
}

void TDragImageList::ShowDragImage() {
  if (dragging_) ImageList_DragShowNolock(TRUE);
}

bool TDragImageList::EndDrag() {
  if (!dragging_) return false;
  // Skipped when DragLeave has already run, so the window is left once per enter. The state is
  // then reset, and a second EndDrag answers false.
  if (shown_) ImageList_DragLeave(dragWindow_);
  ImageList_EndDrag();
  dragging_ = false;
  shown_ = false;
  dragWindow_ = nullptr;
  return true;
}

}  // namespace fw
