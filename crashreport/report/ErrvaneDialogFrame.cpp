/*
 * Works out where the controls of the reporter's dialogs go, from text extents and plain numbers
 * alone. The functions keep no state: a caller passes a measurer and an input struct and gets
 * rectangles back. For the detailed dialog, the row height feeds the band height, both feed the
 * layout, and the narrowest client width feeds the collapsed window's size. Layout and minimum
 * width share ButtonWidth and OKButtonX, so a change to the button row must keep both in step. The
 * MS-style layout instead stacks its sections from top to bottom with a running y.
 */
#include "crashreport/report/ErrvaneDialogFrame.h"

#include <algorithm>
#include <vector>

namespace errvane {

namespace framedetail {

// The views point into the given text, which must outlive them. The result holds at least one
// line: empty text gives one empty line, and "a\r\n" gives "a" and an empty line.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  for (;;) {
    std::size_t nl = text.find_first_of("\r\n", pos);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, nl - pos));
    // A CR LF pair counts as one break; a lone CR or LF is also one, so "\n\r" makes two.
    pos = nl + ((text[nl] == '\r' && nl + 1 < text.size() && text[nl + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

bool EndsWord(unsigned char c) {
  switch (c) {
    case ' ': case '!': case '%': case '(': case ')': case '-': case '?': case '[': case ']': case '{': case '}':
    case 0xA7: case 0xB0:  // section and degree signs (code page 1252)
      return true;
    default:
      return false;
  }
}

}  // namespace framedetail

using namespace framedetail;

TDialogFaces DialogFacesFor(std::uint8_t charset) {
  if (charset == 0) return {8, "Verdana", "Lucida Console", "Tahoma"};
  return {10, "MS Sans Serif", "Courier New", "Courier New"};
}

int MeasureTextHeight(const TDialogTextMeasurer& m, TDialogFont font, std::string_view text, int width) {
  // Six pixels of the width are kept free, and the minimum of 1 keeps the division below from
  // dividing by zero.
  int usable = std::max(width - 6, 1);
  int height = 0;
  for (std::string_view line : SplitLines(text)) {
    // An empty line is measured as a blank so that it still takes up a line's height.
    if (line.empty()) line = " ";
    int x = 0;
    std::size_t start = 0;
    while (start < line.size()) {
      std::size_t end = start;
      while (end < line.size() && !EndsWord(static_cast<unsigned char>(line[end]))) ++end;
      if (end < line.size()) ++end;  // the ending character stays with its word
      TTextExtent e = m.Extent(font, line.substr(start, end - start));
      if (x == 0) height += e.Height;
      x += e.Width;
      // With 100 usable pixels, words of 60 and 50 reach 110, so k is 1: one more line is added
      // and x restarts at 50, the word that moved down.
      int k = x / usable;
      if (k > 0) {
        height += k * e.Height;
        x = e.Width;
      }
      start = end;
    }
  }
  return height;
}

// "&&" yields one "&" and a single "&" is dropped, so "Save && &Close" becomes "Save & Close".
std::string StripAccelerator(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') out += '&', ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

int ScaleForDpi(int pixels, int dpi) {
  if (dpi <= 0 || dpi == 96) return pixels;
  long long v = static_cast<long long>(pixels) * dpi;
  // Halves round away from zero: 2 pixels at 120 per inch are 2.5 and give 3, and -2 gives -3.
  return static_cast<int>((v >= 0 ? v + 48 : v - 48) / 96);  // rounded, as the system scales
}

int CheckBoxRowHeight(const TDialogTextMeasurer& m, int dpi) {
  return std::max(ScaleForDpi(16, dpi), m.Extent(dfNormal, "O").Height);
}

int CheckBoxBand(bool sending, bool screenshot, bool copy, bool link, int rowHeight, int dpi) {
  // The rows start 34 pixels below the buttons' top, which lies 32 above the band.
  const int lead = ScaleForDpi(34, dpi) - ScaleForDpi(32, dpi);
  // The lead is the difference of the two scaled offsets used by LayoutDetailedControls, not a
  // scaled 2, so rounding cannot push the second row past the client area's bottom.
  if ((sending && screenshot) || (copy && link)) return 2 * rowHeight + lead;
  if (sending || screenshot || copy || link) return rowHeight + lead + ScaleForDpi(2, dpi);
  return 0;
}

int CheckBoxMarkWidth(int systemMarkWidth, int dpi) {
  return std::max(systemMarkWidth, ScaleForDpi(13, dpi)) + ScaleForDpi(4, dpi);
}

namespace framedetail {

// One width serves all the buttons, so it follows the longest of the four texts, with an extra "O"
// as margin. Restart is measured too, although the layout has no separate rectangle for it.
int ButtonWidth(const TDialogTextMeasurer& m, const TDetailedSizeInput& in) {
  int B = ScaleForDpi(75, in.Dpi);
  for (const std::string* t : {&in.OK, &in.Terminate, &in.Restart, &in.Help})
    B = std::max(B, m.Extent(dfNormal, *t + "O").Width);
  return B;
}

// The OK button's left edge for a client width: centred, or right of the help button where
// that reaches the centre.
int OKButtonX(const TDetailedSizeInput& in, int W, int B) {
  int x = in.TerminateOffered ? B + ScaleForDpi(13, in.Dpi) : ScaleForDpi(5, in.Dpi);
  int okX = (W - B) / 2;
  // With W 400, B 75 and both left buttons, help ends at 163, past the centred 162, so OK moves to
  // 171.
  if (in.HelpOffered && x + B >= okX) okX = x + B + ScaleForDpi(8, in.Dpi);
  return okX;
}

}  // namespace framedetail

// Places are anchored to the client area's bottom: the band takes the last D pixels, the buttons
// start 32 above it, and the tab ends 6 above the buttons. D must come from CheckBoxBand with the
// same row height and dpi, or the rows miss the band.
TDetailedControls LayoutDetailedControls(const TDialogTextMeasurer& m, const TDetailedSizeInput& in) {
  auto S = [&](int pixels) { return ScaleForDpi(pixels, in.Dpi); };
  TDetailedControls c;
  const int W = in.Width, H = in.Height, D = in.Band;
  c.Tab = {S(4), S(52), W - S(8), H - S(90) - D, in.Expanded};
  // Collapsed, the header gets no size here; CollapsedDialogGeometry computes one that fits the
  // message.
  c.Header = in.Expanded ? TDialogRect{S(48), S(8), W - S(56), S(42)} : TDialogRect{S(48), S(8), 0, 0, true};
  const int B = ButtonWidth(m, in);
  c.ButtonWidth = B;
  const int y = H - D - S(32), BH = S(25);
  c.Terminate = {S(5), y, B, BH, in.TerminateOffered};
  int x = in.TerminateOffered ? B + S(13) : S(5);
  c.Help = {x, y, B, BH, in.HelpOffered};
  c.OK = {OKButtonX(in, W, B), y, B, BH, true};
  c.Details = {W - B - S(5), y, B, BH, in.DetailsOffered};
  // The rows below the buttons; taller fonts make taller rows (and a taller band).
  int half = (W - S(8)) / 2;
  const int R = in.BoxHeight, rows = y + S(34);
  c.Send = {S(4), rows, half, R};
  c.Copy = {W - half - S(4), rows, half, R};
  c.Screenshot = {S(23), rows + R, W / 2, R};
  TTextExtent link = m.Extent(dfUnderlinedBold, in.Link);
  // The link shares the second row with the screenshot box when copy is offered, otherwise the
  // first row with the send box.
  c.Link = {W - link.Width - S(4), rows + (in.CopyOffered ? R : 0), link.Width, std::max(S(13), link.Height)};
  if (in.LinkOffered) {
    TDialogRect& box = in.CopyOffered ? c.Screenshot : c.Send;
    // The box ends 8 pixels before the link, and its width is cut to zero rather than turning
    // negative.
    box.W = std::max(0, std::min(box.W, c.Link.X - S(8) - box.X));
  }
  return c;
}

// Reverses the sums of LayoutDetailedControls, taking the largest width that any row demands.
int DetailedMinClientWidth(const TDialogTextMeasurer& m, const TDetailedSizeInput& in) {
  auto S = [&](int pixels) { return ScaleForDpi(pixels, in.Dpi); };
  auto box = [&](bool offered, const std::string& text) {
    return offered ? in.BoxMark + m.Extent(dfNormal, StripAccelerator(text)).Width : 0;
  };
  const int send = box(in.SendOffered, in.Send), shot = box(in.ScreenshotOffered, in.Screenshot),
            copy = box(in.CopyOffered, in.Copy);
  const int link = in.LinkOffered ? m.Extent(dfUnderlinedBold, in.Link).Width : 0;
  // The send and copy boxes take half of the width less 8 each; the screenshot box half.
  int W = std::max(2 * std::max(send, copy) + S(8), 2 * shot);
  if (link > 0) {
    // The link ends 4 pixels from the right, 8 after the box on its row.
    int beside = in.CopyOffered ? (shot > 0 ? S(23) + shot : 0) : (send > 0 ? S(4) + send : 0);
    // With copy offered, a screenshot box of 150 and a link of 120 need 23 + 150 + 8 + 120 + 4 =
    // 305 pixels.
    W = std::max(W, (beside > 0 ? beside + S(8) : S(4)) + link + S(4));
  }
  // The buttons: none overlaps its neighbour.
  const int B = ButtonWidth(m, in);
  W = std::max(W, B + 2 * S(5));
  // OK jumps from the centre to beside the help button, so the width is found by trying one pixel
  // more at a time. With B 75 and all buttons offered, OK ends at 246 and 326 is the first width
  // that fits.
  auto fits = [&](int width) {
    int okX = OKButtonX(in, width, B);
    int leftEnd = in.HelpOffered ? (in.TerminateOffered ? B + S(13) : S(5)) + B
                                 : (in.TerminateOffered ? S(5) + B : 0);
    if (okX < leftEnd) return false;
    return !in.DetailsOffered || okX + B <= width - B - S(5);
  };
  while (!fits(W) && W < 20000) ++W;
  return W;
}

TCollapsedGeometry CollapsedDialogGeometry(const TDialogTextMeasurer& m, const TCollapsedInput& in) {
  auto S = [&](int pixels) { return ScaleForDpi(pixels, in.Dpi); };
  const int M = 2 * in.FrameWidth + S(58);
  // The widest text column: the window may grow to 640 scaled pixels for its message, and M is
  // what the frame and margins take.
  const int limit = S(640) - M;
  std::vector<std::string> lines;
  for (std::string_view l : SplitLines(in.Message)) lines.emplace_back(l);
  // The two check-box texts are measured as one more line, so they widen the window and also add
  // to its height.
  lines.push_back(in.SendText + "    " + in.CopyText);
  int widest = 0, height = 0;
  for (std::string& line : lines) {
    if (line.empty()) line = " ";
    TTextExtent e = m.Extent(dfNormal, line);
    if (e.Width > widest) {
      widest = e.Width + S(16);
      if (widest > limit) {
        // An overlong line adds its wrapped rows: at a limit of 574, a width of 600 gives 42 / 574
        // + 1, one extra row.
        height += ((e.Width - limit + S(16)) / limit + 1) * e.Height;
        widest = limit;
      }
    }
    height += e.Height;
  }
  TCollapsedGeometry g;
  g.Width = std::max({S(340), widest + M, in.MinClientWidth + in.NonClientWidth});
  g.Header = {S(48), S(8), g.Width - M, height};
  // The fixed 86 pixels already hold a short message; from 40 on, only the excess counts, so a
  // height of 65 adds 26.
  g.Height = (height >= S(40) ? height - S(39) : 0) + 2 * in.FrameHeight + in.CaptionHeight + S(86);
  g.Left = in.Area.Left + (in.Area.Width() - g.Width) / 2;
  g.Top = in.Area.Top + (in.Area.Height() - g.Height - in.Band) / 2;
  return g;
}

TDialogGeometry FitDialogGeometry(int width, int height, const int* left, const int* top, int showState,
                                  const TErrvaneWorkArea& area, int band) {
  TDialogGeometry g;
  g.Width = width;
  g.Height = height;
  g.ShowState = showState;
  g.Left = left ? *left : area.Left + (area.Width() - width) / 2;
  g.Top = top ? *top : area.Top + (area.Height() - height - band) / 2;
  bool inside = g.Top >= area.Top && g.Top + g.Height <= area.Bottom && g.Left >= area.Left &&
                g.Left + g.Width <= area.Right;
  // One edge outside the work area is enough to centre both directions. The size is kept, so a
  // 1200-pixel window on a 1024-pixel area starts 88 pixels left of it.
  if (!inside) {
    g.Left = area.Left + (area.Width() - g.Width) / 2;
    g.Top = area.Top + (area.Height() - g.Height) / 2;
  }
  return g;
}

TMSDialogLayout LayoutMSDialog(const TDialogTextMeasurer& m, const TMSDialogInput& in) {
  TMSDialogLayout l;
  // The rectangle is one pixel taller than the text, but the returned height is not, so that last
  // row lies in the gap before the next section.
  auto label = [&](TDialogRect& r, TDialogFont font, const std::string& text, int y, int width) {
    int t = MeasureTextHeight(m, font, text, width);
    r = {8, y, width, t + 1, true};
    return t;
  };
  // The white heading band is 51 pixels high, or taller where the heading needs more
  // (larger fonts): the heading is never cut off at the band's top.
  int t = MeasureTextHeight(m, dfBold, in.Heading, 356);
  // A heading 30 high keeps the band at 51 and starts at 10; one 60 high makes the band 68 and
  // starts at 4.
  l.HeadingBand = std::max(51, t + 8);
  l.Heading = {8, (l.HeadingBand - t) / 2, 356, t + 1};
  int y = l.HeadingBand + 8;
  y += label(l.Message, dfNormal, in.Message, y, 397);
  // A section that is not offered is hidden and does not move y, so the later ones close up.
  l.Terminate.Visible = in.TerminateOffered;
  if (in.TerminateOffered) {
    y += 10;
    y += label(l.Terminate, dfNormal, in.TerminateText, y, 397);
  }
  l.Tell.Visible = l.Created.Visible = in.SendingOffered;
  if (in.SendingOffered) {
    y += 10;
    y += label(l.Tell, dfBold, in.Tell, y, 397);
    y += 2;
    y += label(l.Created, dfNormal, in.Created, y, 397);
  }
  l.SeeData.Visible = l.LinkRect.Visible = in.LinkOffered;
  if (in.LinkOffered) {
    y += 12;
    TTextExtent see = m.Extent(dfNormal, in.SeeData);
    TTextExtent link = m.Extent(dfUnderlined, in.Link);
    l.SeeData = {8, y, see.Width, see.Height + 1};
    l.LinkRect = {see.Width + 8, y, link.Width, link.Height};
    y += see.Height;
    // A link that would run past the text column (larger fonts) starts the next line
    // instead of being cut off at the window's edge, below the label's last pixel row.
    if (l.LinkRect.Right() > 8 + 397) {
      l.LinkRect = {8, l.SeeData.Bottom(), link.Width, link.Height};
      y += link.Height + 1;
    }
  }
  int lineHeight = m.Extent(dfNormal, "O").Height;
  l.StepsCaption.Visible = l.Steps.Visible = in.StepsShown;
  if (in.StepsShown) {
    y += 12;
    y += label(l.StepsCaption, dfNormal, in.StepsCaption, y, 397);
    y += 2;
    int fixedLine = m.Extent(dfFixed1, "O").Height;
    int h = 8 * in.BorderHeight + 4 * fixedLine;
    l.Steps = {8, y, 397, h};
    y += h - 4;
    // The button height follows the last edit field shown: the fixed font after the steps, the
    // normal font again after the e-mail field.
    lineHeight = fixedLine;
  }
  l.EmailCaption.Visible = l.Email.Visible = in.EmailShown;
  if (in.EmailShown) {
    y += 12;
    TTextExtent caption = m.Extent(dfNormal, in.EmailCaption);
    int L = caption.Width;
    lineHeight = m.Extent(dfNormal, "O").Height;
    l.Email = {L + 8, y, 397 - L, lineHeight + 8 * in.BorderHeight};
    // The caption sits four border heights below the box's top, which lines its text up with the
    // text inside the box.
    y += 4 * in.BorderHeight;
    l.EmailCaption = {8, y, L, caption.Height + 1};
    y += caption.Height;
  }
  y += 12;
  int buttonHeight = 4 * in.BorderHeight + lineHeight + 6;
  auto buttonWidth = [&](const std::string& text) {
    return std::max(75, m.Extent(dfNormal, StripAccelerator(text)).Width + 4 * in.BorderHeight + 16);
  };
  l.Help = {8, y, buttonWidth(in.HelpText), buttonHeight, in.HelpOffered};
  int dontWidth = buttonWidth(in.DontSendText);
  // The buttons are placed from the right edge, 405, leftwards, because their widths depend on
  // their texts.
  l.DontSend = {405 - dontWidth, y, dontWidth, buttonHeight};
  int sendWidth = buttonWidth(in.SendText);
  l.Send = {l.DontSend.X - 8 - sendWidth, y, sendWidth, buttonHeight, in.SendingOffered};
  l.WindowHeight = in.FrameHeight + in.CaptionHeight + buttonHeight + y + 10;
  return l;
}

// The prompt's height P moves the steps field down and shortens it equally, so OK stays at
// windowHeight - 63 while the window grows by P - 10. P must stay below windowHeight - 83, or the
// steps field has no height left.
TReproduceLayout LayoutReproduceDialog(int windowWidth, int windowHeight, int promptHeight) {
  TReproduceLayout l;
  int A = windowWidth - 27;
  int P = promptHeight;
  int E = windowHeight - P - 83;
  l.WindowHeight = windowHeight + P - 10;
  l.Prompt = {10, 10, A, P};
  l.Steps = {10, P + 14, A, E};
  l.OK = {A - 65, P + E + 20, 75, 23};
  return l;
}

}  // namespace errvane
