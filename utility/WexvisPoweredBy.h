// The logo link controls: a bitmap from the program's resources drawn centred, which
// opens a web address when clicked. TWexvisPoweredByWexkit shows the utility library's
// logo, TWexvisPoweredByWexvis the component library's. Windows only.
#pragma once

#include <memory>

#include "utility/WexvisExControls.h"

namespace wexvis {

class TWexvisPoweredBy : public TWexvisExGraphicControl {
 public:
  // resourceName: the bitmap resource this control shows.
  TWexvisPoweredBy(fw::TComponent* owner, const UnicodeString& resourceName);
  ~TWexvisPoweredBy() override;

  const UnicodeString& URL() const { return url_; }
  // A non-empty address makes the control a link (URLActive, hand cursor); an empty one
  // stops it being one.
  void SetURL(const UnicodeString& value);
  bool URLActive() const { return urlActive_; }
  void SetURLActive(bool value);
  // With AutoSize on and no alignment the control keeps the bitmap's size.
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool value);

  void SetBounds(int left, int top, int width, int height) override;

  fw::TBitmap& Bitmap() { return *bitmap_; }

 protected:
  void Paint() override;
  // Without an OnClick handler an active link is opened; otherwise OnClick runs.
  void Click() override;
  // Opens the address with the shell's "open" verb.
  virtual bool OpenURL(const UnicodeString& url);

 private:
  std::unique_ptr<fw::TBitmap> bitmap_;
  UnicodeString url_;
  bool urlActive_ = false;
  bool autoSize_ = false;
};

// The libraries' own web addresses (owners usually store their own).
inline constexpr char16_t kWexkitURL[] = u"https://altrovo.example/wexkit/";
inline constexpr char16_t kWexvisURL[] = u"https://altrovo.example/wexvis/";

class TWexvisPoweredByWexkit : public TWexvisPoweredBy {
 public:
  explicit TWexvisPoweredByWexkit(fw::TComponent* owner);
};

class TWexvisPoweredByWexvis : public TWexvisPoweredBy {
 public:
  explicit TWexvisPoweredByWexvis(fw::TComponent* owner);
};

}  // namespace wexvis
