// TIniFile: sections of name=value lines in a text file, read and written by our own
// parser. Every operation reads the file afresh and every change rewrites it at once, so
// two objects on the same file (or another program) always see each other's writes, and
// values of any length are kept whole.
#pragma once

#include "framework/rtl/Objects.h"
#include "framework/rtl/StringLists.h"
#include "framework/rtl/Streams.h"

namespace fw {

// Section and key names compare without regard to the case of ASCII letters; names and
// values are trimmed of blanks. Lines that are no section header and hold no "=" (comments
// after ";", blank lines) are kept as they are.
//
// Encoding: a file is read as UTF-16 (byte-order mark), UTF-8 (byte-order mark) or text in
// the system's 8-bit code page, and written back the same way. A new file, or one in the
// 8-bit code page, is written in the code page as long as every character fits; otherwise
// as UTF-16 little-endian with a byte-order mark, so that nothing is lost.
//
// A change that cannot be written raises EIniFileException "Unable to write to <path>".
// A missing file reads as empty: every read gives its default. A file that is there but
// cannot be read (held by another for itself alone, no right to read it, a folder) raises
// EIniFileException "Unable to read <path>: <reason>" on every read and every change.
class TIniFile : public TObject {
 public:
  explicit TIniFile(const UnicodeString& fileName);
  ~TIniFile() override;

  const UnicodeString& FileName() const { return fileName_; }

  UnicodeString ReadString(const UnicodeString& section, const UnicodeString& ident,
                           const UnicodeString& defaultValue) const;
  // Section, key and value must not hold line breaks (EIniFileException otherwise).
  void WriteString(const UnicodeString& section, const UnicodeString& ident, const UnicodeString& value);
  // Decimal, or hexadecimal with "$" or "0x"; default for anything else.
  int ReadInteger(const UnicodeString& section, const UnicodeString& ident, int defaultValue) const;
  void WriteInteger(const UnicodeString& section, const UnicodeString& ident, int value);
  // An integer: 0 is false, any other true; default for anything else.
  bool ReadBool(const UnicodeString& section, const UnicodeString& ident, bool defaultValue) const;
  // "1" or "0".
  void WriteBool(const UnicodeString& section, const UnicodeString& ident, bool value);
  // With "." as decimal separator, whatever the user's settings.
  double ReadFloat(const UnicodeString& section, const UnicodeString& ident, double defaultValue) const;
  void WriteFloat(const UnicodeString& section, const UnicodeString& ident, double value);
  // In the invariant date and time formats.
  TDateTime ReadDate(const UnicodeString& section, const UnicodeString& ident, TDateTime defaultValue) const;
  TDateTime ReadDateTime(const UnicodeString& section, const UnicodeString& ident, TDateTime defaultValue) const;
  TDateTime ReadTime(const UnicodeString& section, const UnicodeString& ident, TDateTime defaultValue) const;
  void WriteDate(const UnicodeString& section, const UnicodeString& ident, TDateTime value);
  void WriteDateTime(const UnicodeString& section, const UnicodeString& ident, TDateTime value);
  void WriteTime(const UnicodeString& section, const UnicodeString& ident, TDateTime value);
  // Binary values are stored as two upper-case hexadecimal digits per byte. Reading
  // writes the bytes into value at its position and returns their count (0 for a missing
  // value); a memory stream is then positioned back at their start, ready to be read.
  // Decoding stops at the first pair that is not hexadecimal.
  int ReadBinaryStream(const UnicodeString& section, const UnicodeString& name, TStream& value) const;
  // Stores the bytes from value's position to its end.
  void WriteBinaryStream(const UnicodeString& section, const UnicodeString& name, TStream& value);

  // The key names of a section, in file order (strings is cleared first).
  void ReadSection(const UnicodeString& section, TStrings& strings) const;
  // The section names, in file order, each once.
  void ReadSections(TStrings& strings) const;
  // "name=value" for every key of a section.
  void ReadSectionValues(const UnicodeString& section, TStrings& strings) const;
  // A section exists when it holds at least one key.
  bool SectionExists(const UnicodeString& section) const;
  bool ValueExists(const UnicodeString& section, const UnicodeString& ident) const;
  void EraseSection(const UnicodeString& section);
  void DeleteKey(const UnicodeString& section, const UnicodeString& ident);
  // Nothing to do: every change is in the file already.
  void UpdateFile() {}

 private:
  struct Document;
  Document Load() const;
  void Save(const Document& doc);

  UnicodeString fileName_;
};

}  // namespace fw
