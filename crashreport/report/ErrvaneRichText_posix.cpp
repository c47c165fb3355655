#include "crashreport/report/ErrvaneRichText.h"

namespace errvane {

// No rich-edit controls here.
void LoadRichText(void*, const std::string&) {}
void SetRichTextBackground(void*, long) {}

}  // namespace errvane
