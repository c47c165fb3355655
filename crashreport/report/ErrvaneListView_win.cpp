/*
 * Shows the foldable list model in an owner-drawn report-view window and turns clicks on headers
 * into folds. Appended items go into the model first and then into the control, where each row
 * carries its model index as item data; drawing and hit testing go back through that index,
 * because row numbers shift whenever something is folded. A fold toggles the model, then refills
 * the control from the items still visible. MeasureColumns has to run before the first append,
 * since the indent it measures is written into the item texts.
 */
#include "crashreport/report/ErrvaneListView.h"

#include <algorithm>

#include "framework/vcl/Win.h"

#include <commctrl.h>

#include "crashreport/report/ErrvaneDialogFrame.h"
#include "crashreport/report/ErrvaneDialogs.h"

namespace errvane {

namespace listwin {

// The first call only measures and the second converts. The length is passed explicitly, so no
// terminator is counted in the result. Empty input returns early because the API treats a length
// of 0 as an error, and a failed measurement gives an empty string.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// These values index both kBrushColours and brushes_, so the order here and in the colour table
// must change together.
enum { brSelected, brUnselected, brFocusSelected, brFocusOther, brHeaderLine, brRowLine };
const COLORREF kBrushColours[6] = {RGB(204, 218, 241), RGB(255, 255, 255), RGB(49, 106, 197),
                                   RGB(152, 181, 226), RGB(123, 164, 224), RGB(206, 203, 194)};
// The position in this table is the Image number of an item: the constructor adds the pictures to
// the image list in this order, and DrawItemRow draws by that number.
const char* const kRowImages[4] = {"Errvane_RowLibrary", "Errvane_RowPackage", "Errvane_RowProgram", "Errvane_RowUnit"};

}  // namespace listwin

using namespace listwin;

TListViewItems::TListViewItems(void* listWindow) : list_(listWindow) {
  HWND list = static_cast<HWND>(list_);
  dc_ = ::GetDC(list);
  for (int i = 0; i < 6; ++i) {
    brushes_[i] = ::CreateSolidBrush(kBrushColours[i]);
    RecordHandle(brushes_[i]);
  }
  // Slot 0 is the plus of a folded header and slot 1 the minus of an open one; DrawItemRow picks
  // the slot from Expanded.
  signs_[0] = LoadReporterBitmap("Errvane_Plus");
  signs_[1] = LoadReporterBitmap("Errvane_Minus");
  imageList_ = ImageList_Create(16, 16, ILC_COLORDDB | ILC_MASK, 4, 4);
  for (int i = 0; i < 4; ++i) {
    rowImages_[i] = LoadReporterBitmap(kRowImages[i]);
    // Magenta pixels become transparent. The image list keeps its own copy of the picture, so the
    // bitmap still belongs to this object and is deleted in the destructor.
    if (rowImages_[i] && imageList_) ImageList_AddMasked(static_cast<HIMAGELIST>(imageList_), static_cast<HBITMAP>(rowImages_[i]), RGB(255, 0, 255));
  }
  if (imageList_) ::SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(imageList_));
}

TListViewItems::~TListViewItems() {
  Clear();
  for (void*& b : brushes_) {
    if (b) ::DeleteObject(b);
    b = nullptr;
  }
  for (void*& s : signs_)
    if (s) ::DeleteObject(s);
  for (void*& r : rowImages_)
    if (r) ::DeleteObject(r);
  HWND list = static_cast<HWND>(list_);
  if (imageList_) {
    // A window that is still alive has to let go of the image list before it is destroyed, or it
    // would go on holding a dead handle.
    if (::IsWindow(list)) ::SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, 0);
    ImageList_Destroy(static_cast<HIMAGELIST>(imageList_));
  }
  if (headerFont_) ::DeleteObject(headerFont_);
  if (dc_) ::ReleaseDC(list, static_cast<HDC>(dc_));
}

