// What the crash program's window shows, for the test that finds it in the stored
// screenshot: its client area is filled with one colour that nothing else on the test's
// screen has, with the "Fail" button on it.
#pragma once

namespace errvane::crashtest {

inline constexpr unsigned char kWindowRed = 0xE0;
inline constexpr unsigned char kWindowGreen = 0x80;
inline constexpr unsigned char kWindowBlue = 0x20;
// The window's outer size at 96 pixels per inch.
inline constexpr int kWindowWidth = 480;
inline constexpr int kWindowHeight = 320;
// The button's place in the client area.
inline constexpr int kButtonLeft = 20;
inline constexpr int kButtonTop = 20;
inline constexpr int kButtonWidth = 120;
inline constexpr int kButtonHeight = 30;

}  // namespace errvane::crashtest
