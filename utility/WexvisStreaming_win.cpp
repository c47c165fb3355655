/*
 * Describes the visual components to the form reader and writer and registers them once per
 * process. Each Register function fills a property table whose entries pair a stream name with a
 * getter, a setter or a member pointer, and often a default, then hands it to the framework with a
 * class descriptor from the top of the namespace. From then on a writer takes values through the
 * getters and leaves out those equal to their default, and a reader passes what it finds to the
 * setters. Entry order is part of the behaviour, because some setters change or check other
 * values. A default has to equal what a newly built object holds, since a value left out is not
 * set again on reading.
 */
#include "utility/WexvisStreaming.h"

#include <mutex>
#include <vector>

#include "framework/rtl/StrUtils.h"
#include "framework/vcl/ControlStreaming.h"
#include "framework/vcl/Graphics.h"
#include "framework/vcl/ImgList.h"
#include "utility/WexvisBrowseFolder.h"
#include "utility/WexvisDataConsumer.h"
#include "utility/WexvisDataProviderComponent.h"
#include "utility/WexvisGradient.h"
#include "utility/WexvisGradientHeaderPanel.h"
#include "utility/WexvisHotTrackPersistent.h"
#include "utility/WexvisLabel.h"
#include "utility/WexvisListBox.h"
#include "utility/WexvisPoweredBy.h"

