// The interfaces of the data-provider framework: a provider publishes a tree of items,
// consumers (controls) show it. Everything is reached through reference-counted
// interfaces identified by GUIDs; an interface is an abstract class whose AddRef and
// Release drive an intrusive count, held by TIntf<> smart pointers.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/rtl/Components.h"
#include "framework/rtl/Geometry.h"
#include "framework/rtl/Types.h"

namespace fw {
class TCanvas;
class TCustomImageList;
}

namespace wexvis {

using fw::UnicodeString;

// An interface identifier, kept as its 16 bytes in memory order.
struct TGUID {
  std::uint32_t D1 = 0;
  std::uint16_t D2 = 0;
  std::uint16_t D3 = 0;
  std::uint8_t D4[8] = {};

  // Parses the registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" at compile time.
  static constexpr TGUID Parse(const char* s) {
    auto hex = [](char c) -> std::uint32_t {
      return c >= '0' && c <= '9' ? std::uint32_t(c - '0')
             : c >= 'A' && c <= 'F' ? std::uint32_t(c - 'A' + 10)
             : c >= 'a' && c <= 'f' ? std::uint32_t(c - 'a' + 10)
                                    : throw "bad GUID digit";
    };
    auto field = [&](int pos, int digits) {
      std::uint32_t v = 0;
      for (int i = 0; i < digits; ++i) v = v * 16 + hex(s[pos + i]);
      return v;
    };
    TGUID g;
    g.D1 = field(1, 8);
    g.D2 = std::uint16_t(field(10, 4));
    g.D3 = std::uint16_t(field(15, 4));
    g.D4[0] = std::uint8_t(field(20, 2));
    g.D4[1] = std::uint8_t(field(22, 2));
    for (int i = 0; i < 6; ++i) g.D4[2 + i] = std::uint8_t(field(25 + 2 * i, 2));
    return g;
  }
  friend constexpr bool operator==(const TGUID& a, const TGUID& b) {
    if (a.D1 != b.D1 || a.D2 != b.D2 || a.D3 != b.D3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.D4[i] != b.D4[i]) return false;
    return true;
  }
};

// Results of QueryInterface.
constexpr std::int32_t kSOk = 0;
constexpr std::int32_t kENoInterface = std::int32_t(0x80004002u);

class IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{00000000-0000-0000-C000-000000000046}");
  // On success stores the interface (with a reference added) and answers kSOk.
  virtual std::int32_t QueryInterface(const TGUID& iid, void** obj) = 0;
  virtual std::int32_t AddRef() = 0;
  virtual std::int32_t Release() = 0;

 protected:
  ~IInterface() = default;
};

