// A small XML writer for the report log's XML form: elements with attributes and children,
// written with two blanks of indent per level and no declaration.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/rtl/Types.h"

namespace errvane {

using fw::AnsiString;

class TXMLItem;

// The children of an element; owns them and frees them from the last to the first.
class TXMLItems {
 public:
  TXMLItems() = default;
  ~TXMLItems();
  TXMLItems(const TXMLItems&) = delete;
  TXMLItems& operator=(const TXMLItems&) = delete;
  TXMLItem* Add(const AnsiString& name);
  std::size_t Count() const { return items_.size(); }
  TXMLItem* GetItem(std::size_t index) const { return items_[index].get(); }

 private:
  std::vector<std::unique_ptr<TXMLItem>> items_;
};

class TXMLItem {
 public:
  explicit TXMLItem(const AnsiString& name);
  ~TXMLItem();
  TXMLItem(const TXMLItem&) = delete;
  TXMLItem& operator=(const TXMLItem&) = delete;

  TXMLItem* AddChild(const AnsiString& name);
  void AddAttribute(const AnsiString& name, std::string_view value);
  AnsiString GetXML();

  AnsiString Name;
  AnsiString Attributes;
  AnsiString InnerText;
  AnsiString Indent;
  TXMLItems Children;
  TXMLItem* Parent = nullptr;
};

// An attribute value as written: markup characters and every character outside printable
// ASCII as decimal character references. The value is text of the given code page (0: the
// system's), read as that code page reads it, one or more bytes a character, and each
// character beyond ASCII is written as its Unicode code point; control codes that XML 1.0
// does not allow (all below 32 but tab, line feed and carriage return) are written as a
// blank.
AnsiString EscapeXMLAttribute(std::string_view value, fw::Cardinal codePage = 0);

}  // namespace errvane