void TListViewItems::MeasureColumns() {
  HWND list = static_cast<HWND>(list_);
  HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
  // The cap of 16 is the size of alignments_; DrawItemRow stops at columnCount_, so columns beyond
  // it are not drawn.
  columnCount_ = header ? std::min(16, static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0))) : 0;
  for (int i = 0; i < columnCount_; ++i) {
    LVCOLUMNW col{};
    col.mask = LVCF_FMT;
    ::SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&col));
    int fmt = col.fmt & LVCFMT_JUSTIFYMASK;
    alignments_[i] = fmt == LVCFMT_RIGHT ? DT_RIGHT : fmt == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
  }
  HFONT font = reinterpret_cast<HFONT>(::SendMessageW(list, WM_GETFONT, 0, 0));
  HDC screen = ::GetDC(nullptr);
  HGDIOBJ old = font ? ::SelectObject(screen, font) : nullptr;
  std::string indent;
  SIZE size{};
  // Adds blanks until they are at least 14 pixels wide. With a blank of 3 pixels, four give 12 and
  // the fifth gives 15, so the step becomes 15. The limit of 64 ends the loop if the measured
  // width never grows.
  do {
    indent += ' ';
    std::wstring w = Wide(indent);
    ::GetTextExtentPoint32W(screen, w.c_str(), static_cast<int>(w.size()), &size);
  } while (size.cx < 14 && indent.size() < 64);
  if (old) ::SelectObject(screen, old);
  ::ReleaseDC(nullptr, screen);
  // The model puts this text in front of an item's first column when the item is appended, so a
  // later call does not change the indent of texts already stored.
  model_.SetIndent(indent, size.cx);
  LOGFONTW lf{};
  if (font && ::GetObjectW(font, sizeof lf, &lf)) {
    // Headers use the list's own font in bold. A repeated call deletes the previous copy first, so
    // only one is held at a time.
    lf.lfWeight = FW_BOLD;
    if (headerFont_) ::DeleteObject(headerFont_);
    headerFont_ = ::CreateFontIndirectW(&lf);
    RecordHandle(headerFont_);
  }
}

// The model goes first because it settles the index and may put the indent in front of the first
// text; the control is then given the stored texts, not the caller's.
void TListViewItems::AppendItem(std::vector<std::string> texts, const std::string& headerText, bool header,
                                int colourCode, int image) {
  int index = model_.AppendItem(std::move(texts), headerText, header, colourCode, image);
  HWND list = static_cast<HWND>(list_);
  const TListViewItemRec& item = model_.Item(index);
  std::wstring first = Wide(item.Texts.empty() ? std::string() : item.Texts[0]);
  LVITEMW lv{};
  lv.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
  lv.iItem = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  lv.pszText = first.data();
  lv.iImage = item.Image;
  // The model index travels with the row. ItemOfRow and DrawItemRow rely on it, since row and
  // index differ as soon as an earlier item is folded away.
  lv.lParam = index;
  int row = static_cast<int>(::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&lv)));
  for (std::size_t c = 1; c < item.Texts.size(); ++c) {
    std::wstring t = Wide(item.Texts[c]);
    LVITEMW sub{};
    sub.iSubItem = static_cast<int>(c);
    sub.pszText = t.data();
    ::SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&sub));
  }
}

void TListViewItems::Clear() {
  model_.Clear();
  // The destructor also comes through here, possibly after the window is gone, so the window is
  // checked before it is sent anything.
  if (::IsWindow(static_cast<HWND>(list_))) ::SendMessageW(static_cast<HWND>(list_), LVM_DELETEALLITEMS, 0, 0);
}

int TListViewItems::ItemOfRow(int row) const {
  LVITEMW lv{};
  lv.mask = LVIF_PARAM;
  lv.iItem = row;
  if (row < 0 || !::SendMessageW(static_cast<HWND>(list_), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&lv))) return -1;
  int index = static_cast<int>(lv.lParam);
  // The range check keeps callers from indexing the model with item data that does not belong to
  // one of its items.
  return index >= 0 && index < model_.Count() ? index : -1;
}