// A counted reference to an interface.
template <class I>
class TIntf {
 public:
  TIntf() = default;
  TIntf(std::nullptr_t) {}
  // Takes a new reference to p.
  TIntf(I* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  TIntf(const TIntf& o) : TIntf(o.p_) {}
  TIntf(TIntf&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class J, class = std::enable_if_t<std::is_convertible_v<J*, I*>>>
  TIntf(const TIntf<J>& o) : TIntf(static_cast<I*>(o.Get())) {}
  ~TIntf() { Reset(); }
  TIntf& operator=(TIntf o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  void Reset() {
    if (I* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Adopts a reference that was already added (QueryInterface results).
  static TIntf Adopt(I* p) {
    TIntf r;
    r.p_ = p;
    return r;
  }
  I* Get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const TIntf& a, const TIntf& b) { return a.p_ == b.p_; }

 private:
  I* p_ = nullptr;
};

// Asks obj for interface I; none when obj is none or does not offer it.
template <class I>
TIntf<I> Supports(IInterface* obj) {
  void* out = nullptr;
  if (obj && obj->QueryInterface(I::IID, &out) == kSOk) return TIntf<I>::Adopt(static_cast<I*>(out));
  return {};
}
template <class I, class J>
TIntf<I> Supports(const TIntf<J>& obj) {
  return Supports<I>(static_cast<IInterface*>(obj.Get()));
}

// Identity of two interface references: the objects' IInterface compared.
bool SameObject(IInterface* a, IInterface* b);

// Horizontal alignment of a text.
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

// The host control's owner-draw state, bit for bit (selected, grayed, disabled, checked,
// focused and the platform's further flags).
using TWexvisDrawState = std::uint32_t;
namespace DrawStateFlag {
constexpr TWexvisDrawState odSelected = 0x0001, odGrayed = 0x0002, odDisabled = 0x0004,
                           odChecked = 0x0008, odFocused = 0x0010;
}

// Why a provider notifies its listeners.
enum TWexvisChangeReason : std::uint8_t {
  crItemAdded = 0,
  crItemDeleted = 1,
  crItemChanged = 2,
  crListChanged = 3,
  crProviderGone = 4,
  crContextAdded = 5,
  crContextDeleted = 6,
  crViewChanged = 8,
};

// Whether a consumer shows an item: 0 hidden, 1 shown, 2 and 3 undecided.
using TWexvisVisibility = std::uint8_t;
constexpr TWexvisVisibility vHidden = 0, vShown = 1, vUndecided = 2, vUnknown = 3;

class IWexvisDataItem;
class IWexvisDataItems;
class IWexvisDataProvider;
class IWexvisDataConsumer;
class IWexvisDataContext;
class IWexvisDataContextList;

class TWexvisDataConsumer;
class TWexvisDataConsumerAggregatedObject;

// A class of consumer extension, as a provider names it: the class name and how to make
// one for a consumer (it attaches itself) and to recognise one (of the class or a
// descendant). ConsumerExtensionClass<T>() in the consumer's unit makes one.
struct TWexvisConsumerExtensionClassInfo {
  const char16_t* Name;
  TWexvisDataConsumerAggregatedObject* (*Create)(TWexvisDataConsumer* consumer);
  bool (*IsInstance)(const TWexvisDataConsumerAggregatedObject* extension);
};
using TWexvisConsumerExtensionClass = const TWexvisConsumerExtensionClassInfo*;

class IWexvisDataProviderListener : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5B9D1847-6D35-4D9C-8BC2-2054997AB120}");
  virtual void ProviderWillChange(IWexvisDataProvider* provider, std::uint8_t reason, IInterface* source) = 0;
  virtual void ProviderDidChange(IWexvisDataProvider* provider, std::uint8_t reason, IInterface* source) = 0;
  virtual TIntf<IWexvisDataConsumer> ListeningConsumer() = 0;
};

class IWexvisDataProvider : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{62A7A17D-1E21-427E-861D-C92FBB9B09A6}");
  virtual void AddListener(IWexvisDataProviderListener* listener) = 0;
  virtual void RemoveListener(IWexvisDataProviderListener* listener) = 0;
  virtual TIntf<IWexvisDataItems> TopLevelItems() = 0;
  virtual void NotifyChanging(std::uint8_t reason, IInterface* source) = 0;
  virtual void NotifyChanged(std::uint8_t reason, IInterface* source) = 0;
  // Classes of consumer extensions every consumer of this provider should carry.
  virtual std::vector<TWexvisConsumerExtensionClass> ExtensionClasses() = 0;
  virtual void PushConsumer(IWexvisDataConsumer* consumer) = 0;
  virtual TIntf<IWexvisDataConsumer> TopConsumer() = 0;
  virtual void PopConsumer() = 0;
  virtual void PushContext(IWexvisDataContext* context) = 0;
  virtual TIntf<IWexvisDataContext> TopContext() = 0;
  virtual void PopContext() = 0;
};

class IWexvisDataItems : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{93747660-24FB-4294-BF4E-C7F88EA23983}");
  virtual int ItemTotal() = 0;
  virtual TIntf<IWexvisDataItem> ItemAt(int index) = 0;
  virtual TIntf<IWexvisDataItem> ItemByPath(const UnicodeString& path) = 0;
  virtual TIntf<IWexvisDataItem> ItemByIndexPath(const std::vector<int>& indexes) = 0;
  virtual TIntf<IWexvisDataItem> ParentItem() = 0;
  virtual TIntf<IWexvisDataProvider> OwningProvider() = 0;
  virtual void* Implementer() = 0;
  virtual bool HoldsTransientItems() = 0;
  virtual void ForgetContext(IWexvisDataContext* context) = 0;
};

class IWexvisDataItem : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{C965CF64-A1F2-44A4-B856-3A4EC6B693E1}");
  // The owning list, without a counted reference.
  virtual IWexvisDataItems* OwningList() = 0;
  virtual int IndexInList() = 0;
  virtual void* Implementer() = 0;
  virtual UnicodeString ReadID() = 0;
  virtual void ForgetContext(IWexvisDataContext* context) = 0;
  virtual bool IsAncestorOf(IWexvisDataItem* item, bool directOnly) = 0;
  virtual bool CanDelete() = 0;
};

class IWexvisDataItemText : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{94FA56D9-281B-4252-B46D-15E7BADA70DA}");
  virtual UnicodeString GetText() = 0;
  virtual void SetText(const UnicodeString& value) = 0;
  virtual bool CanEditText() = 0;
};

