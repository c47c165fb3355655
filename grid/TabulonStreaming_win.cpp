// The grid control's own table and its children (its columns) in form streams.
#include <mutex>

#include "framework/vcl/ControlStreaming.h"
#include "framework/vcl/Graphics.h"
#include "grid/TabulonColumns.h"
#include "grid/TabulonEdit.h"
#include "grid/TabulonGrid.h"
#include "grid/TabulonStreaming.h"

namespace tabulon {

namespace {

// The name under which a form stores the grid. Its parent record is the custom control's, which
// brings in the properties common to controls, so the table below holds the grid's own and those
// with a different default.
const fw::TPersistentClass kTabulonClass{u"TTabulon", &fw::kCustomControlClass};


// Builds the grid's table in three steps: single properties, the long chain, then the events, and
// registers it at the end. The defaults have to agree with what the grid's constructor sets,
// because a value equal to its default is left out of the form and the constructor's value then
// stands.
void RegisterGrid() {
  using G = TTabulon;
  // The strings in this table are part of the format of saved forms. A C++ member can be renamed
  // freely, but a changed string would no longer match the entries in existing files.
  fw::TPropTable<G> g;
  // The place, font, hints and the like are every control's (ControlStreaming.h); the
  // grid's colour, which its cells and columns take, starts as the window's.
  g.Integer(
      u"Color", [](const G& c) { return fw::Int64(c.Color()); }, [](G& c, fw::Int64 v) { c.SetColor(TColor(v)); },
      fw::Int64(fw::clWindow));
  // Field works on the member itself, without a setter, so reading such a value triggers nothing
  // else in the grid. Use an accessor entry instead when a change has to be acted upon.
  g.Field(u"TabStop", &G::TabStop, true);
  // For sets the names have to stand in the order of the bits: aoHideSelection and
  // aoHighlightSlideCells, the sixth and seventh names, go with bits 5 and 6, so the default set
  // is 32 + 64 = 96. For enumerations the place in the list is the value. Colour defaults are
  // system colour values and not resolved ones, so a grid saved on one colour scheme takes the
  // colours of another when it is loaded there. Sizes come in through their setters as int, cut
  // from 64 bits.
  g.Set(
       u"AppearanceOptions",
       {u"ao3DGridLines", u"aoAlphaBlendedSelection", u"aoBoldTextSelection", u"aoDontFillCells", u"aoHideFocus",
        u"aoHideSelection", u"aoHighlightSlideCells", u"aoHintMarks", u"aoIndicateSelectedCell",
        u"aoIndicateSortedColumn"},
       [](const G& c) { return SetBits(c.AppearanceOptions()); },
       [](G& c, fw::Int64 v) { c.SetAppearanceOptions(SetFromBits<TAppearanceOptions>(v)); },
       SetBits(TAppearanceOptions{TAppearanceOption::aoHideSelection, TAppearanceOption::aoHighlightSlideCells}))
      .Field(u"AutoScroll", &G::AutoScroll, false)
      .Enum<fw::TBorderStyle>(
          u"BorderStyle", {u"bsNone", u"bsSingle"}, [](const G& c) { return c.BorderStyle(); },
          [](G& c, fw::TBorderStyle v) { c.SetBorderStyle(v); }, fw::TBorderStyle::bsSingle)
      .String(
          u"Caption", [](const G& c) { return c.Caption(); }, [](G& c, const UnicodeString& v) { c.SetCaption(v); })
      .Boolean(
          u"EnableVisualStyles", [](const G& c) { return c.EnableVisualStyles(); },
          [](G& c, bool v) { c.SetEnableVisualStyles(v); }, true)
      .Integer(
          u"FixedCols", [](const G& c) { return fw::Int64(c.FixedCols()); },
          [](G& c, fw::Int64 v) { c.SetFixedCols(int(v)); }, 0)
      .Integer(
          u"FooterSize", [](const G& c) { return fw::Int64(c.FooterSize()); },
          [](G& c, fw::Int64 v) { c.SetFooterSize(int(v)); }, 18)
      .Enum<TGridStyle>(
          u"GridStyle", {u"gsReport", u"gsSlides"}, [](const G& c) { return c.GridStyle(); },
          [](G& c, TGridStyle v) { c.SetGridStyle(v); }, TGridStyle::gsReport)
      .Integer(
          u"GridLinesColor", [](const G& c) { return fw::Int64(c.GridLinesColor()); },
          [](G& c, fw::Int64 v) { c.SetGridLinesColor(TColor(v)); }, fw::Int64(fw::clBtnFace))
      .Enum<TGridLinesStyle>(
          u"GridLinesStyle",
          {u"lsNormal", u"lsFramed", u"lsActiveRows", u"lsHorizontalOnly", u"lsVerticalOnly", u"lsActiveHorzOnly"},
          [](const G& c) { return c.GridLinesStyle(); }, [](G& c, TGridLinesStyle v) { c.SetGridLinesStyle(v); },
          TGridLinesStyle::lsNormal)
      .Integer(
          u"HeaderSize", [](const G& c) { return fw::Int64(c.HeaderSize()); },
          [](G& c, fw::Int64 v) { c.SetHeaderSize(int(v)); }, 18)
      .Enum<THeaderStyle>(
          u"HeaderStyle",
          {u"hsAuto", u"hsFlatBorders", u"hsOffice2007", u"hsOffice2010", u"hsOldStyle", u"hsOutlook", u"hsVista"},
          [](const G& c) { return c.HeaderStyle(); }, [](G& c, THeaderStyle v) { c.SetHeaderStyle(v); },
          THeaderStyle::hsAuto)
      .Boolean(
          u"HideScrollBar", [](const G& c) { return c.HideScrollBar(); }, [](G& c, bool v) { c.SetHideScrollBar(v); },
          true)
      .Integer(
          u"HighlightedTextColor", [](const G& c) { return fw::Int64(c.HighlightedTextColor()); },
          [](G& c, fw::Int64 v) { c.SetHighlightedTextColor(TColor(v)); }, fw::Int64(fw::clHighlightText))
      .Enum<THomeEndBehaviour>(
          u"HomeEndBehaviour", {u"hebLeftRight", u"hebTopBottom"}, [](const G& c) { return c.HomeEndBehaviour; },
          [](G& c, THomeEndBehaviour v) { c.HomeEndBehaviour = v; }, THomeEndBehaviour::hebTopBottom)
      .Integer(
          u"InactiveSelectionColor", [](const G& c) { return fw::Int64(c.InactiveSelectionColor()); },
          [](G& c, fw::Int64 v) { c.SetInactiveSelectionColor(TColor(v)); }, fw::Int64(fw::clBtnFace))
      .Enum<TDrawingOptions>(
          u"IndicatorDrawingOptions", {u"doNormal", u"doBackgroundOnly", u"doCustom", u"doCustomOnly"},
          [](const G& c) { return c.IndicatorDrawingOptions(); },
          [](G& c, TDrawingOptions v) { c.SetIndicatorDrawingOptions(v); }, TDrawingOptions::doNormal)
      .Enum<TInputEnterMode>(
          u"InputEnterMode", {u"imAllways", u"imEditing"}, [](const G& c) { return c.InputEnterMode; },
          [](G& c, TInputEnterMode v) { c.InputEnterMode = v; }, TInputEnterMode::imEditing)
      .Integer(
          u"InputSize", [](const G& c) { return fw::Int64(c.InputSize()); },
          [](G& c, fw::Int64 v) { c.SetInputSize(int(v)); }, 16)
      .Set(
          u"Options",
          {u"goCanHideColumn", u"goDisableColumnMoving", u"goDisableKeys", u"goEscClearEdit", u"goFooter", u"goGrid",
           u"goHeader", u"goIndicator", u"goInput", u"goLockFixedCols", u"goMultiSelect", u"goRowResizing",
           u"goRowMoving", u"goSecondClickEdit", u"goSelectFullRow", u"goUseDefaultValues", u"goInplaceEditEvents"},
          [](const G& c) { return SetBits(c.Options()); },
          [](G& c, fw::Int64 v) { c.SetOptions(SetFromBits<TGridOptions>(v)); }, SetBits(TGridOptions{TGridOption::goHeader}))
      .Field(u"ReadOnly", &G::ReadOnly, false)
      .Integer(
          u"RowSize", [](const G& c) { return fw::Int64(c.RowSize()); }, [](G& c, fw::Int64 v) { c.SetRowSize(int(v)); },
          16)
      .Integer(
          u"SelectionColor", [](const G& c) { return fw::Int64(c.SelectionColor); },
          [](G& c, fw::Int64 v) { c.SelectionColor = TColor(v); }, fw::Int64(fw::clHighlight))
      .Enum<TSelectionMoveDirection>(
          u"SelectionMoveDirection", {u"mdDown", u"mdLeft", u"mdNone", u"mdRight", u"mdUp"},
          [](const G& c) { return c.SelectionMoveDirection; },
          [](G& c, TSelectionMoveDirection v) { c.SelectionMoveDirection = v; }, TSelectionMoveDirection::mdDown)
      .Set(
          u"SlidesOptions", {u"soFrame", u"soHideSelection"}, [](const G& c) { return SetBits(c.SlidesOptions()); },
          [](G& c, fw::Int64 v) { c.SetSlidesOptions(SetFromBits<TSlidesOptions>(v)); },
          SetBits(TSlidesOptions{TSlidesOption::soFrame, TSlidesOption::soHideSelection}))
      .Integer(
          u"SlideSelectionColor", [](const G& c) { return fw::Int64(c.SlideSelectionColor()); },
          [](G& c, fw::Int64 v) { c.SetSlideSelectionColor(TColor(v)); }, fw::Int64(fw::clWindow))
      .Integer(
          u"SlideSize", [](const G& c) { return fw::Int64(c.SlideSize()); },
          [](G& c, fw::Int64 v) { c.SetSlideSize(int(v)); }, 80)
      .Enum<TSortedStyle>(
          u"SortedStyle", {u"soDefault", u"soDarker", u"soWhite"}, [](const G& c) { return c.SortedStyle(); },
          [](G& c, TSortedStyle v) { c.SetSortedStyle(v); }, TSortedStyle::soDefault)
      .Integer(
          u"StartRowCount", [](const G& c) { return fw::Int64(c.StartRowCount()); },
          [](G& c, fw::Int64 v) { c.SetStartRowCount(int(v)); }, 0)
      .Field(u"TabLeaveControl", &G::TabLeaveControl, true)
      .Field(u"WantReturns", &G::WantReturns, false)
      .Field(u"WantTabs", &G::WantTabs, false)
      .Field(u"MouseWheelEnabled", &G::MouseWheelEnabled, true);
  // An event entry has neither default nor accessors; it ties the stored name straight to the
  // member that holds the handler. These two members are declared for the grid control itself.
  g.Event(u"OnHorizontalScroll", &G::OnHorizontalScroll);
  g.Event(u"OnVerticalScroll", &G::OnVerticalScroll);
  // From here on the handlers are members of TTabulonEvents, which the grid control has among its
  // bases. A new event added to that type is not saved with a form until it also gets a line here.
  g.Event(u"OnAfterEdit", &TTabulonEvents::OnAfterEdit);
  g.Event(u"OnAfterRowMove", &TTabulonEvents::OnAfterRowMove);
  g.Event(u"OnAfterSort", &TTabulonEvents::OnAfterSort);
  g.Event(u"OnApplyCell", &TTabulonEvents::OnApplyCell);
  g.Event(u"OnApplyEditText", &TTabulonEvents::OnApplyEditText);
  g.Event(u"OnBeforeEdit", &TTabulonEvents::OnBeforeEdit);
  g.Event(u"OnBeforeSelect", &TTabulonEvents::OnBeforeSelect);
  g.Event(u"OnCalculateRow", &TTabulonEvents::OnCalculateRow);
  g.Event(u"OnCellClick", &TTabulonEvents::OnCellClick);
  g.Event(u"OnCellDblClick", &TTabulonEvents::OnCellDblClick);
  // Name and member are written out separately, and the compiler cannot notice when they differ.
  // If two entries named the same member, one handler would overwrite the other on loading, so
  // check both halves after copying a line.
  g.Event(u"OnCellColoring", &TTabulonEvents::OnCellColoring);
  g.Event(u"OnCellHint", &TTabulonEvents::OnCellHint);
  g.Event(u"OnCellShowing", &TTabulonEvents::OnCellShowing);
  g.Event(u"OnChange", &TTabulonEvents::OnChange);
  g.Event(u"OnChangeRowHeight", &TTabulonEvents::OnChangeRowHeight);
  g.Event(u"OnColumnFooterValue", &TTabulonEvents::OnColumnFooterValue);
  g.Event(u"OnColumnMove", &TTabulonEvents::OnColumnMove);
  g.Event(u"OnColumnResize", &TTabulonEvents::OnColumnResize);
  g.Event(u"OnCustomDrawCell", &TTabulonEvents::OnCustomDrawCell);
  g.Event(u"OnCustomDrawFooter", &TTabulonEvents::OnCustomDrawFooter);
  g.Event(u"OnCustomDrawHeader", &TTabulonEvents::OnCustomDrawHeader);
  g.Event(u"OnCustomDrawIndicator", &TTabulonEvents::OnCustomDrawIndicator);
  g.Event(u"OnDataChange", &TTabulonEvents::OnDataChange);
  g.Event(u"OnDeselectCell", &TTabulonEvents::OnDeselectCell);
  g.Event(u"OnDrawCellBackground", &TTabulonEvents::OnDrawCellBackground);
  g.Event(u"OnEdit", &TTabulonEvents::OnEdit);
  g.Event(u"OnEditAccept", &TTabulonEvents::OnEditAccept);
  g.Event(u"OnEditEnter", &TTabulonEvents::OnEditEnter);
  g.Event(u"OnEditExit", &TTabulonEvents::OnEditExit);
  g.Event(u"OnEditText", &TTabulonEvents::OnEditText);
  g.Event(u"OnEndEditing", &TTabulonEvents::OnEndEditing);
  // This and OnColumnFooterValue are separate entries with separate members, so a form may carry a
  // handler for each.
  g.Event(u"OnFooterCalculate", &TTabulonEvents::OnFooterCalculate);
  g.Event(u"OnFooterClick", &TTabulonEvents::OnFooterClick);
  g.Event(u"OnHeaderClick", &TTabulonEvents::OnHeaderClick);
  g.Event(u"OnHeaderDblClick", &TTabulonEvents::OnHeaderDblClick);
  g.Event(u"OnInputAccept", &TTabulonEvents::OnInputAccept);
  g.Event(u"OnInputAdded", &TTabulonEvents::OnInputAdded);
  g.Event(u"OnInputSelectCell", &TTabulonEvents::OnInputSelectCell);
  g.Event(u"OnMeasuringRowHeight", &TTabulonEvents::OnMeasuringRowHeight);
  g.Event(u"OnPostDraw", &TTabulonEvents::OnPostDraw);
  g.Event(u"OnRowMove", &TTabulonEvents::OnRowMove);
  g.Event(u"OnSelectCell", &TTabulonEvents::OnSelectCell);
  g.Event(u"OnSlideChange", &TTabulonEvents::OnSlideChange);
  g.Event(u"OnSlideColoring", &TTabulonEvents::OnSlideColoring);
  g.Event(u"OnSortColumn", &TTabulonEvents::OnSortColumn);
  g.Event(u"OnSelectionMove", &TTabulonEvents::OnSelectionMove);
  g.Event(u"OnLoadProgress", &TTabulonEvents::OnLoadProgress);
  // The name is spelled exactly as the member is, and saved forms hold it in this spelling; a
  // change to the string would leave their handler without an entry to go to.
  g.Event(u"OnCellFormating", &TTabulonEvents::OnCellFormating);
  g.Event(u"OnCompare", &TTabulonEvents::OnCompare);
  g.Event(u"OnExpand", &TTabulonEvents::OnExpand);
  // Joins the finished table to the C++ type and to the class record, so that the name in a form
  // leads to a grid and to its properties. Add new entries above this line.
  fw::RegisterStreamClassOf<G>(&kTabulonClass, g);
}

// The editor's record hangs under the windowed control and not under the custom control, unlike
// the grid's. A form can hold an editor as a component of its own, so it needs a name of its own
// here.
const fw::TPersistentClass kTabulonEditClass{u"TTabulonEdit", &fw::kWinControlClass};

// The grid's editor, which a form may hold for a column's InplaceEdit.
void RegisterEdit() {
  using E = TTabulonEdit;
  fw::TPropTable<E> e;
  // Color is written only when the editor does not take its parent's, otherwise loading would fix
  // the inherited colour as the editor's own. The margins are not an object entry; each side is a
  // separate number under a dotted name, so margins of 4 and 0 store EditMargins.Left alone. Glyph
  // is handed over by address, and the stream fills the picture the editor already owns.
  // ShowPreview is off and PreviewBorder on by default, so a form mentions each just when it
  // differs from that.
  e.Enum<TAlignment>(
       u"Alignment", {u"taLeftJustify", u"taRightJustify", u"taCenter"}, [](const E& c) { return c.Alignment(); },
       [](E& c, TAlignment v) { c.SetAlignment(v); }, TAlignment::taLeftJustify)
      .Integer(
          u"Color", [](const E& c) { return fw::Int64(c.Color()); }, [](E& c, fw::Int64 v) { c.SetColor(TColor(v)); },
          fw::Int64(fw::clWindow))
      .StoredIf([](const E& c) { return !c.ParentColor(); })
      .Integer(
          u"EditMargins.Left", [](const E& c) { return fw::Int64(c.EditMargins.Left()); },
          [](E& c, fw::Int64 v) { c.EditMargins.SetLeft(int(v)); }, 0)
      .Integer(
          u"EditMargins.Right", [](const E& c) { return fw::Int64(c.EditMargins.Right()); },
          [](E& c, fw::Int64 v) { c.EditMargins.SetRight(int(v)); }, 0)
      .Object(u"Glyph", [](E& c) -> fw::TPersistent* { return &c.Glyph(); })
      .Integer(
          u"MaxLength", [](const E& c) { return fw::Int64(c.MaxLength()); },
          [](E& c, fw::Int64 v) { c.SetMaxLength(int(v)); }, 0)
      .Boolean(
          u"PreviewBorder", [](const E& c) { return c.PreviewBorder(); }, [](E& c, bool v) { c.SetPreviewBorder(v); },
          true)
      .Boolean(
          u"ReadOnly", [](const E& c) { return c.ReadOnly(); }, [](E& c, bool v) { c.SetReadOnly(v); }, false)
      .Boolean(
          u"ShowPreview", [](const E& c) { return c.ShowPreview(); }, [](E& c, bool v) { c.SetShowPreview(v); }, false)
      .Field(u"TabStop", &E::TabStop, true)
      .Field(u"WantTabs", &E::WantTabs, false);
  // Both handlers are the editor's own members, so they are not shared with the grid's event
  // entries above.
  e.Event(u"OnGlyphClick", &E::OnGlyphClick);
  e.Event(u"OnCustomPreviewDraw", &E::OnCustomPreviewDraw);
  fw::RegisterStreamClassOf<E>(&kTabulonEditClass, e);
}

}  // namespace

// The picture stays the property of the part: the pointer leads into it, must not be deleted by
// the caller and is valid as long as the part lives. It is not null here, so a Glyph entry in a
// form has an object to be read into.
fw::TPersistent* ColumnPartGlyphObject(TColumnPart& part) { return &part.Glyph(); }

// The grid's and the editor's constructors call this each time, so everything after the first run
// has to cost little: the flag lets later calls return at once, and a thread that arrives during
// the first run waits for its end. A program that loads a form first has to call it itself, since
// no constructor has run by then.
void TabulonRegisterStreamClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The general control classes come first, as the grid's and the editor's records name them as
    // parents. The column registration has a flag of its own, so it does no harm if a program has
    // already called it separately.
    fw::RegisterControlStreamClasses();
    TabulonRegisterColumnStreamClasses();
    RegisterGrid();
    RegisterEdit();
  });
}

// The grid's children in a form stream are its columns, in list order.
void TTabulon::GetChildren(const TGetChildProc& proc, fw::TComponent* root) {
  (void)root;
  // The order of these calls is the order in which the columns are written. On reading, each
  // column comes back through its SetParentComponent, so writing them in list order lets the list
  // be built up again in the same sequence.
  for (int i = 0; i < Columns().Count(); ++i) proc(Columns().GetColumn(i));
}

// Moves a column to the place in the list that the stream or a designer asks for. With columns A,
// B, C and order 0 for C, the index found is 2 and MoveIndex(2, 0) brings C to the front.
void TTabulon::SetChildOrder(fw::TComponent* child, int order) {
  auto* column = dynamic_cast<TTabulonCustomColumn*>(child);
  // Children that are not columns have no place in this list, so the request is passed over
  // without an error.
  if (!column) return;
  const int index = Columns().IndexOf(column);
  // Three cases leave the list as it is: a column that is not in this grid's list, a target
  // outside the valid positions, and a column that already stands where it should. The last one
  // also saves whatever work a move brings with it.
  if (index >= 0 && Columns().IsValidIndex(order) && index != order) Columns().MoveIndex(index, order);
}

}  // namespace tabulon
