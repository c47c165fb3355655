/*
 * Turns the plain report texts into RTF by colouring them line by line. Each renderer escapes and
 * splits its text with EscapedLines, inserts colour and bold codes at positions taken from the
 * report's column layout, and has Frame add the header, font and colour table. Because insertions
 * shift the text behind them, later positions in a line already count the codes put in before.
 * Lines that do not fit the expected layout mostly pass through uncoloured.
 */
#include "crashreport/report/ErrvaneRichText.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace errvane {

namespace richdetail {

// Splits after escaping, so a line that ended in CR LF keeps its "\par" while the CR LF itself is
// dropped: "a", CR LF, "b" gives "a\par" and "b". A final CR LF adds no empty line. At least one
// line is returned, which lets callers use lines[0] unchecked.
std::vector<std::string> EscapedLines(std::string_view text) {
  std::string escaped = EscapeRichText(text);
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < escaped.size()) {
    std::size_t nl = escaped.find("\r\n", pos);
    if (nl == std::string::npos) nl = escaped.size();
    lines.push_back(escaped.substr(pos, nl - pos));
    pos = nl + 2;
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

// Inserts at a 1-based position; past the end the text is appended.
void InsertAt(std::string& line, std::size_t pos, std::string_view what) {
  if (pos < 1) pos = 1;
  line.insert(std::min(pos - 1, line.size()), what);
}

// The table's empty first entry is colour 0, so \cf1 to \cf7 are teal, black, dark grey, blue,
// dark red, mid grey and green; reordering the entries would recolour all three pages. The point
// size is doubled because \fs counts half points: 8 becomes \fs16.
std::string Frame(const std::vector<std::string>& lines, const TRichTextFont& font) {
  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1040{\\fonttbl{\\f0\\fmodern\\fprq1\\fcharset" +
                    std::to_string(font.Charset) + " " + font.Face +
                    ";}}\r\n{\\colortbl ;\\red0\\green100\\blue100;\\red0\\green0\\blue0;\\red40\\green40\\blue40;"
                    "\\red0\\green0\\blue160;\\red160\\green0\\blue0;\\red80\\green80\\blue80;\\red0\\green100\\blue0;}"
                    "\r\n\\f0\\fs" +
                    std::to_string(2 * font.PointSize) + "\r\n";
  for (const std::string& line : lines) out += line + "\r\n";
  return out + "}";
}

// The number of hexadecimal digits the line starts with.
std::size_t LeadingHex(std::string_view line, std::size_t from = 0) {
  std::size_t n = 0;
  while (from + n < line.size() && std::isxdigit(static_cast<unsigned char>(line[from + n]))) ++n;
  return n;
}

std::string Trim(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
  return std::string(s.substr(a, b - a));
}

}  // namespace richdetail

using namespace richdetail;

std::string EscapeRichText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Backslash and braces are RTF syntax and would otherwise be read as commands or groups. RTF
    // ignores raw line ends, so a CR LF pair needs "\par"; a lone CR or LF passes through
    // unchanged.
    char c = text[i];
    if (c == '\\') out += "\\\\";
    else if (c == '{') out += "\\{";
    else if (c == '}') out += "\\}";
    else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\\par\r\n";
      ++i;
    } else out += c;
  }
  return out;
}

std::string RenderGeneralRichText(std::string_view text, const TRichTextFont& font) {
  std::vector<std::string> lines = EscapedLines(text);
  lines[0] = "\\cf1\\b " + lines[0] + "\\b0";
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string& line = lines[i];
    std::size_t colon = line.find(':');
    // The "\par" left by EscapedLines does not count as text. In "Application:\par" the colon is
    // at 11 and the body ends at 12, so the line is taken as a heading.
    bool endsWithPar = line.size() >= 4 && line.compare(line.size() - 4, 4, "\\par") == 0;
    std::size_t body = endsWithPar ? line.size() - 4 : line.size();
    if (colon != std::string::npos && colon + 1 == body && !line.empty() && line[0] != ' ') {
      line = "\\cf3\\b " + line + "\\b0";
    } else if (!line.empty() && line[0] == '-') {
      line = "\\cf3 " + line;
    } else if (std::size_t e = line.find(": "); e != std::string::npos) {
      // The field number dark red, its name with its colon black, the value blue.
      std::size_t blank = line.size() > 2 ? line.find(' ', 2) : std::string::npos;
      line = "\\cf5 " + line.substr(0, e + 1) + "\\cf4 " + line.substr(e + 1);
      // The blank was found before "\cf5 " went in front. Being five characters further on and
      // counted from 1, a blank at index 5 is now position 11, so its name turns black from there.
      if (blank != std::string::npos && blank < e) InsertAt(line, blank + 1 + 5, "\\cf2 ");
    }
  }
  return Frame(lines, font);
}

