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
// Where the program puts the mouse pointer, in the client area (its cursor is a 16 x 16
// square of pure green from that point down and to the right).
inline constexpr int kCursorLeft = 240;
inline constexpr int kCursorTop = 120;
inline constexpr int kCursorSquare = 16;

}  // namespace errvane::crashtest
