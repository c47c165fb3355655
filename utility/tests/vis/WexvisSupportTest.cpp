// The components' support routines under Wine: path shortening (never past its buffer),
// unmodified text drawing, file and shell versions, font merging, text height, window
// thunks, reference swaps (controls and image lists) and the drag cursors.
#include <gtest/gtest.h>

#include <string>

#include "framework/vcl/Screen.h"
#include "utility/WexvisWexkitUtils.h"
#include "utility/WexvisWexvisUtils.h"
#include "utility/tests/vis/WexvisVisTestSupport.h"

namespace wexvis {
namespace {

using namespace fw;

// Shared sample path: the checks below depend on its "C:\" start and on its 9-character ending
// "\tool.exe", so changing either end means changing the substr checks too.
const UnicodeString kLongPath = u"C:\\Program Files\\Some Vendor\\Some Product\\Version 12\\bin\\tool.exe";

TEST(FitPathToWidth, ShortensTheMiddleAndKeepsTextThatFits) {
  TBitmap b;
  // The bitmap only supplies a canvas to measure with; its 10 by 10 size plays no part in the text
  // widths.
  b.SetSize(10, 10);
  TCanvas& c = b.Canvas();
  int full = c.TextWidth(kLongPath);
  ASSERT_GT(full, 100);
  EXPECT_EQ(FitPathToWidth(kLongPath, c, full + 50), kLongPath);
  // Half the full width forces a cut. The drive root and the file name must survive, so the
  // ellipsis has to replace folders in between.
  UnicodeString s = FitPathToWidth(kLongPath, c, full / 2);
  EXPECT_LT(s.size(), kLongPath.size());
  EXPECT_NE(s.find(u"..."), UnicodeString::npos);
  EXPECT_EQ(s.substr(0, 3), u"C:\\");
  EXPECT_EQ(s.substr(s.size() - 9), u"\\tool.exe");  // the last component stays
  EXPECT_LE(c.TextWidth(s), full / 2);
  EXPECT_EQ(FitPathToWidth(u"", c, 10), u"");
}

TEST(FitPathToWidth, NeverGrowsPastItsBufferWhateverTheWidth) {
  // Short texts are where an ellipsis can be longer than what it replaces.
  TBitmap b;
  b.SetSize(10, 10);
  TCanvas& c = b.Canvas();
  for (const UnicodeString& text : {UnicodeString(u"a\\b"), UnicodeString(u"ab\\c\\d"), UnicodeString(u"\\\\x\\y"),
                                    UnicodeString(u"C:\\a"), kLongPath}) {
    // Runs from no room at all to two pixels more than the text needs, so both the tightest cut
    // and the uncut case are covered.
    for (int width = 0; width <= c.TextWidth(text) + 2; ++width) {
      UnicodeString s = FitPathToWidth(text, c, width);
      // The limit counts characters, not pixels: "a\b" has 3, so at most 7 may come back. Whether
      // the result fits the width is not checked here.
      EXPECT_LE(s.size(), text.size() + 4) << "width " << width;
      EXPECT_FALSE(s.empty()) << "width " << width;
    }
  }
}

TEST(DrawTextUnmodified, LeavesTheTextAloneAndMeasuresIt) {
  TBitmap b;
  b.SetSize(200, 40);
  TCanvas& c = b.Canvas();
  const UnicodeString text = kLongPath;
  TRect r{0, 0, 60, 20};
  // DT_MODIFYSTRING lets DrawText write the shortened path back into the buffer it is given, and
  // 60 pixels are too few for this path. The caller's string must still come out unchanged.
  // DT_CALCRECT measures without drawing.
  int h = DrawTextUnmodified(c, text, -1, DT_SINGLELINE | DT_CALCRECT | DT_PATH_ELLIPSIS | DT_MODIFYSTRING, r);
  EXPECT_GT(h, 0);
  EXPECT_EQ(text, kLongPath);
  // A length past the text is the text; the context form measures the same.
  TRect r2{0, 0, 0, 0};
  // The rectangle starts empty because DT_CALCRECT sets its extent, so its width afterwards is the
  // width of the text.
  int h2 = DrawTextUnmodified(c.Handle(), u"Wq", 1000, DT_SINGLELINE | DT_CALCRECT, r2);
  EXPECT_EQ(h2, c.TextHeight(u"Wq"));
  EXPECT_EQ(r2.Width(), c.TextWidth(u"Wq"));
}

TEST(Versions, ShellVersionComesFromShell32AndIsKept) {
  std::uint32_t v = ShellDllVersion();
  EXPECT_GE(v, ShellVersion(4, 0));
  EXPECT_EQ(v, FileVersionMS(u"shell32.dll"));
  // The major number sits in the high word and the minor in the low one, so 6.0 becomes 0x00060000
  // and versions compare as plain integers.
  EXPECT_EQ(ShellVersion(6, 0), 0x00060000u);
  // A file that cannot be found yields 0, which compares as older than any real version.
  EXPECT_EQ(FileVersionMS(u"C:\\no\\such\\file.dll"), 0u);
  OverrideShellDllVersion(ShellVersion(5, 0));
  EXPECT_EQ(ShellDllVersion(), 0x00050000u);
  // Zero removes the override instead of setting version 0. Without this reset the forced 5.0
  // would stay in effect for later callers in the process.
  OverrideShellDllVersion(0);
  EXPECT_EQ(ShellDllVersion(), v);
}

TEST(MergeTrackFont, CopiesOnlyWhatIsNotPreservedAndOnlyWhenFollowing) {
  TFont source;
  source.SetName(u"Courier New");
  source.SetHeight(-20);
  source.SetColor(clRed);
  source.SetStyle({TFontStyle::fsBold});
  source.SetCharset(0);
  source.SetPitch(TFontPitch::fpFixed);
  TFont target;
  target.SetColor(clBlue);
  target.SetStyle({TFontStyle::fsUnderline});
  using O = TWexvisTrackFontOption;
  MergeTrackFont(target, source, {O::hoPreserveColor});  // not following: nothing
  EXPECT_EQ(target.Name(), u"Tahoma");
  // Name, height, charset and pitch follow the source, while the blue colour and the underline are
  // each held back by their own option.
  MergeTrackFont(target, source, {O::hoFollowFont, O::hoPreserveColor, O::hoPreserveStyle});
  EXPECT_EQ(target.Name(), u"Courier New");
  EXPECT_EQ(target.Height(), -20);
  EXPECT_EQ(target.Charset(), 0);
  EXPECT_EQ(target.Pitch(), TFontPitch::fpFixed);
  EXPECT_EQ(target.Color(), clBlue);
  EXPECT_EQ(target.Style(), TFontStyles{TFontStyle::fsUnderline});
  // The style is replaced, not combined: the underline kept by the previous call is gone and only
  // bold remains.
  MergeTrackFont(target, source, {O::hoFollowFont});
  EXPECT_EQ(target.Color(), clRed);
  EXPECT_EQ(target.Style(), TFontStyles{TFontStyle::fsBold});
}

TEST(CanvasTextHeight, IsTheFontsCellHeight) {
  TBitmap b;
  b.SetSize(4, 4);
  // A negative height asks for the character height without internal leading, so the full cell
  // measured below is at least 30.
  b.Canvas().Font().SetHeight(-30);
  int h = CanvasTextHeight(b.Canvas());
  EXPECT_GE(h, 30);
  EXPECT_EQ(h, b.Canvas().TextHeight(u"Wq"));
}

TEST(WindowThunk, SubclassesAForeignWindowIntoAMethod) {
  HWND w = CreateWindowExW(0, L"STATIC", L"x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  // Captured by reference, so the handler sees the procedure stored here once the subclassing call
  // returns it.
  WNDPROC old = nullptr;
  int seen = 0;
  void* thunk = MakeWindowThunk([&](TMessage& m) {
    if (m.Msg == WM_USER + 7) {
      ++seen;
      m.Result = 42;
      return;
    }
    // The earlier procedure is reached through CallWindowProcW, since a value obtained from
    // SetWindowLongPtrW may be a handle and not a callable address.
    m.Result = CallWindowProcW(old, w, m.Msg, m.WParam, m.LParam);
  });
  old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(thunk)));
  EXPECT_EQ(SendMessageW(w, WM_USER + 7, 0, 0), 42);
  EXPECT_EQ(SendMessageW(w, WM_GETTEXTLENGTH, 0, 0), 1);  // passed on to the old procedure
  EXPECT_EQ(seen, 1);
  // The old procedure goes back first because DestroyWindow still sends messages to the window;
  // the thunk may be freed only when nothing can call it.
  SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
  DestroyWindow(w);
  FreeWindowThunk(thunk);
  FreeWindowThunk(nullptr);
  // Freed procedures are handed out again: the pool never runs dry in a loop.
  for (int i = 0; i < kObjectInstanceCount * 2; ++i) FreeWindowThunk(MakeWindowThunk([](TMessage&) {}));
}

// Holds a reference that is cleared when the component it points to announces its removal.
// Removals of other components leave it alone.
class Owner : public TComponent {
 public:
  using TComponent::TComponent;
  TControl* ref = nullptr;

