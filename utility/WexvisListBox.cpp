/*
 * Implements a list box that shows either its own strings or the rows of a data provider. List
 * messages arrive in WndProc, which routes them to the Do... methods; these change rows and
 * objects_ together through the Raw... methods and look after the horizontal extent and the
 * events. Binding a provider parks the own strings, recreates the window without string storage
 * and fills it with placeholders; unbinding reverses this. The strings object, the window code and
 * the consumer callbacks share showsProvider_, switchingProvider_ and the parked state, so the
 * order in which these change matters.
 */
#include "utility/WexvisListBox.h"
#include "utility/WexvisStreaming.h"

#include "framework/vcl/Win.h"

#include <algorithm>
#include <climits>

#include "framework/os/Os.h"
#include "framework/rtl/SysUtils.h"
#include "utility/WexvisDataRenderers.h"
#include "utility/WexvisItemsSearchs.h"
#include "utility/WexvisListBoxModel.h"
#include "utility/WexvisWexvisUtils.h"

namespace wexvis {

using namespace fw;

namespace {

// The framework's notice that a control changed (for designers and actions).
constexpr Cardinal CM_CHANGED = CM_BASE + 55;

// Does not return, so the code after a failed range check can rely on a valid index.
[[noreturn]] void ListIndexError(int index) {
  throw EListError(Format(u"Listenindex überschreitet das Maximum (%d)", {index}));
}

// A canvas over a device context for measuring text outside painting: the window's when
// there is one, else the screen's; released at the end of the scope.
class MeasureCanvas {
 public:
  // Measuring has to work before the window exists, so the window is optional here. The same
  // window_ value must go to ReleaseDC later, which is why it is kept.
  explicit MeasureCanvas(TWinControl& control, TFont& font) {
    window_ = control.HandleAllocated() ? control.Handle() : nullptr;
    dc_ = GetDC(window_);
    canvas_.SetHandle(dc_);
    canvas_.Font().Assign(font);
  }
  ~MeasureCanvas() {
    // The canvas gives up the context before it is released, so it is not left holding a dead
    // handle.
    canvas_.SetHandle(nullptr);
    if (dc_) ReleaseDC(window_, dc_);
  }
  MeasureCanvas(const MeasureCanvas&) = delete;
  MeasureCanvas& operator=(const MeasureCanvas&) = delete;
  TCanvas& Canvas() { return canvas_; }

 private:
  HWND window_ = nullptr;
  HDC dc_ = nullptr;
  TCanvas canvas_;
};

// While an instance lives, WndProc hands messages straight to the base. It counts instead of
// setting a flag so that scopes can nest: two of them raise the counter to 2, and interception
// returns when both have ended.
class PassThrough {
 public:
  explicit PassThrough(int& counter) : counter_(counter) { ++counter_; }
  ~PassThrough() { --counter_; }
  PassThrough(const PassThrough&) = delete;
  PassThrough& operator=(const PassThrough&) = delete;