// Takes the widest of caption and cells. In column 0 a caption of 60 pixels needs 72 and a cell
// text of 80 needs 102, so the result is 102; in another column the same cell needs 92. Folded
// items count too, because the loop runs over the model and not over the rows, so unfolding does
// not cut a text.
int TListViewItems::ColumnTextWidth(int column) const {
  HWND list = static_cast<HWND>(list_);
  auto width = [list](const std::wstring& text) {
    return static_cast<int>(::SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text.c_str())));
  };
  wchar_t caption[256] = {};
  LVCOLUMNW col{};
  col.mask = LVCF_TEXT;
  col.pszText = caption;
  col.cchTextMax = 255;
  ::SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&col));
  // The header keeps 6 pixels on each side of a caption; DrawItemRow draws column 0 from 20
  // pixels in (after the row's picture) to 2 before its end and the others 6 in on each side.
  int need = width(caption) + 12;
  const int inset = column == 0 ? 22 : 12;
  for (int i = 0; i < model_.Count(); ++i) {
    const TListViewItemRec& item = model_.Item(i);
    // A header's text is drawn across the whole row and not in a cell, so it must not widen a
    // column.
    if (item.Header || column < 0 || static_cast<std::size_t>(column) >= item.Texts.size()) continue;
    need = std::max(need, width(Wide(item.Texts[static_cast<std::size_t>(column)])) + inset);
  }
  return need;
}

void TListViewItems::SetListRedraw(bool on) { ::SendMessageW(static_cast<HWND>(list_), WM_SETREDRAW, on, 0); }

// Refills the control with the visible items only, which renumbers the rows. Deleting them also
// loses selection and focus, so the new row of keepItem is noted on the way and gets both back at
// the end.
void TListViewItems::Rebuild(int keepItem) {
  HWND list = static_cast<HWND>(list_);
  ::SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  int keepRow = -1;
  for (int index : model_.VisibleItems()) {
    const TListViewItemRec& item = model_.Item(index);
    std::wstring first = Wide(item.Texts.empty() ? std::string() : item.Texts[0]);
    LVITEMW lv{};
    lv.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    lv.iItem = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    lv.pszText = first.data();
    lv.iImage = item.Image;
    lv.lParam = index;
    int row = static_cast<int>(::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&lv)));
    if (index == keepItem) keepRow = row;
    for (std::size_t c = 1; c < item.Texts.size(); ++c) {
      std::wstring t = Wide(item.Texts[c]);
      LVITEMW sub{};
      sub.iSubItem = static_cast<int>(c);
      sub.pszText = t.data();
      ::SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&sub));
    }
  }
  if (keepRow >= 0) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(keepRow), reinterpret_cast<LPARAM>(&state));
  }
}

