/*
 * Presents a multi-line edit control's text as a list of lines, and sets up that control.
 * TControlLines stores no lines: a read splits the control's whole text, and a change splits it,
 * edits the copy and writes everything back through SetLines. TCustomMemo owns one such object,
 * turns its wrapping and scroll bar settings into window styles, and decides which keys the dialog
 * may take.
 */
#include "framework/vcl/Memo.h"

#include "framework/vcl/Win.h"

namespace fw {

// ---- TControlLines -----------------------------------------------------------------

std::vector<UnicodeString> TControlLines::Lines() const {
  std::vector<UnicodeString> lines;
  UnicodeString text = control_->Text();
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r' && text[i] != u'\n') continue;
    lines.push_back(text.substr(start, i - start));
    // CR LF is one break, so its LF is skipped; a lone CR or LF also ends a line.
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  // Only text after the last break makes a further line: "a\r\nb" and "a\r\nb\r\n" both give two
  // lines, and "\r\n" gives one empty line.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Every line ends in CR LF, so that one empty line differs from no line at all.
void TControlLines::SetLines(const std::vector<UnicodeString>& lines) {
  UnicodeString text;
  for (const UnicodeString& line : lines) text += line + u"\r\n";
  control_->SetText(text);
}

UnicodeString TControlLines::Get(int index) const {
  auto lines = Lines();
  // IndexError must not return, as the access below relies on a valid index. Since each call
  // splits the whole text again, a loop over Get costs far more than one over Lines.
  if (index < 0 || static_cast<size_t>(index) >= lines.size()) IndexError(index);
  return lines[static_cast<size_t>(index)];
}

int TControlLines::GetCount() const { return static_cast<int>(Lines().size()); }

void TControlLines::Clear() { control_->SetText(u""); }

void TControlLines::Delete(int index) {
  auto lines = Lines();
  if (index < 0 || static_cast<size_t>(index) >= lines.size()) IndexError(index);
  lines.erase(lines.begin() + index);
  SetLines(lines);
}

void TControlLines::Insert(int index, const UnicodeString& s) {
  auto lines = Lines();
  // An index equal to the line count appends. A string that itself contains breaks counts as
  // several lines at the next read.
  if (index < 0 || static_cast<size_t>(index) > lines.size()) IndexError(index);
  lines.insert(lines.begin() + index, s);
  SetLines(lines);
}

void TControlLines::Put(int index, const UnicodeString& s) {
  auto lines = Lines();
  if (index < 0 || static_cast<size_t>(index) >= lines.size()) IndexError(index);
  lines[static_cast<size_t>(index)] = s;
  SetLines(lines);
}

UnicodeString TControlLines::GetText() const {
  UnicodeString text;
  // Ends every line, the last one too, with LineBreak, so the result can differ from the control's
  // own text.
  for (auto& line : Lines()) text += line + LineBreak;
  return text;
}

void TControlLines::SetText(std::u16string_view text) {
  // One line per CR LF, CR or LF; the control shows them joined by CR LF.
  std::vector<UnicodeString> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r' && text[i] != u'\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  SetLines(lines);
}

// ---- TCustomMemo -------------------------------------------------------------------

TCustomMemo::TCustomMemo(TComponent* owner) : TCustomEdit(owner), lines_(std::make_unique<TControlLines>(this)) {
  SetBounds(0, 0, 185, 89);
  AutoSelect = false;
}

TCustomMemo::~TCustomMemo() = default;

void TCustomMemo::CreateParams(TCreateParams& p) {
  TCustomEdit::CreateParams(p);
  p.WinClassName = u"FwMemo";
  p.Style |= ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;
  // A multi-line edit wraps only without ES_AUTOHSCROLL, so the bit is removed in case the base
  // class set it.
  if (wordWrap_) p.Style &= ~static_cast<Cardinal>(ES_AUTOHSCROLL);
  if (scrollBars_ == TScrollStyle::ssVertical || scrollBars_ == TScrollStyle::ssBoth) p.Style |= WS_VSCROLL;
  // Wrapped lines leave nothing to scroll sideways: with wrapping on, ssBoth gives just the
  // vertical bar.
  if ((scrollBars_ == TScrollStyle::ssHorizontal || scrollBars_ == TScrollStyle::ssBoth) && !wordWrap_)
    p.Style |= WS_HSCROLL;
}

void TCustomMemo::SetScrollBars(TScrollStyle value) {
  if (value == scrollBars_) return;
  scrollBars_ = value;
  RecreateWnd();
}

void TCustomMemo::SetWordWrap(bool value) {
  if (value == wordWrap_) return;
  wordWrap_ = value;
  RecreateWnd();
}

void TCustomMemo::WMGetDlgCode(TMessage& m) {
  TCustomEdit::WMGetDlgCode(m);
  if (!WantTabs) m.Result &= ~static_cast<NativeInt>(DLGC_WANTTAB);
  // Without WantReturns Enter (and Esc) go on to the form's buttons.
  auto* msg = reinterpret_cast<MSG*>(m.LParam);
  if (!WantReturns && msg && msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE))
    m.Result &= ~static_cast<NativeInt>(DLGC_WANTALLKEYS | DLGC_WANTMESSAGE);
  // Esc is given up even when WantReturns is on, so it can still reach the form's Cancel button
  // while Enter starts a new line. The message pointer is null when the dialog asks in general,
  // hence the test.
  if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE)
    m.Result &= ~static_cast<NativeInt>(DLGC_WANTALLKEYS | DLGC_WANTMESSAGE);
}

}  // namespace fw