 protected:
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    if (op == TOperation::opRemove && c == ref) ref = nullptr;
  }
};

TEST(ReplaceControlReference, MovesTheFreeNotificationToTheNewControl) {
  test::HostForm form;
  Owner owner(nullptr);
  auto* a = new TGraphicControl(&form);
  auto* b = new TGraphicControl(&form);
  // Without an owner nobody could receive the removal notice, so the swap is refused and the
  // reference stays null.
  EXPECT_FALSE(ReplaceControlReference(nullptr, static_cast<TControl*>(a), owner.ref));  // no owner
  EXPECT_EQ(owner.ref, nullptr);
  EXPECT_TRUE(ReplaceControlReference(&owner, static_cast<TControl*>(a), owner.ref));
  EXPECT_FALSE(ReplaceControlReference(&owner, static_cast<TControl*>(a), owner.ref));  // same
  EXPECT_TRUE(ReplaceControlReference(&owner, static_cast<TControl*>(b), owner.ref));
  EXPECT_EQ(owner.ref, b);
  delete a;  // no longer watched: the reference stays
  EXPECT_EQ(owner.ref, b);
  // The second swap made the owner watch this control, so its destructor reaches Notification with
  // opRemove and clears the reference.
  delete b;
  EXPECT_EQ(owner.ref, nullptr);
}

