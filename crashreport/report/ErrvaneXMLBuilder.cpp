#include "crashreport/report/ErrvaneXMLBuilder.h"

#include <cstdio>

#include "framework/os/Os.h"

namespace errvane {

TXMLItems::~TXMLItems() {
  while (!items_.empty()) items_.pop_back();
}

TXMLItem* TXMLItems::Add(const AnsiString& name) {
  items_.push_back(std::make_unique<TXMLItem>(name));
  return items_.back().get();
}

TXMLItem::TXMLItem(const AnsiString& name) : Name(name) {}
TXMLItem::~TXMLItem() = default;

TXMLItem* TXMLItem::AddChild(const AnsiString& name) {
  TXMLItem* child = Children.Add(name);
  child->Parent = this;
  return child;
}

void TXMLItem::AddAttribute(const AnsiString& name, std::string_view value) {
  Attributes += " " + name + "=\"" + EscapeXMLAttribute(value) + "\"";
}

AnsiString TXMLItem::GetXML() {
  AnsiString out = Indent + "<" + Name + Attributes;
  if (InnerText.empty() && Children.Count() == 0) return out + "/>\r\n";
  out += ">" + InnerText;
  if (Children.Count() > 0) {
    out += "\r\n";
    for (std::size_t i = 0; i < Children.Count(); ++i) {
      TXMLItem* child = Children.GetItem(i);
      child->Indent = Indent + "  ";
      out += child->GetXML();
    }
    out += Indent;
  }
  return out + "</" + Name + ">\r\n";
}

namespace {

// The code points of the system code page's upper half, looked up once.
const std::u16string& XmlUpperHalf() {
  static const std::u16string table = [] {
    AnsiString bytes;
    for (int b = 128; b < 256; ++b) bytes += static_cast<char>(b);
    std::u16string wide = fw::os::AnsiToWide(bytes);
    // A code page whose upper half is not one character per byte (a multi-byte one) is
    // not mapped byte by byte: such bytes become blanks.
    if (wide.size() != 128) wide.assign(128, u' ');
    return wide;
  }();
  return table;
}

void AppendXmlReference(AnsiString& out, unsigned code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "&#%03u;", code);
  out += buf;
}

}  // namespace

AnsiString EscapeXMLAttribute(std::string_view value) {
  AnsiString out;
  out.reserve(value.size());
  for (char ch : value) {
    unsigned b = static_cast<unsigned char>(ch);
    if (b < 32) {
      AppendXmlReference(out, b == 9 || b == 10 || b == 13 ? b : 32);
    } else if (b == 34 || b == 38 || b == 39 || b == 60 || b == 62 || b == 127) {
      AppendXmlReference(out, b);
    } else if (b >= 128) {
      unsigned code = XmlUpperHalf()[b - 128];
      // Surrogates and the two non-characters are not XML characters.
      if ((code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF || code == 0) code = 32;
      AppendXmlReference(out, code);
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace errvane