bool TListViewItems::ExpandOrCollapse(int row, int x, int y, bool signOnly) {
  int index = ItemOfRow(row);
  if (index < 0 || !model_.Item(index).Header) return false;
  RECT r{};
  // LVM_GETITEMRECT reads the wanted part of the item from the left field before it fills the
  // rectangle.
  r.left = LVIR_BOUNDS;
  ::SendMessageW(static_cast<HWND>(list_), LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
  // The click is in list coordinates and HitsSign wants them relative to the row: for a row whose
  // top is at 40, a click at y 45 is tested as 5.
  if (signOnly && !model_.HitsSign(index, x - r.left, y - r.top)) return false;
  model_.Toggle(index);
  // Drawing is off while the rows are deleted and inserted, so the half-filled list is not
  // painted. What changed meanwhile was not drawn, hence the full invalidation afterwards.
  SetListRedraw(false);
  Rebuild(index);
  SetListRedraw(true);
  ::InvalidateRect(static_cast<HWND>(list_), nullptr, TRUE);
  return true;
}

// A text height of 13 with a proposed 14 gives 17, the picture and the line; a text height of 20
// gives 22. Being static, it needs no TListViewItems for the window.
int TListViewItems::RowHeight(void* listWindow, int proposed) {
  HWND list = static_cast<HWND>(listWindow);
  HFONT font = reinterpret_cast<HFONT>(::SendMessageW(list, WM_GETFONT, 0, 0));
  HDC dc = ::GetDC(list);
  HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
  TEXTMETRICW tm{};
  ::GetTextMetricsW(dc, &tm);
  if (old) ::SelectObject(dc, old);
  ::ReleaseDC(list, dc);
  // The text's cell ends above the 1-pixel row line (DrawItemRow), with a pixel between them;
  // the 16-pixel picture stands on the line.
  return std::max({proposed, static_cast<int>(tm.tmHeight) + 2, 17});
}

void TListViewItems::DrawItemRow(const void* drawItem) {
  const auto* di = static_cast<const DRAWITEMSTRUCT*>(drawItem);
  // For a list view this is the item data, here the model index stored at insertion, so no lookup
  // by row is needed.
  int index = static_cast<int>(di->itemData);
  if (index < 0 || index >= model_.Count()) return;
  const TListViewItemRec& item = model_.Item(index);
  HDC dc = di->hDC;
  HWND list = static_cast<HWND>(list_);
  // The font, text colour and background mode set below are undone together by RestoreDC on the
  // way out.
  int saved = ::SaveDC(dc);
  ::SetBkMode(dc, TRANSPARENT);
  RECT row = di->rcItem;
  int S = model_.IndentStep() * (item.Indented ? 1 : 0);
  int L = row.left;
  bool selected = (di->itemState & ODS_SELECTED) != 0;
  RECT back{L + S + 2, row.top, row.right, row.bottom};
  ::FillRect(dc, &back, static_cast<HBRUSH>(brushes_[selected ? brSelected : brUnselected]));
  if (item.Header) {
    COLORREF colour = RGB(96, 96, 96);
    // Colour code 0 also moves the header's line, text and sign one indent step to the right; its
    // colour stays grey, as for codes other than 1 and 3.
    if (item.ColourCode == 0) L += model_.IndentStep();
    else if (item.ColourCode == 1) colour = RGB(0, 0, 128);
    else if (item.ColourCode == 3) colour = RGB(128, 0, 0);
    RECT line{L + 2, row.bottom - 2, row.right, row.bottom};
    ::FillRect(dc, &line, static_cast<HBRUSH>(brushes_[brHeaderLine]));
    if (headerFont_) ::SelectObject(dc, headerFont_);
    ::SetTextColor(dc, colour);
    std::wstring text = Wide(item.HeaderText);
    RECT t{L + 15, row.top - 1, row.right, row.bottom};
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &t,
                DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    if (void* sign = signs_[item.Expanded ? 1 : 0]) DrawTransparentBitmap(dc, sign, L + 1, row.top + 1, 13, 13);
  } else {
    if (item.Image >= 0 && imageList_)
      ImageList_Draw(static_cast<HIMAGELIST>(imageList_), item.Image, dc, L + S + 2, row.top, ILD_TRANSPARENT);
    ::SetTextColor(dc, RGB(0, 0, 0));
    // Runs along the left edges of the columns. With widths of 100 and 80 and a row starting at 0,
    // the first text lies between 20 and 98 and the second between 106 and 174.
    int x = row.left;
    for (int i = 0; i < columnCount_ && i < static_cast<int>(item.Texts.size()); ++i) {
      int width = static_cast<int>(::SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(i), 0));
      // Centred above the row line, which would otherwise cover the text's lowest pixels (an
      // underscore) where the row is no taller than the text.
      RECT cell{x + (i == 0 ? 20 : 6), row.top, x + width - 6 + (i == 0 ? 4 : 0), row.bottom - 1};
      std::wstring text = Wide(item.Texts[static_cast<std::size_t>(i)]);
      ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &cell,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS | static_cast<UINT>(alignments_[i]));
      x += width;
    }
    // An empty row gets no line, so it shows as a plain gap between runs.
    if (!item.Empty) {
      RECT line{L + S + 2, row.bottom - 1, row.right, row.bottom};
      ::FillRect(dc, &line, static_cast<HBRUSH>(brushes_[brRowLine]));
    }
  }
  // Drawn last so that the frame lies over background and text. The stronger colour needs both a
  // selected row and keyboard focus in the list itself.
  if (di->itemState & ODS_FOCUS) {
    RECT focus{L + S + 2, row.top, row.right, row.bottom};
    bool listFocused = ::GetFocus() == list;
    ::FrameRect(dc, &focus, static_cast<HBRUSH>(brushes_[selected && listFocused ? brFocusSelected : brFocusOther]));
  }
  ::RestoreDC(dc, saved);
}

}  // namespace errvane
