/*
 * Describes the grid's columns, with their headers, footers and slide bounds, to the form
 * streaming system, and puts a column that has been read into its grid. Each streamed class has a
 * class record, which names its parent class, and a property table, whose entries join a stored
 * name to the code that reads and sets the value. TabulonRegisterColumnStreamClasses registers
 * them all and has to run before a form with columns is read or written. While a form is read, the
 * parent handed to a column leads it into the grid's column list.
 */
#include "grid/TabulonStreaming.h"

#include <mutex>

#include "grid/TabulonColumnClasses.h"
#include "grid/TabulonColumns.h"
#include "grid/TabulonGridModel.h"

namespace tabulon {

// The string is the class name a form holds, so changing it would cut off forms already saved. The
// second member points to the parent's record and has to follow the C++ inheritance; as it is only
// an address, it does not matter which unit sets up its records first.
const fw::TPersistentClass kTabulonCustomColumnClass{u"TTabulonCustomColumn", &fw::kComponentClass};
const fw::TPersistentClass kTabulonTextColumnClass{u"TTabulonTextColumn", &kTabulonCustomColumnClass};
const fw::TPersistentClass kTabulonVirtualTextColumnClass{u"TTabulonVirtualTextColumn", &kTabulonTextColumnClass};
const fw::TPersistentClass kTabulonIncrementColumnClass{u"TTabulonIncrementColumn", &kTabulonCustomColumnClass};

namespace {

// The header and the footer both name the column part as parent, so what they share is described
// once, in the part's table.
const fw::TPersistentClass kColumnPartClass{u"TColumnPart", &fw::kPersistentClass};
const fw::TPersistentClass kColumnHeaderClass{u"TColumnHeader", &kColumnPartClass};
const fw::TPersistentClass kColumnFooterClass{u"TColumnFooter", &kColumnPartClass};
const fw::TPersistentClass kSlideBoundsClass{u"TTabulonSlideBounds", &fw::kPersistentClass};

// The names are given without values beside them, so their order is what ties them to the
// enumeration: taCenter, the third, goes with value 2. A new value has to be added here at the
// same place as in the type.
const std::vector<UnicodeString> kAlignments{u"taLeftJustify", u"taRightJustify", u"taCenter"};
const std::vector<UnicodeString> kDrawingOptions{u"doNormal", u"doBackgroundOnly", u"doCustom", u"doCustomOnly"};


// A value equal to its entry's default is left out of the form, and the object then keeps what its
// constructor gave it. Each default here therefore has to agree with the constructor; if one of
// them changes alone, saved forms come back with a different value.
void RegisterParts() {
  fw::TPropTable<TColumnPart> part;
  // Values go in through the setters, so reading a form has the same effects as assigning the
  // properties in code. Glyph is an object entry: the stream works on the picture that
  // ColumnPartGlyphObject returns, which is null where pictures are not built.
  part.String(
          u"Caption", [](const TColumnPart& p) { return p.Caption(); },
          [](TColumnPart& p, const UnicodeString& v) { p.SetCaption(v); })
      // No default: the colour is always stored (header and footer start from different ones).
      .Integer(
          u"Color", [](const TColumnPart& p) { return fw::Int64(p.Color()); },
          [](TColumnPart& p, fw::Int64 v) { p.SetColor(TColor(v)); })
      .Enum<TDisplayMode>(
          u"DisplayMode", {u"dmImageOnly", u"dmTextAndImage", u"dmTextOnly"},
          [](const TColumnPart& p) { return p.DisplayMode(); },
          [](TColumnPart& p, TDisplayMode v) { p.SetDisplayMode(v); }, TDisplayMode::dmTextOnly)
      .Enum<TDrawingOptions>(
          u"DrawingOptions", kDrawingOptions, [](const TColumnPart& p) { return p.DrawingOptions(); },
          [](TColumnPart& p, TDrawingOptions v) { p.SetDrawingOptions(v); }, TDrawingOptions::doNormal)
      .Object(u"Glyph", [](TColumnPart& p) { return ColumnPartGlyphObject(p); })
      .Field(u"Hint", &TColumnPart::Hint);
  fw::RegisterStreamClassOf<TColumnPart>(&kColumnPartClass, part);

  fw::TPropTable<TColumnHeader> header;
  // HideArrow is the entry here whose default is true, so a form mentions it just when the arrow
  // is to be shown.
  header
      .Enum<TAlignment>(
          u"Alignment", kAlignments, [](const TColumnHeader& p) { return p.Alignment(); },
          [](TColumnHeader& p, TAlignment v) { p.SetAlignment(v); }, TAlignment::taLeftJustify)
      .Boolean(
          u"HideArrow", [](const TColumnHeader& p) { return p.HideArrow(); },
          [](TColumnHeader& p, bool v) { p.SetHideArrow(v); }, true)
      .Boolean(
          u"MultiLine", [](const TColumnHeader& p) { return p.MultiLine(); },
          [](TColumnHeader& p, bool v) { p.SetMultiLine(v); }, false)
      .Enum<THeaderOrientation>(
          u"Orientation", {u"hoHorizontal", u"hoVertical"}, [](const TColumnHeader& p) { return p.Orientation(); },
          [](TColumnHeader& p, THeaderOrientation v) { p.SetOrientation(v); }, THeaderOrientation::hoHorizontal);
  fw::RegisterStreamClassOf<TColumnHeader>(&kColumnHeaderClass, header);

  fw::TPropTable<TColumnFooter> footer;
  // Color appears again, this time with a default: a footer in clWindow leaves it out, which the
  // entry of the common part cannot do for both kinds of part. FormulaValue is streamed as a plain
  // number beside the formula kind, so a value other than 0 is saved with the form.
  footer
      .Enum<TAlignment>(
          u"Alignment", kAlignments, [](const TColumnFooter& p) { return p.Alignment(); },
          [](TColumnFooter& p, TAlignment v) { p.SetAlignment(v); }, TAlignment::taLeftJustify)
      .Integer(
          u"Color", [](const TColumnFooter& p) { return fw::Int64(p.Color()); },
          [](TColumnFooter& p, fw::Int64 v) { p.SetColor(TColor(v)); }, fw::Int64(clWindow))
      .String(
          u"FormatMask", [](const TColumnFooter& p) { return p.FormatMask(); },
          [](TColumnFooter& p, const UnicodeString& v) { p.SetFormatMask(v); })
      .Enum<TFormatMaskKind>(
          u"FormatMaskKind", {u"mkText", u"mkFloat"}, [](const TColumnFooter& p) { return p.FormatMaskKind(); },
          [](TColumnFooter& p, TFormatMaskKind v) { p.SetFormatMaskKind(v); }, TFormatMaskKind::mkText)
      .Enum<TFormulaKind>(
          u"FormulaKind", {u"fkNone", u"fkAverage", u"fkCount", u"fkDistinct", u"fkMaximum", u"fkMinimum", u"fkSum", u"fkCustom"},
          [](const TColumnFooter& p) { return p.FormulaKind(); },
          [](TColumnFooter& p, TFormulaKind v) { p.SetFormulaKind(v); }, TFormulaKind::fkNone)
      .Float(
          u"FormulaValue", [](const TColumnFooter& p) { return p.FormulaValue(); },
          [](TColumnFooter& p, double v) { p.SetFormulaValue(v); }, 0.0)
      .String(
          u"TextAfter", [](const TColumnFooter& p) { return p.TextAfter(); },
          [](TColumnFooter& p, const UnicodeString& v) { p.SetTextAfter(v); })
      .String(
          u"TextBefore", [](const TColumnFooter& p) { return p.TextBefore(); },
          [](TColumnFooter& p, const UnicodeString& v) { p.SetTextBefore(v); });
  fw::RegisterStreamClassOf<TColumnFooter>(&kColumnFooterClass, footer);

  fw::TPropTable<TTabulonSlideBounds> bounds;
  // The four numbers are independent entries. Bounds of 20, 8, 80, 16 store Left alone, and
  // reading them back relies on a new object starting at 8, 8, 80, 16.
  bounds
      .Integer(
          u"Left", [](const TTabulonSlideBounds& b) { return fw::Int64(b.Left()); },
          [](TTabulonSlideBounds& b, fw::Int64 v) { b.SetLeft(int(v)); }, 8)
      .Integer(
          u"Top", [](const TTabulonSlideBounds& b) { return fw::Int64(b.Top()); },
          [](TTabulonSlideBounds& b, fw::Int64 v) { b.SetTop(int(v)); }, 8)
      .Integer(
          u"Width", [](const TTabulonSlideBounds& b) { return fw::Int64(b.Width()); },
          [](TTabulonSlideBounds& b, fw::Int64 v) { b.SetWidth(int(v)); }, 80)
      .Integer(
          u"Height", [](const TTabulonSlideBounds& b) { return fw::Int64(b.Height()); },
          [](TTabulonSlideBounds& b, fw::Int64 v) { b.SetHeight(int(v)); }, 16);
  fw::RegisterStreamClassOf<TTabulonSlideBounds>(&kSlideBoundsClass, bounds);
}

void RegisterColumns() {
  using C = TTabulonCustomColumn;
  // The list serves both the base table and the text column's table. Its order has to follow the
  // bits that SetBits delivers: coCanClick, the second name, goes with bit 1 and coPublicUsing,
  // the eleventh, with bit 10. A name put in the middle without the same change to the type would
  // shift the meaning of those after it.
  const std::vector<UnicodeString> optionNames{
      u"coAutoSize",     u"coCanClick",     u"coCanInput",         u"coCanSort",         u"coDisableMoving",
      u"coDontHighlight", u"coEditing",      u"coEditorAutoSelect", u"coFixedSize",       u"coImageForIcon",
      u"coPublicUsing",  u"coFullResort",   u"coSearchColumn",     u"coShowTextFitHint", u"coTextForCaption"};
  const TColumnOptions defaultOptions{TColumnOption::coCanClick, TColumnOption::coCanInput, TColumnOption::coCanSort,
                                      TColumnOption::coPublicUsing};
  // Setting any part of the font clears ParentFont. If a column that follows the grid wrote its
  // font, ParentFont would still be true and, as that is its default, be left out; the column
  // would then come back cut off from the grid's font. Hence this test on the four font entries.
  auto storesFont = [](const C& c) { return !c.ParentFont(); };
  fw::TPropTable<C> t;
  // The entries fall into three kinds. Those with a default are left out while the column has that
  // value; those without one, such as Position and the font's size and colour, have no value at
  // which they could be left out. Header, Footer and SlideBounds are objects the column already
  // owns, so their addresses are handed over and the stream fills them in place. Numbers travel as
  // 64 bits and are cut to int or TColor on the way in. Keep ParentFont behind the font entries
  // when adding new ones.
  t.Enum<TAlignment>(
       u"Alignment", kAlignments, [](const C& c) { return c.Alignment(); }, [](C& c, TAlignment v) { c.SetAlignment(v); },
       TAlignment::taLeftJustify)
      .Field(u"AutoEdit", &C::AutoEdit, false)
      .Enum<TBiDiMode>(
          u"BiDiMode", {u"bdLeftToRight", u"bdRightToLeft", u"bdRightToLeftNoAlign", u"bdRightToLeftReadingOnly"},
          [](const C& c) { return c.BiDiMode(); }, [](C& c, TBiDiMode v) { c.SetBiDiMode(v); }, TBiDiMode::bdLeftToRight)
      .Integer(
          u"Color", [](const C& c) { return fw::Int64(c.Color()); }, [](C& c, fw::Int64 v) { c.SetColor(TColor(v)); },
          fw::Int64(clWindow))
      .Integer(
          u"Cursor", [](const C& c) { return fw::Int64(c.Cursor()); }, [](C& c, fw::Int64 v) { c.SetCursor(int(v)); }, 0)
      .Field(u"DefaultValue", &C::DefaultValue)
      .Field(u"DefaultWidth", &C::DefaultWidth, 80)
      .Enum<TDrawingOptions>(
          u"DrawingOptions", kDrawingOptions, [](const C& c) { return c.DrawingOptions(); },
          [](C& c, TDrawingOptions v) { c.SetDrawingOptions(v); }, TDrawingOptions::doNormal)
      .Field(u"Enabled", &C::Enabled, true)
      // The font is a part of the column's own, written only while it is not the grid's.
      // Left out only at the name a new column's font starts with, so that any other,
      // the empty one too, comes back as it was.
      .String(
          u"Font.Name", [](const C& c) { return c.Font().Name(); },
          [](C& c, const UnicodeString& v) { c.MutableFont().SetName(v); }, TGridFont().Name())
      .StoredIf(storesFont)
      .Integer(
          u"Font.Size", [](const C& c) { return fw::Int64(c.Font().Size()); },
          [](C& c, fw::Int64 v) { c.MutableFont().SetSize(int(v)); })
      .StoredIf(storesFont)
      .Integer(
          u"Font.Color", [](const C& c) { return fw::Int64(c.Font().Color()); },
          [](C& c, fw::Int64 v) { c.MutableFont().SetColor(TColor(v)); })
      .StoredIf(storesFont)
      .Set(
          u"Font.Style", {u"fsBold", u"fsItalic", u"fsUnderline", u"fsStrikeOut"},
          [](const C& c) { return SetBits(c.Font().Style()); },
          [](C& c, fw::Int64 v) { c.MutableFont().SetStyle(SetFromBits<TFontStyles>(v)); })
      .StoredIf(storesFont)
      .Object(u"Footer", [](C& c) -> fw::TPersistent* { return &c.Footer(); })
      .Object(u"Header", [](C& c) -> fw::TPersistent* { return &c.Header(); })
      .Component(
          u"InplaceEdit", [](const C& c) { return c.InplaceEdit(); }, [](C& c, fw::TComponent* e) { c.SetInplaceEdit(e); })
      .String(
          u"InputCaption", [](const C& c) { return c.InputCaption(); },
          [](C& c, const UnicodeString& v) { c.SetInputCaption(v); })
      .String(
          u"InputValue", [](const C& c) { return c.InputValue(); },
          [](C& c, const UnicodeString& v) { c.SetInputValue(v); })
      .Field(u"MinWidth", &C::MinWidth, 8)
      // A form can name only a component: any other object a program hangs here is its own
      // business and is not written.
      .Component(
          u"ObjectReference", [](const C& c) { return dynamic_cast<fw::TComponent*>(c.ObjectReference); },
          [](C& c, fw::TComponent* v) { c.ObjectReference = v; })
      .Set(
          u"Options", optionNames, [](const C& c) { return SetBits(c.Options()); },
          [](C& c, fw::Int64 v) { c.SetOptions(SetFromBits<TColumnOptions>(v)); }, SetBits(defaultOptions))
      .Integer(
          u"Padding", [](const C& c) { return fw::Int64(c.Padding()); }, [](C& c, fw::Int64 v) { c.SetPadding(int(v)); },
          0)
      .Boolean(
          u"ParentCellColor", [](const C& c) { return c.ParentCellColor(); },
          [](C& c, bool v) { c.SetParentCellColor(v); }, false)
      // After the font: a font read clears ParentFont, which the stream then sets as it was.
      .Boolean(
          u"ParentFont", [](const C& c) { return c.ParentFont(); }, [](C& c, bool v) { c.SetParentFont(v); }, true)
      .Integer(
          u"Position", [](const C& c) { return fw::Int64(c.Position()); },
          [](C& c, fw::Int64 v) { c.SetPosition(int(v)); })
      .Set(
          u"SlideAnchors", {u"akLeft", u"akTop", u"akRight", u"akBottom"},
          [](const C& c) { return SetBits(c.SlideAnchors); },
          [](C& c, fw::Int64 v) { c.SlideAnchors = SetFromBits<TAnchors>(v); },
          SetBits(TAnchors{TAnchorKind::akLeft, TAnchorKind::akTop}))
      .Object(u"SlideBounds", [](C& c) -> fw::TPersistent* { return &c.SlideBounds(); })
      .String(
          u"SlideCaption", [](const C& c) { return c.SlideCaption(); },
          [](C& c, const UnicodeString& v) { c.SetSlideCaption(v); })
      .Enum<TSlideCaptionLocation>(
          u"SlideCaptionLocation", {u"clLeft", u"clTop"}, [](const C& c) { return c.SlideCaptionLocation(); },
          [](C& c, TSlideCaptionLocation v) { c.SetSlideCaptionLocation(v); }, TSlideCaptionLocation::clTop)
      .Set(
          u"SlideOptions", {u"soAutoSize"}, [](const C& c) { return SetBits(c.SlideOptions()); },
          [](C& c, fw::Int64 v) { c.SetSlideOptions(SetFromBits<TSlideOptionsSet>(v)); }, 0)
      .Boolean(
          u"Sorted", [](const C& c) { return c.Sorted(); }, [](C& c, bool v) { c.SetSorted(v); }, false)
      .Enum<TSortKind>(
          u"SortKind", {u"skAscending", u"skDescending"}, [](const C& c) { return c.SortKind(); },
          [](C& c, TSortKind v) { c.SetSortKind(v); }, TSortKind::skAscending)
      // Always written to the form.
      .Enum<TSortType>(
          u"SortType",
          {u"stAlphabetic", u"stBoolean", u"stCaseInsensitive", u"stCustom", u"stNumeric", u"stDate", u"stIP",
           u"stUnicodeAlphabetic"},
          [](const C& c) { return c.SortType(); }, [](C& c, TSortType v) { c.SetSortType(v); })
      .Field(u"StyleClass", &C::StyleClass)
      .Enum<TVerticalAlignment>(
          u"VerticalAlignment", {u"taAlignTop", u"taAlignBottom", u"taVerticalCenter"},
          [](const C& c) { return c.VerticalAlignment(); },
          [](C& c, TVerticalAlignment v) { c.SetVerticalAlignment(v); }, TVerticalAlignment::taVerticalCenter)
      .Boolean(
          u"Visible", [](const C& c) { return c.Visible(); }, [](C& c, bool v) { c.SetVisible(v); }, true)
      .Integer(
          u"Width", [](const C& c) { return fw::Int64(c.Width()); }, [](C& c, fw::Int64 v) { c.SetWidth(int(v)); }, 80)
      .Enum<TWrapKind>(
          u"WrapKind", {u"wkNone", u"wkEllipsis", u"wkPathEllipsis", u"wkWordWrap"},
          [](const C& c) { return c.WrapKind(); }, [](C& c, TWrapKind v) { c.SetWrapKind(v); }, TWrapKind::wkEllipsis);
  // From here on the table belongs to the base column's record, and the column classes below reach
  // it through their parent links.
  fw::RegisterStreamClassOf<C>(&kTabulonCustomColumnClass, t);

  using T = TTabulonTextColumn;
  // A text column starts with coShowTextFitHint switched on as well, so it needs its own default
  // for Options. With the base default, a fresh text column would look changed, and one with the
  // hint switched off would look unchanged and lose that setting.
  TColumnOptions textOptions = defaultOptions;
  textOptions.Include(TColumnOption::coShowTextFitHint);
  fw::TPropTable<T> text;
  // Just what a text column adds or changes is listed; Options stands here again for its different
  // default, with the same names and the same accessors.
  text.Integer(
          u"MaxLength", [](const T& c) { return fw::Int64(c.MaxLength()); },
          [](T& c, fw::Int64 v) { c.SetMaxLength(int(v)); }, 0)
      .Boolean(
          u"MultiLine", [](const T& c) { return c.MultiLine(); }, [](T& c, bool v) { c.SetMultiLine(v); }, false)
      .Set(
          u"Options", optionNames, [](const T& c) { return SetBits(c.Options()); },
          [](T& c, fw::Int64 v) { c.SetOptions(SetFromBits<TColumnOptions>(v)); }, SetBits(textOptions))
      .String(
          u"PasswordChar",
          [](const T& c) { return c.PasswordChar() ? UnicodeString(1, c.PasswordChar()) : UnicodeString(); },
          [](T& c, const UnicodeString& v) {
            // The stream holds the character as a string of length 0 or 1. "*" gives that
            // character and an empty string gives the null character, which the getter turns back
            // into an empty string. Two or more characters stop the reading with an error instead
            // of being cut to the first.
            if (v.size() > 1) throw fw::EReadError(u"Ungültiger Eigenschaftswert");
            c.SetPasswordChar(v.empty() ? u'\0' : v[0]);
          })
      .String(
          u"TextAfter", [](const T& c) { return c.TextAfter(); }, [](T& c, const UnicodeString& v) { c.SetTextAfter(v); })
      .String(
          u"TextBefore", [](const T& c) { return c.TextBefore(); },
          [](T& c, const UnicodeString& v) { c.SetTextBefore(v); });
  fw::RegisterStreamClassOf<T>(&kTabulonTextColumnClass, text);
  // These two classes add no properties of their own, but they still need an entry so that their
  // names in a form lead to the right C++ type.
  fw::RegisterStreamClassOf<TTabulonVirtualTextColumn>(&kTabulonVirtualTextColumnClass, {});
  fw::RegisterStreamClassOf<TTabulonIncrementColumn>(&kTabulonIncrementColumnClass, {});
}

}  // namespace

// The flag makes repeated calls cheap and lets a second thread wait until the first has finished
// registering. If the registration throws, the flag stays unset and the next call tries again.
void TabulonRegisterColumnStreamClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterParts();
    RegisterColumns();
  });
}

// ---- a column's place in the tree: the grid is its parent

bool TTabulonCustomColumn::HasParent() const { return true; }

// The grid is known here as the model, which need not be a component. The cast finds the component
// side of the object, and gives null when there is none or when the column has no grid yet.
fw::TComponent* TTabulonCustomColumn::GetParentComponent() const {
  return dynamic_cast<fw::TComponent*>(Grid());
}

void TTabulonCustomColumn::SetParentComponent(fw::TComponent* parent) {
  // A column that already stands in a list stays there, so a second parent can neither move it to
  // another grid nor enter it twice.
  if (columns_) return;
  // This is the opposite cast, from the component to the model. A null parent or one that is not a
  // grid gives null, and the column is then left without a list.
  if (auto* grid = dynamic_cast<TTabulonGridModel*>(parent)) grid->Columns().ReadColumn(this);
}

}  // namespace tabulon
