/*
 * Feeds RTF text into a rich-edit control, which pulls it in pieces through a callback, and sets
 * the control's background colour.
 */
#include "crashreport/report/ErrvaneRichText.h"

#include <cstring>

#include "framework/vcl/Win.h"

#include <richedit.h>

namespace errvane {

namespace richwin {

struct TStreamSource {
  const std::string* Text;
  std::size_t Position;
};

// The control calls this repeatedly. A non-zero result aborts the load; at the end of the text n
// is 0, and reporting zero bytes read is what finishes it.
DWORD CALLBACK ReadRichText(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* read) {
  auto* source = reinterpret_cast<TStreamSource*>(cookie);
  if (!source || !buffer || size < 0 || !read) return 1;
  std::size_t left = source->Text->size() - source->Position;
  std::size_t n = std::min<std::size_t>(left, static_cast<std::size_t>(size));
  std::memcpy(buffer, source->Text->data() + source->Position, n);
  source->Position += n;
  *read = static_cast<LONG>(n);
  return 0;
}

}  // namespace richwin

void LoadRichText(void* control, const std::string& richText) {
  // May live on the stack and point at the caller's string, because EM_STREAMIN completes before
  // SendMessageW returns.
  richwin::TStreamSource source{&richText, 0};
  EDITSTREAM stream{};
  stream.dwCookie = reinterpret_cast<DWORD_PTR>(&source);
  stream.pfnCallback = richwin::ReadRichText;
  ::SendMessageW(static_cast<HWND>(control), EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
}

void SetRichTextBackground(void* control, long colour) {
  COLORREF c = colour < 0 ? ::GetSysColor(static_cast<int>(colour & 0xFF)) : static_cast<COLORREF>(colour);
  ::SendMessageW(static_cast<HWND>(control), EM_SETBKGNDCOLOR, 0, c);
}

}  // namespace errvane
