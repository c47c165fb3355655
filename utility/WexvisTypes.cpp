/*
 * Gives sub-objects their dotted names and their change notices, and holds the colour tables with
 * a lookup over them. A name is built by climbing from owner to owner until one that is not a
 * sub-object ends the climb. The change notices hang on one counter: while it is above zero the
 * general before and after events are held back, and only the outermost begin and end let them
 * through. The tables are constant arrays handed out as spans, and a description is searched in
 * whichever table the caller passes.
 */
#include "utility/WexvisTypes.h"

namespace wexvis {

using namespace fw;

// ---- TWexvisPersistent -------------------------------------------------------------

TWexvisPersistent::TWexvisPersistent(TPersistent* owner)
    : TComponent(dynamic_cast<TComponent*>(owner)), owner_(owner) {
  // An owner that is not a component casts to null above, so the base class gets no component
  // owner and owner_ alone remembers it.
  SetSubComponent(true);
}

// The sub-object test has to come first: a TWexvisPersistent is a TComponent too, and the second
// test would return its bare name without the owner's part. A null p fails both casts and gives
// the empty path.
UnicodeString NamePathOf(const TPersistent* p) {
  if (auto* sub = dynamic_cast<const TWexvisPersistent*>(p)) return sub->GetNamePath();
  if (auto* c = dynamic_cast<const TComponent*>(p)) return c->Name();
  return {};
}

// NamePathOf calls back into this method when the owner is itself a sub-object, so the path grows
// from the outermost owner inwards: "Font" in "Options" in "Label1" becomes "Label1.Options.Font".
// An owner without a path adds no leading dot.
UnicodeString TWexvisPersistent::GetNamePath() const {
  UnicodeString own = Name();
  UnicodeString ownerPath = NamePathOf(owner_);
  if (ownerPath.empty()) return own;
  return ownerPath + u"." + own;
}

// ---- TWexvisPersistentProperty -----------------------------------------------------

void TWexvisPersistentProperty::Changed() {
  // The counter must already be back at 0 here, which is why EndUpdate lowers it before it calls
  // SetUpdateState.
  if (updateCount_ == 0 && OnChange) OnChange(this);
}

void TWexvisPersistentProperty::Changing() {
  if (updateCount_ == 0 && OnChanging) OnChanging(this);
}

// Does not look at updateCount_, so a listener hears of each named property even in the middle of
// a bracket.
void TWexvisPersistentProperty::NotifyPropertyChanged(const UnicodeString& propName) {
  if (OnChangeProperty) OnChangeProperty(this, propName);
}

void TWexvisPersistentProperty::NotifyPropertyChanging(const UnicodeString& propName) {
  if (OnChangingProperty) OnChangingProperty(this, propName);
}

// Entering a bracket counts as the "before" event and leaving it as the "after" event, so a
// listener sees a bracket as one single change.
void TWexvisPersistentProperty::SetUpdateState(bool updating) {
  if (updating)
    Changing();
  else
    Changed();
}

// The state is announced before the counter rises; the other way round Changing would find the
// counter at 1 and stay silent. Nested calls only count: Begin, Begin, End, End takes the counter
// through 1, 2, 1, 0, with OnChanging at the first call and OnChange at the last.
void TWexvisPersistentProperty::BeginUpdate() {
  if (updateCount_ == 0) SetUpdateState(true);
  ++updateCount_;
}

void TWexvisPersistentProperty::EndUpdate() {
  if (updateCount_ <= 0) return;  // an unmatched end must not leave the counter below 0
  --updateCount_;
  if (updateCount_ == 0) SetUpdateState(false);
}

// ---- colour tables -----------------------------------------------------------------

namespace {

const TDefColorItem kStandard[] = {
    {clBlack, u"clBlack", u"Black"},
    {clMaroon, u"clMaroon", u"Maroon"},
    {clGreen, u"clGreen", u"Green"},
    {clOlive, u"clOlive", u"Olive green"},
    {clNavy, u"clNavy", u"Navy blue"},
    {clPurple, u"clPurple", u"Purple"},
    {clTeal, u"clTeal", u"Teal"},
    {clGray, u"clGray", u"Gray"},
    {clSilver, u"clSilver", u"Silver"},
    {clRed, u"clRed", u"Red"},
    {clLime, u"clLime", u"Lime"},
    {clYellow, u"clYellow", u"Yellow"},
    {clBlue, u"clBlue", u"Blue"},
    {clFuchsia, u"clFuchsia", u"Fuchsia"},
    {clAqua, u"clAqua", u"Aqua"},
    {clWhite, u"clWhite", u"White"},
    {clMoneyGreen, u"clMoneyGreen", u"Money green"},
    {clSkyBlue, u"clSkyBlue", u"Sky blue"},
    {clCream, u"clCream", u"Cream"},
    {clMedGray, u"clMedGray", u"Medium gray"},
};

// The Lime and Aqua rows carry the palette's own values (clPaletteLime, clPaletteAqua) under the
// constant names clLime and clAqua. A constant's name therefore identifies a colour only together
// with its table: "clLime" is 0x00CC99 here but the framework's clLime in kStandard.
const TDefColorItem kPalette[] = {
    {clBlack, u"clBlack", u"Black"},
    {clBrown, u"clBrown", u"Brown"},
    {clOliveGreen, u"clOliveGreen", u"Olive Green"},
    {clDarkGreen, u"clDarkGreen", u"Dark Green"},
    {clDarkTeal, u"clDarkTeal", u"Dark Teal"},
    {clDarkBlue, u"clDarkBlue", u"Dark Blue"},
    {clIndigo, u"clIndigo", u"Indigo"},
    {clGray80, u"clGray80", u"Gray 80%"},
    {clDarkRed, u"clDarkRed", u"Dark Red"},
    {clOrange, u"clOrange", u"Orange"},
    {clDarkYellow, u"clDarkYellow", u"Dark Yellow"},
    {clGreen, u"clGreen", u"Green"},
    {clTeal, u"clTeal", u"Teal"},
    {clBlue, u"clBlue", u"Blue"},
    {clBlueGray, u"clBlueGray", u"Blue Gray"},
    {clGray50, u"clGray50", u"Gray 50%"},
    {clRed, u"clRed", u"Red"},
    {clLightOrange, u"clLightOrange", u"Light Orange"},
    {clPaletteLime, u"clLime", u"Lime"},
    {clSeaGreen, u"clSeaGreen", u"Sea Green"},
    {clPaletteAqua, u"clAqua", u"Aqua"},
    {clLightBlue, u"clLightBlue", u"Light Blue"},
    {clViolet, u"clViolet", u"Violet"},
    {clGray40, u"clGray40", u"Gray 40%"},
    {clPink, u"clPink", u"Pink"},
    {clGold, u"clGold", u"Gold"},
    {clYellow, u"clYellow", u"Yellow"},
    {clBrightGreen, u"clBrightGreen", u"Bright Green"},
    {clTurquoise, u"clTurquoise", u"Turquoise"},
    {clSkyBlue, u"clSkyBlue", u"Sky blue"},
    {clPlum, u"clPlum", u"Plum"},
    {clGray25, u"clGray25", u"Gray 25%"},
    {clRose, u"clRose", u"Rose"},
    {clTan, u"clTan", u"Tan"},
    {clLightYellow, u"clLightYellow", u"Light Yellow"},
    {clLightGreen, u"clLightGreen", u"Light Green"},
    {clLightTurquoise, u"clLightTurquoise", u"Light Turquoise"},
    {clPaleBlue, u"clPaleBlue", u"Pale Blue"},
    {clLavender, u"clLavender", u"Lavender"},
    {clWhite, u"clWhite", u"White"},
};

const TDefColorItem kSystem[] = {
    {clScrollBar, u"clScrollBar", u"Scrollbar"},
    {clBackground, u"clBackground", u"Desktop background"},
    {clActiveCaption, u"clActiveCaption", u"Active window title bar"},
    {clInactiveCaption, u"clInactiveCaption", u"Inactive window title bar"},
    {clMenu, u"clMenu", u"Menu background"},
    {clWindow, u"clWindow", u"Window background"},
    {clWindowFrame, u"clWindowFrame", u"Window frame"},
    {clMenuText, u"clMenuText", u"Menu text"},
    {clWindowText, u"clWindowText", u"Window text"},
    {clCaptionText, u"clCaptionText", u"Active window title bar text"},
    {clActiveBorder, u"clActiveBorder", u"Active window border"},
    {clInactiveBorder, u"clInactiveBorder", u"Inactive window border"},
    {clAppWorkSpace, u"clAppWorkSpace", u"Application workspace"},
    {clHighlight, u"clHighlight", u"Selection background"},
    {clHighlightText, u"clHighlightText", u"Selection text"},
    {clBtnFace, u"clBtnFace", u"Button face"},
    {clBtnShadow, u"clBtnShadow", u"Button shadow"},
    {clGrayText, u"clGrayText", u"Dimmed text"},
    {clBtnText, u"clBtnText", u"Button text"},
    {clInactiveCaptionText, u"clInactiveCaptionText", u"Inactive window title bar text"},
    {clBtnHighlight, u"clBtnHighlight", u"Button highlight"},
    {cl3DDkShadow, u"cl3DDkShadow", u"Dark shadow 3D elements"},
    {cl3DLight, u"cl3DLight", u"Highlight 3D elements"},
    {clInfoText, u"clInfoText", u"Tooltip text"},
    {clInfoBk, u"clInfoBk", u"Tooltip background"},
    {clGradientActiveCaption, u"clGradientActiveCaption", u"Gradient Active Caption"},
    {clGradientInactiveCaption, u"clGradientInactiveCaption", u"Gradient Inactive Caption"},
    {clHotLight, u"clHotLight", u"Hot Light"},
    {clMenuBar, u"clMenuBar", u"Menu Bar"},
    {clMenuHighlight, u"clMenuHighlight", u"Menu Highlight"},
};

}  // namespace

// The spans point at arrays that live as long as the program, so callers may keep them.
std::span<const TDefColorItem> StandardColorItems() { return kStandard; }
std::span<const TDefColorItem> PaletteColorItems() { return kPalette; }
std::span<const TDefColorItem> SystemColorItems() { return kSystem; }

// Compares the stored values as they are, without converting system colours to RGB, so a system
// colour is not matched by the shade it currently shows. The first matching row wins, and the
// table decides the wording: 0xFF00FF is "Pink" in the palette.
UnicodeString ColorDescription(std::span<const TDefColorItem> table, TColor value) {
  for (const TDefColorItem& item : table)
    if (item.Value == value) return item.Description;
  return u"Unknown";
}

}  // namespace wexvis