 private:
  int& counter_;
};

// Translates the item state bits of a draw message into the framework's set; bits not tested here
// are dropped.
TOwnerDrawState StateFromBits(UINT bits) {
  TOwnerDrawState state;
  if (bits & ODS_SELECTED) state.Include(TOwnerDrawStateFlag::odSelected);
  if (bits & ODS_GRAYED) state.Include(TOwnerDrawStateFlag::odGrayed);
  if (bits & ODS_DISABLED) state.Include(TOwnerDrawStateFlag::odDisabled);
  if (bits & ODS_CHECKED) state.Include(TOwnerDrawStateFlag::odChecked);
  if (bits & ODS_FOCUS) state.Include(TOwnerDrawStateFlag::odFocused);
  return state;
}

// The second translation, from the framework's set to the bit mask that the provider's painters
// take.
TWexvisDrawState DrawStateBits(TOwnerDrawState state) {
  TWexvisDrawState bits = 0;
  if (state.Contains(TOwnerDrawStateFlag::odSelected)) bits |= DrawStateFlag::odSelected;
  if (state.Contains(TOwnerDrawStateFlag::odGrayed)) bits |= DrawStateFlag::odGrayed;
  if (state.Contains(TOwnerDrawStateFlag::odDisabled)) bits |= DrawStateFlag::odDisabled;
  if (state.Contains(TOwnerDrawStateFlag::odChecked)) bits |= DrawStateFlag::odChecked;
  if (state.Contains(TOwnerDrawStateFlag::odFocused)) bits |= DrawStateFlag::odFocused;
  return bits;
}

// A message may carry no string at all: a zero lParam reads as empty text and is not dereferenced.
UnicodeString TextOf(NativeInt lParam) {
  return lParam ? FromWide(reinterpret_cast<const wchar_t*>(lParam)) : UnicodeString();
}

}  // namespace

// ---- TWexvisListBoxBackground

TWexvisListBoxBackground::TWexvisListBoxBackground() : image_(std::make_unique<TBitmap>()) {}
TWexvisListBoxBackground::~TWexvisListBoxBackground() = default;

void TWexvisListBoxBackground::Changed() {
  if (OnChange) OnChange(this);
}

// Reports a change on each call, since the bitmaps are not compared; the two setters below stay
// silent when the value is the same.
void TWexvisListBoxBackground::SetImage(const TBitmap& bitmap) {
  image_->Assign(bitmap);
  Changed();
}

void TWexvisListBoxBackground::SetFillMode(TWexvisListboxFillMode value) {
  if (value == fillMode_) return;
  fillMode_ = value;
  Changed();
}

void TWexvisListBoxBackground::SetVisible(bool value) {
  if (value == visible_) return;
  visible_ = value;
  Changed();
}

// Copies the fields directly and not through the setters, so that a listener is told once, when
// image, mode and visibility already belong together. A source of another type is left to the
// base.
void TWexvisListBoxBackground::Assign(const TPersistent* source) {
  if (auto* other = dynamic_cast<const TWexvisListBoxBackground*>(source)) {
    image_->Assign(*other->image_);
    fillMode_ = other->fillMode_;
    visible_ = other->visible_;
    Changed();
    return;
  }
  TPersistent::Assign(source);
}

// ---- TWexvisListBoxStrings

TWexvisListBoxStrings::TWexvisListBoxStrings(TWexvisCustomListBox* owner)
    : owner_(owner), parkedItems_(std::make_unique<TStringList>()) {}
TWexvisListBoxStrings::~TWexvisListBoxStrings() = default;

// Decides where a change goes while the strings are parked. During a read, or while a failed read
// puts strings back, it goes to the parked list and the binding stays. Otherwise the caller
// unbinds the provider, which brings the strings back, and then works on the real list.
bool TWexvisListBoxStrings::ToParked() const {
  return parked_ && (puttingBack_ || owner_->ComponentState().Contains(TComponentStateFlag::csLoading));
}

// Remembers that a read touched the strings; EndLoading turns this into puttingBack_,
// ReadCommitted discards it.
void TWexvisListBoxStrings::NoteReadChange() {
  if (owner_->ComponentState().Contains(TComponentStateFlag::csLoading)) heldChange_ = true;
}

// Setting the provider to null runs the consumer's change callbacks, and AfterConsumerChange
// unparks the own strings. Index checks against Count therefore come after this call: before it,
// Count is the number of placeholders.
void TWexvisListBoxStrings::Detach() {
  if (owner_->provider_->Provider()) owner_->provider_->SetProvider(nullptr);
}

bool TWexvisListBoxStrings::Virtual() const { return owner_->HoldsVirtualData(); }

void TWexvisListBoxStrings::Redraw(bool on) {
  if (owner_->HandleAllocated()) SendMessageW(owner_->Handle(), WM_SETREDRAW, on ? TRUE : FALSE, 0);
}

UnicodeString TWexvisListBoxStrings::Get(int index) const {
  // While a provider is shown the window holds placeholders, so the strings asked for here are in
  // the parked list.
  if (parked_) return parkedItems_->Get(index);
  if (index < 0 || index >= owner_->Count()) ListIndexError(index);
  return owner_->Item(index);
}

int TWexvisListBoxStrings::GetCount() const {
  // While DestroyWnd runs in provider mode, the count reads as 0 and Clear does nothing, so the
  // teardown of the window leaves the parked strings alone.
  if (parked_) return windowTeardown_ > 0 ? 0 : parkedItems_->Count();
  return owner_->Count();
}

TObject* TWexvisListBoxStrings::GetObject(int index) const {
  if (parked_) return parkedItems_->GetObject(index);
  if (index < 0 || index >= owner_->Count()) ListIndexError(index);
  return owner_->ObjectAt(index);
}

void TWexvisListBoxStrings::Put(int index, const UnicodeString& s) {
  NoteReadChange();
  // Unlike Add or Delete, a replacement is made in the parked list whether or not a read is under
  // way, and the provider stays bound.
  if (parked_) {
    parkedItems_->Put(index, s);
    return;
  }
  Detach();
  // A virtual list's texts are its owner's: there is nothing here to replace.
  if (Virtual()) return;
  if (index < 0 || index >= owner_->Count()) ListIndexError(index);
  // Replacing is deleting and inserting through the list's own handling: the old text is
  // reported deleted and the extent follows the new text.
  int selected = owner_->ItemIndex();
  TObject* object = owner_->ObjectAt(index);
  // The object is taken off the row before the delete and put on the new row afterwards. The
  // selection goes with the deleted row, so it is set again last.
  owner_->SetObjectAt(index, nullptr);
  owner_->DoDeleteString(index);
  owner_->DoInsertString(index, s);
  owner_->SetObjectAt(index, object);
  owner_->SetItemIndex(selected);
}

void TWexvisListBoxStrings::PutObject(int index, TObject* object) {
  NoteReadChange();
  if (parked_) {
    parkedItems_->PutObject(index, object);
    return;
  }
  // Add returns -1 for a virtual list; setting an object on that result is quietly ignored.
  if (index == -1 || Virtual()) return;
  Detach();
  if (index < 0 || index >= owner_->Count()) ListIndexError(index);
  owner_->SetObjectAt(index, object);
}

void TWexvisListBoxStrings::SetUpdateState(bool updating) {
  // ParkItems and UnparkItems look at this flag, so they do not switch redrawing on again in the
  // middle of an outer update.
  updatingState_ = updating;
  // The put-back of the strings a failed read changed is one update: it ends here.
  if (!updating) puttingBack_ = false;
  if (!owner_->HandleAllocated()) return;
  SendMessageW(owner_->Handle(), WM_SETREDRAW, updating ? FALSE : TRUE, 0);
  if (!updating) owner_->Invalidate();
}

int TWexvisListBoxStrings::Add(const UnicodeString& s) {
  NoteReadChange();
  if (ToParked()) return parkedItems_->Add(s);
  if (Virtual()) return -1;
  Detach();
  return owner_->DoAddString(s);
}

void TWexvisListBoxStrings::Clear() {
  NoteReadChange();
  if (parked_ && windowTeardown_ != 0) return;
  if (ToParked()) {
    parkedItems_->Clear();
    return;
  }
  Detach();
  owner_->DoResetContent();
}

void TWexvisListBoxStrings::Delete(int index) {
  NoteReadChange();
  if (ToParked()) {
    parkedItems_->Delete(index);
    return;
  }
  Detach();
  if (index < 0 || index >= owner_->Count()) ListIndexError(index);
  owner_->DoDeleteString(index);
}

int TWexvisListBoxStrings::IndexOf(const UnicodeString& s) const {
  if (parked_) return parkedItems_->IndexOf(s);
  // A virtual list leaves the search to its owner, so its rows are not read one by one.
  if (Virtual()) return owner_->DoFindData(s);
  return TWexvisItemsSearchs::FindExact(*this, s, -1, false);
}

void TWexvisListBoxStrings::Insert(int index, const UnicodeString& s) {
  NoteReadChange();
  if (ToParked()) {
    parkedItems_->Insert(index, s);
    return;
  }
  Detach();
  if (Virtual()) return;
  // Count itself is a valid index and appends: with 3 rows, 0 to 3 are accepted.
  if (index < 0 || index > owner_->Count()) ListIndexError(index);
  owner_->DoInsertString(index, s);
}

void TWexvisListBoxStrings::Move(int curIndex, int newIndex) {
  NoteReadChange();
  if (ToParked()) {
    parkedItems_->Move(curIndex, newIndex);
    return;
  }
  // Checked before Detach, so a move to the same place does not unbind the provider.
  if (curIndex == newIndex || Virtual()) return;
  Detach();
  if (curIndex < 0 || curIndex >= owner_->Count()) ListIndexError(curIndex);
  if (newIndex < 0 || newIndex >= owner_->Count()) ListIndexError(newIndex);
  // The guard below ends the update even when inserting throws, so redrawing is not left switched
  // off.
  BeginUpdate();
  struct End {
    TWexvisListBoxStrings& s;
    ~End() { s.EndUpdate(); }
  } end{*this};
  UnicodeString text = owner_->Item(curIndex);
  TObject* object = owner_->ObjectAt(curIndex);
  owner_->SetObjectAt(curIndex, nullptr);
  owner_->DoDeleteString(curIndex);
  // newIndex counts in the list without the moved row: moving 0 to 2 in a, b, c deletes a and
  // inserts it at 2, which gives b, c, a.
  owner_->DoInsertString(newIndex, text);
  owner_->SetObjectAt(newIndex, object);
}

// Takes row 0 until none is left, which keeps the order. RawDelete raises no events, as the
// strings are moved and not deleted. parked_ is set last, because from then on Get and GetCount
// answer from the parked list.
void TWexvisListBoxStrings::ParkItems() {
  Redraw(false);
  parkedItems_->Clear();
  // A virtual list parks nothing: its count stays with the control until it comes back.
  while (!Virtual() && owner_->Count() > 0) {
    UnicodeString text = owner_->Item(0);
    TObject* object = owner_->ObjectAt(0);
    owner_->RawDelete(0);
    parkedItems_->AddObject(text, object);
  }
  parked_ = true;
  if (!updatingState_) Redraw(true);
}

void TWexvisListBoxStrings::UnparkItems() {
  if (Virtual()) {
    // The placeholders of the provider's rows go; the virtual rows are back as they were.
    owner_->DropStoredItems();
    owner_->objects_.clear();
    parkedItems_->Clear();
    parked_ = false;
    return;
  }
  // The placeholders are cleared first; then the rows go from the front of the parked list to the
  // end of the control, each with its object. parked_ falls when all of them are over.
  Redraw(false);
  parkedItems_->BeginUpdate();
  owner_->RawClear();
  while (parkedItems_->Count() > 0) {
    owner_->RawInsert(owner_->Count(), parkedItems_->Get(0), parkedItems_->GetObject(0));
    parkedItems_->Delete(0);
  }
  parkedItems_->EndUpdate();
  if (!updatingState_) Redraw(true);
  parked_ = false;
}

// ---- TWexvisCustomListBox: construction

TWexvisCustomListBox::TWexvisCustomListBox(TComponent* owner)
    : TWexvisExCustomListBox(owner),
      selectedColor_(clHighlight),
      selectedTextColor_(clHighlightText),
      disabledTextColor_(clGrayText) {
  WexvisRegisterStreamClasses();
  // The callbacks below capture this, so the consumer must be released while the rest of the
  // object is still whole; the destructor sees to that.
  provider_ = std::make_unique<TWexvisDataConsumer>(this, std::vector<std::int32_t>{1, kConsumerAttrViewList});
  provider_->OnBeforeChange = [this](TWexvisDataConsumer*, std::uint8_t r) { BeforeConsumerChange(r); };
  provider_->OnAfterChange = [this](TWexvisDataConsumer*, std::uint8_t r) { AfterConsumerChange(r); };
  provider_->OnAfterCreateExtension = [this](TWexvisDataConsumer*, TWexvisDataConsumerAggregatedObject* ext) {
    ExtensionCreated(ext);
  };
  providerStrings_ = std::make_unique<TWexvisConsumerStrings>(provider_.get());
  background_ = std::make_unique<TWexvisListBoxBackground>();
  background_->OnChange = [this](TObject*) { BackgroundChanged(); };
  SetExtendedSelect(true);
}

// The order matters. Destroying sets the state that IsDestroying tests, so callbacks and paint
// methods stop early. The window goes while the overrides of this class can still run, and the
// consumer is released before items_, which its callbacks use, is destroyed as a member.
TWexvisCustomListBox::~TWexvisCustomListBox() {
  TComponent::Destroying();
  if (HandleAllocated()) DestroyHandle();
  background_.reset();
  provider_.reset();  // lets go of its provider
  providerStrings_.reset();
}

TWexvisListBoxStringsClass TWexvisCustomListBox::ItemsClass() const {
  return [](TWexvisCustomListBox* owner) { return new TWexvisListBoxStrings(owner); };
}

// Creates the strings object on first use with the factory that ItemsClass returns. An empty
// factory falls back to the plain type, so callers get a valid reference either way.
TWexvisListBoxStrings& TWexvisCustomListBox::EnsureItems() {
  if (!items_) {
    TWexvisListBoxStringsClass make = ItemsClass();
    items_.reset(make ? make(this) : new TWexvisListBoxStrings(this));
  }
  return *items_;
}

bool TWexvisCustomListBox::IsDestroying() const {
  return ComponentState().Contains(TComponentStateFlag::csDestroying);
}

// While a provider is shown, even a list of a virtual style counts as an ordinary one, because its
// rows are then placeholders that are added and deleted like other rows.
bool TWexvisCustomListBox::HoldsVirtualData() const {
  return !showsProvider_ && TWexvisExCustomListBox::HoldsVirtualData();
}

// Gives drawing and measuring one view of the rows, whichever source is shown.
TStrings& TWexvisCustomListBox::DisplayedItems() {
  if (showsProvider_) return *providerStrings_;
  return EnsureItems();
}

// ---- raw storage

TObject* TWexvisCustomListBox::ObjectAt(int index) const {
  // objects_ may be shorter than the list, since it is filled up when needed; a missing entry
  // means that the row has no object.
  if (HoldsVirtualData()) return DoGetDataObject(index);
  return index >= 0 && std::size_t(index) < objects_.size() ? objects_[std::size_t(index)] : nullptr;
}

void TWexvisCustomListBox::SetObjectAt(int index, TObject* object) {
  if (index < 0 || HoldsVirtualData()) return;
  // Fills up with nulls first: setting row 3 of a 5-row list whose objects_ is empty gives five
  // entries, one of them set.
  if (objects_.size() < std::size_t(Count())) objects_.resize(std::size_t(Count()), nullptr);
  if (std::size_t(index) < objects_.size()) {
    objects_[std::size_t(index)] = object;
    WriteItemData(index, object);
  }
}

// Mirrors the object into the window's item data. Outside a PassThrough the message comes back
// through WndProc, which stores the same pointer in objects_ once more; that changes nothing.
void TWexvisCustomListBox::WriteItemData(int index, TObject* object) {
  if (!HandleAllocated() || HoldsVirtualData() || showsProvider_) return;
  SendMessageW(Handle(), LB_SETITEMDATA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(object));
}

void TWexvisCustomListBox::RawInsert(int index, const UnicodeString& text, TObject* object) {
  // List messages the base sends to the window meanwhile skip the handling in WndProc, which would
  // otherwise take them for fresh insertions, with measuring and events.
  PassThrough quiet(passThrough_);
  if (HoldsVirtualData()) {  // a row more; its object is the owner's
    InsertItem(index, text);
    return;
  }
  // objects_ is brought to the old count before the row goes in and gets its new entry after
  // InsertItem has returned. If the window refuses the string and InsertItem throws, rows and
  // objects still match.
  if (objects_.size() != std::size_t(Count())) objects_.resize(std::size_t(Count()), nullptr);
  InsertItem(index, text);
  objects_.insert(objects_.begin() + index, object);
  if (object) WriteItemData(index, object);
}

void TWexvisCustomListBox::RawDelete(int index) {
  PassThrough quiet(passThrough_);
  if (HoldsVirtualData()) {
    DeleteItem(index);
    return;
  }
  // The lengths must match before the erase: in a list where no object was ever set, objects_ may
  // be empty and have no entry to erase.
  if (objects_.size() != std::size_t(Count())) objects_.resize(std::size_t(Count()), nullptr);
  DeleteItem(index);
  objects_.erase(objects_.begin() + index);
}

void TWexvisCustomListBox::RawClear() {
  PassThrough quiet(passThrough_);
  TCustomListBox::Clear();
  objects_.clear();
}

// Binary search for the first row that sorts after text, so an equal text goes behind those
// already there. In a, b, b, c a new b is compared with rows 2 and 3 and gets position 3. The rows
// must already be in this order.
int TWexvisCustomListBox::SortedPosition(const UnicodeString& text) const {
  int lo = 0, hi = Count();
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (os::CompareText(Item(mid), text, true) <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// ---- the list messages

int TWexvisCustomListBox::DoAddString(const UnicodeString& text) {
  // Rows go in at an explicit index, so the sorted place is worked out here. Placeholders and
  // virtual rows are appended.
  int index = sorted_ && !showsProvider_ && !HoldsVirtualData() ? SortedPosition(text) : Count();
  RawInsert(index, text, nullptr);  // a refused string leaves the extent as it was
  WidenExtentFor(text);
  if (OnAddString) OnAddString(this, text);
  if (OnChange) OnChange(this);
  return index;
}

// An index outside 0 to Count, such as the -1 of LB_INSERTSTRING, appends. Unlike DoAddString this
// ignores sorting and raises neither OnAddString nor OnChange.
int TWexvisCustomListBox::DoInsertString(int index, const UnicodeString& text) {
  if (index < 0 || index > Count()) index = Count();
  RawInsert(index, text, nullptr);
  WidenExtentFor(text);
  return index;
}

int TWexvisCustomListBox::DoDeleteString(int index) {
  if (index < 0 || index >= Count()) return LB_ERR;
  // Read now, because the handler and the extent check need the text and the row is gone after
  // RawDelete.
  UnicodeString text = Item(index);
  // Measuring all rows again is slow, so it is done when the leaving text reached the extent: at
  // an extent of 120, deleting a text 80 wide changes nothing, one 120 wide leads to
  // RemeasureItems.
  bool widest = false;
  if (!WrapsToClient())
    widest = MeasureText(text, 0).cx >= extentWidth_ || PaddedTextWidth(text) >= extentWidth_;
  // This handler runs while the row is still in the list, OnChange after it has gone.
  if (OnDeleteString) OnDeleteString(this, text);
  RawDelete(index);
  if (widest) RemeasureItems();
  if (OnChange) OnChange(this);
  // LB_DELETESTRING answers with the number of rows left.
  return Count();
}

// A new text is measured twice: by its plain width with a blank after it (room for the
// last letter's overhang, as a 16-bit width as the window keeps it) and by the wrapped
// measure the rows are drawn with; the extent takes the wider of both. The window hears
// the extent again in every case. A list that wraps to its width has no horizontal extent.
void TWexvisCustomListBox::WidenExtentFor(const UnicodeString& text) {
  if (WrapsToClient()) return;
  const int width = std::max(PaddedTextWidth(text), MeasureText(text, 0).cx);
  if (width > extentWidth_) extentWidth_ = width;
  if (HandleAllocated()) SendMessageW(Handle(), LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(extentWidth_), 0);
}

int TWexvisCustomListBox::PaddedTextWidth(const UnicodeString& text) {
  MeasureCanvas mc(*this, Font());
  return mc.Canvas().TextWidth(text + u" ") & 0xFFFF;
}

void TWexvisCustomListBox::DoResetContent() {
  // An emptied list has no widest item: the extent starts again from nothing.
  extentWidth_ = 0;
  if (HandleAllocated()) SendMessageW(Handle(), LB_SETHORIZONTALEXTENT, 0, 0);
  RawClear();
}

// In provider mode the window holds empty placeholders, so questions about texts are answered from
// the provider's strings. False means that the message was not handled and takes the normal way
// through WndProc.
bool TWexvisCustomListBox::HandleProviderMessage(TMessage& m) {
  switch (m.Msg) {
    case LB_GETTEXT:
    case LB_GETTEXTLEN: {
      int index = static_cast<int>(m.WParam);
      if (index < 0 || index >= providerStrings_->Count()) {
        m.Result = LB_ERR;
        return true;
      }
      fw::AnswerListBoxText(m, providerStrings_->Get(index));
      return true;
    }
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
    case LB_SELECTSTRING: {
      UnicodeString text = TextOf(m.LParam);
      // The narrowing keeps a start of -1, the place before the first row, even when the sender
      // passed it as 0xFFFFFFFF in a 64-bit WPARAM.
      int start = static_cast<int>(static_cast<std::int32_t>(m.WParam));
      int found = m.Msg == LB_FINDSTRING ? TWexvisItemsSearchs::FindByPrefix(*providerStrings_, text, start, false)
                                         : TWexvisItemsSearchs::FindExact(*providerStrings_, text, start, false);
      if (m.Msg == LB_SELECTSTRING && found >= 0) SetItemIndex(found);
      m.Result = found < 0 ? LB_ERR : found;
      return true;
    }
    default:
      return false;
  }
}

// The checks run in a fixed order: pass-through, then answers for a provider, then the messages
// that need bookkeeping. A case that breaks out of the switch still reaches the base at the end,
// one that returns has been dealt with.
void TWexvisCustomListBox::WndProc(TMessage& m) {
  if (passThrough_ > 0) {
    TWexvisExCustomListBox::WndProc(m);
    return;
  }
  if (showsProvider_ && HandleProviderMessage(m)) return;
  switch (m.Msg) {
    // A string the window refuses is answered as the window answers it, not thrown
    // back through the sender.
    case LB_ADDSTRING:
      try {
        m.Result = DoAddString(TextOf(m.LParam));
      } catch (const EOutOfResources&) {
        m.Result = LB_ERRSPACE;
      }
      return;
    case LB_INSERTSTRING:
      try {
        m.Result = DoInsertString(static_cast<int>(static_cast<std::int32_t>(m.WParam)), TextOf(m.LParam));
      } catch (const EOutOfResources&) {
        m.Result = LB_ERRSPACE;
      }
      return;
    case LB_DELETESTRING: m.Result = DoDeleteString(static_cast<int>(m.WParam)); return;
    case LB_SETITEMDATA: {
      // Item data set by anyone is the item's object: the list keeps it for the next
      // window and for Objects.
      TWexvisExCustomListBox::WndProc(m);
      const int index = static_cast<int>(static_cast<std::int32_t>(m.WParam));
      // An index of -1 stands for all rows, as the window itself takes it. When the window reports
      // failure or the data is virtual, objects_ is left alone.
      if (m.Result == LB_ERR || HoldsVirtualData() || index < -1 || index >= Count()) return;
      if (objects_.size() < std::size_t(Count())) objects_.resize(std::size_t(Count()), nullptr);
      auto* object = reinterpret_cast<TObject*>(m.LParam);
      if (index == -1)
        std::fill(objects_.begin(), objects_.end(), object);
      else
        objects_[std::size_t(index)] = object;
      return;
    }
    case LB_RESETCONTENT: DoResetContent(); return;
    case WM_HSCROLL: Scroll(m, true); return;
    case WM_VSCROLL: Scroll(m, false); return;
    case WM_MOVE:
      if (OnSelectCancel) OnSelectCancel(this);
      break;
    case WM_KEYDOWN:
      // VK_LEFT to VK_DOWN are the four arrow keys. They can scroll the rows and would drag the
      // background picture along, so redrawing waits until the base is done and the whole control
      // is painted anew.
      if (m.WParam >= VK_LEFT && m.WParam <= VK_DOWN && background_->DoDraw()) {
        SuspendRedraw();
        struct Resume {
          TWexvisCustomListBox& lb;
          ~Resume() { lb.ResumeRedraw(); }
        } resume{*this};
        TWexvisExCustomListBox::WndProc(m);
        return;
      }
      break;
    case WM_SETFONT:
      TWexvisExCustomListBox::WndProc(m);
      RemeasureIfScrollable();
      return;
    default: break;
  }
  TWexvisExCustomListBox::WndProc(m);
}

void TWexvisCustomListBox::SuspendRedraw() {
  if (HandleAllocated()) SendMessageW(Handle(), WM_SETREDRAW, FALSE, 0);
}

// Switching WM_SETREDRAW on again does not repaint what was missed, so the whole control is
// invalidated, with its background.
void TWexvisCustomListBox::ResumeRedraw() {
  if (!HandleAllocated()) return;
  SendMessageW(Handle(), WM_SETREDRAW, TRUE, 0);
  RECT r{0, 0, Width(), Height()};
  ::InvalidateRect(Handle(), &r, TRUE);
}

void TWexvisCustomListBox::Scroll(TMessage& m, bool horizontal) {
  bool suspended = background_->DoDraw();
  if (suspended) SuspendRedraw();
  // As a destructor this runs on each way out, also after an exception, and after backgroundShift_
  // has its new value, which the repaint needs. The flag records whether redrawing was suspended
  // at the start.
  struct Resume {
    TWexvisCustomListBox& lb;
    bool on;
    ~Resume() {
      if (on) lb.ResumeRedraw();
    }
  } resume{*this, suspended};
  // A handler can set this to keep the message from the base. For a horizontal scroll the
  // background shift is still worked out, from where the scroll bar then stands.
  bool dontScroll = false;
  const TScrollEvent& event = horizontal ? OnHorizontalScroll : OnVerticalScroll;
  if (event) event(this, m, dontScroll);
  if (!dontScroll) TWexvisExCustomListBox::WndProc(m);
  if (!horizontal) return;
  if (!background_->DoDraw() || extentWidth_ < 1) {
    backgroundShift_ = 0;
    return;
  }
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  if (HandleAllocated() && GetScrollInfo(Handle(), SB_HORZ, &si))
    backgroundShift_ = ListBoxBackgroundShift(true, extentWidth_, si.nMax, si.nPos);
}

// ---- window

void TWexvisCustomListBox::CreateParams(TCreateParams& p) {
  TWexvisExCustomListBox::CreateParams(p);
  // The scroll bars depend on scrollBars_ alone, whatever bits the base has set.
  p.Style &= ~static_cast<Cardinal>(WS_HSCROLL | WS_VSCROLL);
  if (scrollBars_ == TScrollStyle::ssHorizontal || scrollBars_ == TScrollStyle::ssBoth) p.Style |= WS_HSCROLL;
  if (scrollBars_ == TScrollStyle::ssVertical || scrollBars_ == TScrollStyle::ssBoth) p.Style |= WS_VSCROLL;
  if (sorted_ && !HoldsVirtualData()) p.Style |= LBS_SORT;  // a no-data window cannot sort
  if (multiSelect_) p.Style |= ExtendedSelect() ? LBS_EXTENDEDSEL : LBS_MULTIPLESEL;
  if (!ctl3D_) p.ExStyle &= ~static_cast<Cardinal>(WS_EX_CLIENTEDGE);
  if (showsProvider_) {
    // The window keeps no strings for provider rows, so it can neither sort nor draw them itself.
    // Owner drawing is therefore required; a style that already has it, fixed or variable, keeps
    // its kind.
    p.Style &= ~static_cast<Cardinal>(LBS_SORT | LBS_HASSTRINGS | LBS_NODATA);
    if (!(p.Style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE))) p.Style |= LBS_OWNERDRAWFIXED;
  }
}

void TWexvisCustomListBox::CreateWnd() {
  if (!ComponentState().Contains(TComponentStateFlag::csLoading)) {
    // Wrapping needs rows of different heights and alignment needs owner drawing, so a setting
    // that the style cannot carry is dropped. Not while loading: ApplyDrawStyle, which fits the
    // style to the settings, waits for Loaded.
    if (multiLine_ && Style() != TListBoxStyle::lbOwnerDrawVariable) multiLine_ = false;
    if (Style() == TListBoxStyle::lbStandard || IsVirtualListBoxStyle(Style())) alignment_ = TAlignment::taLeftJustify;
  }
  backgroundShift_ = 0;
  {
    // The base hands the strings it keeps to the new window: nothing changes for us.
    PassThrough quiet(passThrough_);
    TWexvisExCustomListBox::CreateWnd();
  }
  if (HandleAllocated()) {
    // The base handed the window the strings only: their objects go to its item data
    // again, and its extent is set again.
    for (std::size_t i = 0; i < objects_.size() && int(i) < Count(); ++i)
      if (objects_[i]) WriteItemData(int(i), objects_[i]);
    SendMessageW(Handle(), LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(extentWidth_), 0);
  }
  // Comes after the pass-through has ended, because the placeholders have to travel through
  // WndProc.
  SyncPlaceholders();
  RemeasureIfScrollable();
}

void TWexvisCustomListBox::DestroyWnd() {
  if (!showsProvider_) {
    TWexvisExCustomListBox::DestroyWnd();
    return;
  }
  // Shields the parked strings during the teardown: GetCount and Clear of the strings object test
  // this counter. Lower takes it down again even when the base throws.
  ++EnsureItems().windowTeardown_;
  struct Lower {
    int& n;
    ~Lower() { n = std::max(n - 1, 0); }
  } lower{EnsureItems().windowTeardown_};
  TWexvisExCustomListBox::DestroyWnd();
}

void TWexvisCustomListBox::Loaded() {
  // The base goes first so that loading is over when ApplyDrawStyle runs, which returns without
  // effect before that.
  TWexvisExCustomListBox::Loaded();
  // A context or extension read waits for the provider the form names until now.
  provider_->ApplyPendingState();
  ApplyDrawStyle();
}

void TWexvisCustomListBox::EndLoading() {
  TWexvisExCustomListBox::EndLoading();
  provider_->DropPendingState();
  // A failed read: it puts back the strings it changed, into the parked list where the
  // control is bound again by then.
  if (items_) {
    // puttingBack_ makes ToParked choose the parked list although loading is over. SetUpdateState
    // clears it when the update that restores the strings ends.
    items_->puttingBack_ = items_->heldChange_;
    items_->heldChange_ = false;
  }
}

void TWexvisCustomListBox::ReadCommitted() {
  TWexvisExCustomListBox::ReadCommitted();
  // Nothing is left to put back, so from here on a change to the strings unbinds the provider
  // again.
  if (items_) items_->heldChange_ = items_->puttingBack_ = false;
}

void TWexvisCustomListBox::SetBounds(int left, int top, int width, int height) {
  TWexvisExCustomListBox::SetBounds(left, top, width, height);
  // Centred and right-aligned texts move when the width changes, also in rows that were already
  // visible, so these lists are repainted whole.
  if (alignment_ != TAlignment::taLeftJustify) Invalidate();
}

int TWexvisCustomListBox::FontHeight() {
  MeasureCanvas mc(*this, Font());
  return CanvasTextHeight(mc.Canvas());
}

void TWexvisCustomListBox::FontChanged() {
  TWexvisExCustomListBox::FontChanged();
  // For these styles the row height is set from the font: a font 13 high gives 15 with room for
  // the focus rectangle and 13 without.
  if (Style() == TListBoxStyle::lbOwnerDrawVariable || IsVirtualListBoxStyle(Style()))
    SetItemHeight(FontHeight() + (showFocusRect_ ? 2 : 0));
  RemeasureItems();
}

void TWexvisCustomListBox::MouseEnter(TControl* control) {
  // With hot tracking the frame is there while the mouse is over the list. The MouseOver tests
  // here and in MouseLeave skip repeated notices, so the frame changes once per visit.
  if (ComponentState().Contains(TComponentStateFlag::csDesigning) || MouseOver()) return;
  if (hotTrack_) SetCtl3D(true);
  TWexvisExCustomListBox::MouseEnter(control);
}

void TWexvisCustomListBox::MouseLeave(TControl* control) {
  if (!MouseOver()) return;
  if (hotTrack_) SetCtl3D(false);
  TWexvisExCustomListBox::MouseLeave(control);
}

// ---- properties

void TWexvisCustomListBox::ApplyDrawStyle() {
  if (ComponentState().Contains(TComponentStateFlag::csLoading)) return;
  // The virtual styles are owner-drawn rows of one height already, and another style
  // would leave the list without its data.
  if (IsVirtualListBoxStyle(Style())) return;
  // Picks a style that can draw the settings: wrapping asks for rows of variable height, alignment
  // or a visible background for owner drawing. It does not go back to lbStandard when those
  // settings are taken away.
  TListBoxStyle old = Style();
  TListBoxStyle style = old;
  if (multiLine_)
    style = TListBoxStyle::lbOwnerDrawVariable;
  else if (alignment_ != TAlignment::taLeftJustify)
    style = TListBoxStyle::lbOwnerDrawFixed;
  if (background_->Visible() && style == TListBoxStyle::lbStandard) style = TListBoxStyle::lbOwnerDrawFixed;
  if (style != old) SetStyle(style);
  // Coming from the standard style, the list is given a row height that suits its font and focus
  // rectangle.
  if (old == TListBoxStyle::lbStandard && style != old) {
    SetItemHeight(FontHeight() + (showFocusRect_ ? 2 : 0));
    RemeasureItems();
  }
}

void TWexvisCustomListBox::SetAlignment(TAlignment value) {
  if (value == alignment_) return;
  alignment_ = value;
  ApplyDrawStyle();
  Invalidate();
}

void TWexvisCustomListBox::SetMultiLine(bool value) {
  if (value == multiLine_) return;
  multiLine_ = value;
  ApplyDrawStyle();
  if (!value) {
    RemeasureItems();
    return;
  }
  // Wrapped text has no use for a horizontal bar, so that bar goes: both becomes vertical,
  // horizontal becomes none. WrapsToClient then holds, and the extent can be reset to 0.
  if (scrollBars_ == TScrollStyle::ssBoth) SetScrollBars(TScrollStyle::ssVertical);
  if (scrollBars_ == TScrollStyle::ssHorizontal) SetScrollBars(TScrollStyle::ssNone);
  extentWidth_ = 0;
  if (HandleAllocated()) SendMessageW(Handle(), LB_SETHORIZONTALEXTENT, 0, 0);
}

void TWexvisCustomListBox::SetSelectedColor(TColor value) {
  selectedColor_ = value;
  Invalidate();
}
void TWexvisCustomListBox::SetSelectedTextColor(TColor value) {
  selectedTextColor_ = value;
  Invalidate();
}
void TWexvisCustomListBox::SetDisabledTextColor(TColor value) {
  disabledTextColor_ = value;
  Invalidate();
}

void TWexvisCustomListBox::SetShowFocusRect(bool value) {
  showFocusRect_ = value;
  SetItemHeight(FontHeight() + (value ? 2 : 0));
  RemeasureItems();
  if (HandleAllocated() && Focused()) Invalidate();
}

void TWexvisCustomListBox::SetCtl3D(bool value) {
  // An explicit setting ends following the parent, and this includes the changes made by hot
  // tracking; SetParentFlat starts it again.
  parentCtl3D_ = false;
  ApplyCtl3D(value);
}

namespace {
// The frame setting of a parent: another list box's own, else framed.
bool ParentFrame(fw::TWinControl* parent) {
  auto* list = dynamic_cast<TWexvisCustomListBox*>(parent);
  return list ? list->Ctl3D() : true;
}
}  // namespace

void TWexvisCustomListBox::SetParentFlat(bool value) {
  parentCtl3D_ = value;
  if (value) ApplyCtl3D(ParentFrame(Parent()));
}

void TWexvisCustomListBox::SetParent(fw::TWinControl* parent) {
  TWexvisExCustomListBox::SetParent(parent);
  // A list that follows its parent takes the frame setting anew from each parent it is given.
  if (parentCtl3D_) ApplyCtl3D(ParentFrame(Parent()));
}

void TWexvisCustomListBox::ApplyCtl3D(bool value) {
  if (value == ctl3D_) return;
  ctl3D_ = value;
  if (!HandleAllocated()) return;
  // Changes the style of the living window instead of recreating it; CreateParams applies ctl3D_
  // to later windows.
  LONG_PTR ex = GetWindowLongPtrW(Handle(), GWL_EXSTYLE);
  ex = value ? (ex | WS_EX_CLIENTEDGE) : (ex & ~LONG_PTR(WS_EX_CLIENTEDGE));
  SetWindowLongPtrW(Handle(), GWL_EXSTYLE, ex);
  // SWP_FRAMECHANGED makes Windows work out the border again, without which the new style would
  // not show. The other flags leave place, size, order and activation as they are.
  SetWindowPos(Handle(), nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWexvisCustomListBox::SetHotTrack(bool value) {
  hotTrack_ = value;
  // Switching hot tracking on removes the frame until the mouse enters; switching it off brings
  // the frame back.
  SetCtl3D(!value);
}

void TWexvisCustomListBox::SetScrollBars(TScrollStyle value) {
  if (value == scrollBars_) return;
  scrollBars_ = value;
  // The bars are set in CreateParams, so an existing window has to be made anew.
  if (HandleAllocated()) RecreateWnd();
}

void TWexvisCustomListBox::SetSorted(bool value) {
  if (value == sorted_) return;
  sorted_ = value;
  if (value && !showsProvider_ && !EnsureItems().Parked() && !HoldsVirtualData()) {
    // The window sorts only what it is given from now on; what it holds is sorted here.
    std::vector<std::pair<UnicodeString, TObject*>> all;
    for (int i = 0; i < Count(); ++i) all.emplace_back(Item(i), ObjectAt(i));
    // Uses the same comparison as SortedPosition, so later additions find the order their search
    // relies on. Being stable, it keeps rows with equal texts in their old order.
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return os::CompareText(a.first, b.first, true) < 0; });
    // Raw calls, because the same strings come back: no add or delete events are raised. The pairs
    // keep each object with its text.
    RawClear();
    for (auto& [text, object] : all) RawInsert(Count(), text, object);
  }
  if (HandleAllocated()) RecreateWnd();
}

void TWexvisCustomListBox::SetMultiSelect(bool value) {
  if (value == multiSelect_) return;
  multiSelect_ = value;
  if (HandleAllocated()) RecreateWnd();
}

bool TWexvisCustomListBox::Selected(int index) {
  if (index < 0 || index >= Count()) ListIndexError(index);
  if (!multiSelect_) return ItemIndex() == index;
  // LB_GETSEL gives a positive number for a selected row, 0 for another and the negative LB_ERR on
  // failure. Without a window, no row of a multiple selection counts as selected.
  return HandleAllocated() && SendMessageW(Handle(), LB_GETSEL, static_cast<WPARAM>(index), 0) > 0;
}

void TWexvisCustomListBox::SetSelected(int index, bool value) {
  if (index < 0 || index >= Count()) ListIndexError(index);
  // In a single selection, deselecting a row that is not the current one changes nothing.
  if (!multiSelect_) {
    if (value) SetItemIndex(index);
    else if (ItemIndex() == index) SetItemIndex(-1);
    return;
  }
  if (HandleAllocated()) SendMessageW(Handle(), LB_SETSEL, value ? TRUE : FALSE, static_cast<LPARAM>(index));
}

void TWexvisCustomListBox::BackgroundChanged() {
  ApplyDrawStyle();
  Invalidate();
}

// ---- selection operations

void TWexvisCustomListBox::SignalChanged() { Perform(CM_CHANGED, 0, reinterpret_cast<NativeInt>(this)); }

void TWexvisCustomListBox::DeleteSelected() {
  if (showsProvider_) return;
  if (multiSelect_) {
    // Goes from the end, so that a delete does not shift the rows still to be checked.
    for (int i = Count() - 1; i >= 0; --i)
      if (Selected(i)) EnsureItems().Delete(i);
  } else {
    int index = ItemIndex();
    if (index != -1) {
      EnsureItems().Delete(index);
      // The row above takes over the selection, or the new first row: deleting row 3 selects 2,
      // deleting row 0 selects 0.
      if (Count() > 0) SetItemIndex(index == 0 ? 0 : index - 1);
    }
  }
  SignalChanged();
}

void TWexvisCustomListBox::MoveSelectionUp() {
  if (showsProvider_ || HoldsVirtualData()) return;
  if (multiSelect_) {
    // When row 0 is selected nothing moves at all, not even selected rows further down.
    if (Count() == 0 || Selected(0)) return;
    bool any = false;
    for (int i = 0; i < Count() && !any; ++i) any = Selected(i);
    if (!any) return;
    // With rising indexes a block moves as one: if 2 and 3 are selected, row 2 goes to 1 and then
    // row 3 to 2, which leaves 1 and 2 selected. The other direction would carry a row past its
    // neighbour in the block.
    for (int i = 1; i < Count(); ++i) {
      if (!Selected(i)) continue;
      EnsureItems().Exchange(i, i - 1);
      SetSelected(i - 1, true);
      SetSelected(i, false);
    }
    return;
  }
  int index = ItemIndex();
  if (index < 1) return;
  EnsureItems().Exchange(index, index - 1);
  SetItemIndex(index - 1);
}

void TWexvisCustomListBox::MoveSelectionDown() {
  if (showsProvider_ || HoldsVirtualData()) return;
  int count = Count();
  if (multiSelect_) {
    if (count == 0 || Selected(count - 1)) return;
    // The mirror of MoveSelectionUp, so it runs from the end: if 1 and 2 are selected, row 2 goes
    // to 3 first and then row 1 to 2.
    for (int i = count - 2; i >= 0; --i) {
      if (!Selected(i)) continue;
      EnsureItems().Exchange(i, i + 1);
      SetSelected(i + 1, true);
      SetSelected(i, false);
    }
    return;
  }
  int index = ItemIndex();
  if (index == -1 || index >= count - 1) return;
  EnsureItems().Exchange(index, index + 1);
  SetItemIndex(index + 1);
}

void TWexvisCustomListBox::SelectAll() {
  if (!multiSelect_) return;
  TStrings& shown = DisplayedItems();
  // One update around the loop saves a repaint for each row; the guard ends it on an exception
  // too.
  shown.BeginUpdate();
  struct End {
    TStrings& s;
    ~End() { s.EndUpdate(); }
  } end{shown};
  for (int i = 0; i < shown.Count(); ++i) SetSelected(i, true);
}

// ---- dragging

bool TWexvisCustomListBox::DefaultStartDrag() {
  // Kept for DefaultDragDrop, which moves this row. An empty list ends up with -1 here, and the
  // drag is refused below.
  draggedIndex_ = ItemIndex();
  if (draggedIndex_ > Count() - 1) draggedIndex_ = Count() - 1;
  // A virtual list's order is its owner's: its rows cannot be moved here.
  if (showsProvider_ || draggedIndex_ < 0 || HoldsVirtualData()) return false;
  BuildDragImage(Item(draggedIndex_));
  return true;
}

void TWexvisCustomListBox::DoStartDrag(TObject*& dragObject) {
  // A handler replaces the built-in start of a drag completely: draggedIndex_ and the drag image
  // are not set in that case.
  if (OnStartDrag) {
    TWexvisExCustomListBox::DoStartDrag(dragObject);
    return;
  }
  if (!DefaultStartDrag()) CancelDrag();
}

void TWexvisCustomListBox::DragOver(TObject* source, int x, int y, TDragState state, bool& accept) {
  if (OnDragOver) {
    TWexvisExCustomListBox::DragOver(source, x, y, state, accept);
    return;
  }
  DefaultDragOver(source, x, y, accept);
}

void TWexvisCustomListBox::DragDrop(TObject* source, int x, int y) {
  if (OnDragDrop) {
    TWexvisExCustomListBox::DragDrop(source, x, y);
    return;
  }
  DefaultDragDrop(source, x, y);
}

// The dragged item's text in the control's font, black on white with white left out,
// 15 pixels right of the image's left edge (where the pointer sits).
void TWexvisCustomListBox::BuildDragImage(const UnicodeString& text) {
  constexpr int kIndent = 15;
  if (!dragImageList_)
    dragImageList_ = std::make_unique<TDragImageList>(1, 1);
  else
    dragImageList_->Clear();
  // A row's tabs stop in the image where they do in the row.
  const bool tabbed = TabWidth() > 0 && text.find(u'\t') != UnicodeString::npos;
  const unsigned lines = multiLine_ ? DT_WORDBREAK : DT_SINGLELINE;
  TSize size;
  {
    MeasureCanvas mc(*this, Font());
    if (multiLine_ || tabbed) {
      // The width is practically unlimited, so DT_WORDBREAK breaks where the text itself has line
      // breaks.
      TRect r(0, 0, INT_MAX / 2, 0);
      mc.Canvas().DrawText(text, r, DT_CALCRECT | lines | TextFlags(), TabChars(mc.Canvas()));
      size = {r.Right, r.Bottom};
    } else {
      size = mc.Canvas().TextExtent(text);
    }
  }
  // A text of 60 x 13 gives an image of 75 x 13. An empty text still gets a height of 1, as a
  // bitmap needs one.
  int width = size.cx + kIndent, height = std::max(size.cy, 1);
  // The list takes the size of the bitmap before the bitmap is added, since its images share one
  // size.
  dragImageList_->SetSize(width, height);
  TBitmap image;
  image.SetSize(width, height);
  TCanvas& canvas = image.Canvas();
  canvas.Font().Assign(Font());
  canvas.Font().SetColor(clBlack);
  canvas.Brush().SetColor(clWhite);
  canvas.Brush().SetStyle(TBrushStyle::bsSolid);
  canvas.FillRect(TRect(0, 0, width, height));
  if (multiLine_ || tabbed || UseRightToLeftReading()) {
    TRect r(kIndent, 0, width, height);
    canvas.DrawText(text, r, lines | TextFlags(), TabChars(canvas));
  } else {
    canvas.TextOut(kIndent, 0, text);
  }
  dragImageList_->AddMasked(image, clWhite);
  dragImageList_->SetDragImage(0, 0, 0);
  ControlStyle.Include(TControlStyleFlag::csDisplayDragImage);
}

void TWexvisCustomListBox::DefaultDragOver(TObject* source, int, int y, bool& accept) {
  // Accepts rows of this very list, and those only while it shows its own strings.
  accept = !showsProvider_ && source == this;
  if (!accept || !HandleAllocated()) return;
  // Close to an edge each call scrolls by one line: in a client area 100 high, y up to 4 scrolls
  // up and y from 95 scrolls down.
  if (y <= 4 || ClientHeight() - y <= 5) {
    // The image would smear while the rows move under it: hide it for the scroll and
    // show it again, also when scrolling fails.
    struct Hidden {
      TDragImageList* images;
      explicit Hidden(TDragImageList* list) : images(list) {
        if (images) images->HideDragImage();
      }
      ~Hidden() {
        if (images) images->ShowDragImage();
      }
    } hidden(GetDragImages());
    SendMessageW(Handle(), WM_VSCROLL, y < 5 ? SB_LINEUP : SB_LINEDOWN, 0);
    SendMessageW(Handle(), WM_VSCROLL, SB_ENDSCROLL, 0);
  }
}

void TWexvisCustomListBox::DefaultDragDrop(TObject* source, int x, int y) {
  if (showsProvider_ || source != this || draggedIndex_ < 0 || draggedIndex_ >= Count()) return;
  UnicodeString text = Item(draggedIndex_);
  TObject* object = ObjectAt(draggedIndex_);
  // The target and the top row are read before the delete, while they still match what is on the
  // screen.
  int target = ItemAtPos({x, y});
  int top = TopIndex();
  EnsureItems().Delete(draggedIndex_);
  // The delete has moved the later rows up by one: row 1 dropped on row 4 gets target 3 and lands
  // just before the row it was dropped on. A negative target, with no row under the pointer,
  // appends.
  if (target > draggedIndex_) --target;
  if (target < 0)
    EnsureItems().AddObject(text, object);
  else
    EnsureItems().InsertObject(target, text, object);
  SetTopIndex(top);
}

// ---- measuring

bool TWexvisCustomListBox::WrapsToClient() const {
  // Without a horizontal bar there is no way to scroll to the rest of a long line, so a multi-line
  // list then breaks its text at the client width.
  return multiLine_ && (scrollBars_ == TScrollStyle::ssNone || scrollBars_ == TScrollStyle::ssVertical);
}

unsigned TWexvisCustomListBox::TextFlags() const {
  unsigned flags = alignment_ == TAlignment::taRightJustify ? DT_RIGHT
                   : alignment_ == TAlignment::taCenter     ? DT_CENTER
                                                            : DT_LEFT;
  // DT_NOPREFIX keeps an ampersand as a character; otherwise it would underline the letter after
  // it.
  return DrawTextBiDiModeFlags(flags | DT_NOPREFIX);
}

// Owner-drawn rows expand tabs at the stops the window itself uses for its own rows:
// every TabWidth dialog units, four of which make one average character width, the
// average the window takes over the 52 letters. Drawn text steps its tabs in whole
// average widths of the font's metrics, often wider than that: the count of them that
// comes nearest the window's stop is taken.
int TWexvisCustomListBox::TabChars(TCanvas& canvas) const {
  if (TabWidth() <= 0) return 0;
  int letters = canvas.TextWidth(u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  TEXTMETRICW tm{};
  if (letters <= 0 || !GetTextMetricsW(canvas.Handle(), &tm) || tm.tmAveCharWidth <= 0)
    return std::max(1, (TabWidth() + 2) / 4);
  // With TabWidth 32 and letters 338 wide, the average is (13 + 1) / 2 = 7 and the stop 56 pixels.
  // If the metrics give an average of 6, the result is (56 + 3) / 6 = 9 characters, or 54 pixels.
  int stop = MulDiv(TabWidth(), (letters / 26 + 1) / 2, 4);
  int average = static_cast<int>(tm.tmAveCharWidth);
  return std::max(1, (stop + average / 2) / average);
}

TSize TWexvisCustomListBox::MeasureText(const UnicodeString& text, int limit) {
  MeasureCanvas mc(*this, Font());
  // A limit of 0 means no limit. Otherwise the text gets 2 pixels less, the inset that PaintItem
  // gives it; a different width here would break lines in other places than the drawing does.
  TRect r(0, 0, limit == 0 ? INT_MAX / 2 : limit - 2, 1);
  mc.Canvas().DrawText(text, r, DT_CALCRECT | DT_WORDBREAK | TextFlags(), TabChars(mc.Canvas()));
  return {r.Right + 4, ListBoxRowHeight(r.Bottom, ItemHeight())};
}

void TWexvisCustomListBox::SetExtentWidth(int width) {
  if (WrapsToClient() || width == extentWidth_) return;
  extentWidth_ = width;
  if (HandleAllocated()) SendMessageW(Handle(), LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(width), 0);
}

void TWexvisCustomListBox::RemeasureItems() {
  // A virtual list is never read whole: its rows are of one height, and it tracks no
  // horizontal extent (that would ask for every item).
  if (IsDestroying() || HoldsVirtualData()) return;
  bool wraps = WrapsToClient();
  int limit = wraps ? ClientWidth() : 0;
  int widest = 0;
  TStrings& shown = DisplayedItems();
  for (int i = 0; i < shown.Count(); ++i) {
    // Provider rows count with their height alone. Their width is taken as 0, so such a list gets
    // an extent of 0 unless it wraps.
    TSize size = showsProvider_ ? TSize(0, MeasureProviderItem(i)) : MeasureText(shown.Get(i), limit);
    widest = std::max(widest, size.cx);
    // The extent is what a new text would have raised it to.
    if (!wraps && !showsProvider_) widest = std::max(widest, PaddedTextWidth(shown.Get(i)));
    if (multiLine_ && HandleAllocated())
      SendMessageW(Handle(), LB_SETITEMHEIGHT, static_cast<WPARAM>(i), static_cast<LPARAM>(size.cy));
  }
  if (!wraps) SetExtentWidth(widest);
}

void TWexvisCustomListBox::RemeasureIfScrollable() {
  if (scrollBars_ == TScrollStyle::ssHorizontal || scrollBars_ == TScrollStyle::ssBoth) RemeasureItems();
}

void TWexvisCustomListBox::MeasureItem(int index, int& height) {
  if (OnMeasureItem) {
    OnMeasureItem(this, index, height);
    return;
  }
  // The height comes in with the caller's default and stays as it is for plain single-line lists
  // and for an index outside the rows.
  if (!multiLine_ && !showsProvider_) return;
  if (index < 0 || index >= DisplayedItems().Count()) return;
  if (showsProvider_)
    height = MeasureProviderItem(index);
  else
    height = MeasureText(DisplayedItems().Get(index), WrapsToClient() ? ClientWidth() : 0).cy;
}

void TWexvisCustomListBox::CNMeasureItem(TMessage& m) {
  auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(m.LParam);
  int height = ItemHeight();
  if (!IsDestroying()) MeasureItem(static_cast<int>(mi->itemID), height);
  // A row is at least 1 pixel high, whatever a handler or a measurement has answered.
  mi->itemHeight = static_cast<UINT>(std::max(height, 1));
  m.Result = 1;
}

// ---- drawing

void TWexvisCustomListBox::CNDrawItem(TMessage& m) {
  auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(m.LParam);
  TOwnerDrawState state = StateFromBits(d->itemState);
  TCanvas& canvas = Canvas();
  int saved = SaveDC(d->hDC);
  canvas.SetHandle(d->hDC);
  // The canvas lets go of the context before RestoreDC returns it to the state in which Windows
  // passed it, also when a draw handler throws.
  struct Detach {
    TCanvas& c;
    HDC dc;
    int saved;
    ~Detach() {
      c.SetHandle(nullptr);
      RestoreDC(dc, saved);
    }
  } detach{canvas, d->hDC, saved};
  canvas.Font().Assign(Font());
  canvas.Brush().SetStyle(TBrushStyle::bsSolid);
  canvas.Brush().SetColor(Color());
  TRect rect(d->rcItem.left, d->rcItem.top, d->rcItem.right, d->rcItem.bottom);
  // Windows asks for item -1 when an empty list has the focus; the cast turns the unsigned itemID
  // back into that number.
  int index = static_cast<int>(static_cast<std::int32_t>(d->itemID));
  if (index >= 0) {
    if (state.Contains(TOwnerDrawStateFlag::odSelected)) {
      canvas.Brush().SetColor(selectedColor_);
      canvas.Font().SetColor(selectedTextColor_);
    }
    // Tested after the selection, so a selected row of a disabled list keeps the selection fill
    // but has its text in the disabled colour.
    if (state.Contains(TOwnerDrawStateFlag::odGrayed) || state.Contains(TOwnerDrawStateFlag::odDisabled) || !Enabled())
      canvas.Font().SetColor(disabledTextColor_);
    DrawItem(index, rect, state);
  } else {
    // The focus box of an empty list.
    if (background_->DoDraw())
      Perform(WM_ERASEBKGND, reinterpret_cast<NativeUInt>(d->hDC), 0);
    else
      canvas.FillRect(rect);
    if (state.Contains(TOwnerDrawStateFlag::odFocused)) canvas.DrawFocusRect(rect);
  }
  m.Result = 1;
}

void TWexvisCustomListBox::DrawItem(int index, const TRect& rect, TOwnerDrawState state) {
  if (IsDestroying()) return;
  // A handler takes over the whole row, the focus rectangle included.
  if (OnDrawItem) {
    OnDrawItem(this, index, rect, state);
    return;
  }
  PaintItem(index, rect, state);
  if (showFocusRect_ && state.Contains(TOwnerDrawStateFlag::odFocused)) Canvas().DrawFocusRect(rect);
}

// Lets a handler change a text just before it is drawn. The measuring methods do not ask it and
// work with the text as stored.
void TWexvisCustomListBox::QueryItemText(int index, UnicodeString& text) {
  if (OnGetText) OnGetText(this, index, text);
}

void TWexvisCustomListBox::PaintItem(int index, const TRect& itemRect, TOwnerDrawState state) {
  if (IsDestroying()) return;
  TCanvas& canvas = Canvas();
  TRect r = itemRect;
  // With a horizontal bar the row is taken as wide as the scrollable content, so filling, aligning
  // and inverting are not cut off at the client width.
  if (scrollBars_ == TScrollStyle::ssHorizontal || scrollBars_ == TScrollStyle::ssBoth)
    r = TRect(itemRect.Left, itemRect.Top, itemRect.Left + std::max(ClientWidth(), extentWidth_), itemRect.Bottom);
  bool background = background_->DoDraw();
  HDC dc = canvas.Handle();
  if (background) {
    // A clear brush keeps the text from painting a box over the picture. The selection colours
    // that CNDrawItem has set are dropped too: over a picture, a selected row is shown by
    // inverting it at the end.
    canvas.Brush().SetStyle(TBrushStyle::bsClear);
    canvas.Font().SetColor(Font().Color());
    // The clip confines the picture to this row. RestoreDC lifts it again before the text is
    // drawn.
    int saved = SaveDC(dc);
    IntersectClipRect(dc, r.Left, r.Top, r.Right, r.Bottom);
    PaintBackground(dc, true);
    RestoreDC(dc, saved);
  }
  // The window may ask for a row that the source does not have; no text is fetched for it.
  if (index < DisplayedItems().Count()) {
    if (!background) canvas.FillRect(r);
    unsigned flags = TextFlags() | (multiLine_ ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER);
    // The text keeps 2 pixels from the edge it is aligned to.
    TRect textRect = r;
    if (UseRightToLeftAlignment())
      textRect.Right -= 2;
    else
      textRect.Left += 2;
    if (showsProvider_) {
      PaintProviderItem(canvas, textRect, state, index);
    } else {
      UnicodeString text = DisplayedItems().Get(index);
      QueryItemText(index, text);
      canvas.DrawText(text, textRect, flags, TabChars(canvas));
    }
  }
  if (background && state.Contains(TOwnerDrawStateFlag::odSelected)) {
    RECT rr{r.Left, r.Top, r.Right, r.Bottom};
    ::InvertRect(dc, &rr);
  }
}

void TWexvisCustomListBox::PaintBackground(HDC dc, bool shifted) {
  if (!dc || !background_->DoDraw() || IsDestroying()) return;
  TRect r = ClientRect();
  RECT clip;
  // An empty clip region means that there is nothing to paint. If the box cannot be found, the
  // whole client area is taken instead.
  int kind = GetClipBox(dc, &clip);
  if (kind == NULLREGION) return;
  if (kind == ERROR) clip = RECT{r.Left, r.Top, r.Right, r.Bottom};
  if (shifted) r.Offset(backgroundShift_, 0);
  TCanvas canvas;
  canvas.SetHandle(dc);
  struct Release {
    TCanvas& c;
    ~Release() { c.SetHandle(nullptr); }
  } release{canvas};
  TBitmap& image = background_->Image();
  // A stretched picture fills the client area in one call; otherwise copies of it are laid out for
  // the area and the clip box, each at its own size.
  if (background_->FillMode() == TWexvisListboxFillMode::bfmStretch) {
    canvas.StretchDraw(r, image);
    return;
  }
  for (const TRect& tile :
       ListBoxBackgroundTiles({image.Width(), image.Height()}, r, TRect(clip.left, clip.top, clip.right, clip.bottom)))
    canvas.Draw(tile.Left, tile.Top, image);
}

bool TWexvisCustomListBox::DoEraseBackground(TCanvas& canvas, NativeInt param) {
  if (background_->DoDraw()) {
    PaintBackground(canvas.Handle(), false);
    // True reports the background as erased, and the base is not called, so it cannot fill over
    // the picture.
    return true;
  }
  return TWexvisExCustomListBox::DoEraseBackground(canvas, param);
}

// ---- provider mode

void TWexvisCustomListBox::PaintProviderItem(TCanvas& canvas, const TRect& rect, TOwnerDrawState state, int index) {
  TWexvisDrawState drawState = DrawStateBits(state);
  if (!Enabled()) drawState |= DrawStateFlag::odGrayed | DrawStateFlag::odDisabled;
  // Held for the whole method, as the view list, the item and its painter are in use until the
  // end.
  TWexvisDataConsumer::TAccess access(*provider_);
  auto* viewList = provider_->Extension<TWexvisCustomDataConsumerViewList>();
  if (!viewList || index >= viewList->RowCount()) return;
  TIntf<IWexvisDataItem> item = viewList->RowItem(index);
  if (!item) return;
  TRect r = rect;
  // Indents by level: level 2 with an indent of 16 starts 32 pixels further right.
  r.Left += viewList->RowLevel(index) * viewList->GetLevelIndent();
  // There are three ways to draw a row, and the first that fits is used: the item draws itself, a
  // painter found for it does, or its text is written. MeasureProviderItem must try them in the
  // same order, or a row would get the height of another drawing.
  if (auto self = Supports<IWexvisDataItemPainter>(item)) {
    self->DrawSelf(canvas, r, drawState);
    return;
  }
  TIntf<IWexvisDataItemsPainter> painter;
  if (FindItemsPainter(item.Get(), painter)) {
    painter->DrawOneItem(canvas, r, drawState, item.Get());
    return;
  }
  auto text = Supports<IWexvisDataItemText>(item);
  UnicodeString shown = text ? text->GetText() : UnicodeString(kNoItemTextMessage);
  QueryItemText(index, shown);
  canvas.TextRect(r, r.Left, r.Top, shown);
}

int TWexvisCustomListBox::MeasureProviderItem(int index) {
  MeasureCanvas mc(*this, Font());
  TCanvas& canvas = mc.Canvas();
  // One line of the font is the height of a row that has no item.
  int height = CanvasTextHeight(canvas);
  TWexvisDataConsumer::TAccess access(*provider_);
  auto* viewList = provider_->Extension<TWexvisCustomDataConsumerViewList>();
  TIntf<IWexvisDataItem> item =
      viewList && index >= 0 && index < viewList->RowCount() ? viewList->RowItem(index) : TIntf<IWexvisDataItem>();
  if (item) {
    TSize size;
    TIntf<IWexvisDataItemsPainter> painter;
    if (auto self = Supports<IWexvisDataItemPainter>(item)) {
      size = self->MeasureSelf(canvas);
    } else if (FindItemsPainter(item.Get(), painter)) {
      size = painter->MeasureOneItem(canvas, item.Get());
    } else {
      auto text = Supports<IWexvisDataItemText>(item);
      size = canvas.TextExtent(text ? text->GetText() : UnicodeString(kNoItemTextMessage));
    }
    height = size.cy;
  }
  return ListBoxRowHeight(height, ItemHeight());
}

void TWexvisCustomListBox::SyncPlaceholders() {
  if (!HandleAllocated() || !showsProvider_) return;
  int rows = 0;
  {
    // The access ends with this block, before the messages below and the event handlers they call.
    TWexvisDataConsumer::TAccess access(*provider_);
    if (auto* viewList = provider_->Extension<TWexvisCustomDataConsumerViewList>()) rows = viewList->RowCount();
  }
  // Five provider rows against three in the window add two placeholders; two against three delete
  // one. They are all alike, so it does not matter that row 0 is the one to go.
  int n = rows - Count();
  // Through the list's own handling, so that OnAddString, OnDeleteString and OnChange
  // see the placeholders come and go.
  for (; n > 0; --n) SendMessageW(Handle(), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L""));
  for (; n < 0; ++n) SendMessageW(Handle(), LB_DELETESTRING, 0, 0);
}

void TWexvisCustomListBox::BeforeConsumerChange(std::uint8_t reason) {
  if (reason != ccrProvider) return;
  if (!IsDestroying() && (Parent() || ParentWindow())) HandleNeeded();
  // When a provider is being left, its display ends here and AfterConsumerChange does the rest.
  // When none was shown, the own strings are parked now, while the control still holds them;
  // strings already parked are not parked twice.
  if (showsProvider_ && !switchingProvider_) {
    showsProvider_ = false;
    switchingProvider_ = true;
  } else if (!showsProvider_ && !switchingProvider_ && !EnsureItems().Parked()) {
    EnsureItems().ParkItems();
  }
}

void TWexvisCustomListBox::AfterConsumerChange(std::uint8_t reason) {
  if (IsDestroying()) {
    if (reason == ccrProvider) switchingProvider_ = false;
    return;
  }
  bool bound = static_cast<bool>(provider_->Provider());
  if (reason == ccrProvider && !showsProvider_ && !switchingProvider_) {
    if (bound) {
      // Both flags are set before RecreateWnd, because CreateParams and CreateWnd read
      // showsProvider_ to build a window for placeholders.
      switchingProvider_ = true;
      showsProvider_ = true;
      if (HandleAllocated()) RecreateWnd();
    } else if (EnsureItems().Parked()) {
      // Nothing was bound after all (a failed switch): the own strings come back.
      if (HandleAllocated()) RecreateWnd();
      EnsureItems().UnparkItems();
    }
  } else if (reason == ccrProvider && !showsProvider_ && switchingProvider_ && EnsureItems().Parked()) {
    // The new window comes before the strings: the one made for the provider has no LBS_HASSTRINGS
    // and could not keep the texts that UnparkItems puts back.
    if (HandleAllocated()) RecreateWnd();
    EnsureItems().UnparkItems();
  }
  // Changes for other reasons also end up here and bring the number of placeholders into line.
  // While a switch is under way they are passed over, and the provider change itself does the
  // work.
  if (showsProvider_ && (!switchingProvider_ || reason == ccrProvider)) {
    SyncPlaceholders();
    Invalidate();
  }
  if (reason == ccrProvider && switchingProvider_) switchingProvider_ = false;
}

void TWexvisCustomListBox::ExtensionCreated(TWexvisDataConsumerAggregatedObject* extension) {
  // Runs for each extension the consumer reports as created. One that offers rows is told to
  // expand new items; the others are left alone.
  if (auto rows = Supports<IWexvisDataConsumerRows>(static_cast<IInterface*>(extension))) {
    rows->SetExpandsNewItems(true);
    rows->SetAutoExpandDepth(-1);
  }
}

}  // namespace wexvis
