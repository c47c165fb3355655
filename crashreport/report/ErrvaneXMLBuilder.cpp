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

void AppendXmlReference(AnsiString& out, unsigned code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "&#%03u;", code);
  out += buf;
}

}  // namespace

AnsiString EscapeXMLAttribute(std::string_view value, fw::Cardinal codePage) {
  AnsiString out;
  out.reserve(value.size());
  std::size_t i = 0;
  while (i < value.size()) {
    unsigned b = static_cast<unsigned char>(value[i]);
    if (b < 128) {
      if (b < 32) {
        AppendXmlReference(out, b == 9 || b == 10 || b == 13 ? b : 32);
      } else if (b == 34 || b == 38 || b == 39 || b == 60 || b == 62 || b == 127) {
        AppendXmlReference(out, b);
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    // A run of bytes beyond ASCII is decoded whole, so that a character of a multi-byte
    // code page keeps its bytes together and is written as the one character it is.
    std::size_t end = i;
    while (end < value.size() && static_cast<unsigned char>(value[end]) >= 128) ++end;
    // Lead bytes of a double-byte code page may take an ASCII trail byte: those join the run.
    if (end < value.size() && fw::os::AnsiToWide(AnsiString(value.substr(i, end - i)), codePage).size() !=
                                  fw::os::AnsiToWide(AnsiString(value.substr(i, end - i + 1)), codePage).size() - 1)
      ++end;
    const fw::UnicodeString wide = fw::os::AnsiToWide(AnsiString(value.substr(i, end - i)), codePage);
    for (std::size_t k = 0; k < wide.size(); ++k) {
      unsigned code = wide[k];
      if (code >= 0xD800 && code <= 0xDBFF && k + 1 < wide.size() && wide[k + 1] >= 0xDC00 && wide[k + 1] <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (wide[k + 1] - 0xDC00);
        ++k;
      } else if ((code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF || code == 0) {
        // Lone surrogates and the two non-characters are not XML characters.
        code = 32;
      }
      if (code < 32) code = code == 9 || code == 10 || code == 13 ? code : 32;
      AppendXmlReference(out, code);
    }
    i = end;
  }
  return out;
}

}  // namespace errvane
