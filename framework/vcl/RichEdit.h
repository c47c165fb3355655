// TRichEdit: the platform's rich-text edit control ("RichEdit20W" of riched20.dll) as a
// framework control. Lines.LoadFromFile (and LoadFromStream) reads rich text (a stream
// starting with "{\rtf") or plain text into the control through EM_STREAMIN; Lines.Add
// and the other line operations work on the plain text. Windows only.
#pragma once

#include "framework/vcl/Memo.h"

namespace fw {

class TRichEdit : public TCustomMemo {
 public:
  explicit TRichEdit(TComponent* owner);

  // Loads rich text (or plain text) from bytes; true when the control took them.
  bool LoadRichText(std::string_view bytes);
  // Plain text only: LoadFromFile streams plain text even when it looks like rich text.
  bool PlainText = false;

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;

 private:
  friend class TRichEditLines;
  std::string pending_;  // bytes loaded before the window existed
  bool pendingRich_ = false;
};

}  // namespace fw
