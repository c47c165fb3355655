/*
 * Binds a host component to a data provider and to one of its contexts, and keeps a set of
 * extensions (item selection, view list) in step with both. A switch of provider or context tells
 * the extensions beforehand, swaps the reference, then keeps or removes them and asks the provider
 * which extension classes it wants. Context names and item IDs read while the host loads are held
 * as pending text and resolved later, context first, because items are looked up under a context.
 * Calls into the provider that depend on the context are bracketed by pushing this consumer and
 * its context onto the provider. Extensions report back through the consumer, which passes view
 * changes on to the others and then raises the host's events. The end of the code handles
 * streaming and class registration.
 */
#include "utility/WexvisDataConsumer.h"

#include <exception>

#include "framework/os/Os.h"
#include "framework/rtl/SysUtils.h"

namespace wexvis {

namespace {

// Goes through the IWexvisDataConsumer base because the consumer has several interface bases, and
// a direct conversion to IInterface could be ambiguous.
IInterface* AsInterface(TWexvisDataConsumer* consumer) {
  return static_cast<IInterface*>(static_cast<IWexvisDataConsumer*>(consumer));
}

// Runs f; the first failure is kept in first and the work goes on.
template <class F>
void Guarded(std::exception_ptr& first, F&& f) {
  try {
    f();
  } catch (...) {
    // A later failure is dropped, so when two steps fail the caller sees the first. Callers
    // rethrow it once their remaining steps have run.
    if (!first) first = std::current_exception();
  }
}

}  // namespace

// ---- TWexvisDataConsumerAggregatedObject

TWexvisDataConsumerAggregatedObject::TWexvisDataConsumerAggregatedObject(TWexvisDataConsumer* consumer)
    : TAggregatedPersistentEx(consumer) {}

TWexvisDataConsumer& TWexvisDataConsumerAggregatedObject::Consumer() const {
  // The constructor accepts nothing but a TWexvisDataConsumer as the extended object, which is
  // what makes this unchecked downcast valid.
  return *static_cast<TWexvisDataConsumer*>(ExtendedObject());
}

IWexvisDataConsumer* TWexvisDataConsumerAggregatedObject::DataConsumer() const { return &Consumer(); }

void TWexvisDataConsumerAggregatedObject::ProviderWillChange(IWexvisDataProvider*, std::uint8_t, IInterface*) {}
void TWexvisDataConsumerAggregatedObject::ProviderDidChange(IWexvisDataProvider*, std::uint8_t, IInterface*) {}
void TWexvisDataConsumerAggregatedObject::ServerReportsItem(IWexvisDataConsumerServer*, IWexvisDataItem*) {}

// A change made while no provider is bound marks the extension as waiting, which keeps
// RefreshExtensions from removing it. The same call on a bound consumer clears the mark.
void TWexvisDataConsumerAggregatedObject::ReportChange(std::uint8_t reason) {
  awaitsProvider_ = !Consumer().Provider();
  Consumer().CompleteChange(reason);
}

void TWexvisDataConsumerAggregatedObject::ReportViewChange() { Consumer().BroadcastViewChange(this); }

// Two marks are needed: the consumer's holds back the before and after calls to its extensions,
// and the extension's own exempts it from removal until its state has been applied.
void TWexvisDataConsumerAggregatedObject::MarkAwaitingProvider() {
  Consumer().extensionsPending_ = true;
  awaitsProvider_ = true;
}

// A selected item becomes the root of the view, otherwise the provider does. A selected item that
// has no child-items interface yields no root; there is no falling back to the provider in that
// case.
TIntf<IWexvisDataItems> TWexvisDataConsumerAggregatedObject::ViewRoot() {
  TWexvisDataConsumer& consumer = Consumer();
  if (auto selection = Supports<IWexvisDataConsumerSelection>(AsInterface(&consumer))) {
    if (TIntf<IWexvisDataItem> item = selection->GetSelectedItem()) return Supports<IWexvisDataItems>(item);
  }
  return Supports<IWexvisDataItems>(consumer.Provider());
}

// ---- TWexvisDataConsumer

TWexvisDataConsumer::TWexvisDataConsumer(fw::TComponent* host, const std::vector<std::int32_t>& attributes)
    : host_(host) {
  // Repeated attributes are dropped, so {3, 5, 3} is stored as {3, 5}.
  for (std::int32_t a : attributes)
    if (!AttributePresent(a)) attributes_.push_back(a);
}

TWexvisDataConsumer::~TWexvisDataConsumer() {
  OnAfterChange = nullptr;
  OnProviderWillChange = nullptr;
  OnProviderDidChange = nullptr;
  OnAfterCreateExtension = nullptr;
  OnBeforeCreateExtension = nullptr;
  HostInvalidate = nullptr;
  try {
    // Unbinding runs the full switch, which still uses the extensions and tells the linked
    // servers. Both are therefore released after it, not before.
    AssignProvider(nullptr);
  } catch (...) {
    // A provider that fails while letting go must not stop the host's destruction.
  }
  serverLinks_.clear();
  ClearExtensions();
}

bool TWexvisDataConsumer::AttributePresent(std::int32_t attribute) {
  for (int i = int(attributes_.size()) - 1; i >= 0; --i)
    if (attributes_[std::size_t(i)] == attribute) return true;
  return false;
}

// Answers for the interfaces this class implements itself and leaves the rest to the base class. A
// new interface base needs a line here to be found by a query.
bool TWexvisDataConsumer::OwnInterface(const TGUID& iid, void** obj) {
  if (iid == IWexvisDataConsumer::IID) return Hand(static_cast<IWexvisDataConsumer*>(this), obj);
  if (iid == IWexvisDataProviderListener::IID) return Hand(static_cast<IWexvisDataProviderListener*>(this), obj);
  if (iid == IWexvisDataConsumerClientLink::IID) return Hand(static_cast<IWexvisDataConsumerClientLink*>(this), obj);
  if (iid == IWexvisDataConsumerProviderAccess::IID)
    return Hand(static_cast<IWexvisDataConsumerProviderAccess*>(this), obj);
  return TExtensibleInterfacedPersistent::OwnInterface(iid, obj);
}

// A consumer without a host counts as loaded, so names given to it are resolved at once and not
// held back.
bool TWexvisDataConsumer::HostLoading() const {
  return host_ && host_->ComponentState().Contains(fw::TComponentStateFlag::csLoading);
}

void TWexvisDataConsumer::AnnounceChange(std::uint8_t reason) {
  if (OnBeforeChange) OnBeforeChange(this, reason);
}

void TWexvisDataConsumer::CompleteChange(std::uint8_t reason) {
  if (HostInvalidate) HostInvalidate();
  if (OnAfterChange) OnAfterChange(this, reason);
}

// The copy lets callers loop while the callbacks add or remove extensions. Its pointers own
// nothing, so a caller that runs outside code inside the loop checks StillAttached before using
// the next one.
std::vector<TWexvisDataConsumerAggregatedObject*> TWexvisDataConsumer::ExtensionSnapshot() const {
  std::vector<TWexvisDataConsumerAggregatedObject*> result;
  for (TAggregatedPersistentEx* ext : Extensions())
    if (auto* c = dynamic_cast<TWexvisDataConsumerAggregatedObject*>(ext)) result.push_back(c);
  return result;
}

// Compares addresses without dereferencing the argument, so it can be asked about an extension
// that has been destroyed since the snapshot was taken.
bool TWexvisDataConsumer::StillAttached(TWexvisDataConsumerAggregatedObject* extension) const {
  for (TAggregatedPersistentEx* ext : Extensions())
    if (ext == extension) return true;
  return false;
}

// The provider is stacked even when it is null, so that each EndAccess matches its BeginAccess.
// Binding to A, beginning, switching to B and ending thus pops from A, where the push was made,
// and leaves B alone.
void TWexvisDataConsumer::BeginAccess() {
  if (provider_) PushConsumerAndContext(provider_.Get(), this, context_.Get());
  accessStack_.push_back(provider_);
}

void TWexvisDataConsumer::EndAccess() {
  // An end without a beginning is ignored.
  if (accessStack_.empty()) return;
  TIntf<IWexvisDataProvider> provider = std::move(accessStack_.back());
  accessStack_.pop_back();
  if (provider) PopConsumerAndContext(provider.Get());
}

// Switches the provider in a fixed order: announce, detach from the old one, warn the extensions,
// swap, choose a context, settle the extensions, tell the servers, apply what was pending, report.
// Steps that may fail after the swap run under Guarded, so an exception from one of them reaches
// the caller with the new provider already bound.
void TWexvisDataConsumer::AssignProvider(IWexvisDataProvider* value) {
  if (value == provider_.Get()) return;
  std::exception_ptr failure;
  AnnounceChange(ccrProvider);
  IWexvisDataProviderListener* listener = this;
  // The old provider may go away once we let go of it; keep it until the switch is done.
  TIntf<IWexvisDataProvider> old = provider_;
  if (old) old->RemoveListener(listener);
  // A consumer bound already (its host read over one made like an ancestor) leaves its
  // provider like any other: what the old one gave it goes, whatever context waits.
  contextWaitsForSwitch_ = !old;
  // Must run before provider_ is replaced, so that the extensions can still reach the old provider
  // through the consumer.
  TellExtensionsBefore(true);
  provider_ = TIntf<IWexvisDataProvider>(value);
  if (provider_) provider_->AddListener(listener);

  bool contextChosen = false;
  // While the host loads, the name stays pending and the first context is taken for now;
  // ApplyPendingState resolves the name later.
  if (provider_ && !pendingContext_.empty() && !HostLoading()) {
    // The name is taken out before AssignContext runs, because a pending name can hold back the
    // calls to the extensions there. It also means that a name that fails is not tried again.
    UnicodeString name = std::move(pendingContext_);
    pendingContext_.clear();
    // A context the provider does not know is reported once the switch is complete; the
    // consumer takes the provider's first context meanwhile.
    Guarded(failure, [&] {
      AssignContext(ContextNamed(name).Get());
      // Reached only if neither the lookup nor the assignment threw; otherwise the fallback below
      // picks the first context.
      contextChosen = true;
    });
  }
  if (!contextChosen) {
    TIntf<IWexvisDataContext> first = FirstContext();
    Guarded(failure, [&] { AssignContext(first.Get()); });
  }
  Guarded(failure, [&] { TellExtensionsAfter(true); });
  // From here on a pending context name again holds back the calls to the extensions.
  contextWaitsForSwitch_ = true;
  // Servers are not told while extension state or a context name still waits, since the consumer
  // has not settled yet. The loop runs over a copy because a server may link or unlink itself
  // during the call.
  if (!extensionsPending_ && pendingContext_.empty()) {
    IWexvisDataConsumerClientLink* link = this;
    auto servers = serverLinks_;
    for (auto& server : servers) Guarded(failure, [&] { server->ClientProviderChanged(link); });
  }
  // Follows the choice of context because a pending item ID is looked up under the context then in
  // force.
  if (provider_ && PendingExtensionsApply()) Guarded(failure, [&] { CompletePendingExtensions(); });
  Guarded(failure, [&] { BroadcastViewChange(nullptr); });
  CompleteChange(ccrProvider);
  old.Reset();
  // Thrown last, after the old provider has been let go, so the failure does not leave the switch
  // half done.
  if (failure) std::rethrow_exception(failure);
}

// Null is accepted and clears the context. The ownership check comes before the first
// announcement, so a context of another provider is refused with nothing changed and no event
// raised.
void TWexvisDataConsumer::AssignContext(IWexvisDataContext* context) {
  if (context == context_.Get()) return;
  if (context) {
    TIntf<IWexvisDataContextList> list = context->OwningContexts();
    TIntf<IWexvisDataProvider> owner = list ? list->OwningProvider() : TIntf<IWexvisDataProvider>();
    // Compared as objects, because two interface pointers to one object need not be equal.
    if (!provider_ || !SameObject(owner.Get(), provider_.Get()))
      throw EWexvisDataConsumer(u"The specified context is not part of the same provider");
  }
  AnnounceChange(ccrContext);
  // The extensions are warned while context_ is still the old one and told again once it is the
  // new one, as in a provider switch.
  TellExtensionsBefore(false);
  context_ = TIntf<IWexvisDataContext>(context);
  TellExtensionsAfter(false);
  CompleteChange(ccrContext);
}

UnicodeString TWexvisDataConsumer::Context() { return context_ ? context_->ContextName() : UnicodeString(); }

void TWexvisDataConsumer::SetContext(const UnicodeString& name) {
  // While the host is read, the provider it names comes with the references once the
  // whole form is read (a form made like its ancestor already has one, maybe another):
  // the name is looked up on that one when the host has loaded.
  if (!name.empty() && HostLoading()) {
    pendingContext_ = name;
    return;
  }
  // Comes before the provider check, so setting an empty name on a consumer that has no context
  // does nothing, even unbound, and does not throw.
  if (fw::os::CompareText(name, Context(), false) == 0) return;
  if (!provider_) {
    if (HostLoading()) {
      pendingContext_ = name;
      return;
    }
    throw EWexvisDataConsumer(u"You must specify a provider before setting the context");
  }
  AssignContext(ContextNamed(name).Get());
}

// An empty name means no context and gives null. For other names the result is a context or an
// exception, so a null result cannot be taken for a failed lookup.
TIntf<IWexvisDataContext> TWexvisDataConsumer::ContextNamed(const UnicodeString& name) {
  if (name.empty()) return {};
  auto list = Supports<IWexvisDataContextList>(provider_);
  if (!list) throw EWexvisDataConsumer(u"Provider does not support contexts");
  TIntf<IWexvisDataContext> context = list->ContextByPath(name);
  if (!context) throw EWexvisDataConsumer(fw::Format(u"Provider has no context named \"%s\"", {name}));
  return context;
}

// The first context is what binding chooses by itself, so it need not be stored. With contexts A
// and B, being on A writes nothing and being on B writes its name.
bool TWexvisDataConsumer::StoresContext() {
  if (!provider_) return false;
  auto list = Supports<IWexvisDataContextList>(provider_);
  if (!list || list->ContextCount() == 0) return false;
  return context_ && context_ != list->ContextAt(0);
}

// The consumer's own mark counts once the host has loaded. An extension's mark counts regardless
// of loading, which covers settings made at run time on an unbound consumer.
bool TWexvisDataConsumer::PendingExtensionsApply() const {
  if (extensionsPending_ && !HostLoading()) return true;
  for (TWexvisDataConsumerAggregatedObject* ext : ExtensionSnapshot())
    if (ext->AwaitsProvider()) return true;
  return false;
}

void TWexvisDataConsumer::CompletePendingExtensions() {
  // Cleared before the loop, so that an extension that has to wait again during its completion can
  // set it anew and have that last.
  extensionsPending_ = false;
  std::exception_ptr failure;
  for (TWexvisDataConsumerAggregatedObject* ext : ExtensionSnapshot()) {
    // Completing one extension may remove another that is still in the snapshot.
    if (!StillAttached(ext)) continue;
    Guarded(failure, [&] { ext->CompleteAfterLoad(); });
    // What waited for a provider has had it now; a later switch must not apply it again.
    if (StillAttached(ext)) ext->awaitsProvider_ = false;
  }
  if (failure) std::rethrow_exception(failure);
}

// The context goes first because pending item IDs are looked up under it. A name that fails is
// reported at the end, after the extensions have had their turn on whichever context is in force.
void TWexvisDataConsumer::ApplyPendingState() {
  std::exception_ptr failure;
  if (provider_ && !pendingContext_.empty()) {
    UnicodeString name = std::move(pendingContext_);
    pendingContext_.clear();
    Guarded(failure, [&] { SetContext(name); });
  }
  if (provider_ && PendingExtensionsApply()) Guarded(failure, [&] { CompletePendingExtensions(); });
  if (failure) std::rethrow_exception(failure);
}

void TWexvisDataConsumer::CheckPendingStateWhenRead(fw::TReader& reader) {
  // Queued on the reader because the provider may not be known until references are resolved. The
  // callback captures this consumer, which must still exist when it runs.
  reader.ResolveLater(host_, [this](fw::TReader&) { CheckPendingState(); });
}

// A dry run of ApplyPendingState: it works out the context the consumer will be on in a local
// variable and has the waiting extensions check against it. Nothing is assigned, so a failure
// shows up as a read error before the state is applied.
void TWexvisDataConsumer::CheckPendingState() {
  // Without a provider nothing is applied when the host loads.
  if (!provider_) return;
  TIntf<IWexvisDataContext> context = context_;
  if (!pendingContext_.empty()) {
    auto list = Supports<IWexvisDataContextList>(provider_);
    context = list ? list->ContextByPath(pendingContext_) : TIntf<IWexvisDataContext>();
    if (!context) throw fw::EReadError(fw::Format(u"Provider has no context named \"%s\"", {pendingContext_}));
  }
  for (TWexvisDataConsumerAggregatedObject* ext : ExtensionSnapshot())
    if (ext->AwaitsProvider()) ext->CheckAfterLoad(context.Get());
}

// Gives up what was read but not yet applied. The extensions' marks are cleared as well, since a
// mark left behind would make the next provider switch complete state that no longer exists.
void TWexvisDataConsumer::DropPendingState() {
  pendingContext_.clear();
  extensionsPending_ = false;
  bool waited = false;
  for (TWexvisDataConsumerAggregatedObject* ext : ExtensionSnapshot()) {
    if (!ext->awaitsProvider_) continue;
    waited = true;
    ext->DropAfterLoad();
    ext->awaitsProvider_ = false;
  }
  // Unbound, an extension that only waited for a provider goes as every other one does.
  if (waited && !provider_) RefreshExtensions();
}

void TWexvisDataConsumer::TellExtensionsBefore(bool provider) {
  // Extensions with state still waiting are not disturbed by the first binding. A consumer already
  // bound to A that moves to B with a name pending has contextWaitsForSwitch_ false during the
  // move, so its extensions do hear that they are leaving A.
  if (extensionsPending_ || (!pendingContext_.empty() && contextWaitsForSwitch_)) return;
  for (TWexvisDataConsumerAggregatedObject* ext : ExtensionSnapshot()) {
    if (!StillAttached(ext)) continue;
    if (provider)
      ext->BeforeProviderSwitch();
    else
      ext->BeforeContextSwitch();
  }
}

// The condition mirrors TellExtensionsBefore, so that the two calls are held back together. An
// extension that neither waits nor survives the change is removed, and RefreshExtensions then
// creates afresh what the provider asks for.
void TWexvisDataConsumer::TellExtensionsAfter(bool provider) {
  if (!extensionsPending_ && (pendingContext_.empty() || !contextWaitsForSwitch_)) {
    for (TWexvisDataConsumerAggregatedObject* ext : ExtensionSnapshot()) {
      // The calls made for one extension may remove a later one in the snapshot.
      if (!StillAttached(ext)) continue;
      bool survives = provider ? ext->SurvivesProviderChange() : ext->SurvivesContextChange();
      if (ext->AwaitsProvider() || survives) {
        if (provider)
          ext->AfterProviderSwitch();
        else
          ext->AfterContextSwitch();
      } else {
        RemoveExtension(ext);
      }
    }
  }
  RefreshExtensions();
}

TWexvisDataConsumerAggregatedObject* TWexvisDataConsumer::CreateExtensionOfClass(TWexvisConsumerExtensionClass cls) {
  // The event runs first and may choose another class or clear it, which vetoes the creation.
  // Hence the null check and the search for an existing instance come after it.
  if (OnBeforeCreateExtension) OnBeforeCreateExtension(this, cls);
  if (!cls) return nullptr;
  for (TWexvisDataConsumerAggregatedObject* ext : ExtensionSnapshot())
    if (cls->IsInstance(ext)) return nullptr;  // the event chose a class that is already there
  return cls->Create(this);
}

// Brings the extension set in line with the present provider. Callers can repeat it freely,
// because a class that already has an instance is skipped.
void TWexvisDataConsumer::RefreshExtensions() {
  if (!provider_) {
    // Unbound: only what survives a provider change or waits for a provider stays.
    for (TWexvisDataConsumerAggregatedObject* ext : ExtensionSnapshot())
      if (StillAttached(ext) && !ext->SurvivesProviderChange() && !ext->AwaitsProvider()) RemoveExtension(ext);
  } else {
    std::vector<TWexvisConsumerExtensionClass> classes;
    {
      // The access ends with this block, so the extensions are created and their events raised
      // outside it.
      TAccess access(*this);
      classes = provider_->ExtensionClasses();
    }
    for (TWexvisConsumerExtensionClass cls : classes) {
      if (!cls) continue;
      bool present = false;
      // A fresh snapshot is taken for each class, since creating the previous extension or its
      // events may have changed the set.
      for (TWexvisDataConsumerAggregatedObject* ext : ExtensionSnapshot()) present = present || cls->IsInstance(ext);
      if (present) continue;
      if (TWexvisDataConsumerAggregatedObject* ext = CreateExtensionOfClass(cls)) ExtensionAdded(ext);
    }
  }
  // Applies to bound and unbound consumers alike: a consumer made with this attribute gets its
  // view list even before it has a provider.
  if (AttributePresent(kConsumerAttrViewList) && !FindExtension<TWexvisDataConsumerViewList>()) {
    if (TWexvisDataConsumerAggregatedObject* ext =
            CreateExtensionOfClass(ConsumerExtensionClass<TWexvisDataConsumerViewList>()))
      ExtensionAdded(ext);
  }
}

void TWexvisDataConsumer::ExtensionAdded(TWexvisDataConsumerAggregatedObject* extension) {
  if (OnAfterCreateExtension) OnAfterCreateExtension(this, extension);
  // The event handler may have removed the new extension. A view list is filled here because it
  // did not exist when earlier view changes were broadcast.
  if (StillAttached(extension))
    if (auto* viewList = dynamic_cast<TWexvisCustomDataConsumerViewList*>(extension)) viewList->Rebuild();
}

// The source is left out because it made the change itself; a null source reaches all extensions.
// The host is notified even when an extension failed, and the failure is thrown after that.
void TWexvisDataConsumer::BroadcastViewChange(TWexvisDataConsumerAggregatedObject* source) {
  std::exception_ptr failure;
  for (TWexvisDataConsumerAggregatedObject* ext : ExtensionSnapshot())
    if (ext != source && StillAttached(ext)) Guarded(failure, [&] { ext->ViewChangedBy(source); });
  CompleteChange(ccrView);
  if (failure) std::rethrow_exception(failure);
}

void TWexvisDataConsumer::ProviderWillChange(IWexvisDataProvider* provider, std::uint8_t reason, IInterface* source) {
  if (OnProviderWillChange) OnProviderWillChange(provider, reason, source);
  for (TWexvisDataConsumerAggregatedObject* ext : ExtensionSnapshot())
    if (StillAttached(ext)) ext->ProviderWillChange(provider, reason, source);
  // The provider is let go while it is still announcing its end, after the extensions have been
  // told, so that they can still use it in their own handling.
  if (reason == crProviderGone) AssignProvider(nullptr);
}

void TWexvisDataConsumer::ProviderDidChange(IWexvisDataProvider* provider, std::uint8_t reason, IInterface* source) {
  if (OnProviderDidChange) OnProviderDidChange(provider, reason, source);
  for (TWexvisDataConsumerAggregatedObject* ext : ExtensionSnapshot())
    if (StillAttached(ext)) ext->ProviderDidChange(provider, reason, source);
  // A consumer does not stay on a context its provider no longer has (deleted, or
  // replaced by contexts read): it goes where binding the provider would put it.
  if (reason == crContextDeleted && context_ && !ProviderHolds(context_.Get())) AssignContext(FirstContext().Get());
  // A changed view makes the extensions work out their view again; other reasons are reported to
  // the host as changed data.
  if (reason == crViewChanged)
    BroadcastViewChange(nullptr);
  else
    CompleteChange(ccrData);
}

// Being in its own list is not enough for a context. If C lies under B and B was deleted from the
// root list, C is still found in B's list, but the next step up misses B and the answer is false.
bool TWexvisDataConsumer::ProviderHolds(IWexvisDataContext* context) {
  auto root = Supports<IWexvisDataContextList>(provider_);
  if (!root) return false;
  // Up through the ancestor contexts to the provider's root list, each one still in its
  // list; a bound limit stops a list that names itself among its ancestors.
  for (int depth = 0; context && depth < 4096; ++depth) {
    TIntf<IWexvisDataContextList> list = context->OwningContexts();
    if (!list || list->IndexOfContext(context) < 0) return false;
    TIntf<IWexvisDataContext> ancestor = list->AncestorContext();
    // A list without an ancestor context is a top one. It counts only if it is this provider's own
    // list.
    if (!ancestor) return SameObject(list.Get(), root.Get());
    context = ancestor.Get();
  }
  return false;
}

// Gives null when the provider has no contexts, which AssignContext takes as leaving the consumer
// without one.
TIntf<IWexvisDataContext> TWexvisDataConsumer::FirstContext() {
  auto list = Supports<IWexvisDataContextList>(provider_);
  return list && list->ContextCount() > 0 ? list->ContextAt(0) : TIntf<IWexvisDataContext>();
}

void TWexvisDataConsumer::ServerReportsItem(IWexvisDataConsumerServer* server, IWexvisDataItem* item) {
  for (TWexvisDataConsumerAggregatedObject* ext : ExtensionSnapshot())
    if (StillAttached(ext)) ext->ServerReportsItem(server, item);
}

// A server is listed once however often it links, so it gets one message per provider switch and
// ServerUnlinked can stop at the first match.
void TWexvisDataConsumer::ServerLinked(IWexvisDataConsumerServer* server) {
  if (!server) return;
  for (auto& s : serverLinks_)
    if (s.Get() == server) return;
  serverLinks_.emplace_back(server);
}

void TWexvisDataConsumer::ServerUnlinked(IWexvisDataConsumerServer* server) {
  for (std::size_t i = 0; i < serverLinks_.size(); ++i) {
    if (serverLinks_[i].Get() == server) {
      serverLinks_.erase(serverLinks_.begin() + std::ptrdiff_t(i));
      return;
    }
  }
}

// ---- TWexvisDataConsumerItemSelect

bool TWexvisDataConsumerItemSelect::GetInterface(const TGUID& iid, void** obj) {
  if (iid == IWexvisDataConsumerSelection::IID) return Hand(static_cast<IWexvisDataConsumerSelection*>(this), obj);
  return false;
}

// The selection can be the root of the view, so a new one is reported as a view change, which
// makes the other extensions, such as a view list, start from it.
void TWexvisDataConsumerItemSelect::SetSelectedItem(IWexvisDataItem* item) {
  if (item == selectedItem_.Get()) return;
  selectedItem_ = TIntf<IWexvisDataItem>(item);
  ReportViewChange();
}

UnicodeString TWexvisDataConsumerItemSelect::Item() { return selectedItem_ ? selectedItem_->ReadID() : UnicodeString(); }

// Selects by ID: deferred while the host loads, otherwise looked up at once. An ID that is not
// found throws and leaves the selection as it was.
void TWexvisDataConsumerItemSelect::SetItem(const UnicodeString& id) {
  TWexvisDataConsumer& consumer = Consumer();
  const bool hostLoading = consumer.HostComponent() &&
                           consumer.HostComponent()->ComponentState().Contains(fw::TComponentStateFlag::csLoading);
  // While the host is read, the provider's items may still be read after it, or the form
  // name another provider: the item is looked up once the host has loaded.
  if (hostLoading && !id.empty()) {
    pendingItemID_ = id;
    MarkAwaitingProvider();
    return;
  }
  // Clearing also withdraws an ID read earlier, even during loading; otherwise the old ID would be
  // selected once the host has loaded.
  if (id.empty()) pendingItemID_.clear();
  // An ID already in force returns here, so clearing an empty selection needs no provider.
  if (fw::os::CompareText(id, Item(), false) == 0) return;
  if (id.empty()) {
    SetSelectedItem(nullptr);
    return;
  }
  if (!consumer.Provider()) throw EWexvisDataConsumer(u"You must specify a provider before setting the item");
  TIntf<IWexvisDataItem> found;
  {
    // IDs are looked up in the context on top of the provider's stack, so this consumer's context
    // has to be pushed first.
    TWexvisDataConsumer::TAccess access(consumer);
    if (auto lookup = Supports<IWexvisDataItemsIDLookup>(consumer.Provider())) found = lookup->FindItemByID(id, true);
  }
  if (!found) throw EWexvisDataConsumer(u"Item not found in the selected context");
  SetSelectedItem(found.Get());
}

// Expects a bound consumer, which CheckPendingState makes sure of.
void TWexvisDataConsumerItemSelect::CheckAfterLoad(IWexvisDataContext* context) {
  if (pendingItemID_.empty()) return;
  TWexvisDataConsumer& consumer = Consumer();
  IWexvisDataProvider* const provider = consumer.Provider().Get();
  TIntf<IWexvisDataItem> found;
  // Looked up as SetItem looks it up, on the context the consumer will be on.
  PushConsumerAndContext(provider, &consumer, context);
  try {
    if (auto lookup = Supports<IWexvisDataItemsIDLookup>(consumer.Provider())) found = lookup->FindItemByID(pendingItemID_, true);
  } catch (...) {
    PopConsumerAndContext(provider);
    throw;
  }
  PopConsumerAndContext(provider);
  if (!found) throw fw::EReadError(u"Item not found in the selected context");
}

void TWexvisDataConsumerItemSelect::CompleteAfterLoad() {
  // Taken out before SetItem, so a lookup that fails leaves nothing pending. If the host is still
  // loading, SetItem stores the ID again.
  UnicodeString id = std::move(pendingItemID_);
  pendingItemID_.clear();
  if (!id.empty()) SetItem(id);
}

void TWexvisDataConsumerItemSelect::ProviderWillChange(IWexvisDataProvider*, std::uint8_t reason, IInterface* source) {
  // A list changed as a whole (its items read again) may hold an item of the same ID
  // afterwards: the selection goes back to it.
  if (reason == crListChanged) keptItemID_ = Item();
  if (reason != crItemDeleted || !source || !selectedItem_) return;
  TWexvisDataConsumer::TAccess access(Consumer());
  auto item = Supports<IWexvisDataItem>(source);
  if (!item) return;
  // Deleting an ancestor takes the selected item with it, so both cases drop the reference. It is
  // reset directly, without reporting a view change in the middle of the deletion.
  if (item == selectedItem_ || item->IsAncestorOf(selectedItem_.Get(), false)) selectedItem_.Reset();
}

// Restores a selection lost while the list was read again. With "b" selected, its deletion clears
// the selection, and afterwards the new item with ID "b" is selected. A selection still present or
// an ID still pending takes precedence, and an ID that is gone leaves the selection empty without
// an exception.
void TWexvisDataConsumerItemSelect::ProviderDidChange(IWexvisDataProvider*, std::uint8_t reason, IInterface*) {
  if (reason != crListChanged) return;
  const UnicodeString id = std::move(keptItemID_);
  keptItemID_.clear();
  if (id.empty() || selectedItem_ || !pendingItemID_.empty()) return;
  TWexvisDataConsumer& consumer = Consumer();
  if (!consumer.Provider()) return;
  TIntf<IWexvisDataItem> found;
  {
    TWexvisDataConsumer::TAccess access(consumer);
    if (auto lookup = Supports<IWexvisDataItemsIDLookup>(consumer.Provider())) found = lookup->FindItemByID(id, true);
  }
  if (found) SetSelectedItem(found.Get());
}

// ---- view list

TWexvisCustomDataConsumerViewList::TWexvisCustomDataConsumerViewList(TWexvisDataConsumer* consumer)
    : TWexvisDataConsumerAggregatedObject(consumer) {
  // The root is asked for through a callback, not stored, so the rows follow a later change of
  // selection or provider.
  rows_.ViewRoot = [this] { return ViewRoot(); };
  rows_.OnViewChange = [this] { ReportViewChange(); };
}

bool TWexvisCustomDataConsumerViewList::GetInterface(const TGUID& iid, void** obj) {
  if (iid == IWexvisDataConsumerRows::IID) return Hand(static_cast<IWexvisDataConsumerRows*>(this), obj);
  return false;
}

void TWexvisCustomDataConsumerViewList::SetLevelIndent(int value) {
  if (value == levelIndent_) return;
  levelIndent_ = value;
  // Reported as a setting: the host repaints, but the rows are not rebuilt.
  ReportChange(ccrSetting);
}

void TWexvisCustomDataConsumerViewList::Rebuild() {
  // Rebuilding can report a view change, and an extension that answers with one of its own would
  // lead back here. The flag stops that recursion.
  if (rebuilding_) return;
  rebuilding_ = true;
  try {
    TWexvisDataConsumer::TAccess access(Consumer());
    rows_.Rebuild();
  } catch (...) {
    // Without this reset, one failed rebuild would make every later one return at once.
    rebuilding_ = false;
    throw;
  }
  rebuilding_ = false;
}

void TWexvisCustomDataConsumerViewList::RevealItem(IWexvisDataItem* item) {
  TWexvisDataConsumer::TAccess access(Consumer());
  rows_.RevealItem(item);
}

void TWexvisCustomDataConsumerViewList::ToggleRow(int row) {
  TWexvisDataConsumer::TAccess access(Consumer());
  rows_.ToggleRow(row);
}

TIntf<IWexvisDataItem> TWexvisCustomDataConsumerViewList::RowItem(int row) {
  TWexvisDataConsumer::TAccess access(Consumer());
  return rows_.RowItem(row);
}

// Tells a null parent from an item without a row: the first goes on to the row list with the row
// number found for it, the second gives -1.
int TWexvisCustomDataConsumerViewList::ChildRowIndex(IWexvisDataItem* parent, int position) {
  int parentRow = rows_.RowOfItem(parent);
  if (parent && parentRow < 0) return -1;  // an item that has no row has no child rows either
  return rows_.ChildRowIndex(parentRow, position);
}

void TWexvisCustomDataConsumerViewList::ViewChangedBy(TWexvisDataConsumerAggregatedObject*) { Rebuild(); }

void TWexvisCustomDataConsumerViewList::ProviderWillChange(IWexvisDataProvider*, std::uint8_t reason, IInterface* source) {
  // Stays set until the matching crListChanged arrives in ProviderDidChange, whose rebuild makes
  // up for the deletions skipped meanwhile.
  if (reason == crListChanged) listChanging_ = true;
  // An item removed while the whole list changes may share its ID with a row of the new
  // list; looking for it row by row for each of many items would cost the square of the
  // list's length.
  if (reason != crItemDeleted || !source || listChanging_) return;
  TWexvisDataConsumer::TAccess access(Consumer());
  if (auto item = Supports<IWexvisDataItem>(source)) rows_.ItemDeleting(item.Get());
}

void TWexvisCustomDataConsumerViewList::ProviderDidChange(IWexvisDataProvider*, std::uint8_t reason, IInterface* source) {
  if (reason == crItemAdded && source) {
    TWexvisDataConsumer::TAccess access(Consumer());
    if (auto item = Supports<IWexvisDataItem>(source)) rows_.ItemAdded(item.Get());
  } else if (reason == crListChanged) {
    // Cleared before the rebuild, so that single deletions are handled again even if the rebuild
    // throws.
    listChanging_ = false;
    // A list that changed as a whole (cleared) leaves rows of items that are gone.
    Rebuild();
  }
}

// ---- TWexvisConsumerStrings

UnicodeString TWexvisConsumerStrings::Get(int index) const {
  // Checked before the view list is looked for, so a negative index is an error even when there
  // are no rows to read.
  if (index < 0) IndexError(index);
  TWexvisDataConsumer::TAccess access(*consumer_);
  auto* viewList = consumer_->Extension<TWexvisCustomDataConsumerViewList>();
  // Without a view list, an index that is not negative reads as empty text, which agrees with
  // GetCount giving 0.
  if (!viewList) return {};
  if (index >= viewList->RowCount()) IndexError(index);
  auto text = Supports<IWexvisDataItemText>(viewList->RowItem(index));
  return text ? text->GetText() : UnicodeString();
}

int TWexvisConsumerStrings::GetCount() const {
  // An unbound consumer reports no strings, whatever rows a view list may still hold.
  if (!consumer_->Provider()) return 0;
  TWexvisDataConsumer::TAccess access(*consumer_);
  auto* viewList = consumer_->Extension<TWexvisCustomDataConsumerViewList>();
  return viewList ? viewList->RowCount() : 0;
}

// ---- streaming and registration

namespace {

const TWexvisClass kConsumerClass{{u"TWexvisDataConsumer", nullptr}};
const TWexvisClass kConsumerExtensionClass{{u"TWexvisDataConsumerAggregatedObject", AggregatedPersistentExClass()}};
const TWexvisClass kItemSelectClass{{u"TWexvisDataConsumerItemSelect", &kConsumerExtensionClass},
                                    [](TExtensibleInterfacedPersistent* extended) -> TAggregatedPersistentEx* {
                                      // The factory can be handed another kind of extensible
                                      // object when a stream nests this extension in it. That is
                                      // reported as a read error before anything is created.
                                      auto* consumer = dynamic_cast<TWexvisDataConsumer*>(extended);
                                      if (!consumer) throw fw::EReadError(u"Invalid class type");
                                      return TAggregatedPersistentEx::CreateExtension<TWexvisDataConsumerItemSelect>(
                                          consumer);
                                    }};

}  // namespace

const TWexvisClass* TWexvisDataConsumer::ClassInfo() const { return &kConsumerClass; }
const TWexvisClass* TWexvisDataConsumerItemSelect::ClassInfo() const { return &kItemSelectClass; }

void WexvisDataConsumerInit() {
  fw::RegisterClass(&kConsumerClass);
  fw::RegisterClass(&kItemSelectClass);
}

// Unregisters in the reverse order of WexvisDataConsumerInit.
void WexvisDataConsumerDone() {
  fw::UnRegisterClass(&kItemSelectClass);
  fw::UnRegisterClass(&kConsumerClass);
}

void TWexvisDataConsumer::WriteProperties(fw::TWriter& writer) {
  if (StoresContext()) {
    writer.WritePropName(u"Context");
    writer.WriteString(Context());
  }
  DefineProperties(writer);
}

bool TWexvisDataConsumer::ReadProperty(const UnicodeString& name, fw::TReader& reader) {
  // Names other than Context go to the base class, whose result tells the reader whether the
  // property was known.
  if (fw::os::CompareText(name, u"Context", true) != 0) return TExtensibleInterfacedPersistent::ReadProperty(name, reader);
  SetContext(reader.ReadString());
  return true;
}

// Falls back on the ID still waiting, so that saving before it could be resolved does not lose the
// selection.
UnicodeString TWexvisDataConsumerItemSelect::WrittenID() {
  UnicodeString id = Item();
  return id.empty() ? pendingItemID_ : id;
}

void TWexvisDataConsumerItemSelect::WriteProperties(fw::TWriter& writer) {
  const UnicodeString id = WrittenID();
  // An empty one only against an ancestor's selection, which it clears when read.
  auto* ancestor = dynamic_cast<TWexvisDataConsumerItemSelect*>(writer.Ancestor);
  // With "a" selected in the ancestor and nothing here, an empty Item is written to override it.
  // If both are empty, nothing is written.
  if (id.empty() && (!ancestor || ancestor->WrittenID().empty())) return;
  writer.WritePropName(u"Item");
  writer.WriteString(id);
}

bool TWexvisDataConsumerItemSelect::StreamsAlike(TAggregatedPersistent& other, TStreamedComparison&) {
  auto* theirs = dynamic_cast<TWexvisDataConsumerItemSelect*>(&other);
  // Compares the IDs that would be written, not the item objects, so two consumers with separate
  // items of the same ID count as alike.
  return theirs && WrittenID() == theirs->WrittenID();
}

bool TWexvisDataConsumerItemSelect::ReadProperty(const UnicodeString& name, fw::TReader& reader) {
  if (fw::os::CompareText(name, u"Item", true) != 0) return false;
  SetItem(reader.ReadString());
  // SetItem leaves a pending ID when it had to defer the lookup; in that case the ID is checked
  // later in the reading, so that a bad one surfaces as a read error.
  if (!PendingItemID().empty()) Consumer().CheckPendingStateWhenRead(reader);
  return true;
}

}  // namespace wexvis
