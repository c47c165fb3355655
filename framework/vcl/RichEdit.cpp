#include "framework/vcl/RichEdit.h"

#include "framework/vcl/Win.h"

#include <richedit.h>

#include <cstring>

#include "framework/rtl/SysUtils.h"
#include "framework/vcl/CommonControls.h"

namespace fw {

// The lines of a rich edit: the plain text as lines; a stream or file is read as rich
// text through EM_STREAMIN.
class TRichEditLines : public TControlLines {
 public:
  explicit TRichEditLines(TRichEdit* edit) : TControlLines(edit), edit_(edit) {}
  void LoadFromStream(TStream& stream) override { Load(stream); }
  void LoadFromStream(TStream& stream, TTextEncoding) override { Load(stream); }

 private:
  void Load(TStream& stream) {
    std::string bytes;
    char buffer[16384];
    for (;;) {
      auto got = stream.Read(buffer, sizeof buffer);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
    edit_->LoadRichText(bytes);
  }
  TRichEdit* edit_;
};

namespace {
struct RichStreamIn {
  std::string_view bytes;
  size_t at = 0;
};

DWORD CALLBACK RichStreamInCallback(DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* got) {
  auto* in = reinterpret_cast<RichStreamIn*>(cookie);
  size_t n = std::min(static_cast<size_t>(wanted > 0 ? wanted : 0), in->bytes.size() - in->at);
  if (n) std::memcpy(buffer, in->bytes.data() + in->at, n);
  in->at += n;
  *got = static_cast<LONG>(n);
  return 0;
}

bool RichLooksLikeRtf(std::string_view bytes) { return bytes.substr(0, 5) == "{\\rtf"; }
}  // namespace

TRichEdit::TRichEdit(TComponent* owner) : TCustomMemo(owner) { lines_ = std::make_unique<TRichEditLines>(this); }

void TRichEdit::CreateParams(TCreateParams& p) {
  InitRichEditOnce();
  TCustomMemo::CreateParams(p);
  p.BaseClassName = u"RichEdit20W";
  p.WinClassName = u"FwRichEdit";
}

void TRichEdit::CreateWnd() {
  TCustomMemo::CreateWnd();
  // Room for long documents (the control's own limit is 32K characters).
  SendMessageW(Handle(), EM_EXLIMITTEXT, 0, 0x7FFFFFF);
  if (!pending_.empty()) {
    std::string bytes = std::move(pending_);
    pending_.clear();
    LoadRichText(bytes);
  }
}

bool TRichEdit::LoadRichText(std::string_view bytes) {
  bool rich = !PlainText && RichLooksLikeRtf(bytes);
  if (!HandleAllocated()) {
    // Kept until the window exists; the plain text is shown meanwhile.
    pending_.assign(bytes);
    pendingRich_ = rich;
    if (!rich) {
      TTextEncoding encoding = TTextEncoding::Default;
      SetText(TextFromBytes(bytes, encoding, true));
    }
    return true;
  }
  RichStreamIn in{bytes};
  EDITSTREAM es{};
  es.dwCookie = reinterpret_cast<DWORD_PTR>(&in);
  es.pfnCallback = RichStreamInCallback;
  if (!rich) {
    // Plain text: the bytes' own encoding, handed over as UTF-16.
    TTextEncoding encoding = TTextEncoding::Default;
    SetText(TextFromBytes(bytes, encoding, true));
    return true;
  }
  SendMessageW(Handle(), EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&es));
  return es.dwError == 0;
}

}  // namespace fw
