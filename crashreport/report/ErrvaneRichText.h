// The General, Assembler and CPU pages of the detailed dialog show their texts as rich text
// in a fixed-pitch font with a small colour table, coloured line by line after the layout
// of the report text. Addresses may be 8 or 16 hexadecimal digits wide (the 64-bit build's
// report); the colouring follows the width it finds.
#pragma once

#include <string>
#include <string_view>

namespace errvane {

struct TRichTextFont {
  int Charset = 0;            // the character set of the system's default locale
  std::string Face = "Lucida Console";
  int PointSize = 8;          // the dialog font size; the frame takes twice that
  int DashWidthPixels = 0;    // the width of the stack-dump caption's dashes in the font
};

// "\\" -> "\\\\", "{" -> "\\{", "}" -> "\\}", CR LF -> "\\par" CR LF.
std::string EscapeRichText(std::string_view text);
std::string RenderGeneralRichText(std::string_view text, const TRichTextFont& font);
std::string RenderAssemblerRichText(std::string_view text, const TRichTextFont& font);
std::string RenderCPURichText(std::string_view text, const TRichTextFont& font);

// Windows: streams the rich text into a rich-edit control and sets its background (a
// negative colour is a system colour number in its low byte).
void LoadRichText(void* control, const std::string& richText);
void SetRichTextBackground(void* control, long colour);

}  // namespace errvane