class IWexvisDataItemImage : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6425D73A-90CF-42ED-9AB2-63125A4C0774}");
  virtual TAlignment GetAlignment() = 0;
  virtual void SetAlignment(TAlignment value) = 0;
  virtual int GetImageIndex() = 0;
  virtual void SetImageIndex(int value) = 0;
  virtual int GetSelectedIndex() = 0;
  virtual void SetSelectedIndex(int value) = 0;
};

class IWexvisDataContextValues : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{7067F5C1-05DC-4DAC-A595-AF9151695FBB}");
  virtual void RevertToInherited() = 0;
  virtual bool IsInherited() = 0;
};

class IWexvisDataContextList : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{BA5DC787-29C6-40FA-9542-F0A1E92A2B30}");
  virtual TIntf<IWexvisDataProvider> OwningProvider() = 0;
  virtual TIntf<IWexvisDataContext> AncestorContext() = 0;
  virtual int ContextCount() = 0;
  virtual TIntf<IWexvisDataContext> ContextAt(int index) = 0;
  virtual TIntf<IWexvisDataContext> ContextByPath(const UnicodeString& path) = 0;
  virtual int IndexOfContext(IWexvisDataContext* context) = 0;
};

class IWexvisDataContext : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F226D92A-3493-4EF8-9CE6-037357EB0CEA}");
  virtual void* Implementer() = 0;
  virtual TIntf<IWexvisDataContextList> OwningContexts() = 0;
  virtual UnicodeString ContextName() = 0;
  virtual bool CanDelete() = 0;
};

class IWexvisDataContextRenaming : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{530367D8-601C-4E36-B5F0-357160497C50}");
  virtual void RenameContext(const UnicodeString& name) = 0;
};

// Paints the items of a list (a list extension); draw and measure by index or item.
// Index -1 measures a typical item.
class IWexvisDataItemsPainter : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{4EA490F4-7CCF-44A1-AA26-5320CDE9FAFC}");
  virtual void DrawItemAt(fw::TCanvas& canvas, const fw::TRect& rect, TWexvisDrawState state, int index) = 0;
  virtual fw::TSize MeasureItemAt(fw::TCanvas& canvas, int index) = 0;
  virtual void DrawOneItem(fw::TCanvas& canvas, const fw::TRect& rect, TWexvisDrawState state,
                           IWexvisDataItem* item) = 0;
  virtual fw::TSize MeasureOneItem(fw::TCanvas& canvas, IWexvisDataItem* item) = 0;
  virtual fw::TSize TypicalItemSize(fw::TCanvas& canvas) = 0;
};
// On an item that draws itself.
class IWexvisDataItemPainter : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{9E877A0D-01C2-4204-AA74-84D6516BBEB9}");
  virtual void DrawSelf(fw::TCanvas& canvas, const fw::TRect& rect, TWexvisDrawState state) = 0;
  virtual fw::TSize MeasureSelf(fw::TCanvas& canvas) = 0;
};
// The image lists a list's items take their images from (a list extension).
class IWexvisDataItemsImageLists : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{735755A6-AD11-460C-B985-46464D73EDBC}");
  virtual fw::TCustomImageList* GetDisabledImages() = 0;
  virtual void SetDisabledImages(fw::TCustomImageList* value) = 0;
  virtual fw::TCustomImageList* GetHotImages() = 0;
  virtual void SetHotImages(fw::TCustomImageList* value) = 0;
  virtual fw::TCustomImageList* GetImages() = 0;
  virtual void SetImages(fw::TCustomImageList* value) = 0;
};
class IWexvisDataItemsIDLookup : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0F5BDC79-893B-45C9-94E9-C2B2FD4ABFE7}");
  virtual TIntf<IWexvisDataItem> FindItemByID(const UnicodeString& id, bool recursive) = 0;
};
class IWexvisDataItemsEditing : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{76611CC0-9DCD-4394-8B6E-1ADEF1942BC3}");
  virtual TIntf<IWexvisDataItem> AppendItem(IWexvisDataItem* item) = 0;
  virtual TIntf<IWexvisDataItem> NewItem() = 0;
  virtual void RemoveAll() = 0;
  virtual void RemoveAt(int index) = 0;
  // Clears the caller's reference; the item goes when no other reference remains.
  virtual void RemoveGivenItem(TIntf<IWexvisDataItem>& item) = 0;
};
class IWexvisDataConsumer : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{B2F18D03-F615-4AA2-A51A-74D330C05C0E}");
  virtual fw::TComponent* HostComponent() = 0;
  virtual bool AttributePresent(std::int32_t attribute) = 0;
};

