// The Unicode string list, Unicode normalization with the tables the program carries
// as resources of type "UNICODEDATA", and the locale helpers of the list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "framework/rtl/Objects.h"
#include "framework/rtl/StringLists.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Types.h"

namespace wexkit {

using fw::AnsiString;
using fw::Byte;
using fw::Cardinal;
using fw::UnicodeString;

// Normalization forms, as the string list stores them in its NormalForm byte.
enum TNormalizationForm : Byte { nfNone = 0, nfC = 1, nfD = 2, nfKC = 3, nfKD = 4 };

// The text in the given form; nfNone (or an unknown form) returns it unchanged.
UnicodeString NormalizeUnicode(std::u16string_view text, Byte form);
// Every character replaced by its full decomposition (canonical, or canonical and
// compatibility), then the combining marks put in canonical order.
UnicodeString DecomposeUnicode(std::u16string_view text, bool compatibility);
// Hangul syllables composed from their jamo, then every longest sequence that the
// composition table holds replaced by its composite.
UnicodeString ComposeUnicode(std::u16string_view text, bool compatibility);

// The full decomposition of a code point; empty when it has none (of the kind asked for).
std::vector<char32_t> LookupDecomposition(char32_t codePoint, bool compatibility);
// The canonical combining class, 0 for code points the table does not list.
Byte LookupCombiningClass(char32_t codePoint);

struct TComposeResult {
  int Consumed;         // code points taken from the window's front
  char32_t Composite;  // the code point to emit for them
};
// The composition at the front of a window of at least one code point.
TComposeResult ComposeAtWindow(std::span<const char32_t> window, bool compatibility);
// The longest sequence of the composition table: the window ComposeUnicode uses.
int CompositionWindowSize();

// The 8-bit code page of a locale (its default ANSI code page), or the system's.
Cardinal LocaleCodePage(Cardinal locale);
UnicodeString CodePageToUtf16(const AnsiString& text, Cardinal codePage);
// Characters the code page cannot hold become its default character.
AnsiString Utf16ToCodePage(std::u16string_view text, Cardinal codePage);
// Locale comparison ignoring case: <0, 0, >0. The 9x variant compares the texts as
// converted to the locale's code page.
int LocaleCompareNT(std::u16string_view a, std::u16string_view b, Cardinal locale);
int LocaleCompare9x(std::u16string_view a, std::u16string_view b, Cardinal locale);
// The comparison the platform uses (chosen by InitUnicodeTables).
int LocaleCompare(std::u16string_view a, std::u16string_view b, Cardinal locale);

// Unit start-up and shut-down: start-up chooses the comparison; shut-down frees the
// tables (they are read again from the resources when next needed).
void InitUnicodeTables();
void DoneUnicodeTables();

// ---- The Unicode string list -------------------------------------------------------------

// Encodings of the list's text files (SaveEncoding).
enum TWideStringsEncoding : Byte { seUtf16LE = 0, seUtf16BE = 1, seUtf8 = 2, seAnsi = 3 };

// Asked before an 8-bit save would lose characters; setting allow to false cancels it.
using TWideLossyAnsiSaveEvent = std::function<void(fw::TObject* sender, bool& allow)>;

// A list of UTF-16 strings, each with an object. Every string is normalized (to form C
// unless NormalForm says otherwise; NormalForm 0 stores strings as they come) when it is
// stored; searches compare in the list's locale without regard to case; text files are
// read and written in four encodings.
// The list's objects are the framework's; it never owns them.
class TWideStrings : public fw::TPersistent {
 public:
  TWideStrings();
  ~TWideStrings() override;

  // From a TWideStrings or a framework TStrings: clears this list and adds every string
  // and object of source, inside one update; otherwise the framework's behaviour.
  void Assign(const fw::TPersistent* source) override;
  // To a framework TStrings: clears it and adds every string and object, inside its
  // update; to a TWideStrings: it assigns itself this list.
  void AssignTo(fw::TPersistent* dest) const override;
  // The form stream holds the list as one value "WideStrings": its text as a wide string,
  // written when the list differs from the ancestor's (SameStrings; an ancestor that is no
  // such list always differs) or, without an ancestor, when it is not empty; read back with
  // SetText from an 8-bit or a wide string value.
  void DefineProperties(fw::TFiler& filer) override;