namespace wexvis {

namespace {

using fw::Int64;

// Each descriptor pairs the class name used in streams with its ancestor's descriptor.
// Registration takes their addresses, so they live at namespace scope and not inside the Register
// functions. Renaming a string here would stop forms that hold the old name from matching.
const fw::TPersistentClass kLabelClass{u"TWexvisLabel", &fw::kGraphicControlClass};
const fw::TPersistentClass kHotTrackOptionsClass{u"TWexvisHotTrackOptions", &fw::kPersistentClass};
const fw::TPersistentClass kGradientClass{u"TWexvisGradient", &fw::kGraphicControlClass};
// Names stand in the order of the fw::TPanelBevel values, because an entry has nothing but the
// position to link a name to a value: bvNone is 0 and bvSpace is 3. The same holds for the other
// name lists in these tables.
const std::vector<UnicodeString> kPanelBevels{u"bvNone", u"bvLowered", u"bvRaised", u"bvSpace"};
const fw::TPersistentClass kGradientHeaderPanelClass{u"TWexvisGradientHeaderPanel", &fw::kCustomControlClass};
const fw::TPersistentClass kPoweredByClass{u"TWexvisPoweredBy", &fw::kGraphicControlClass};
// Both logo links name kPoweredByClass as their ancestor, so what they share (Align, AutoSize,
// Cursor, Height, URLActive and the hint colour) is listed once, in the base's table.
const fw::TPersistentClass kPoweredByWexkitClass{u"TWexvisPoweredByWexkit", &kPoweredByClass};
const fw::TPersistentClass kPoweredByWexvisClass{u"TWexvisPoweredByWexvis", &kPoweredByClass};
const fw::TPersistentClass kListBoxBackgroundClass{u"TWexvisListBoxBackground", &fw::kPersistentClass};
const fw::TPersistentClass kListBoxClass{u"TWexvisListBox", &fw::kWinControlClass};
const fw::TPersistentClass kBrowseForFolderDialogClass{u"TWexvisBrowseForFolderDialog", &fw::kComponentClass};
// The stream name differs from the C++ type it is registered for, TWexvisDataConsumer, so
// searching for one will not turn up the other.
const fw::TPersistentClass kConsumerPropsClass{u"TWexvisDataConsumerProperties", &fw::kPersistentClass};

// Right comes before centre, so taCenter is value 2. The label, the header panel and the list box
// share this list.
const std::vector<UnicodeString> kAlignments{u"taLeftJustify", u"taRightJustify", u"taCenter"};
// Here the position is a bit number: bold with underline is 1 + 4 = 5 in the value that
// Style().Bits() returns.
const std::vector<UnicodeString> kFontStyles{u"fsBold", u"fsItalic", u"fsUnderline", u"fsStrikeOut"};

// The values of a font the object owns, under prefix ("HotTrackFont."), each left out
// while it equals the font def's.
template <class T>
void FontProps(fw::TPropTable<T>& t, const UnicodeString& prefix, fw::TFont& (*font)(T&), const fw::TFont& def) {
  // The accessor takes a mutable object because setters need one, while getters receive a const
  // one; the cast bridges the two, and the getters only read through it. The lambdas below copy
  // get, and with it the plain function pointer, so they stay usable after FontProps has returned.
  auto get = [font](const T& o) -> fw::TFont& { return font(const_cast<T&>(o)); };
  // The defaults are read out of def now, as plain numbers and a string. Later changes to def have
  // no effect on the table, and def may be a local of the caller.
  t.Integer(
       prefix + u"Charset", [get](const T& o) { return Int64(get(o).Charset()); },
       [get](T& o, Int64 v) { get(o).SetCharset(int(v)); }, Int64(def.Charset()))
      .Integer(
          prefix + u"Color", [get](const T& o) { return Int64(get(o).Color()); },
          [get](T& o, Int64 v) { get(o).SetColor(TColor(v)); }, Int64(def.Color()))
      .Integer(
          prefix + u"Height", [get](const T& o) { return Int64(get(o).Height()); },
          [get](T& o, Int64 v) { get(o).SetHeight(int(v)); }, Int64(def.Height()))
      .String(
          prefix + u"Name", [get](const T& o) { return get(o).Name(); },
          [get](T& o, const UnicodeString& v) { get(o).SetName(v); }, def.Name())
      .Set(
          prefix + u"Style", kFontStyles, [get](const T& o) { return Int64(get(o).Style().Bits()); },
          [get](T& o, Int64 v) { get(o).SetStyle(fw::TFontStyles::FromBits(std::uint64_t(v))); },
          Int64(def.Style().Bits()));
}

// The hint colour and parent-colour event of the extended controls.
template <class T>
void ExProps(fw::TPropTable<T>& t) {
  // A hint colour of clDefault counts as not set and is left out of the stream.
  t.Integer(
      u"HintColor", [](const T& c) { return Int64(c.HintColor()); }, [](T& c, Int64 v) { c.SetHintColor(TColor(v)); },
      Int64(fw::clDefault));
  // Events are given as pointers to public members of the control, so assigning one on reading
  // runs no setter.
  t.Event(u"OnParentColorChange", &T::OnParentColorChange);
}

// The flat frame of the windowed ones.
template <class T>
void ExWinProps(fw::TPropTable<T>& t) {
  // This already adds the ExProps entries. A windowed control calls ExWinProps alone, as calling
  // both would list HintColor and OnParentColorChange twice.
  ExProps(t);
  t.Boolean(
      u"DotNetHighlighting", [](const T& c) { return c.DotNetHighlighting(); },
      [](T& c, bool v) { c.SetDotNetHighlighting(v); }, false);
}

// A data consumer as a published part of a control: the component behind its provider,
// then its context (its extensions are its defined "Extensions"). The provider is set once
// the whole form is read; the context read before it waits until the host has loaded.
// The context is compared with an ancestor's like any value: a descendant back on the
// provider's first context writes it when the ancestor's consumer is on another.
fw::TComponent* ProviderComponent(const TWexvisDataConsumer& c) {
  // Asks the provider through its interface for the component that implements it, since a stream
  // can refer to a provider only as a component. The result is borrowed: the caller neither frees
  // nor releases it.
  IWexvisDataProvider* provider = c.Provider().Get();
  void* obj = nullptr;
  // No provider, a provider without the component interface, and a query that yields no object all
  // give null, so the writer and SameProviderAs treat them as having no provider component.
  if (!provider || provider->QueryInterface(IInterfaceComponentReference::IID, &obj) != kSOk || !obj) return nullptr;
  auto* reference = static_cast<IInterfaceComponentReference*>(obj);
  fw::TComponent* component = reference->GetComponent();
  // A successful QueryInterface added a reference, which is given back here on the only path that
  // obtained one. The component has to be fetched before this, because reference must not be used
  // afterwards.
  reference->Release();
  return component;
}

// Whether the consumer's provider is the ancestor consumer's as a reader sees it: the
// same component, or one the writer names as the ancestor's is named (its rule for every
// reference written against an ancestor).
bool SameProviderAs(const TWexvisDataConsumer& c, const TWexvisDataConsumer& ancestor, fw::TFiler& filer) {
  fw::TComponent* own = ProviderComponent(c);
  fw::TComponent* theirs = ProviderComponent(ancestor);
  // Two consumers without a provider component also match here, as null equals null.
  if (own == theirs) return true;
  // Only a writer can compare references by name. With a reader the cast gives null, and two
  // different components then count as different providers.
  auto* writer = dynamic_cast<fw::TWriter*>(&filer);
  return writer && writer->SameReference(own, theirs);
}

// The label and the list box both publish their consumer as the object "Provider", so this one
// table serves the two of them. Inside that object the component reference is again called
// "Provider", which gives names such as Provider.Provider in a form.
void RegisterConsumer() {
  fw::TPropTable<TWexvisDataConsumer> t;
  t.Component(
       u"Provider", [](const TWexvisDataConsumer& c) -> fw::TComponent* { return ProviderComponent(c); },
       [](TWexvisDataConsumer& c, fw::TComponent* v) {
         // The cast goes across from the component to the provider interface. It gives null both
         // for a null reference and for a component that is not a provider, so the next line tests
         // v as well: null is passed on and clears the provider, while a component of the wrong
         // kind is refused.
         auto* provider = dynamic_cast<IWexvisDataProvider*>(v);
         if (v && !provider) fw::TReader::InvalidPropertyValue();
         c.SetProvider(provider);
       });
  // The context is a defined property and not a table entry, because whether it is written depends
  // on the ancestor's provider as well as on its own value, which a fixed default or a StoredIf on
  // the consumer alone cannot express.
  fw::RegisterStreamClassOf<TWexvisDataConsumer>(
      &kConsumerPropsClass, t, [](TWexvisDataConsumer& c, fw::TFiler& filer) {
        // Without an ancestor consumer StoresContext alone decides. With one, a different context
        // is written even if StoresContext says no. Under equal contexts it is written only if
        // StoresContext says yes and the providers differ: with both on "A" and the same provider
        // it is left out, with both on "A" and another provider it is written.
        bool stored = c.StoresContext();
        // Against another provider than the ancestor's, a context the reader would not
        // take (the new provider's first) is written even under the ancestor's name.
        if (auto* ancestor = dynamic_cast<TWexvisDataConsumer*>(filer.Ancestor))
          stored = c.Context() != ancestor->Context() || (stored && !SameProviderAs(c, *ancestor, filer));
        // The two lambdas refer to c directly, so they belong to this one consumer and this one
        // pass over the stream, unlike the table entries, which receive their object as an
        // argument.
        filer.DefineProperty(
            u"Context",
            [&c](fw::TReader& reader) {
              c.SetContext(reader.ReadString());
              // A name still pending after SetContext could not be applied yet, so a check is
              // arranged with the reader for when reading is done. With nothing pending there is
              // nothing left to check.
              if (!c.PendingContext().empty()) c.CheckPendingStateWhenRead(reader);
            },
            [&c](fw::TWriter& writer) { writer.WriteString(c.Context()); }, stored);
      });
}

// Registers two classes: the hot-track options, which are a persistent object of their own, and
// the label that publishes them as "HotTrackOptions". The font given here serves only as the
// source of the hot-track font's defaults.
void RegisterLabel(const fw::TFont& defaultFont) {
  fw::TPropTable<TWexvisHotTrackOptions> h;
  h.Boolean(
       u"Enabled", [](const TWexvisHotTrackOptions& o) { return o.Enabled(); },
       [](TWexvisHotTrackOptions& o, bool v) { o.SetEnabled(v); }, false)
      .Integer(
          u"Color", [](const TWexvisHotTrackOptions& o) { return Int64(o.Color()); },
          [](TWexvisHotTrackOptions& o, Int64 v) { o.SetColor(TColor(v)); }, 0xD2BDB6)
      .Boolean(
          u"FrameVisible", [](const TWexvisHotTrackOptions& o) { return o.FrameVisible(); },
          [](TWexvisHotTrackOptions& o, bool v) { o.SetFrameVisible(v); }, false)
      .Integer(
          u"FrameColor", [](const TWexvisHotTrackOptions& o) { return Int64(o.FrameColor()); },
          [](TWexvisHotTrackOptions& o, Int64 v) { o.SetFrameColor(TColor(v)); }, 0x6A240A);
  // The options' own table decides which of the four values are written. The label's entry merely
  // returns the address of the object it owns, so reading fills that object and does not replace
  // it.
  fw::RegisterStreamClassOf<TWexvisHotTrackOptions>(&kHotTrackOptionsClass, h);

  using L = TWexvisLabel;
  fw::TPropTable<L> t;
  // StoredIf applies to the entry directly before it, so it has to stay right behind Color. A
  // label that follows its parent's colour writes no Color, whatever the value is; one with a
  // colour of its own writes it unless it is clWindow, and ParentColor as false.
  t.Integer(
       u"Color", [](const L& c) { return Int64(c.Color()); }, [](L& c, Int64 v) { c.SetColor(TColor(v)); },
       Int64(fw::clWindow))
      .StoredIf([](const L& c) { return !c.ParentColor(); })
      .Boolean(
          u"ParentColor", [](const L& c) { return c.ParentColor(); }, [](L& c, bool v) { c.SetParentColor(v); }, true)
      .String(
          u"Caption", [](const L& c) { return const_cast<L&>(c).Caption(); },
          [](L& c, const UnicodeString& v) { c.SetCaption(v); })
      .Enum<TAlignment>(
          u"Alignment", kAlignments, [](const L& c) { return c.Alignment(); }, [](L& c, TAlignment v) { c.SetAlignment(v); },
          TAlignment::taLeftJustify)
      .Boolean(
          u"AutoSize", [](const L& c) { return c.AutoSize(); }, [](L& c, bool v) { c.SetAutoSize(v); }, true)
      .Enum<TTextLayout>(
          u"Layout", {u"tlTop", u"tlCenter", u"tlBottom"}, [](const L& c) { return c.Layout(); },
          [](L& c, TTextLayout v) { c.SetLayout(v); }, TTextLayout::tlTop)
      .Integer(
          u"Margin", [](const L& c) { return Int64(c.Margin()); }, [](L& c, Int64 v) { c.SetMargin(int(v)); }, 0)
      .Boolean(
          u"WordWrap", [](const L& c) { return c.WordWrap(); }, [](L& c, bool v) { c.SetWordWrap(v); }, false)
      .Boolean(
          u"ShowAccelChar", [](const L& c) { return c.ShowAccelChar(); }, [](L& c, bool v) { c.SetShowAccelChar(v); },
          true)
      .Component(
          u"FocusControl", [](const L& c) -> fw::TComponent* { return c.FocusControl(); },
          [](L& c, fw::TComponent* v) { c.SetFocusControl(dynamic_cast<fw::TWinControl*>(v)); })
      .Boolean(
          u"ShowFocus", [](const L& c) { return c.ShowFocus(); }, [](L& c, bool v) { c.SetShowFocus(v); }, false)
      // Its default follows the visual themes of the machine: always written.
      .Boolean(
          u"Transparent", [](const L& c) { return c.Transparent(); }, [](L& c, bool v) { c.SetTransparent(v); })
      .Integer(
          u"ShadowColor", [](const L& c) { return Int64(c.ShadowColor()); },
          [](L& c, Int64 v) { c.SetShadowColor(TColor(v)); }, Int64(fw::clBtnHighlight))
      .Integer(
          u"ShadowSize", [](const L& c) { return Int64(c.ShadowSize()); },
          [](L& c, Int64 v) {
            // The range is tested on the 64-bit value, before the cast to eight bits. Without the
            // test 256 would arrive as 0 and -1 as 255, and the form would load with a wrong
            // shadow instead of being refused.
            if (v < 0 || v > 255) fw::TReader::InvalidPropertyValue();
            c.SetShadowSize(std::uint8_t(v));
          },
          0)
      .Enum<TShadowPosition>(
          u"ShadowPos", {u"spLeftTop", u"spLeftBottom", u"spRightBottom", u"spRightTop"},
          [](const L& c) { return c.ShadowPos(); }, [](L& c, TShadowPosition v) { c.SetShadowPos(v); },
          TShadowPosition::spRightBottom)
      .Integer(
          u"Angle", [](const L& c) { return Int64(c.Angle()); },
          [](L& c, Int64 v) {
            // Both ends are allowed, so a full turn in either direction is valid. Testing before
            // the cast matters here too: 4294967297 cut to 32 bits would pass for 1.
            if (v < -360 || v > 360) fw::TReader::InvalidPropertyValue();
            c.SetAngle(int(v));
          },
          0)
      .Enum<TWexvisTextEllipsis>(
          u"TextEllipsis", {u"teNone", u"teWordEllipsis", u"tePathEllipsis", u"teEndEllipsis"},
          [](const L& c) { return c.TextEllipsis(); }, [](L& c, TWexvisTextEllipsis v) { c.SetTextEllipsis(v); },
          TWexvisTextEllipsis::teNone)
      .Integer(
          u"FrameColor", [](const L& c) { return Int64(c.FrameColor()); },
          [](L& c, Int64 v) { c.SetFrameColor(TColor(v)); }, Int64(fw::clNone))
      // After Height, which it is checked against.
      .Integer(
          u"RoundedFrame", [](const L& c) { return Int64(c.RoundedFrame()); },
          [](L& c, Int64 v) { c.SetRoundedFrame(int(v)); }, 0)
      .Component(
          u"Images", [](const L& c) -> fw::TComponent* { return c.Images(); },
          [](L& c, fw::TComponent* v) { c.SetImages(dynamic_cast<fw::TCustomImageList*>(v)); })
      .Integer(
          u"ImageIndex", [](const L& c) { return Int64(c.ImageIndex()); }, [](L& c, Int64 v) { c.SetImageIndex(int(v)); },
          -1)
      .Integer(
          u"Spacing", [](const L& c) { return Int64(c.Spacing()); }, [](L& c, Int64 v) { c.SetSpacing(int(v)); }, 4)
      .Boolean(
          u"HotTrack", [](const L& c) { return c.GetHotTrack(); }, [](L& c, bool v) { c.SetHotTrack(v); }, false);
  // The type argument is written out because a lambda converts to the function pointer FontProps
  // expects only when T is already known. The call stands between two chains so that the font's
  // values keep their place after HotTrack and before HotTrackFontOptions.
  FontProps<L>(t, u"HotTrackFont.", [](L& c) -> fw::TFont& { return c.GetHotTrackFont(); }, defaultFont);
  // The default 69 is 64 + 4 + 1, which by position in the name list is hoPreserveStyle,
  // hoPreserveColor and hoFollowFont. Inserting or reordering names would change what 69 means and
  // what is written for each option.
  t.Set(
       u"HotTrackFontOptions",
       {u"hoFollowFont", u"hoPreserveCharSet", u"hoPreserveColor", u"hoPreserveHeight", u"hoPreserveName",
        u"hoPreservePitch", u"hoPreserveStyle"},
       [](const L& c) { return Int64(c.GetHotTrackFontOptions().Bits()); },
       [](L& c, Int64 v) { c.SetHotTrackFontOptions(TWexvisTrackFontOptions::FromBits(std::uint64_t(v))); }, 69)
      .Object(u"HotTrackOptions", [](L& c) -> fw::TPersistent* { return &c.GetHotTrackOptions(); })
      .String(
          u"URL", [](const L& c) { return c.URL(); }, [](L& c, const UnicodeString& v) { c.SetURL(v); })
      .Boolean(
          u"AutoOpenURL", [](const L& c) { return c.AutoOpenURL(); }, [](L& c, bool v) { c.SetAutoOpenURL(v); }, true)
      .Object(u"Provider", [](L& c) -> fw::TPersistent* { return &c.Provider(); });
  // Added last, so the hint colour and the parent-colour event follow the label's own entries.
  ExProps(t);
  fw::RegisterStreamClassOf<L>(&kLabelClass, t);
}

// Registers the gradient and the header panel together, because they share the list of style
// names. The default font is only copied from, for the caption of the panel.
void RegisterGradients(const fw::TFont& defaultFont) {
  // Used for the gradient's Style and for the panel's GradientStyle. A new TWexvisGradientStyle
  // value needs its name here at the same position; grHorizontal, the default of both, is value 2.
  const std::vector<UnicodeString> styles{u"grFilled", u"grEllipse", u"grHorizontal", u"grVertical", u"grPyramid",
                                          u"grMount"};
  using G = TWexvisGradient;
  // The four place entries carry no default, so they are written whatever their value, even though
  // the gradient normally fills its parent (Align defaults to alClient).
  fw::TPropTable<G> g;
  // Its place through its own setters, which remember it.
  g.Integer(
       u"Left", [](const G& c) { return Int64(c.Left()); }, [](G& c, Int64 v) { c.SetLeft(int(v)); })
      .Integer(
          u"Top", [](const G& c) { return Int64(c.Top()); }, [](G& c, Int64 v) { c.SetTop(int(v)); })
      .Integer(
          u"Width", [](const G& c) { return Int64(c.Width()); }, [](G& c, Int64 v) { c.SetWidth(int(v)); })
      .Integer(
          u"Height", [](const G& c) { return Int64(c.Height()); }, [](G& c, Int64 v) { c.SetHeight(int(v)); })
      .Enum<fw::TAlign>(
          u"Align", {u"alNone", u"alTop", u"alBottom", u"alLeft", u"alRight", u"alClient", u"alCustom"},
          [](const G& c) { return c.Align(); }, [](G& c, fw::TAlign v) { c.SetAlign(v); }, fw::TAlign::alClient)
      .Enum<TWexvisGradientStyle>(
          u"Style", styles, [](const G& c) { return c.Style(); }, [](G& c, TWexvisGradientStyle v) { c.SetStyle(v); },
          TWexvisGradientStyle::grHorizontal)
      .Integer(
          u"StartColor", [](const G& c) { return Int64(c.StartColor()); },
          [](G& c, Int64 v) { c.SetStartColor(TColor(v)); }, Int64(fw::clBlue))
      .Integer(
          u"EndColor", [](const G& c) { return Int64(c.EndColor()); }, [](G& c, Int64 v) { c.SetEndColor(TColor(v)); },
          Int64(fw::clBlack))
      .Integer(
          u"Steps", [](const G& c) { return Int64(c.Steps()); },
          [](G& c, Int64 v) {
            // SetSteps takes sixteen bits, so the limit is tested first: 65536 would otherwise
            // become 0 and -1 would become 65535. Zero itself is accepted.
            if (v < 0 || v > 65535) fw::TReader::InvalidPropertyValue();
            c.SetSteps(std::uint16_t(v));
          },
          100);
  g.Event(u"OnPaint", &G::OnPaint);
  ExProps(g);
  fw::RegisterStreamClassOf<G>(&kGradientClass, g);

  using P = TWexvisGradientHeaderPanel;
  // The caption's defaults are those of an ordinary font except for the colour, which is white.
  // The copy keeps the caller's font unchanged. With the ordinary colour as default, a caption set
  // to that colour would be left out of the form and lost on reading.
  fw::TFont labelFont;
  labelFont.Assign(defaultFont);
  labelFont.SetColor(fw::clWhite);
  fw::TPropTable<P> p;
  // These defaults are the panel's own and differ from those of TWexvisGradient: black to white
  // here, blue to black there. Aligning one table with the other would silently change forms in
  // which the colours were left out.
  p.Integer(
       u"GradientCursor", [](const P& c) { return Int64(c.GradientCursor()); },
       [](P& c, Int64 v) { c.SetGradientCursor(fw::TCursor(v)); }, 0)
      .String(
          u"GradientHint", [](const P& c) { return c.GradientHint(); },
          [](P& c, const UnicodeString& v) { c.SetGradientHint(v); })
      .Integer(
          u"GradientStartColor", [](const P& c) { return Int64(c.GradientStartColor()); },
          [](P& c, Int64 v) { c.SetGradientStartColor(TColor(v)); }, Int64(fw::clBlack))
      .Integer(
          u"GradientEndColor", [](const P& c) { return Int64(c.GradientEndColor()); },
          [](P& c, Int64 v) { c.SetGradientEndColor(TColor(v)); }, Int64(fw::clWhite))
      .Integer(
          u"GradientSteps", [](const P& c) { return Int64(c.GradientSteps()); },
          [](P& c, Int64 v) {
            // The same limit as for the gradient's Steps, for the same sixteen-bit type; the two
            // belong together if the type is ever widened.
            if (v < 0 || v > 65535) fw::TReader::InvalidPropertyValue();
            c.SetGradientSteps(std::uint16_t(v));
          },
          100)
      .Enum<TWexvisGradientStyle>(
          u"GradientStyle", styles, [](const P& c) { return c.GradientStyle(); },
          [](P& c, TWexvisGradientStyle v) { c.SetGradientStyle(v); }, TWexvisGradientStyle::grHorizontal)
      .Integer(
          u"LabelLeft", [](const P& c) { return Int64(c.LabelLeft()); }, [](P& c, Int64 v) { c.SetLabelLeft(int(v)); },
          10)
      .Integer(
          u"LabelTop", [](const P& c) { return Int64(c.LabelTop()); }, [](P& c, Int64 v) { c.SetLabelTop(int(v)); }, 8)
      .Integer(
          u"LabelCursor", [](const P& c) { return Int64(c.LabelCursor()); },
          [](P& c, Int64 v) { c.SetLabelCursor(fw::TCursor(v)); }, 0)
      .String(
          u"LabelHint", [](const P& c) { return c.LabelHint(); }, [](P& c, const UnicodeString& v) { c.SetLabelHint(v); })
      .String(
          u"LabelCaption", [](const P& c) { return const_cast<P&>(c).LabelCaption(); },
          [](P& c, const UnicodeString& v) { c.SetLabelCaption(v); }, UnicodeString(u"Put your text here ..."));
  // Compared with the white font built above, so an untouched caption font adds nothing to the
  // form. The names come out as LabelFont.Color, LabelFont.Height and so on.
  FontProps<P>(p, u"LabelFont.", [](P& c) -> fw::TFont& { return c.LabelFont(); }, labelFont);
  // ShowHint further down has no default, so its StoredIf decides alone: once the panel stops
  // following its parent's setting the value is written even when it is false, and while it
  // follows nothing is written.
  p.Enum<fw::TAlignment>(
       u"LabelAlignment", kAlignments, [](const P& c) { return c.LabelAlignment(); },
       [](P& c, fw::TAlignment v) { c.SetLabelAlignment(v); }, fw::TAlignment::taLeftJustify)
      .Integer(
          u"LabelColor", [](const P& c) { return Int64(c.LabelColor()); },
          [](P& c, Int64 v) { c.SetLabelColor(TColor(v)); }, Int64(fw::clNone))
      .Boolean(
          u"ShowHint", [](const P& c) { return c.ShowHint(); }, [](P& c, bool v) { c.SetShowHint(v); })
      .StoredIf([](const P& c) { return !c.ParentShowHint(); })
      .Enum<fw::TPanelBevel>(
          u"BevelInner", kPanelBevels, [](const P& c) { return c.BevelInner(); },
          [](P& c, fw::TPanelBevel v) { c.SetBevelInner(v); }, fw::TPanelBevel::bvNone)
      .Enum<fw::TPanelBevel>(
          u"BevelOuter", kPanelBevels, [](const P& c) { return c.BevelOuter(); },
          [](P& c, fw::TPanelBevel v) { c.SetBevelOuter(v); }, fw::TPanelBevel::bvNone)
      .Integer(
          u"BevelWidth", [](const P& c) { return Int64(c.BevelWidth()); },
          [](P& c, Int64 v) {
            // A bevel is at least one pixel wide, so 0 is refused here, while BorderWidth below
            // accepts it. Absent bevels are expressed by bvNone in BevelInner and BevelOuter, not
            // by a width of 0.
            if (v < 1 || v > 0x7FFF) fw::TReader::InvalidPropertyValue();
            c.SetBevelWidth(int(v));
          },
          1)
      .Integer(
          u"BorderWidth", [](const P& c) { return Int64(c.BorderWidth()); },
          [](P& c, Int64 v) {
            // Zero is valid and is the default, meaning no border; the upper limit of 32767 is the
            // same as for the bevel.
            if (v < 0 || v > 0x7FFF) fw::TReader::InvalidPropertyValue();
            c.SetBorderWidth(int(v));
          },
          0)
      .Field(u"TabStop", &P::TabStop, true);
  // The panel is a windowed control, so it takes the highlighting entry too, where the gradient
  // above takes only ExProps.
  ExWinProps(p);
  fw::RegisterStreamClassOf<P>(&kGradientHeaderPanelClass, p);
}

// Registers the common base first and then the two logo links, whose tables hold only what differs
// between them: the width and the default address.
void RegisterPoweredBy() {
  using B = TWexvisPoweredBy;
  fw::TPropTable<B> t;
  // Height has its default of 31 here because both logos share it. Width is missing on purpose of
  // the layout: each descendant lists it with its own default.
  t.Enum<fw::TAlign>(
       u"Align", {u"alNone", u"alTop", u"alBottom", u"alLeft", u"alRight", u"alClient", u"alCustom"},
       [](const B& c) { return c.Align(); }, [](B& c, fw::TAlign v) { c.SetAlign(v); }, fw::TAlign::alNone)
      .Boolean(
          u"AutoSize", [](const B& c) { return c.AutoSize(); }, [](B& c, bool v) { c.SetAutoSize(v); }, false)
      .Integer(
          u"Cursor", [](const B& c) { return Int64(c.Cursor()); }, [](B& c, Int64 v) { c.SetCursor(fw::TCursor(v)); },
          Int64(fw::crHandPoint))
      .Integer(
          u"Height", [](const B& c) { return Int64(c.Height()); }, [](B& c, Int64 v) { c.SetHeight(int(v)); }, 31)
      // The address before its switch: an address switches it on, the switch then reads
      // as it was.
      .String(
          u"URL", [](const B& c) { return c.URL(); }, [](B& c, const UnicodeString& v) { c.SetURL(v); })
      .Boolean(
          u"URLActive", [](const B& c) { return c.URLActive(); }, [](B& c, bool v) { c.SetURLActive(v); }, true);
  ExProps(t);
  // The base is described by hand with its descriptor, its C++ type and its entries; the remaining
  // members of TStreamClass keep their initial values. The two descendants below go through
  // RegisterStreamClassOf instead.
  fw::TStreamClass base;
  base.Class = &kPoweredByClass;
  base.Type = typeid(B);
  // The entries are moved out, so t must not be filled or registered after this line; anything the
  // base needs has to be added above.
  base.Props = std::move(t.Props);
  fw::RegisterStreamClass(std::move(base));
  fw::TPropTable<TWexvisPoweredByWexkit> wexkit;
  // A width of 195 is left out and 200 is written. URL is listed again because the base has no
  // address as its default, whereas here the default is kWexkitURL.
  wexkit.Integer(
      u"Width", [](const TWexvisPoweredByWexkit& c) { return Int64(c.Width()); },
      [](TWexvisPoweredByWexkit& c, Int64 v) { c.SetWidth(int(v)); }, 195)
      .String(
          u"URL", [](const TWexvisPoweredByWexkit& c) { return c.URL(); },
          [](TWexvisPoweredByWexkit& c, const UnicodeString& v) { c.SetURL(v); }, UnicodeString(kWexkitURL));
  fw::RegisterStreamClassOf<TWexvisPoweredByWexkit>(&kPoweredByWexkitClass, wexkit);
  fw::TPropTable<TWexvisPoweredByWexvis> wexvis;
  // The same two entries as for the other logo, with 209 and kWexvisURL. Each width has to stay
  // equal to what that component's constructor sets.
  wexvis.Integer(
      u"Width", [](const TWexvisPoweredByWexvis& c) { return Int64(c.Width()); },
      [](TWexvisPoweredByWexvis& c, Int64 v) { c.SetWidth(int(v)); }, 209)
      .String(
          u"URL", [](const TWexvisPoweredByWexvis& c) { return c.URL(); },
          [](TWexvisPoweredByWexvis& c, const UnicodeString& v) { c.SetURL(v); }, UnicodeString(kWexvisURL));
  fw::RegisterStreamClassOf<TWexvisPoweredByWexvis>(&kPoweredByWexvisClass, wexvis);
}

// Registers the background settings and then the list box that owns them. The order of the list
// box's entries matters more than in the other tables, as several of its setters act on one
// another.
void RegisterListBox() {
  // The strings and the background's picture are written through their own defined
  // values ("Strings", "Data").
  using K = TWexvisListBoxBackground;
  fw::TPropTable<K> k;
  // The picture is returned by address from the background that owns it, so reading loads into the
  // existing object.
  k.Object(u"Image", [](K& b) -> fw::TPersistent* { return &b.Image(); })
      .Enum<TWexvisListboxFillMode>(
          u"FillMode", {u"bfmTile", u"bfmStretch"}, [](const K& b) { return b.FillMode(); },
          [](K& b, TWexvisListboxFillMode v) { b.SetFillMode(v); }, TWexvisListboxFillMode::bfmTile)
      .Boolean(
          u"Visible", [](const K& b) { return b.Visible(); }, [](K& b, bool v) { b.SetVisible(v); }, false);
  fw::RegisterStreamClassOf<K>(&kListBoxBackgroundClass, k);

  using X = TWexvisListBox;
  fw::TPropTable<X> t;
  // ItemHeight has no default and is therefore written for every list box, also where the style
  // makes no use of it. Sorted stands before Items for the same reason as the other settings:
  // strings read first would go in unsorted.
  t.Integer(
       u"Color", [](const X& c) { return Int64(c.Color()); }, [](X& c, Int64 v) { c.SetColor(TColor(v)); },
       Int64(fw::clWindow))
      .StoredIf([](const X& c) { return !c.ParentColor(); })
      .Integer(
          u"Columns", [](const X& c) { return Int64(c.Columns()); }, [](X& c, Int64 v) { c.SetColumns(int(v)); }, 0)
      .Boolean(
          u"ExtendedSelect", [](const X& c) { return c.ExtendedSelect(); }, [](X& c, bool v) { c.SetExtendedSelect(v); },
          true)
      .Boolean(
          u"IntegralHeight", [](const X& c) { return c.IntegralHeight(); }, [](X& c, bool v) { c.SetIntegralHeight(v); },
          false)
      .Integer(
          u"ItemHeight", [](const X& c) { return Int64(c.ItemHeight()); }, [](X& c, Int64 v) { c.SetItemHeight(int(v)); })
      .Enum<fw::TListBoxStyle>(
          u"Style", {u"lbStandard", u"lbOwnerDrawFixed", u"lbOwnerDrawVariable", u"lbVirtual", u"lbVirtualOwnerDraw"},
          [](const X& c) { return c.Style(); }, [](X& c, fw::TListBoxStyle v) { c.SetStyle(v); },
          fw::TListBoxStyle::lbStandard)
      .Integer(
          u"TabWidth", [](const X& c) { return Int64(c.TabWidth()); }, [](X& c, Int64 v) { c.SetTabWidth(int(v)); }, 0)
      .Field(u"TabStop", &X::TabStop, true)
      .Enum<TAlignment>(
          u"Alignment", kAlignments, [](const X& c) { return c.Alignment(); }, [](X& c, TAlignment v) { c.SetAlignment(v); },
          TAlignment::taLeftJustify)
      .Boolean(
          u"MultiLine", [](const X& c) { return c.MultiLine(); }, [](X& c, bool v) { c.SetMultiLine(v); }, false)
      .Boolean(
          u"MultiSelect", [](const X& c) { return c.MultiSelect(); }, [](X& c, bool v) { c.SetMultiSelect(v); }, false)
      .Integer(
          u"SelectedColor", [](const X& c) { return Int64(c.SelectedColor()); },
          [](X& c, Int64 v) { c.SetSelectedColor(TColor(v)); }, Int64(fw::clHighlight))
      .Integer(
          u"SelectedTextColor", [](const X& c) { return Int64(c.SelectedTextColor()); },
          [](X& c, Int64 v) { c.SetSelectedTextColor(TColor(v)); }, Int64(fw::clHighlightText))
      .Integer(
          u"DisabledTextColor", [](const X& c) { return Int64(c.DisabledTextColor()); },
          [](X& c, Int64 v) { c.SetDisabledTextColor(TColor(v)); }, Int64(fw::clGrayText))
      .Boolean(
          u"ShowFocusRect", [](const X& c) { return c.ShowFocusRect(); }, [](X& c, bool v) { c.SetShowFocusRect(v); },
          true)
      .Object(u"Background", [](X& c) -> fw::TPersistent* { return &c.Background(); })
      // The frame only while it is the list box's own; ParentFlat after it, since setting
      // the frame clears it.
      .Boolean(
          u"Flat", [](const X& c) { return c.Flat(); }, [](X& c, bool v) { c.SetFlat(v); }, false)
      .StoredIf([](const X& c) { return !c.ParentFlat(); })
      .Boolean(
          u"ParentFlat", [](const X& c) { return c.ParentFlat(); }, [](X& c, bool v) { c.SetParentFlat(v); }, true)
      // After Flat: it sets the 3-D look from itself.
      .Boolean(
          u"HotTrack", [](const X& c) { return c.HotTrack(); }, [](X& c, bool v) { c.SetHotTrack(v); }, false)
      .Object(u"Provider", [](X& c) -> fw::TPersistent* { return &c.Provider(); })
      .Enum<TScrollStyle>(
          u"ScrollBars", {u"ssNone", u"ssHorizontal", u"ssVertical", u"ssBoth"}, [](const X& c) { return c.ScrollBars(); },
          [](X& c, TScrollStyle v) { c.SetScrollBars(v); }, TScrollStyle::ssBoth)
      .Boolean(
          u"Sorted", [](const X& c) { return c.Sorted(); }, [](X& c, bool v) { c.SetSorted(v); }, false)
      // The strings last, so that they are sorted and measured as the settings say.
      .Object(u"Items", [](X& c) -> fw::TPersistent* { return &c.Items(); });
  // The handlers are plain members, so connecting them has no side effect on the list box. A new
  // event of the list box needs a line here, or forms can neither store nor restore its handler.
  t.Event(u"OnGetText", &X::OnGetText);
  t.Event(u"OnAddString", &X::OnAddString);
  t.Event(u"OnDeleteString", &X::OnDeleteString);
  t.Event(u"OnChange", &X::OnChange);
  t.Event(u"OnSelectCancel", &X::OnSelectCancel);
  t.Event(u"OnHorizontalScroll", &X::OnHorizontalScroll);
  t.Event(u"OnVerticalScroll", &X::OnVerticalScroll);
  t.Event(u"OnDrawItem", &X::OnDrawItem);
  t.Event(u"OnMeasureItem", &X::OnMeasureItem);
  // Covers HintColor and OnParentColorChange as well, so ExProps is not called separately for the
  // list box.
  ExWinProps(t);
  fw::RegisterStreamClassOf<X>(&kListBoxClass, t);
}

// The dialog is a component without a window, so neither ExProps nor ExWinProps applies. Members
// that need no further action are bound directly with Field, while Options, RootDirectory and its
// path go through setters.
void RegisterBrowseForFolderDialog() {
  using D = TWexvisBrowseForFolderDialog;
  fw::TPropTable<D> t;
  // The option names are bit numbers by position: odBrowseForComputer is bit 0 and
  // odNewDialogStyle bit 10, worth 1024. Their default comes from the constant
  // kDefaultBrowseOptions rather than from a number repeated here. RootDirectory is listed before
  // RootDirectoryPath, so a path root's own path is applied after the kind of root is known.
  t.Field(u"Directory", &D::Directory)
      .Field(u"HelpContext", &D::HelpContext, 0)
      .Set(
          u"Options",
          {u"odBrowseForComputer", u"odOnlyDirectory", u"odOnlyPrinters", u"odNoBelowDomain", u"odSystemAncestorsOnly",
           u"odFileSystemDirectoryOnly", u"odStatusAvailable", u"odIncludeFiles", u"odIncludeUrls", u"odEditBox",
           u"odNewDialogStyle", u"odShareable", u"odUsageHint", u"odNoNewButtonFolder", u"odValidate"},
          [](const D& d) { return Int64(d.Options().Bits()); },
          [](D& d, Int64 v) { d.SetOptions(TOptionsDir::FromBits(std::uint64_t(v))); }, Int64(kDefaultBrowseOptions.Bits()))
      .Enum<TWexvisFolderPos>(
          u"Position",
          {u"fpDefault", u"fpScreenCenter", u"fpFormCenter", u"fpTopLeft", u"fpTopRight", u"fpBottomLeft",
           u"fpBottomRight"},
          [](const D& d) { return d.Position; }, [](D& d, TWexvisFolderPos v) { d.Position = v; },
          TWexvisFolderPos::fpScreenCenter)
      .Enum<TFromDirectory>(
          u"RootDirectory",
          {u"fdNoSpecialFolder",     u"fdRootFolder",         u"fdRecycleBin",
           u"fdControlPanel",        u"fdDesktop",            u"fdDesktopDirectory",
           u"fdMyComputer",          u"fdFonts",              u"fdNetHood",
           u"fdNetwork",             u"fdPersonal",           u"fdPrinters",
           u"fdPrograms",            u"fdRecent",             u"fdSendTo",
           u"fdStartMenu",           u"fdStartup",            u"fdTemplates",
           u"fdStartUpNonLocalized", u"fdCommonStartUpNonLocalized", u"fdCommonDocuments",
           u"fdCommonFavorites",     u"fdCommonPrograms",     u"fdCommonStartUp",
           u"fdCommonTemplates",     u"fdCookies",            u"fdFavorites",
           u"fdHistory",             u"fdInternet",           u"fdMyMusic",
           u"fdPrinthood",           u"fdConnections",        u"fdAppData",
           u"fdInternetCache",       u"fdAdminTools",         u"fdCommonAdminTools",
           u"fdCommonAppData",       u"fdLocalAppData",       u"fdMyPictures",
           u"fdProfile",             u"fdProgramFiles",       u"fdProgramFilesCommon",
           u"fdSystem",              u"fdWindows",            u"fdCDBurnArea",
           u"fdCommonMusic",         u"fdCommonPictures",     u"fdCommonVideo",
           u"fdMyDocuments",         u"fdMyVideo",            u"fdProfiles",
           u"fdResources",           u"fdResourcesLocalized", u"fdCommonOEMLinks",
           u"fdComputersNearMe"},
          [](const D& d) { return d.RootDirectory(); }, [](D& d, TFromDirectory v) { d.SetRootDirectory(v); },
          TFromDirectory::fdNoSpecialFolder)
      .String(
          u"RootDirectoryPath", [](const D& d) { return d.RootDirectoryPath(); },
          [](D& d, const UnicodeString& v) { d.SetRootDirectoryPath(v); })
      // A path root's path, also an empty one: alone it equals the default and is left out,
      // but against a special folder of the ancestor's it is written, since naming no
      // special folder keeps the folder's path.
      .StoredIf([](const D& d) { return d.RootDirectory() == TFromDirectory::fdNoSpecialFolder; })
      .Field(u"Title", &D::Title)
      .Field(u"StatusText", &D::StatusText);
  // OnGetEnumFlags, OnShouldShow and the other events are listed one by one; a handler not named
  // here would not survive saving the form.
  t.Event(u"OnAcceptChange", &D::OnAcceptChange);
  t.Event(u"OnChange", &D::OnChange);
  t.Event(u"OnGetEnumFlags", &D::OnGetEnumFlags);
  t.Event(u"OnInitialized", &D::OnInitialized);
  t.Event(u"OnShouldShow", &D::OnShouldShow);
  t.Event(u"OnValidateFailed", &D::OnValidateFailed);
  fw::RegisterStreamClassOf<D>(&kBrowseForFolderDialogClass, t);
}

}  // namespace

// Cheap to call again, so constructors can call it freely. The reverse is not allowed: nothing run
// inside the lambda may create a component whose constructor calls this function, since entering
// call_once again on the same flag from within would never finish properly.
void WexvisRegisterStreamClasses() {
  static std::once_flag once;
  // Threads arriving during the first call wait until the tables are complete. If a step throws,
  // the flag stays unset and the next call starts over from the first step, including those that
  // had succeeded.
  std::call_once(once, [] {
    // The framework's own control classes, which the descriptors above name as ancestors, are
    // registered before the classes derived from them.
    fw::RegisterControlStreamClasses();
    // A newly built font supplies the defaults for the label's hot-track font and the panel's
    // caption. It is needed only during these calls, as FontProps takes its values out at once.
    const fw::TFont defaultFont;
    WexvisRegisterProviderComponent();
    // The consumer goes in ahead of the label and the list box, the two controls that publish one.
    RegisterConsumer();
    RegisterLabel(defaultFont);
    RegisterGradients(defaultFont);
    RegisterPoweredBy();
    RegisterListBox();
    RegisterBrowseForFolderDialog();
  });
}

}  // namespace wexvis
