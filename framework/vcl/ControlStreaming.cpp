/*
 * Describes to the form streaming how controls, menus, actions, timers and image lists are read
 * and written. The class constants give each type its stream name and its ancestor.
 * RegisterControlStreamClasses runs the Register functions once; each fills property tables with
 * getters, setters, defaults and events and hands them over with the class constant. List boxes
 * and image lists add a hook for content that no plain property covers. The methods at the end
 * answer where a control sits among its parent's children, and move it there, for the same
 * streaming.
 */
#include "framework/vcl/ControlStreaming.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>

#include "framework/vcl/ActnList.h"
#include "framework/vcl/Button.h"
#include "framework/vcl/CheckBox.h"
#include "framework/vcl/Controls.h"
#include "framework/vcl/Edit.h"
#include "framework/vcl/Graphics.h"
#include "framework/vcl/ImgList.h"
#include "framework/vcl/Label.h"
#include "framework/vcl/ListBox.h"
#include "framework/vcl/Memo.h"
#include "framework/vcl/Menus.h"
#include "framework/vcl/Panel.h"
#include "framework/vcl/ProgressBar.h"
#include "framework/vcl/Splitter.h"
#include "framework/vcl/Timer.h"

namespace fw {

// Each entry points at its ancestor's entry, so a class is a chain: TEdit leads to TCustomEdit,
// TWinControl, TControl and then kComponentClass. The links have to match the C++ inheritance,
// because a table below lists only what its class adds or gives another default.
const TPersistentClass kControlClass{u"TControl", &kComponentClass};
const TPersistentClass kWinControlClass{u"TWinControl", &kControlClass};
const TPersistentClass kCustomControlClass{u"TCustomControl", &kWinControlClass};
const TPersistentClass kGraphicControlClass{u"TGraphicControl", &kControlClass};
const TPersistentClass kMenuItemClass{u"TMenuItem", &kComponentClass};
const TPersistentClass kPopupMenuClass{u"TPopupMenu", &kComponentClass};
const TPersistentClass kBasicActionClass{u"TBasicAction", &kComponentClass};
const TPersistentClass kActionClass{u"TAction", &kBasicActionClass};
const TPersistentClass kButtonClass{u"TButton", &kWinControlClass};
const TPersistentClass kCheckBoxClass{u"TCheckBox", &kWinControlClass};
const TPersistentClass kCustomEditClass{u"TCustomEdit", &kWinControlClass};
const TPersistentClass kEditClass{u"TEdit", &kCustomEditClass};
const TPersistentClass kMemoClass{u"TMemo", &kCustomEditClass};
const TPersistentClass kLabelClass{u"TLabel", &kGraphicControlClass};
const TPersistentClass kPanelClass{u"TPanel", &kCustomControlClass};
const TPersistentClass kListBoxClass{u"TListBox", &kWinControlClass};
const TPersistentClass kProgressBarClass{u"TProgressBar", &kWinControlClass};
const TPersistentClass kSplitterClass{u"TSplitter", &kGraphicControlClass};
const TPersistentClass kTimerClass{u"TTimer", &kComponentClass};
const TPersistentClass kCustomImageListClass{u"TCustomImageList", &kComponentClass};
const TPersistentClass kImageListClass{u"TImageList", &kCustomImageListClass};

namespace {

// A reference read by name must name a component of the kind the property holds.
template <class R>
R* Referenced(TComponent* c) {
  // A null reference is passed on as null, so the setter gets it as "no component"; only a
  // component of the wrong kind is refused.
  if (!c) return nullptr;
  auto* r = dynamic_cast<R*>(c);
  if (!r) TReader::InvalidPropertyValue();
  return r;
}

void RegisterControl() {
  using C = TControl;
  // Used for every Font entry, so the font's parts are stored together or not at all: a control
  // that takes its parent's font writes none of them.
  auto ownFont = [](const C& c) { return !c.ParentFont(); };
  auto ownColor = [](const C& c) { return !c.ParentColor(); };
  // An entry ties a stream name to a getter and a setter, with the default last where there is
  // one. Dotted names such as Font.Name reach into an object the control holds, without a table
  // for that object. The const_cast is there because Font() and Constraints() are called on a
  // control the getter receives as const.
  TPropTable<C> t;
  // The place first, so that what follows (alignment, limits) works on the read size.
  t.Integer(
       u"Left", [](const C& c) { return Int64(c.Left()); }, [](C& c, Int64 v) { c.SetLeft(int(v)); })
      .Integer(
          u"Top", [](const C& c) { return Int64(c.Top()); }, [](C& c, Int64 v) { c.SetTop(int(v)); })
      .Integer(
          u"Width", [](const C& c) { return Int64(c.Width()); }, [](C& c, Int64 v) { c.SetWidth(int(v)); })
      .Integer(
          u"Height", [](const C& c) { return Int64(c.Height()); }, [](C& c, Int64 v) { c.SetHeight(int(v)); })
      .Enum<TAlign>(
          u"Align", {u"alNone", u"alTop", u"alBottom", u"alLeft", u"alRight", u"alClient", u"alCustom"},
          [](const C& c) { return c.Align(); }, [](C& c, TAlign v) { c.SetAlign(v); }, TAlign::alNone)
      .Set(
          u"Anchors", {u"akLeft", u"akTop", u"akRight", u"akBottom"},
          [](const C& c) { return Int64(c.Anchors().Bits()); },
          [](C& c, Int64 v) { c.SetAnchors(TAnchors::FromBits(std::uint64_t(v))); },
          Int64(TAnchors{TAnchorKind::akLeft, TAnchorKind::akTop}.Bits()))
      .Enum<TBiDiMode>(
          u"BiDiMode", {u"bdLeftToRight", u"bdRightToLeft", u"bdRightToLeftNoAlign", u"bdRightToLeftReadingOnly"},
          [](const C& c) { return c.BiDiMode(); }, [](C& c, TBiDiMode v) { c.SetBiDiMode(v); },
          TBiDiMode::bdLeftToRight)
      .StoredIf([](const C& c) { return !c.ParentBiDiMode(); })
      .Integer(
          u"Color", [](const C& c) { return Int64(c.Color()); }, [](C& c, Int64 v) { c.SetColor(TColor(v)); },
          Int64(clBtnFace))
      .StoredIf(ownColor)
      .Integer(
          u"Constraints.MaxHeight", [](const C& c) { return Int64(const_cast<C&>(c).Constraints().MaxHeight()); },
          [](C& c, Int64 v) { c.Constraints().SetMaxHeight(int(v)); }, 0)
      .Integer(
          u"Constraints.MaxWidth", [](const C& c) { return Int64(const_cast<C&>(c).Constraints().MaxWidth()); },
          [](C& c, Int64 v) { c.Constraints().SetMaxWidth(int(v)); }, 0)
      .Integer(
          u"Constraints.MinHeight", [](const C& c) { return Int64(const_cast<C&>(c).Constraints().MinHeight()); },
          [](C& c, Int64 v) { c.Constraints().SetMinHeight(int(v)); }, 0)
      .Integer(
          u"Constraints.MinWidth", [](const C& c) { return Int64(const_cast<C&>(c).Constraints().MinWidth()); },
          [](C& c, Int64 v) { c.Constraints().SetMinWidth(int(v)); }, 0)
      .Integer(
          u"Cursor", [](const C& c) { return Int64(c.Cursor()); }, [](C& c, Int64 v) { c.SetCursor(TCursor(v)); },
          Int64(crDefault))
      .Field(u"DragCursor", &C::DragCursor, crDrag)
      .Enum<TDragKind>(
          u"DragKind", {u"dkDrag", u"dkDock"}, [](const C& c) { return c.DragKind; },
          [](C& c, TDragKind v) { c.DragKind = v; }, TDragKind::dkDrag)
      .Enum<TDragMode>(
          u"DragMode", {u"dmManual", u"dmAutomatic"}, [](const C& c) { return c.DragMode; },
          [](C& c, TDragMode v) { c.DragMode = v; }, TDragMode::dmManual)
      .Boolean(
          u"Enabled", [](const C& c) { return c.Enabled(); }, [](C& c, bool v) { c.SetEnabled(v); }, true)
      // The font only while it is the control's own; ParentFont comes after it, since a
      // font read clears it.
      .Integer(
          u"Font.Charset", [](const C& c) { return Int64(const_cast<C&>(c).Font().Charset()); },
          [](C& c, Int64 v) { c.Font().SetCharset(int(v)); })
      .StoredIf(ownFont)
      .Integer(
          u"Font.Color", [](const C& c) { return Int64(const_cast<C&>(c).Font().Color()); },
          [](C& c, Int64 v) { c.Font().SetColor(TColor(v)); })
      .StoredIf(ownFont)
      .Integer(
          u"Font.Height", [](const C& c) { return Int64(const_cast<C&>(c).Font().Height()); },
          [](C& c, Int64 v) { c.Font().SetHeight(int(v)); })
      .StoredIf(ownFont)
      .String(
          u"Font.Name", [](const C& c) { return const_cast<C&>(c).Font().Name(); },
          [](C& c, const UnicodeString& v) { c.Font().SetName(v); })
      .StoredIf(ownFont)
      .Set(
          u"Font.Style", {u"fsBold", u"fsItalic", u"fsUnderline", u"fsStrikeOut"},
          [](const C& c) { return Int64(const_cast<C&>(c).Font().Style().Bits()); },
          [](C& c, Int64 v) { c.Font().SetStyle(TFontStyles::FromBits(std::uint64_t(v))); }, 0)
      .StoredIf(ownFont)
      .Field(u"Hint", &C::Hint)
      .Boolean(
          u"ParentBiDiMode", [](const C& c) { return c.ParentBiDiMode(); },
          [](C& c, bool v) { c.SetParentBiDiMode(v); }, true)
      .Boolean(
          u"ParentColor", [](const C& c) { return c.ParentColor(); }, [](C& c, bool v) { c.SetParentColor(v); },
          false)
      .Boolean(
          u"ParentFont", [](const C& c) { return c.ParentFont(); }, [](C& c, bool v) { c.SetParentFont(v); }, true)
      // ShowHint exactly while it is the control's own (also when false, since the value
      // taken from the parent may differ); ParentShowHint comes before it, as a ShowHint
      // read clears it.
      .Boolean(
          u"ParentShowHint", [](const C& c) { return c.ParentShowHint(); },
          [](C& c, bool v) { c.SetParentShowHint(v); }, true)
      .Component(
          u"PopupMenu", [](const C& c) -> TComponent* { return c.PopupMenu(); },
          [](C& c, TComponent* v) { c.SetPopupMenu(Referenced<TPopupMenu>(v)); })
      .Boolean(
          u"ShowHint", [](const C& c) { return c.ShowHint(); }, [](C& c, bool v) { c.SetShowHint(v); })
      .StoredIf([](const C& c) { return !c.ParentShowHint(); })
      .Boolean(
          u"Visible", [](const C& c) { return c.Visible(); }, [](C& c, bool v) { c.SetVisible(v); }, true)
      // References are set once the whole form is read, so the control's own values are
      // in place and the action fills in only what the control left at its defaults.
      .Component(
          u"Action", [](const C& c) -> TComponent* { return c.Action(); },
          [](C& c, TComponent* v) { c.SetAction(Referenced<TBasicAction>(v)); });
  // The string is the name used in the stream and the member pointer is the place it goes to. A
  // C++ field can be renamed freely, but a changed string no longer matches the forms already
  // saved with it.
  t.Event(u"OnClick", &C::OnClick);
  t.Event(u"OnContextPopup", &C::OnContextPopup);
  t.Event(u"OnDblClick", &C::OnDblClick);
  t.Event(u"OnDragDrop", &C::OnDragDrop);
  t.Event(u"OnDragOver", &C::OnDragOver);
  t.Event(u"OnEndDock", &C::OnEndDock);
  t.Event(u"OnEndDrag", &C::OnEndDrag);
  t.Event(u"OnMouseDown", &C::OnMouseDown);
  t.Event(u"OnMouseEnter", &C::OnMouseEnter);
  t.Event(u"OnMouseLeave", &C::OnMouseLeave);
  t.Event(u"OnMouseMove", &C::OnMouseMove);
  t.Event(u"OnMouseUp", &C::OnMouseUp);
  t.Event(u"OnMouseWheel", &C::OnMouseWheel);
  t.Event(u"OnResize", &C::OnResize);
  t.Event(u"OnStartDock", &C::OnStartDock);
  t.Event(u"OnStartDrag", &C::OnStartDrag);
  // Filled in by hand, unlike the classes further down that go through RegisterStreamClassOf: only
  // the class, the type and the properties are set. The table is moved out, so every entry must
  // have been added before this point.
  TStreamClass control;
  control.Class = &kControlClass;
  control.Type = typeid(TControl);
  control.Props = std::move(t.Props);
  RegisterStreamClass(std::move(control));

  using W = TWinControl;
  // Only what a window adds to TControl. TabStop is false here; the button, check box, edit and
  // list box tables list it again with true, the value those controls start with.
  TPropTable<W> w;
  w.Field(u"DockSite", &W::DockSite, false)
      .Enum<TImeMode>(
          u"ImeMode",
          {u"imDisable", u"imClose", u"imOpen", u"imDontCare", u"imSAlpha", u"imAlpha", u"imHira", u"imSKata",
           u"imKata", u"imChinese", u"imSHanguel", u"imHanguel"},
          [](const W& c) { return c.ImeMode(); }, [](W& c, TImeMode v) { c.SetImeMode(v); }, TImeMode::imDontCare)
      .String(
          u"ImeName", [](const W& c) { return c.ImeName(); }, [](W& c, const UnicodeString& v) { c.SetImeName(v); },
          UnicodeString())
      // A control without a parent has no place in a tab order (-1).
      .Integer(
          u"TabOrder", [](const W& c) { return Int64(c.TabOrder()); },
          [](W& c, Int64 v) {
            // Checked while the value is still 64 bits wide, before it is narrowed to int: 0 and
            // 32767 pass, -1 and 32768 are refused.
            if (v < 0 || v > 0x7FFF) TReader::InvalidPropertyValue();
            c.SetTabOrder(int(v));
          },
          -1)
      .Field(u"TabStop", &W::TabStop, false);
  w.Event(u"OnDockDrop", &W::OnDockDrop);
  w.Event(u"OnDockOver", &W::OnDockOver);
  w.Event(u"OnEnter", &W::OnEnter);
  w.Event(u"OnExit", &W::OnExit);
  w.Event(u"OnKeyDown", &W::OnKeyDown);
  w.Event(u"OnKeyPress", &W::OnKeyPress);
  w.Event(u"OnKeyUp", &W::OnKeyUp);
  w.Event(u"OnUnDock", &W::OnUnDock);
  TStreamClass win;
  win.Class = &kWinControlClass;
  win.Type = typeid(TWinControl);
  win.Props = std::move(w.Props);
  RegisterStreamClass(std::move(win));

  // The two kinds controls are made from add nothing of their own.
  TStreamClass custom;
  // TPanel names this class as its ancestor, and TLabel and TSplitter name the graphic one, so
  // both are registered as steps of those chains even with no properties to offer.
  custom.Class = &kCustomControlClass;
  custom.Type = typeid(TCustomControl);
  RegisterStreamClass(std::move(custom));
  TStreamClass graphic;
  graphic.Class = &kGraphicControlClass;
  graphic.Type = typeid(TGraphicControl);
  RegisterStreamClass(std::move(graphic));
}

// Menus: a popup menu's items are its children, an item's its submenu.
void RegisterMenus() {
  using I = TMenuItem;
  TPropTable<I> item;
  // These are plain data members reached by member pointer, so reading an item assigns them
  // directly and calls no setter.
  item.Field(u"Caption", &I::Caption)
      .Field(u"Checked", &I::Checked, false)
      .Field(u"Enabled", &I::Enabled, true)
      .Field(u"Visible", &I::Visible, true);
  item.Event(u"OnClick", &I::OnClick);
  RegisterStreamClassOf<I>(&kMenuItemClass, item);

  using P = TPopupMenu;
  TPropTable<P> menu;
  menu.Field(u"AutoPopup", &P::AutoPopup, true);
  menu.Event(u"OnPopup", &P::OnPopup);
  RegisterStreamClassOf<P>(&kPopupMenuClass, menu);
}

void RegisterActions() {
  using B = TBasicAction;
  // OnExecute is registered on the base class, where the field lives, and TAction's table does not
  // repeat it.
  TPropTable<B> basic;
  basic.Event(u"OnExecute", &B::OnExecute);
  RegisterStreamClassOf<B>(&kBasicActionClass, basic);

  using A = TAction;
  TPropTable<A> action;
  // Values go in through the setters, and those call Change. A control already linked therefore
  // follows what is read, while a value equal to the current one, such as Enabled true on a new
  // action, tells nobody.
  action
      .String(
          u"Caption", [](const A& a) { return a.Caption(); }, [](A& a, const UnicodeString& v) { a.SetCaption(v); })
      .Boolean(
          u"Checked", [](const A& a) { return a.Checked(); }, [](A& a, bool v) { a.SetChecked(v); }, false)
      .Boolean(
          u"Enabled", [](const A& a) { return a.Enabled(); }, [](A& a, bool v) { a.SetEnabled(v); }, true)
      .String(
          u"Hint", [](const A& a) { return a.Hint(); }, [](A& a, const UnicodeString& v) { a.SetHint(v); })
      .Boolean(
          u"Visible", [](const A& a) { return a.Visible(); }, [](A& a, bool v) { a.SetVisible(v); }, true);
  RegisterStreamClassOf<A>(&kActionClass, action);
}

// Shared by several tables: the alignments by label and panel, the border styles by edit and
// panel. Both lists are built during static initialisation, so the registration must not be
// started from a static initialiser in another source file, which could run before they exist.
const std::vector<UnicodeString> kAlignments{u"taLeftJustify", u"taRightJustify", u"taCenter"};
const std::vector<UnicodeString> kBorderStyles{u"bsNone", u"bsSingle"};

// The caption of a control that shows its text as one.
template <class T>
void CaptionProp(TPropTable<T>& t) {
  // Appends to the table it is given, so the place of the call decides where the caption stands
  // among the properties: first for a button, last for a check box, label or panel.
  t.String(
      u"Caption", [](const T& c) { return const_cast<T&>(c).Text(); },
      [](T& c, const UnicodeString& v) { c.SetText(v); }, UnicodeString());
}

// The framework's standard controls, with the defaults they are made with.
void RegisterStandardControls() {
  using B = TButton;
  TPropTable<B> button;
  CaptionProp(button);
  // The defaults have to agree with a freshly made TButton: Cancel and Default false, ModalResult
  // mrNone, and TabStop true as its constructor sets it. If one changes there, the entry here has
  // to change as well.
  button.Field(u"Cancel", &B::Cancel, false)
      .Boolean(
          u"Default", [](const B& b) { return b.Default(); }, [](B& b, bool v) { b.SetDefault(v); }, false)
      .Integer(
          u"ModalResult", [](const B& b) { return Int64(b.ModalResult); },
          [](B& b, Int64 v) { b.ModalResult = TModalResult(v); }, Int64(mrNone))
      .Field(u"TabStop", &B::TabStop, true);
  RegisterStreamClassOf<B>(&kButtonClass, button);

  using X = TCheckBox;
  // An enumeration gets only names, no values, so a name's position must match its enumerator.
  // TCheckBoxState counts cbUnchecked 0, cbChecked 1, cbGrayed 2, and the list below keeps that
  // order; a new state has to be inserted at the same place in both.
  TPropTable<X> check;
  // AllowGrayed before State: a grayed box needs it.
  check
      .Boolean(
          u"AllowGrayed", [](const X& c) { return c.AllowGrayed(); }, [](X& c, bool v) { c.SetAllowGrayed(v); },
          false)
      .Enum<TCheckBoxState>(
          u"State", {u"cbUnchecked", u"cbChecked", u"cbGrayed"}, [](const X& c) { return const_cast<X&>(c).State(); },
          [](X& c, TCheckBoxState v) { c.SetState(v); }, TCheckBoxState::cbUnchecked)
      .Field(u"TabStop", &X::TabStop, true);
  CaptionProp(check);
  RegisterStreamClassOf<X>(&kCheckBoxClass, check);

  using E = TCustomEdit;
  TPropTable<E> edit;
  // Color is listed again because an edit's default is clWindow, where TControl's entry has
  // clBtnFace. The StoredIf condition is repeated with it, so a colour taken from the parent still
  // stays out of the stream.
  edit.Field(u"AutoSelect", &E::AutoSelect, true)
      .Enum<TBorderStyle>(
          u"BorderStyle", kBorderStyles, [](const E& e) { return e.BorderStyle(); },
          [](E& e, TBorderStyle v) { e.SetBorderStyle(v); }, TBorderStyle::bsSingle)
      .Integer(
          u"Color", [](const E& e) { return Int64(e.Color()); }, [](E& e, Int64 v) { e.SetColor(TColor(v)); },
          Int64(clWindow))
      .StoredIf([](const E& e) { return !e.ParentColor(); })
      .Integer(
          u"MaxLength", [](const E& e) { return Int64(e.MaxLength()); },
          [](E& e, Int64 v) {
            // The upper bound is the largest int, so the cast below cannot change the value; 0 is
            // the default and passes.
            if (v < 0 || v > 0x7FFFFFFF) TReader::InvalidPropertyValue();
            e.SetMaxLength(int(v));
          },
          0)
      // One character, or none for plain text.
      .String(
          u"PasswordChar",
          [](const E& e) { return e.PasswordChar() ? UnicodeString(1, e.PasswordChar()) : UnicodeString(); },
          [](E& e, const UnicodeString& v) {
            // An empty string gives character 0, which the getter turns back into an empty string;
            // "*" gives that character, and "**" is refused. The length counts 16-bit units, so a
            // symbol that needs a surrogate pair is refused as well.
            if (v.size() > 1) TReader::InvalidPropertyValue();
            e.SetPasswordChar(v.empty() ? WideChar(0) : v[0]);
          },
          UnicodeString())
      .Boolean(
          u"ReadOnly", [](const E& e) { return e.ReadOnly(); }, [](E& e, bool v) { e.SetReadOnly(v); }, false)
      .Field(u"TabStop", &E::TabStop, true);
  edit.Event(u"OnChange", &E::OnChange);
  RegisterStreamClassOf<E>(&kCustomEditClass, edit);

  // Text belongs to TEdit alone and not to TCustomEdit, since a memo shares that ancestor but
  // stores its content as Lines.
  TPropTable<TEdit> plain;
  plain.String(
      u"Text", [](const TEdit& e) { return const_cast<TEdit&>(e).Text(); },
      [](TEdit& e, const UnicodeString& v) { e.SetText(v); }, UnicodeString());
  RegisterStreamClassOf<TEdit>(&kEditClass, plain);

  using M = TMemo;
  TPropTable<M> memo;
  // AutoSelect appears again because a memo's default is false, where TCustomEdit's entry says
  // true. Lines has a getter and no setter: streaming works on the object the memo already holds
  // and never puts another in its place.
  memo.Field(u"AutoSelect", &M::AutoSelect, false)
      .Enum<TScrollStyle>(
          u"ScrollBars", {u"ssNone", u"ssHorizontal", u"ssVertical", u"ssBoth"},
          [](const M& m) { return m.ScrollBars(); }, [](M& m, TScrollStyle v) { m.SetScrollBars(v); },
          TScrollStyle::ssNone)
      .Field(u"WantReturns", &M::WantReturns, true)
      .Field(u"WantTabs", &M::WantTabs, false)
      .Boolean(
          u"WordWrap", [](const M& m) { return m.WordWrap(); }, [](M& m, bool v) { m.SetWordWrap(v); }, true)
      .Object(u"Lines", [](M& m) -> TPersistent* { return &m.Lines(); });
  RegisterStreamClassOf<M>(&kMemoClass, memo);

  using L = TLabel;
  // Color and ParentColor repeat entries of TControl. ParentColor defaults to true for a label and
  // to false in the general table, so a label with a colour of its own differs from its default.
  TPropTable<L> label;
  // AutoSize before the caption, which it would fit the bounds to.
  label
      .Boolean(
          u"AutoSize", [](const L& l) { return l.AutoSize(); }, [](L& l, bool v) { l.SetAutoSize(v); }, true)
      .Enum<TAlignment>(
          u"Alignment", kAlignments, [](const L& l) { return l.Alignment(); },
          [](L& l, TAlignment v) { l.SetAlignment(v); }, TAlignment::taLeftJustify)
      .Integer(
          u"Color", [](const L& l) { return Int64(l.Color()); }, [](L& l, Int64 v) { l.SetColor(TColor(v)); },
          Int64(clBtnFace))
      .StoredIf([](const L& l) { return !l.ParentColor(); })
      .Boolean(
          u"ParentColor", [](const L& l) { return l.ParentColor(); }, [](L& l, bool v) { l.SetParentColor(v); }, true)
      .Boolean(
          u"ShowAccelChar", [](const L& l) { return l.ShowAccelChar(); }, [](L& l, bool v) { l.SetShowAccelChar(v); },
          true)
      .Boolean(
          u"Transparent", [](const L& l) { return l.Transparent(); }, [](L& l, bool v) { l.SetTransparent(v); },
          false)
      .Boolean(
          u"WordWrap", [](const L& l) { return l.WordWrap(); }, [](L& l, bool v) { l.SetWordWrap(v); }, false);
  // Added last, so AutoSize, WordWrap and ShowAccelChar are already in place when the text arrives
  // and the label can be measured with them.
  CaptionProp(label);
  RegisterStreamClassOf<L>(&kLabelClass, label);

  using P = TPanel;
  // One list of names serves both bevels, which differ only in their defaults: bvNone for the
  // inner one, bvRaised for the outer one.
  const std::vector<UnicodeString> bevels{u"bvNone", u"bvLowered", u"bvRaised", u"bvSpace"};
  TPropTable<P> panel;
  panel
      .Enum<TAlignment>(
          u"Alignment", kAlignments, [](const P& p) { return p.Alignment(); },
          [](P& p, TAlignment v) { p.SetAlignment(v); }, TAlignment::taCenter)
      .Enum<TPanelBevel>(
          u"BevelInner", bevels, [](const P& p) { return p.BevelInner(); },
          [](P& p, TPanelBevel v) { p.SetBevelInner(v); }, TPanelBevel::bvNone)
      .Enum<TPanelBevel>(
          u"BevelOuter", bevels, [](const P& p) { return p.BevelOuter(); },
          [](P& p, TPanelBevel v) { p.SetBevelOuter(v); }, TPanelBevel::bvRaised)
      .Integer(
          u"BevelWidth", [](const P& p) { return Int64(p.BevelWidth()); },
          [](P& p, Int64 v) {
            // A bevel is at least 1 wide, so 0 is refused here, while BorderWidth below accepts 0
            // and has it as its default. To have no bevel, a form sets the bevel kind to bvNone.
            if (v < 1 || v > 0x7FFF) TReader::InvalidPropertyValue();
            p.SetBevelWidth(int(v));
          },
          1)
      .Integer(
          u"BorderWidth", [](const P& p) { return Int64(p.BorderWidth()); },
          [](P& p, Int64 v) {
            if (v < 0 || v > 0x7FFF) TReader::InvalidPropertyValue();
            p.SetBorderWidth(int(v));
          },
          0)
      .Enum<TBorderStyle>(
          u"BorderStyle", kBorderStyles, [](const P& p) { return p.BorderStyle(); },
          [](P& p, TBorderStyle v) { p.SetBorderStyle(v); }, TBorderStyle::bsNone);
  CaptionProp(panel);
  RegisterStreamClassOf<P>(&kPanelClass, panel);

  using LB = TListBox;
  TPropTable<LB> list;
  // As with the edit, Color is repeated for the default clWindow, together with its condition on
  // ParentColor.
  list.Integer(
          u"Color", [](const LB& c) { return Int64(c.Color()); }, [](LB& c, Int64 v) { c.SetColor(TColor(v)); },
          Int64(clWindow))
      .StoredIf([](const LB& c) { return !c.ParentColor(); })
      .Integer(
          u"Columns", [](const LB& c) { return Int64(c.Columns()); },
          [](LB& c, Int64 v) {
            // 0 is the default and passes; the upper limit 32767 is the one used for the other
            // small sizes of the list box and the panel.
            if (v < 0 || v > 0x7FFF) TReader::InvalidPropertyValue();
            c.SetColumns(int(v));
          },
          0)
      .Boolean(
          u"ExtendedSelect", [](const LB& c) { return c.ExtendedSelect(); }, [](LB& c, bool v) { c.SetExtendedSelect(v); },
          false)
      .Boolean(
          u"IntegralHeight", [](const LB& c) { return c.IntegralHeight(); }, [](LB& c, bool v) { c.SetIntegralHeight(v); },
          false)
      .Integer(
          u"ItemHeight", [](const LB& c) { return Int64(c.ItemHeight()); },
          [](LB& c, Int64 v) {
            // An item has to be at least 1 high, so 0 is refused here, unlike for Columns and
            // TabWidth.
            if (v < 1 || v > 0x7FFF) TReader::InvalidPropertyValue();
            c.SetItemHeight(int(v));
          },
          16)
      .Boolean(
          u"MultiSelect", [](const LB& c) { return c.MultiSelect(); }, [](LB& c, bool v) { c.SetMultiSelect(v); }, false)
      .Enum<TListBoxStyle>(
          u"Style", {u"lbStandard", u"lbOwnerDrawFixed", u"lbOwnerDrawVariable", u"lbVirtual", u"lbVirtualOwnerDraw"},
          [](const LB& c) { return c.Style(); }, [](LB& c, TListBoxStyle v) { c.SetStyle(v); }, TListBoxStyle::lbStandard)
      .Integer(
          u"TabWidth", [](const LB& c) { return Int64(c.TabWidth()); },
          [](LB& c, Int64 v) {
            if (v < 0 || v > 0x7FFF) TReader::InvalidPropertyValue();
            c.SetTabWidth(int(v));
          },
          0)
      .Field(u"TabStop", &LB::TabStop, true);
  // The data events are registered for every list box, whatever its style, so a form may name
  // handlers for them before or after it switches to a virtual style.
  list.Event(u"OnChange", &LB::OnChange);
  list.Event(u"OnData", &LB::OnData);
  list.Event(u"OnDataFind", &LB::OnDataFind);
  list.Event(u"OnDataObject", &LB::OnDataObject);
  // The items (of a list that holds its own) as one list of strings, after the style.
  RegisterStreamClassOf<LB>(&kListBoxClass, list, [](LB& box, TFiler& filer) {
    // Takes a snapshot of the strings, used both to compare with the ancestor and to write. A
    // virtual list holds no strings of its own and gives an empty snapshot, so its rows are not
    // asked for.
    auto items = [](const LB& b) {
      std::vector<UnicodeString> v;
      if (!b.HoldsVirtualData())
        for (int i = 0; i < b.Count(); ++i) v.push_back(b.Item(i));
      return v;
    };
    // Without an ancestor, only a list with items is written. With one, any difference counts: if
    // the ancestor has "a" and "b" and this box was emptied, the snapshots differ and an empty
    // list is written, which on reading clears the inherited items. An ancestor of another type
    // gives nothing to compare with, so the items are written.
    bool hasData;
    if (!filer.Ancestor) hasData = !items(box).empty();
    else if (const auto* ancestor = dynamic_cast<const LB*>(filer.Ancestor)) hasData = items(box) != items(*ancestor);
    else hasData = true;
    // One call describes both directions: the first function serves a reader, the second a writer.
    // Both hold the box by reference, so they are valid only as long as the box is.
    filer.DefineProperty(
        u"Items",
        [&box](TReader& reader) {
          // All strings are gathered before the box is touched. If reading fails halfway or the
          // check below refuses them, the box keeps the items it had.
          std::vector<UnicodeString> lines;
          reader.ReadListBegin();
          while (!reader.EndOfList()) lines.push_back(reader.ReadString());
          reader.ReadListEnd();
          // The style has to be known by now, since it decides whether the box can hold strings. A
          // virtual list accepts an empty list but no actual items.
          if (box.HoldsVirtualData() && !lines.empty()) TReader::InvalidPropertyValue();
          box.Clear();
          for (const UnicodeString& line : lines) box.AddItem(line);
        },
        [&box, items](TWriter& writer) {
          // Begin mark, strings, end mark: the same sequence the reading function above expects,
          // so the two have to be changed together.
          writer.WriteListBegin();
          for (const UnicodeString& line : items(box)) writer.WriteString(line);
          writer.WriteListEnd();
        },
        hasData);
  });

  using G = TProgressBar;
  TPropTable<G> bar;
  // Min before Max (each moves the other along), the position inside them last.
  bar.Integer(
         u"Min", [](const G& g) { return Int64(g.Min()); },
         [](G& g, Int64 v) {
           // Negative limits are allowed: the check only keeps the value within 32 bits, so -5
           // passes and 2147483648 is refused before the cast could alter it.
           if (v < INT32_MIN || v > INT32_MAX) TReader::InvalidPropertyValue();
           g.SetMin(int(v));
         },
         0)
      .Integer(
          u"Max", [](const G& g) { return Int64(g.Max()); },
          [](G& g, Int64 v) {
            if (v < INT32_MIN || v > INT32_MAX) TReader::InvalidPropertyValue();
            g.SetMax(int(v));
          },
          100)
      .Integer(
          u"Position", [](const G& g) { return Int64(const_cast<G&>(g).Position()); },
          [](G& g, Int64 v) {
            // For a bar with Min 200, Max 300 and Position 250, the range is already 200 to 300
            // when 250 arrives. Read first, it would meet the default range of 0 to 100.
            if (v < INT32_MIN || v > INT32_MAX) TReader::InvalidPropertyValue();
            g.SetPosition(int(v));
          },
          0)
      .Integer(
          u"Step", [](const G& g) { return Int64(g.Step()); },
          [](G& g, Int64 v) {
            // Unlike MarqueeInterval below, a step may be zero or negative.
            if (v < INT32_MIN || v > INT32_MAX) TReader::InvalidPropertyValue();
            g.SetStep(int(v));
          },
          10)
      .Boolean(
          u"Smooth", [](const G& g) { return g.Smooth(); }, [](G& g, bool v) { g.SetSmooth(v); }, false)
      .Enum<TProgressBarStyle>(
          u"Style", {u"pbstNormal", u"pbstMarquee"}, [](const G& g) { return g.Style(); },
          [](G& g, TProgressBarStyle v) { g.SetStyle(v); }, TProgressBarStyle::pbstNormal)
      .Integer(
          u"MarqueeInterval", [](const G& g) { return Int64(g.MarqueeInterval()); },
          [](G& g, Int64 v) {
            // The interval starts at 1, so 0 is refused and does not stand for "stopped"; whether
            // the bar runs as a marquee is a matter of Style.
            if (v < 1 || v > INT32_MAX) TReader::InvalidPropertyValue();
            g.SetMarqueeInterval(int(v));
          },
          10);
  RegisterStreamClassOf<G>(&kProgressBarClass, bar);

  // A splitter is made left-aligned with the sizing cursor.
  using S = TSplitter;
  TPropTable<S> splitter;
  // Align and Cursor repeat TControl's entries with the splitter's own starting values. With
  // alNone as the default here, a splitter set to alNone would look unchanged and come back
  // left-aligned.
  splitter
      .Enum<TAlign>(
          u"Align", {u"alNone", u"alTop", u"alBottom", u"alLeft", u"alRight", u"alClient", u"alCustom"},
          [](const S& c) { return c.Align(); }, [](S& c, TAlign v) { c.SetAlign(v); }, TAlign::alLeft)
      .Integer(
          u"Cursor", [](const S& c) { return Int64(c.Cursor()); }, [](S& c, Int64 v) { c.SetCursor(TCursor(v)); },
          Int64(crHSplit))
      .Field(u"MinSize", &S::MinSize, 30);
  splitter.Event(u"OnMoved", &S::OnMoved);
  RegisterStreamClassOf<S>(&kSplitterClass, splitter);

  using T = TTimer;
  TPropTable<T> timer;
  timer
      .Boolean(
          u"Enabled", [](const T& t) { return t.Enabled(); }, [](T& t, bool v) { t.SetEnabled(v); }, true)
      .Integer(
          u"Interval", [](const T& t) { return Int64(t.Interval()); },
          [](T& t, Int64 v) {
            // Cardinal is unsigned, so the check must come before the cast: -1 would otherwise
            // turn into 4294967295. The limit is widened to Int64 to compare as signed numbers,
            // and 0 is accepted.
            if (v < 0 || v > Int64(UINT32_MAX)) TReader::InvalidPropertyValue();
            t.SetInterval(Cardinal(v));
          },
          1000);
  timer.Event(u"OnTimer", &T::OnTimer);
  RegisterStreamClassOf<T>(&kTimerClass, timer);
}

// Image lists with their size, background colour and images: the size first, since a new
// size drops the images.
void RegisterImageLists() {
  using IL = TCustomImageList;
  // A side of the images: 1 to 4096 pixels.
  auto side = [](void (IL::*set)(int)) {
    // Builds a checked setter around the given member function, so Width and Height share one
    // range check. The member pointer is captured by value because the returned function outlives
    // this call.
    return [set](IL& l, Int64 v) {
      if (v < 1 || v > 4096) TReader::InvalidPropertyValue();
      (l.*set)(int(v));
    };
  };
  TPropTable<IL> list;
  list.Integer(u"Width", [](const IL& l) { return Int64(l.Width()); }, side(&IL::SetWidth), 16)
      .Integer(u"Height", [](const IL& l) { return Int64(l.Height()); }, side(&IL::SetHeight), 16)
      .Integer(
          u"BkColor", [](const IL& l) { return Int64(l.BkColor()); }, [](IL& l, Int64 v) { l.SetBkColor(TColor(v)); },
          Int64(clNone));
  list.Event(u"OnChange", &IL::OnChange);
  RegisterStreamClassOf<IL>(&kCustomImageListClass, list, [](IL& images, TFiler& filer) {
    // Two lists are compared by the bytes they would write, which makes them equal when their
    // stored form is equal. The string is built with an explicit length, so zero bytes inside the
    // image data do not cut it short.
    auto bytesOf = [](IL& l) {
      TMemoryStream ms;
      l.WriteImages(ms);
      return std::string(static_cast<const char*>(ms.Memory()), static_cast<std::size_t>(ms.GetSize()));
    };
    bool hasData = images.Count() > 0;
    // An ancestor list replaces the simple count rule. If it has three images and this list was
    // emptied, Count is 0 but the bytes differ, so the empty state is still written. An ancestor
    // of another type leaves the count rule in force, whereas a list box writes its items in that
    // case.
    if (auto* ancestor = dynamic_cast<IL*>(filer.Ancestor)) hasData = bytesOf(images) != bytesOf(*ancestor);
    filer.DefineBinaryProperty(
        u"Bitmap", [&images](TStream& s) { images.ReadImages(s); }, [&images](TStream& s) { images.WriteImages(s); },
        hasData);
  });
  // TImageList adds nothing to its ancestor; size, colour, images and OnChange are all registered
  // on TCustomImageList.
  RegisterStreamClassOf<TImageList>(&kImageListClass, {});
}

}  // namespace

void RegisterControlStreamClasses() {
  static std::once_flag once;
  // Threads that arrive during the first call wait until it has finished, so none goes on with
  // half the classes registered. If a step throws, the flag stays unset and the next call starts
  // again from the first step.
  std::call_once(once, [] {
    // Runs first because the classes registered later, apart from menus, actions, timers and image
    // lists, descend from the ones set up here. Inside each function ancestors also come before
    // descendants, as with TCustomEdit and TEdit.
    RegisterControl();
    RegisterMenus();
    RegisterActions();
    RegisterStandardControls();
    RegisterImageLists();
  });
}

// ---- a control's place in the tree: its parent window

bool TControl::HasParent() const { return parent_ != nullptr; }

TComponent* TControl::GetParentComponent() const { return parent_; }

void TControl::SetParentComponent(TComponent* parent) {
  // A parent that is not a window, or a null one, is ignored: the control keeps the parent it has
  // and is not taken out of it.
  if (auto* window = dynamic_cast<TWinControl*>(parent)) SetParent(window);
}

// The controls a window holds, in their order, that the form being written owns (parts a
// control made for itself, sub-components, are its own business); and, for the form
// itself, the components it owns that have no parent.
void TWinControl::GetChildren(const TGetChildProc& proc, TComponent* root) {
  TComponent::GetChildren(proc, root);
  // Walks a copy, so proc may change the order of controls_ without upsetting the loop.
  for (TControl* c : std::vector<TControl*>(controls_))
    if (c->Owner() == root && !c->ComponentStyle().Contains(TComponentStyleFlag::csSubComponent)) proc(c);
}

// Moves a child to the given place, where order counts only siblings with the child's owner that
// are not sub-components. GetChildren picks controls by the same kind of test, so the numbers mean
// the same on both sides; a change to one needs the other to follow.
void TWinControl::SetChildOrder(TComponent* child, int order) {
  auto* control = dynamic_cast<TControl*>(child);
  const auto at = std::find(controls_.begin(), controls_.end(), control);
  // Nothing moves for a component that is not a control, a control that is not in this window, or
  // a negative order.
  if (!control || at == controls_.end() || order < 0) return;
  // The places of the children written (a control's own parts keep theirs).
  auto written = [control](const TControl* c) {
    return c->Owner() == control->Owner() && !c->ComponentStyle().Contains(TComponentStyleFlag::csSubComponent);
  };
  // Kept as an index, because the erase below makes the iterator invalid.
  const auto from = at - controls_.begin();
  controls_.erase(at);
  auto to = controls_.begin();
  // Counts only written siblings. Take A, p, B, C with p a part, and C moved to order 1: with C
  // taken out, A makes seen 1, p is skipped without counting, and B matches, giving A, p, C, B. An
  // order beyond the last sibling runs to the end and appends.
  for (int seen = 0; to != controls_.end(); ++to)
    if (written(*to) && seen++ == order) break;
  // The gap found is the one the control came from, so it goes back in without a new layout or
  // repaint. In the example above, order 2 for C ends at index 3, its old place.
  if (to - controls_.begin() == from) {
    controls_.insert(to, control);
    return;
  }
  controls_.insert(to, control);
  // Alignment works through the siblings, so a new order can change the place of an aligned
  // control; alNone and alCustom skip this.
  if (control->Align() != TAlign::alNone && control->Align() != TAlign::alCustom) AlignControls();
  // A control without a window of its own is drawn on its parent, so a changed order among
  // overlapping siblings shows only after a repaint.
  if (!dynamic_cast<TWinControl*>(control)) control->Invalidate();
}

}  // namespace fw