  // Asked before an 8-bit save of text that holds a code unit of 256 or above; true when
  // the save goes ahead.
  virtual bool DoLossyAnsiSave();
  virtual UnicodeString Get(int index) const = 0;
  virtual int GetCapacity() const;
  virtual int GetCount() const = 0;
  virtual fw::TObject* GetObject(int index) const;
  virtual UnicodeString GetText() const;
  virtual void Put(int index, const UnicodeString& s) = 0;
  virtual void PutObject(int index, fw::TObject* object) = 0;
  virtual void SetCapacity(int capacity);
  virtual void SetUpdateState(bool updating);
  virtual void SetLocale(Cardinal locale);
  virtual int Add(const UnicodeString& s);
  virtual int AddObject(const UnicodeString& s, fw::TObject* object);
  virtual void AddStrings(const fw::TStrings& strings);
  virtual void AddStrings(const TWideStrings& strings);
  virtual void Clear() = 0;
  virtual void Delete(int index) = 0;
  virtual void Exchange(int index1, int index2);
  // All strings joined by the separator, none after the last one.
  virtual UnicodeString JoinLines(std::u16string_view separator) const;
  // GetText as a zero-terminated buffer of the caller's.
  virtual std::unique_ptr<char16_t[]> GetTextBuffer() const;
  virtual int IndexOf(const UnicodeString& s) const;
  virtual void Insert(int index, const UnicodeString& s) = 0;
  // Failures surface as the operating system's last error (EOSError).
  virtual void LoadFromFile(const UnicodeString& fileName);
  // Reads from the stream's position to its end, the encoding told by the byte-order
  // mark (8-bit text in the locale's code page without one), into SaveEncoding.
  virtual void LoadFromStream(fw::TStream& stream);
  virtual void Move(int curIndex, int newIndex);
  virtual void SaveToFile(const UnicodeString& fileName);
  virtual void SaveToStream(fw::TStream& stream, bool withBOM = true);
  // Clears the list and adds one string per line: lines end at CR, LF, CR LF, VT, FF,
  // U+2028, U+2029; the text ends at its first NUL.
  virtual void SetText(std::u16string_view text);

  void BeginUpdate();
  void EndUpdate();
  int Count() const { return GetCount(); }
  UnicodeString operator[](int index) const { return Get(index); }
  // True selects UTF-16 little-endian, false 8-bit text.
  void SetSaveUnicode(bool unicode) { SaveEncoding = unicode ? seUtf16LE : seAnsi; }
  // Same number of strings, each equal code unit for code unit.
  bool SameStrings(const TWideStrings& other) const;
  Cardinal GetLocale() const { return locale_; }

  Byte NormalForm = nfC;
  Byte SaveEncoding = seUtf16LE;
  TWideLossyAnsiSaveEvent OnLossyAnsiSave;

 protected:
  int UpdateCount() const { return updateCount_; }
  // The string as the list stores it: normalized unless NormalForm is 0 or it is empty.
  UnicodeString Normalized(const UnicodeString& s) const;

  int updateCount_ = 0;
  Cardinal locale_;
};

class TWideStringList : public TWideStrings {
 public:
  TWideStringList() = default;
  ~TWideStringList() override;

  UnicodeString Get(int index) const override;
  int GetCapacity() const override { return capacity_; }
  int GetCount() const override { return static_cast<int>(items_.size()); }
  fw::TObject* GetObject(int index) const override;
  void Put(int index, const UnicodeString& s) override;
  void PutObject(int index, fw::TObject* object) override;
  void SetCapacity(int capacity) override;
  void SetUpdateState(bool updating) override;
  void SetLocale(Cardinal locale) override;
  int Add(const UnicodeString& s) override;
  void Clear() override;
  void Delete(int index) override;
  void Exchange(int index1, int index2) override;
  int IndexOf(const UnicodeString& s) const override;
  void Insert(int index, const UnicodeString& s) override;

  // Binary search of a sorted list: whether s is there, and in index the first equal
  // string or the position where s belongs.
  virtual bool Find(const UnicodeString& s, int& index) const;
  virtual void Sort();
  bool GetSorted() const { return sorted_; }
  // Turning sorting on sorts the list.
  void SetSorted(bool sorted);

  // What a sorted list does with a string it holds already.
  fw::TDuplicates Duplicates = fw::TDuplicates::dupIgnore;
  fw::TNotifyEvent OnChange;
  fw::TNotifyEvent OnChanging;

 protected:
  virtual void Changed();
  virtual void Changing();

 private:
  struct TItem {
    UnicodeString Text;
    fw::TObject* Object = nullptr;
  };
  void CheckIndex(int index) const;
  void InsertItem(int index, const UnicodeString& s);
  void Grow();
  void QuickSort(int left, int right);

  std::vector<TItem> items_;
  int capacity_ = 0;
  bool sorted_ = false;
};

}  // namespace wexkit