class IWexvisDataConsumerServer;
// The consumer's side of a link with consumer servers.
class IWexvisDataConsumerClientLink : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D1AAAFDF-BEB1-44DB-B8D8-A60080CEF3C7}");
  virtual void ServerReportsItem(IWexvisDataConsumerServer* server, IWexvisDataItem* item) = 0;
  virtual void ServerLinked(IWexvisDataConsumerServer* server) = 0;
  virtual void ServerUnlinked(IWexvisDataConsumerServer* server) = 0;
};
// A server linked to consumers; told when a consumer's provider changes.
class IWexvisDataConsumerServer : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{BEAF3E4C-6C39-4B7A-9A51-0C5D7E1B8F20}");
  virtual void ClientProviderChanged(IWexvisDataConsumerClientLink* client) = 0;
};
class IWexvisDataConsumerProviderAccess : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{1F01D2E5-2ACB-4B84-AFE6-67E563FB470B}");
  virtual TIntf<IWexvisDataProvider> CurrentProvider() = 0;
};
// On a consumer that selects one item (the view starts below it).
class IWexvisDataConsumerSelection : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F11554AE-263D-4C04-BCDB-79F04DE89609}");
  virtual TIntf<IWexvisDataItem> GetSelectedItem() = 0;
  virtual void SetSelectedItem(IWexvisDataItem* item) = 0;
};
// The rows of a consumer's view list (a provider's tree flattened); rows count from 0,
// -1 is none.
class IWexvisDataConsumerRows : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F3A78F68-D998-4877-8C73-1E0D2987808D}");
  virtual int GetAutoExpandDepth() = 0;
  virtual void SetAutoExpandDepth(int value) = 0;
  virtual bool GetExpandsNewItems() = 0;
  virtual void SetExpandsNewItems(bool value) = 0;
  virtual int GetLevelIndent() = 0;
  virtual void SetLevelIndent(int value) = 0;
  virtual void Rebuild() = 0;
  virtual void RevealItem(IWexvisDataItem* item) = 0;
  virtual void ToggleRow(int row) = 0;
  virtual int RowOfItem(IWexvisDataItem* item) = 0;
  virtual int RowOfID(const UnicodeString& id) = 0;
  virtual int ChildPositionOfItem(IWexvisDataItem* item) = 0;
  virtual int ChildPositionOfID(const UnicodeString& id) = 0;
  virtual TIntf<IWexvisDataItem> RowItem(int row) = 0;
  virtual int RowLevel(int row) = 0;
  virtual bool RowExpanded(int row) = 0;
  virtual bool RowHasChildren(int row) = 0;
  virtual TIntf<IWexvisDataItem> RowParent(int row) = 0;
  virtual int RowParentIndex(int row) = 0;
  virtual TIntf<IWexvisDataItem> RowNextSibling(int row) = 0;
  virtual int RowNextSiblingIndex(int row) = 0;
  virtual TIntf<IWexvisDataItem> ChildRowItem(IWexvisDataItem* parent, int position) = 0;
  virtual TIntf<IWexvisDataItem> ChildRowItem(int parentRow, int position) = 0;
  virtual int ChildRowIndex(IWexvisDataItem* parent, int position) = 0;
  virtual int ChildRowIndex(int parentRow, int position) = 0;
  virtual std::vector<std::uint32_t> RowBranchMask(int row) = 0;
  virtual int RowCount() = 0;
};
// On an item that handles a click on the control showing it; true when handled.
class IWexvisDataItemClickHandler : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{86859A20-560D-4E9A-AC8B-2457789451B0}");
  virtual bool ItemClicked(fw::TComponent* control) = 0;
};

// On a consumer: its verdict about showing an item.
class IWexvisDataConsumerVisibility : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{09EBDED8-502E-4C2E-9842-312850FF3358}");
  virtual TWexvisVisibility ItemVerdict(IWexvisDataItem* item) = 0;
};
// On an item: its own wish about being shown.
class IWexvisDataItemVisibility : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5BD81E0B-DAD2-4560-943A-205E0FF2A97F}");
  virtual TWexvisVisibility OwnVisibility() = 0;
};
// On a provider: the component behind it.
class IInterfaceComponentReference : public IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{E28B1858-EC86-4559-8FCD-6B4F824151ED}");
  virtual fw::TComponent* GetComponent() = 0;
};

}  // namespace wexvis
