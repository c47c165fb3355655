// TStrings, the abstract list of UTF-16 strings with an object per string, and TStringList,
// its stored, optionally sorted form.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "framework/rtl/Lists.h"
#include "framework/rtl/Objects.h"
#include "framework/rtl/Streams.h"

namespace fw {

// How text is stored in a stream or file: the system's 8-bit code page, UTF-8, UTF-16
// little-endian, UTF-16 big-endian.
enum class TTextEncoding { Default, UTF8, Unicode, BigEndianUnicode };

// Errors raise EStringListError with the platform's German texts:
// "Listenindex überschreitet das Maximum (<index>)" for an index outside the list,
// "Operation für sortierte Listen nicht zulässig" for positioning into a sorted list,
// "In der Stringliste sind Duplikate nicht erlaubt" for a duplicate with dupError.
// Text from bytes: with detect, the encoding is taken from a byte-order mark (else
// Default) and returned in encoding; otherwise the given encoding is used and a
// byte-order mark of it is skipped. Default means the system's 8-bit code page.
UnicodeString TextFromBytes(std::string_view bytes, TTextEncoding& encoding, bool detect);
// Bytes of text in an encoding, with its byte-order mark when withBOM (none for Default).
// Characters that the 8-bit code page lacks are replaced when encoding to Default.
std::string TextToBytes(std::u16string_view text, TTextEncoding encoding, bool withBOM);

class TStrings : public TPersistent {
 public:
  TStrings();
  ~TStrings() override;

  // ---- The storage a descendant provides ----
  virtual UnicodeString Get(int index) const = 0;
  virtual int GetCount() const = 0;
  virtual TObject* GetObject(int index) const;  // the base stores no objects: nullptr
  // The base deletes the string and inserts s with the same object.
  virtual void Put(int index, const UnicodeString& s);
  virtual void PutObject(int index, TObject* object);  // the base does nothing
  virtual int GetCapacity() const { return GetCount(); }
  virtual void SetCapacity(int) {}
  virtual void Clear() = 0;
  virtual void Delete(int index) = 0;
  virtual void Insert(int index, const UnicodeString& s) = 0;
  virtual void InsertObject(int index, const UnicodeString& s, TObject* object);

  // ---- Operations built on it ----
  virtual int Add(const UnicodeString& s);
  virtual int AddObject(const UnicodeString& s, TObject* object);
  void Append(const UnicodeString& s) { Add(s); }
  // Adds every string with its object, inside one update.
  virtual void AddStrings(const TStrings& strings);
  virtual void Exchange(int index1, int index2);
  virtual void Move(int curIndex, int newIndex);
  // First index whose string compares equal (CompareStrings); -1 for none.
  virtual int IndexOf(const UnicodeString& s) const;
  virtual int IndexOfName(const UnicodeString& name) const;
  int IndexOfObject(TObject* object) const;
  // Same count and the same strings, code unit for code unit.
  bool Equals(const TStrings& other) const;

  int Count() const { return GetCount(); }
  UnicodeString Strings(int index) const { return Get(index); }
  UnicodeString operator[](int index) const { return Get(index); }
  TObject* Objects(int index) const { return GetObject(index); }

  // ---- name=value lines ----
  char16_t NameValueSeparator = u'=';
  // The text before the first separator; empty when the line has none.
  UnicodeString Names(int index) const;
  // The text after the separator of the first line with that name; empty for none.
  UnicodeString Values(const UnicodeString& name) const;
  // Replaces or adds "name=value"; an empty value deletes the line.
  void SetValue(const UnicodeString& name, const UnicodeString& value);
  // The text after the separator; empty when the line has none.
  UnicodeString ValueFromIndex(int index) const;
  void SetValueFromIndex(int index, const UnicodeString& value);

  // ---- All lines as one text ----
  UnicodeString LineBreak = u"\r\n";
  // Every line followed by LineBreak.
  virtual UnicodeString GetText() const;
  // One line per CR LF, CR or LF; a break at the very end adds no empty line.
  virtual void SetText(std::u16string_view text);
  UnicodeString Text() const { return GetText(); }

  // Lines separated by Delimiter; a line holding blanks, control characters, the
  // delimiter or the quote character is quoted with QuoteChar (quotes inside doubled).
  // Reading: without StrictDelimiter blanks and control characters separate lines too
  // and are skipped around them.
  char16_t Delimiter = u',';
  char16_t QuoteChar = u'"';
  bool StrictDelimiter = false;
  UnicodeString DelimitedText() const;
  void SetDelimitedText(std::u16string_view text);
  // DelimitedText with ",", '"' and no strict delimiter, whatever the properties say.
  UnicodeString CommaText() const;
  void SetCommaText(std::u16string_view text);

  // ---- Updates ----
  // Nested; the first BeginUpdate calls SetUpdateState(true), the last EndUpdate
  // SetUpdateState(false).
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }

