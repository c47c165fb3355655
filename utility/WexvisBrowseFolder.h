// TWexvisBrowseForFolderDialog: the shell's folder browser as a component. It adds to
// the shell call an option set trimmed to what the shell supports, a root given as a
// special folder or a path, placement of the dialog, a status line with the selection
// shortened to fit, an extra help button, and events to accept or refuse a selection,
// filter the listed items, check typed text and follow the selection. Windows only.
#pragma once

#include <functional>

#include "framework/vcl/Controls.h"
#include "utility/WexvisBaseDlg.h"
#include "utility/WexvisBrowseFolderModel.h"

struct IFolderFilter;
struct _ITEMIDLIST;

namespace wexvis {

using TWexvisBrowseAcceptChange = std::function<void(fw::TObject* sender, const UnicodeString& newFolder, bool& accept)>;
using TWexvisDirChange = std::function<void(fw::TObject* sender, const UnicodeString& directory)>;
using TWexvisGetEnumFlagsEvent =
    std::function<void(fw::TObject* sender, const UnicodeString& folder, TWexvisBrowsableObjectClasses& flags)>;
using TWexvisShouldShowEvent = std::function<void(fw::TObject* sender, const UnicodeString& item, bool& doShow)>;
using TWexvisValidateFailedEvent =
    std::function<void(fw::TObject* sender, const UnicodeString& editText, bool& canCloseDialog)>;

class TWexvisBrowseForFolderDialog : public TWexvisCommonDialog {
 public:
  explicit TWexvisBrowseForFolderDialog(fw::TComponent* owner);
  ~TWexvisBrowseForFolderDialog() override;

  using TWexvisCommonDialog::Execute;
  // Runs the browser modally over parentWindow; true when the user picked an item
  // (Directory and DisplayName then hold it). EWexvisException "Shell not compatible
  // with BrowseForFolder" on a shell older than 4.0.
  bool Execute(HWND__* parentWindow) override;

  // In: the initial selection; out: the chosen folder's parsing path.
  UnicodeString Directory;
  // Out: the display name of the chosen item.
  UnicodeString DisplayName;
  UnicodeString Title;
  UnicodeString StatusText;
  TWexvisFolderPos Position = TWexvisFolderPos::fpScreenCenter;

  TOptionsDir Options() const { return options_; }
  // Members that need others bring them, members that exclude others drop them.
  void SetOptions(TOptionsDir value);
  TFromDirectory RootDirectory() const { return rootDirectory_; }
  // Leaving a special folder for fdNoSpecialFolder keeps that folder's path as the root.
  void SetRootDirectory(TFromDirectory value);
  // The root's path: the special folder's current path while one is selected.
  UnicodeString RootDirectoryPath() const;
  void SetRootDirectoryPath(const UnicodeString& value);
  // RootDirectoryPath is stored (in form resources) only for a path root.
  bool StoresRootDirectoryPath() const;

  TWexvisBrowseAcceptChange OnAcceptChange;
  TWexvisDirChange OnChange;
  TWexvisGetEnumFlagsEvent OnGetEnumFlags;
  fw::TNotifyEvent OnInitialized;
  TWexvisShouldShowEvent OnShouldShow;
  TWexvisValidateFailedEvent OnValidateFailed;

  // The dialog window while Execute runs; nullptr otherwise.
  HWND__* DialogHandle() const { return dialog_; }
  // The options as this shell supports them (fixed while a call runs).
  TOptionsDir EffectiveOptions() const { return effective_; }
  // The shell's browse notification (BFFM_...) for this component.
  int BrowseNotification(HWND__* dialog, unsigned msg, fw::NativeInt param);
  // The item filter the shell is given when the owner filters.
  IFolderFilter* FolderFilter();

  // The parsing path of an item identifier (empty on failure).
  static UnicodeString ParsingNameOf(const _ITEMIDLIST* pidl);

 protected:
  // Messages of the subclassed new-style dialog.
  void DialogMessage(fw::TMessage& m);
  // Hands a message to the dialog's own procedure.
  void CallDialogProc(fw::TMessage& m);
  virtual void WMShowWindow(fw::TMessage& m);
  virtual void WMSize(fw::TMessage& m);

 private:
  class Filter;
  friend class Filter;
  void PlaceDialog();
  void UpdateStatusLine(const UnicodeString& path);
  void AddHelpButton();
  bool ReleaseResult();
  _ITEMIDLIST* RootItemId() const;

  TOptionsDir options_ = kDefaultBrowseOptions;
  TFromDirectory rootDirectory_ = TFromDirectory::fdNoSpecialFolder;
  UnicodeString rootDirectoryPath_;
  HWND__* owner_ = nullptr;
  HWND__* dialog_ = nullptr;
  TOptionsDir effective_;
  _ITEMIDLIST* result_ = nullptr;
  HWND__* helpButton_ = nullptr;
  int helpButtonOffset_ = 0;
  void* oldDialogProc_ = nullptr;
  HWND__* subclassed_ = nullptr;  // the dialog whose procedure is oldDialogProc_
  void* thunk_ = nullptr;
  bool positioned_ = false;
  bool running_ = false;
  Filter* filter_;
};

}  // namespace wexvis
