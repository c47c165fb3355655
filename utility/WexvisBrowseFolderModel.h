// What the folder-browse dialog computes before and around the shell's browser: the
// option set and how its members pull each other in and out, the options an older shell
// supports, the browse flags and enumeration flags, the title, where a special root
// folder comes from, and where the dialog window goes. Portable, so that the rules test
// natively; WexvisBrowseFolder runs them against the shell.
#pragma once

#include <cstdint>
#include <optional>

#include "framework/rtl/Geometry.h"
#include "framework/rtl/Types.h"

namespace wexvis {

using fw::UnicodeString;

enum class TOptionsDirectory {
  odBrowseForComputer,
  odOnlyDirectory,
  odOnlyPrinters,
  odNoBelowDomain,
  odSystemAncestorsOnly,
  odFileSystemDirectoryOnly,
  odStatusAvailable,
  odIncludeFiles,
  odIncludeUrls,
  odEditBox,
  odNewDialogStyle,
  odShareable,
  odUsageHint,
  odNoNewButtonFolder,
  odValidate
};
using TOptionsDir = fw::TSet<TOptionsDirectory>;

inline constexpr TOptionsDir kDefaultBrowseOptions{TOptionsDirectory::odStatusAvailable,
                                                   TOptionsDirectory::odNewDialogStyle};

// The set that results from changing oldSet to value: members that need others bring
// them, members that exclude others drop them.
TOptionsDir NormalizeBrowseOptions(TOptionsDir oldSet, TOptionsDir value);
// What a shell of that version (major in the high word) supports of the options.
TOptionsDir EffectiveBrowseOptions(TOptionsDir options, std::uint32_t shellVersion);
// The shell's browse-info flags (BIF_...) of the options.
std::uint32_t BrowseInfoFlags(TOptionsDir options);
// The dialog's title: the new-style dialog has no status line, so a status text goes
// after the title on a line of its own.
UnicodeString BrowseTitle(const UnicodeString& title, const UnicodeString& statusText, TOptionsDir effective);
// The status line shows the selection only in the old-style dialog that asks for it.
bool BrowseStatusLineShown(TOptionsDir effective);

enum class TWexvisBrowsableObjectClass {
  ocFolders,
  ocNonFolders,
  ocIncludeHidden,
  ocInitOnFirstNext,
  ocNetPrinterSrch,
  ocSharable,
  ocStorage
};
using TWexvisBrowsableObjectClasses = fw::TSet<TWexvisBrowsableObjectClass>;

// The shell's enumeration flags (SHCONTF_...) and the set, both ways: a class is in the
// set when all bits of its flag are.
TWexvisBrowsableObjectClasses EnumFlagsToClasses(std::uint32_t flags);
std::uint32_t ClassesToEnumFlags(TWexvisBrowsableObjectClasses classes);

enum class TWexvisFolderPos { fpDefault, fpScreenCenter, fpFormCenter, fpTopLeft, fpTopRight, fpBottomLeft, fpBottomRight };

struct TBrowsePlacementMetrics {
  fw::TRect WorkArea;
  fw::TRect OwnerRect;  // the owner window's rectangle (fpFormCenter)
  int CxDlgFrame = 0;
  int CyDlgFrame = 0;
  int CyCaption = 0;
};

// Where the dialog's top-left corner goes for a client area of w x h; none: not moved.
std::optional<fw::TPoint> BrowseDialogPosition(TWexvisFolderPos pos, int w, int h, const TBrowsePlacementMetrics& m);

enum class TFromDirectory : std::uint8_t {
  fdNoSpecialFolder,
  fdRootFolder,
  fdRecycleBin,
  fdControlPanel,
  fdDesktop,
  fdDesktopDirectory,
  fdMyComputer,
  fdFonts,
  fdNetHood,
  fdNetwork,
  fdPersonal,
  fdPrinters,
  fdPrograms,
  fdRecent,
  fdSendTo,
  fdStartMenu,
  fdStartup,
  fdTemplates,
  fdStartUpNonLocalized,
  fdCommonStartUpNonLocalized,
  fdCommonDocuments,
  fdCommonFavorites,
  fdCommonPrograms,
  fdCommonStartUp,
  fdCommonTemplates,
  fdCookies,
  fdFavorites,
  fdHistory,
  fdInternet,
  fdMyMusic,
  fdPrinthood,
  fdConnections,
  fdAppData,
  fdInternetCache,
  fdAdminTools,
  fdCommonAdminTools,
  fdCommonAppData,
  fdLocalAppData,
  fdMyPictures,
  fdProfile,
  fdProgramFiles,
  fdProgramFilesCommon,
  fdSystem,
  fdWindows,
  fdCDBurnArea,
  fdCommonMusic,
  fdCommonPictures,
  fdCommonVideo,
  fdMyDocuments,
  fdMyVideo,
  fdProfiles,
  fdResources,
  fdResourcesLocalized,
  fdCommonOEMLinks,
  fdComputersNearMe
};
inline constexpr int kFromDirectoryCount = 55;

struct TSpecialFolderRow {
  std::int32_t Csidl;
  std::uint32_t MinShellVersion;
  bool NTOnly;
  bool ViaSHFolder;  // may be resolved through SHFolder.dll where the shell lacks it
  TFromDirectory Fallback;  // fdNoSpecialFolder: none
};
const TSpecialFolderRow& SpecialFolderRow(TFromDirectory folder);

// How a root folder is reached on this shell: a special-folder id (Csidl; 0 is the
// desktop), or, with ViaSHFolder, the path SHFolder.dll gives for ShFolderCsidl.
struct TSpecialFolderResolution {
  TFromDirectory Folder;  // the folder reached after falling back
  std::int32_t Csidl = 0;
  bool ViaSHFolder = false;
  std::int32_t ShFolderCsidl = 0;
};
TSpecialFolderResolution ResolveSpecialFolder(TFromDirectory folder, std::uint32_t shellVersion, bool isNT);

}  // namespace wexvis
