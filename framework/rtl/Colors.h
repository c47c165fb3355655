// Colour values as windows and canvases take them: 0x00BBGGRR with red in the low byte;
// a value with the top bit set names a system colour (its low byte is the platform's
// system-colour index) and must be resolved (ColorToRGB, Windows) before any arithmetic.
// Portable, so that colour arithmetic and control models test natively.
#pragma once

#include <cstdint>

namespace fw {

using TColor = std::int32_t;

// Each channel keeps only its low 8 bits: 256 becomes 0 and -1 becomes 255, nothing is clamped.
// The top byte stays zero, so the result never counts as a system colour. RGBColor(255, 251, 240)
// gives 0xF0FBFF, the value of clCream.
inline constexpr TColor RGBColor(int r, int g, int b) {
  return static_cast<TColor>((static_cast<std::uint32_t>(r) & 0xFF) | ((static_cast<std::uint32_t>(g) & 0xFF) << 8) |
                             ((static_cast<std::uint32_t>(b) & 0xFF) << 16));
}
// The three getters look only at their own byte and do not resolve a system colour: for clBtnFace,
// 0x8000000F, they give 15, 0 and 0, which is the index and not a shade.
inline constexpr int GetRValue(TColor c) { return static_cast<std::uint32_t>(c) & 0xFF; }
inline constexpr int GetGValue(TColor c) { return (static_cast<std::uint32_t>(c) >> 8) & 0xFF; }
inline constexpr int GetBValue(TColor c) { return (static_cast<std::uint32_t>(c) >> 16) & 0xFF; }
// TColor is signed, so a set top bit shows as a negative value.
inline constexpr bool IsSystemColor(TColor c) { return c < 0; }

// Joined as unsigned because 0x80000000 does not fit a signed 32-bit value. The index is not
// masked, so it must be small and not negative; 5 gives 0x80000005.
inline constexpr TColor SystemColor(int index) { return static_cast<TColor>(0x80000000u | static_cast<std::uint32_t>(index)); }

// The literals read blue, green, red from left to right, the reverse of the usual web notation:
// 0x000080 is a dark red and 0x800000 a dark blue.
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clOlive = 0x008080;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clPurple = 0x800080;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clMoneyGreen = 0xC0DCC0;
// Red 166, green 202, blue 240.
inline constexpr TColor clSkyBlue = 0xF0CAA6;
inline constexpr TColor clCream = 0xF0FBFF;
inline constexpr TColor clMedGray = 0xA4A0A0;

// System colours (the platform's colour indexes).
inline constexpr TColor clScrollBar = SystemColor(0);
inline constexpr TColor clBackground = SystemColor(1);
inline constexpr TColor clActiveCaption = SystemColor(2);
inline constexpr TColor clInactiveCaption = SystemColor(3);
inline constexpr TColor clMenu = SystemColor(4);
inline constexpr TColor clWindow = SystemColor(5);
inline constexpr TColor clWindowFrame = SystemColor(6);
inline constexpr TColor clMenuText = SystemColor(7);
inline constexpr TColor clWindowText = SystemColor(8);
inline constexpr TColor clCaptionText = SystemColor(9);
inline constexpr TColor clActiveBorder = SystemColor(10);
inline constexpr TColor clInactiveBorder = SystemColor(11);
inline constexpr TColor clAppWorkSpace = SystemColor(12);
inline constexpr TColor clHighlight = SystemColor(13);
inline constexpr TColor clHighlightText = SystemColor(14);
inline constexpr TColor clBtnFace = SystemColor(15);
inline constexpr TColor clBtnShadow = SystemColor(16);
inline constexpr TColor clGrayText = SystemColor(17);
inline constexpr TColor clBtnText = SystemColor(18);
inline constexpr TColor clInactiveCaptionText = SystemColor(19);
inline constexpr TColor clBtnHighlight = SystemColor(20);
inline constexpr TColor cl3DDkShadow = SystemColor(21);
inline constexpr TColor cl3DLight = SystemColor(22);
inline constexpr TColor clInfoText = SystemColor(23);
inline constexpr TColor clInfoBk = SystemColor(24);
// Index 25 is left out on purpose of the numbering: the platform's list goes from 24 to 26, so
// these values must not be closed up.
inline constexpr TColor clHotLight = SystemColor(26);
inline constexpr TColor clGradientActiveCaption = SystemColor(27);
inline constexpr TColor clGradientInactiveCaption = SystemColor(28);
inline constexpr TColor clMenuHighlight = SystemColor(29);
inline constexpr TColor clMenuBar = SystemColor(30);

// Markers rather than colours. Their top bit is clear, so IsSystemColor is false for both, and the
// getters would read clNone as white and clDefault as black. Compare the whole value with them
// before taking channels apart.
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;

}  // namespace fw
