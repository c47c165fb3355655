// The screen: the table of cursors by identifier and the cursor that overrides every
// control's own while it is set (busy and drag feedback). Windows only.
#pragma once

#include <cstdint>
#include <map>
#include <span>

#include "framework/rtl/Objects.h"
#include "framework/vcl/Controls.h"

struct HICON__;

namespace fw {

class TScreen : public TObject {
 public:
  TScreen();
  ~TScreen() override;

  // The cursor of that identifier: a registered one, a stock one for the built-in
  // identifiers, else the default arrow.
  HICON__* Cursors(TCursor id) const;
  // Registers (or replaces) a cursor; the screen destroys cursors it was given when
  // they are replaced or at the end. nullptr removes the entry.
  void SetCursors(TCursor id, HICON__* cursor);
  // Registers the cursor resource of that name from the program's module; false (and
  // nothing registered) when the module has none.
  bool LoadCursorResource(TCursor id, const wchar_t* resourceName);
  // Registers the first image of a .cur file's bytes; false (nothing registered) when
  // the bytes are not a cursor file or their sizes and offsets do not fit.
  bool SetCursorImage(TCursor id, std::span<const std::uint8_t> curFile);

  TCursor Cursor() const { return cursor_; }
  // crDefault gives every control its own cursor back; anything else shows at once.
  void SetCursor(TCursor cursor);

  int Width() const;
  int Height() const;

 private:
  std::map<TCursor, HICON__*> cursors_;
  TCursor cursor_ = crDefault;
};

TScreen& Screen();

}  // namespace fw