TEST(ReplaceImageListReference, MovesTheNotificationsAndTheChangeLink) {
  class ListOwner : public TComponent {
   public:
    using TComponent::TComponent;
    TCustomImageList* ref = nullptr;

   protected:
    void Notification(TComponent* c, TOperation op) override {
      TComponent::Notification(c, op);
      if (op == TOperation::opRemove && c == ref) ref = nullptr;
    }
  } owner(nullptr);
  int changes = 0;
  TChangeLink link;
  link.OnChange = [&](TObject*) { ++changes; };
  // These lists are created without an owner, so the test has to delete both itself.
  auto* a = new TImageList(8, 8);
  auto* b = new TImageList(8, 8);
  TBitmap image;
  image.SetSize(8, 8);
  EXPECT_FALSE(ReplaceImageListReference(nullptr, a, owner.ref, &link));  // no owner
  EXPECT_TRUE(ReplaceImageListReference(&owner, a, owner.ref, &link));
  EXPECT_FALSE(ReplaceImageListReference(&owner, a, owner.ref, &link));  // same list
  a->AddMasked(image, clBlack);
  EXPECT_EQ(changes, 1);
  // The swap must detach the link from the first list as well as attach it to the second;
  // otherwise the next change to the first would raise the count to 2.
  EXPECT_TRUE(ReplaceImageListReference(&owner, b, owner.ref, &link));
  a->AddMasked(image, clBlack);  // no longer heard
  EXPECT_EQ(changes, 1);
  b->AddMasked(image, clBlack);
  EXPECT_EQ(changes, 2);
  delete a;  // no longer watched
  EXPECT_EQ(owner.ref, b);
  // Destroying the list has two effects: the owner's reference is cleared through Notification,
  // and the change link loses its sender.
  delete b;
  EXPECT_EQ(owner.ref, nullptr);
  EXPECT_EQ(link.Sender(), nullptr);
}

TEST(Keys, KeyStateAndActiveWindowOfThisThread) {
  EXPECT_FALSE(KeyIsDown(VK_F24));
  GUID a{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  GUID b = a;
  EXPECT_TRUE(SameGuid(a, b));
  // Only the last byte differs, 0 instead of 11, so a comparison that stops short of the full GUID
  // would fail here.
  b.Data4[7] = 0;
  EXPECT_FALSE(SameGuid(a, b));
  HWND w = CreateWindowExW(0, L"STATIC", L"x", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  SetActiveWindow(w);
  // Activation can be refused by the system, so the result is checked only if the window really
  // became active.
  if (GetActiveWindow() == w) {
    EXPECT_TRUE(ActiveWindowInThisThread());
  }
  DestroyWindow(w);
  // Destroying the window may activate another one of this thread, hence the condition.
  if (!GetActiveWindow()) {
    EXPECT_FALSE(ActiveWindowInThisThread());
  }
}

TEST(DragCursors, StartUpRegistersThemAndShutDownReleasesThem) {
  // Read before start-up so that it can serve as the baseline for the comparisons before and after
  // registration.
  HICON__* stock = Screen().Cursors(crMultiDrag);  // unregistered: the arrow
  WexvisWexvisUtilsInit();
  HICON__* multi = Screen().Cursors(crMultiDrag);
  EXPECT_NE(multi, stock);
  EXPECT_NE(Screen().Cursors(crSingleDrag), stock);
  EXPECT_NE(Screen().Cursors(crMultiDragLink), stock);
  EXPECT_NE(Screen().Cursors(crMultiDragCopy), stock);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(reinterpret_cast<HICON>(multi), &info));
  // GetIconInfo reports false in fIcon for a cursor and true for an icon.
  EXPECT_FALSE(info.fIcon);
  // GetIconInfo hands out new bitmaps that the caller must delete. The colour one is null for a
  // monochrome cursor.
  if (info.hbmMask) DeleteObject(info.hbmMask);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  WexvisWexvisUtilsDone();
  EXPECT_EQ(Screen().Cursors(crMultiDrag), stock);
}

}  // namespace
}  // namespace wexvis
