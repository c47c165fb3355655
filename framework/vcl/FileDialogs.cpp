/*
 * Runs the system's open and save dialogs from a component's properties. TOpenDialog::Execute
 * translates filter, options and strings into an OPENFILENAMEW, hands it to the virtual RunDialog
 * and copies the results back. TSaveDialog replaces only that last call, so both dialogs share the
 * same preparation and the same handling of the answer.
 */
#include "framework/vcl/FileDialogs.h"

#include "framework/vcl/Win.h"

#include <commdlg.h>

#include <vector>

namespace fw {

std::u16string FileDialogFilterList(std::u16string_view filter) {
  std::u16string list(filter);
  for (char16_t& c : list)
    if (c == u'|') c = u'\0';
  // Every entry ends in one NUL and the list in one more; a trailing "|" already ended
  // the last entry.
  if (list.empty() || list.back() != u'\0') list.push_back(u'\0');
  // "Reg|*.reg" becomes Reg NUL *.reg NUL NUL; an empty filter becomes two NULs.
  list.push_back(u'\0');
  return list;
}

unsigned FileDialogFlags(TOpenOptions options) {
  struct Pair {
    TOpenOption option;
    unsigned flag;
  };
  static constexpr Pair kFlags[] = {
      {TOpenOption::ofReadOnly, OFN_READONLY},
      {TOpenOption::ofOverwritePrompt, OFN_OVERWRITEPROMPT},
      {TOpenOption::ofHideReadOnly, OFN_HIDEREADONLY},
      {TOpenOption::ofNoChangeDir, OFN_NOCHANGEDIR},
      {TOpenOption::ofNoValidate, OFN_NOVALIDATE},
      {TOpenOption::ofAllowMultiSelect, OFN_ALLOWMULTISELECT},
      {TOpenOption::ofPathMustExist, OFN_PATHMUSTEXIST},
      {TOpenOption::ofFileMustExist, OFN_FILEMUSTEXIST},
      {TOpenOption::ofCreatePrompt, OFN_CREATEPROMPT},
      {TOpenOption::ofNoReadOnlyReturn, OFN_NOREADONLYRETURN},
      {TOpenOption::ofNoTestFileCreate, OFN_NOTESTFILECREATE},
      {TOpenOption::ofEnableSizing, OFN_ENABLESIZING},
      {TOpenOption::ofDontAddToRecent, OFN_DONTADDTORECENT},
  };
  // The Explorer style is the starting value, so it is set even for an empty set of options.
  unsigned flags = OFN_EXPLORER;
  for (const Pair& p : kFlags)
    if (options.Contains(p.option)) flags |= p.flag;
  return flags;
}

TOpenDialog::TOpenDialog(TComponent* owner) : TCommonDialog(owner) {
  Options = {TOpenOption::ofHideReadOnly, TOpenOption::ofEnableSizing};
}

bool TOpenDialog::Execute(HWND__* parentWindow) {
  std::u16string filter = FileDialogFilterList(Filter);
  // Room for a long path (and, with multi-select, several names).
  std::vector<wchar_t> file(Options.Contains(TOpenOption::ofAllowMultiSelect) ? 65536 : 4096, L'\0');
  // FileName is the name the dialog starts with. The loop stops one short of the buffer, so a NUL
  // remains at the end: at most 4095 characters are copied into the 4096.
  for (size_t i = 0; i < FileName.size() && i + 1 < file.size(); ++i) file[i] = static_cast<wchar_t>(FileName[i]);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = parentWindow;
  ofn.hInstance = GetModuleHandleW(nullptr);
  // Points into the local list built above, which has to live until RunDialog returns. Empty
  // strings are passed as null to get the system's defaults.
  ofn.lpstrFilter = Filter.empty() ? nullptr : WideCStr(filter);
  // The system counts filters from 1 and gives 0 another meaning, so 0 and negative values become
  // 1.
  ofn.nFilterIndex = static_cast<DWORD>(FilterIndex > 0 ? FilterIndex : 1);
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrInitialDir = InitialDir.empty() ? nullptr : WideCStr(InitialDir);
  ofn.lpstrTitle = Title.empty() ? nullptr : WideCStr(Title);
  ofn.lpstrDefExt = DefaultExt.empty() ? nullptr : WideCStr(DefaultExt);
  ofn.Flags = FileDialogFlags(Options);
  // Cancel and failure both end here, with FileName and FilterIndex left as they were.
  if (!RunDialog(&ofn)) return false;
  FileName = FromWide(file.data());
  FilterIndex = static_cast<int>(ofn.nFilterIndex);
  return true;
}

// The parameter is a void pointer so that the header needs no Windows types; it has to be an
// OPENFILENAMEW.
bool TOpenDialog::RunDialog(void* ofn) { return GetOpenFileNameW(static_cast<OPENFILENAMEW*>(ofn)) != FALSE; }

bool TSaveDialog::RunDialog(void* ofn) { return GetSaveFileNameW(static_cast<OPENFILENAMEW*>(ofn)) != FALSE; }

}  // namespace fw