std::string RenderAssemblerRichText(std::string_view text, const TRichTextFont& font) {
  std::vector<std::string> lines = EscapedLines(text);
  for (std::string& line : lines) {
    if (!line.empty() && line[0] != ';' && line != "\\par") {
      // The address (8 or 16 digits) dark red, the mnemonic bold blue, the operands green.
      std::size_t digits = LeadingHex(line);
      // The columns below are those of an 8-digit address; a 16-digit one moves them all by 8.
      std::size_t shift = digits > 8 ? digits - 8 : 0;
      line = "\\cf5 " + line;
      // Position 15 is index 14: five characters of "\cf5 ", eight digits and a blank. The seven
      // characters inserted put the mnemonic at index 21, so the search for its end begins at 22.
      InsertAt(line, 15 + shift, "\\cf4\\b ");
      std::size_t from = 23 + shift - 1;
      std::size_t blank = from < line.size() ? line.find(' ', from) : std::string::npos;
      if (blank != std::string::npos) line.insert(blank, "\\b0\\cf7 ");
      else line += "\\b0";
    }
    // Outside the test above, so pure comment lines turn grey as well as trailing comments.
    if (std::size_t semi = line.find(';'); semi != std::string::npos) line.insert(semi, "\\cf6 ");
  }
  return Frame(lines, font);
}

std::string RenderCPURichText(std::string_view text, const TRichTextFont& font) {
  std::vector<std::string> lines = EscapedLines(text);
  // A text of fewer lines than the section has is left as it is.
  if (lines.size() < 9) return Frame(lines, font);
  lines[0] = "\\cf3\\b " + lines[0] + "\\cf2\\b0";
  lines[1] = "\\cf3 " + lines[1] + "\\cf2";
  // The register values: "EAX: " + value + "   EDI: " + value.
  std::size_t digits = LeadingHex(lines[2], 5);
  // The width comes from the first register value, which follows the five characters of "EAX: ".
  // Anything under 8 digits counts as 8, so d cannot wrap below zero.
  if (digits < 8) digits = 8;
  std::size_t d = digits - 8;
  for (std::size_t i = 2; i < 6; ++i) {
    std::string& line = lines[i];
    // With 8 digits a full line has 29 characters: two values of 8 and 13 for both labels and the
    // gap.
    if (line.size() < 2 * digits + 13) continue;
    // Each position includes the five-character codes inserted before it. With 8 digits the first
    // value starts at index 5 and ends at 18 after the first insertion, which is position 19; the
    // second runs from position 32 to 45 in the same way.
    InsertAt(line, 6, "\\cf4 ");
    InsertAt(line, 19 + d, "\\cf2 ");
    InsertAt(line, 32 + d, "\\cf4 ");
    InsertAt(line, 45 + 2 * d, "\\cf2 ");
  }
  // The dump's caption: the stack caption, a tab stop, the memory caption.
  std::size_t captionWidth = 2 * digits + 5;
  {
    std::string& line = lines[7];
    // The captions are cut at the width of a dump row's stack part: for 8 digits 21 characters,
    // made up of address, colon and blank, word and three blanks. "\par" is taken off first and
    // put back at the end.
    std::string body = line.size() >= 4 && line.compare(line.size() - 4, 4, "\\par") == 0 ? line.substr(0, line.size() - 4) : line;
    std::string first = Trim(body.substr(0, std::min(captionWidth, body.size())));
    std::string rest = body.size() > captionWidth ? Trim(body.substr(captionWidth)) : std::string();
    // Tab stops are in twips, and a pixel is 15 twips at 96 dpi, so 130 pixels give \tx1950. The
    // stop stays in force for the paragraphs below, which is what lines up the rule and the dump
    // rows.
    line = "\\pard\\tx" + std::to_string(font.DashWidthPixels * 15) + "\\cf3\\b " + first + "\\tab " + rest +
           "\\cf2\\b0\\par";
  }
  // The dump's rule: the three blanks become a tab.
  {
    std::string& line = lines[8];
    std::size_t at = 2 * digits + 2;
    if (line.size() >= at + 3 && line.compare(at, 3, "   ") == 0) line.replace(at, 3, "\\tab ");
    line = "\\cf3 " + line + "\\cf2";
  }
  // The dump rows: stack address, the word (blue), a tab, the memory address, the bytes
  // (blue) and the characters (dark red).
  for (std::size_t i = 9; i < lines.size(); ++i) {
    std::string& line = lines[i];
    std::size_t a = LeadingHex(line);
    // A row must start with an address of the width found above, followed by a colon and a blank.
    // The length test is only a lower bound; the exact one comes once the memory address has been
    // located.
    if (a != digits || line.size() < 3 * digits + 5 + 48 || line.compare(digits, 2, ": ") != 0) continue;
    std::size_t wordAt = digits + 2;
    std::size_t sepAt = wordAt + digits;
    std::size_t memAt = sepAt;
    while (memAt < line.size() && line[memAt] == ' ') ++memAt;
    // With 8 digits and three blanks the memory address is at 21 and the bytes at 31. Sixteen
    // bytes of two digits and a blank make 48 characters, so the text column begins after 47 of
    // them, at 78.
    std::size_t bytesAt = memAt + digits + 2;
    if (bytesAt + 48 > line.size()) continue;
    std::size_t charsAt = bytesAt + 47;  // the blank after the last byte, before the characters
    line = line.substr(0, wordAt) + "\\cf4 " + line.substr(wordAt, digits) + "\\cf2 " + "\\tab " +
           line.substr(memAt, bytesAt - memAt) + "\\cf4 " + line.substr(bytesAt, charsAt - bytesAt) + "\\cf5 " +
           line.substr(charsAt) + "\\cf2 ";
  }
  return Frame(lines, font);
}

}  // namespace errvane