  // ---- Streams and files ----
  // Reads from the stream's position to its end. Without an encoding it is taken from a
  // byte-order mark (UTF-8, UTF-16 LE or BE), else the system code page; with one, a
  // byte-order mark of that encoding is skipped. Encoding() tells what was read.
  virtual void LoadFromStream(TStream& stream);
  virtual void LoadFromStream(TStream& stream, TTextEncoding encoding);
  // Writes Text in Encoding() (or the given one), with a byte-order mark when WriteBOM
  // and the encoding has one (all but Default).
  virtual void SaveToStream(TStream& stream) const;
  virtual void SaveToStream(TStream& stream, TTextEncoding encoding) const;
  // Through TFileStream: read with others allowed to read, written by creating (or
  // emptying) the file; EFOpenError / EFCreateError when that fails.
  void LoadFromFile(const UnicodeString& fileName);
  void LoadFromFile(const UnicodeString& fileName, TTextEncoding encoding);
  void SaveToFile(const UnicodeString& fileName) const;
  void SaveToFile(const UnicodeString& fileName, TTextEncoding encoding) const;
  TTextEncoding Encoding() const { return encoding_; }
  void SetEncoding(TTextEncoding encoding) { encoding_ = encoding; }
  bool WriteBOM = true;

  // From another TStrings: clears this list and adds the other's strings and objects,
  // with its separators and quote character.
  void Assign(const TPersistent* source) override;
  // In a form stream the lines are the defined value "Strings", a list of strings, written
  // when they differ from the ancestor's (Equals) or, without one, when there are any.
  void DefineProperties(TFiler& filer) override;

  // How two strings compare for IndexOf and the like. The base: the user's locale,
  // without regard to case.
  virtual int CompareStrings(const UnicodeString& s1, const UnicodeString& s2) const;

 protected:
  virtual void SetUpdateState(bool updating);
  [[noreturn]] static void IndexError(int index);
  UnicodeString JoinDelimited(char16_t delimiter, char16_t quote, bool strict) const;
  void SplitDelimited(std::u16string_view text, char16_t delimiter, char16_t quote, bool strict);

 private:
  int updateCount_ = 0;
  TTextEncoding encoding_ = TTextEncoding::Default;
};

class TStringList;
// <0, 0, >0 as the string at index1 sorts before, with, after the one at index2.
using TStringListSortCompare = std::function<int(TStringList& list, int index1, int index2)>;

class TStringList : public TStrings {
 public:
  TStringList();
  explicit TStringList(bool ownsObjects);
  // Frees the objects when it owns them.
  ~TStringList() override;

  UnicodeString Get(int index) const override;
  int GetCount() const override { return static_cast<int>(items_.size()); }
  TObject* GetObject(int index) const override;
  void Put(int index, const UnicodeString& s) override;
  void PutObject(int index, TObject* object) override;
  int GetCapacity() const override { return static_cast<int>(items_.capacity()); }
  void SetCapacity(int capacity) override;
  void Clear() override;
  void Delete(int index) override;
  void Insert(int index, const UnicodeString& s) override;
  void InsertObject(int index, const UnicodeString& s, TObject* object) override;
  // Sorted: at its sorted place, duplicates as Duplicates says (dupIgnore returns the
  // existing index and leaves its object alone).
  int Add(const UnicodeString& s) override;
  int AddObject(const UnicodeString& s, TObject* object) override;
  void SetText(std::u16string_view text) override;
  void Exchange(int index1, int index2) override;
  // Not on a sorted list (checked before anything changes).
  void Move(int curIndex, int newIndex) override;
  int IndexOf(const UnicodeString& s) const override;
  // A TStringList source also brings its CaseSensitive, Duplicates and Sorted.
  void Assign(const TPersistent* source) override;

  // Binary search of a sorted list: true when found; index is the first match, or where s
  // would be inserted.
  virtual bool Find(const UnicodeString& s, int& index) const;
  // Sorts an unsorted list (a sorted one is in order already).
  virtual void Sort();
  virtual void CustomSort(const TStringListSortCompare& compare);

  bool Sorted() const { return sorted_; }
  void SetSorted(bool value);
  bool CaseSensitive() const { return caseSensitive_; }
  // Re-sorts a sorted list.
  void SetCaseSensitive(bool value);
  TDuplicates Duplicates = TDuplicates::dupIgnore;
  bool OwnsObjects = false;

  // Around every change, while no update is open.
  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

  // The user's locale; with CaseSensitive case counts.
  int CompareStrings(const UnicodeString& s1, const UnicodeString& s2) const override;

 protected:
  virtual void Changed();
  virtual void Changing();
  void SetUpdateState(bool updating) override;
  virtual void InsertItem(int index, const UnicodeString& s, TObject* object);
  void ExchangeItems(int index1, int index2);

 private:
  struct Item {
    UnicodeString text;
    TObject* object;
  };
  void CheckIndex(int index) const;
  [[noreturn]] static void SortedError();
  void QuickSort(int l, int r, const TStringListSortCompare& compare);

  std::vector<Item> items_;
  bool sorted_ = false;
  bool caseSensitive_ = false;
};

}  // namespace fw
