/*
 * Works out the values behind the folder browser without calling the shell or opening a window:
 * which options hold together, the flag words they become, the title text, the dialog's position
 * and the id for a special folder. An option set is made consistent when it changes, then cut down
 * to what a shell version supports; the reduced set is what the title and status line functions
 * expect. The functions keep no state between calls and read only constant tables. Those tables
 * are indexed by enumerator value, so reordering an enum without its table silently changes the
 * results. Shell versions are compared as one number with the major part in the high 16 bits.
 */
#include "utility/WexvisBrowseFolderModel.h"

#include <array>

namespace wexvis {

using O = TOptionsDirectory;

// Resolves conflicts by looking at what the change added or removed, so the newest choice wins.
// With odEditBox set, adding odUsageHint drops the edit box; with odUsageHint set, adding
// odEditBox drops the hint. The final set alone could not tell these two cases apart.
TOptionsDir NormalizeBrowseOptions(TOptionsDir oldSet, TOptionsDir value) {
  // An unchanged set is returned as it is, without being checked for consistency.
  if (value == oldSet) return oldSet;
  // Tested against what was added and removed by this change, not against the set as it
  // changes below.
  const TOptionsDir added = value - oldSet;
  const TOptionsDir removed = oldSet - value;
  TOptionsDir s = value;
  // URLs need three other members. The edit box that comes with them also pushes out odUsageHint
  // further down.
  if (added.Contains(O::odIncludeUrls)) s = s + TOptionsDir{O::odIncludeFiles, O::odEditBox, O::odNewDialogStyle};
  if (added.Contains(O::odShareable)) s.Include(O::odNewDialogStyle);
  if (added.Contains(O::odUsageHint)) s.Include(O::odNewDialogStyle).Exclude(O::odEditBox);
  if (added.Contains(O::odValidate)) s.Include(O::odEditBox);
  if (added.Contains(O::odEditBox)) s.Exclude(O::odUsageHint);
  // Removing a member takes along those that depend on it; otherwise they would stay set without
  // what they need.
  if (removed.Contains(O::odEditBox)) s = s - TOptionsDir{O::odIncludeUrls, O::odValidate};
  if (removed.Contains(O::odNewDialogStyle)) s = s - TOptionsDir{O::odIncludeUrls, O::odShareable, O::odUsageHint};
  if (removed.Contains(O::odIncludeFiles)) s.Exclude(O::odIncludeUrls);
  // Checks the resulting set, not the change, so it also catches side effects of the steps above.
  // If adding odUsageHint has just dropped the edit box, removed does not contain odEditBox, and
  // only this step clears odIncludeUrls and odValidate.
  if (s.Contains(O::odEditBox))
    s.Exclude(O::odUsageHint);
  else
    s = s - TOptionsDir{O::odIncludeUrls, O::odValidate};
  if (s.Contains(O::odUsageHint)) s = s - TOptionsDir{O::odValidate, O::odEditBox};
  return s;
}

TOptionsDir EffectiveBrowseOptions(TOptionsDir options, std::uint32_t shellVersion) {
  TOptionsDir s = options;
  if (shellVersion < 0x00060000) s = s - TOptionsDir{O::odUsageHint, O::odNoNewButtonFolder};
  if (shellVersion < 0x00050000) s = s - TOptionsDir{O::odIncludeUrls, O::odNewDialogStyle, O::odShareable};
  if (shellVersion < 0x00040047) s = s - TOptionsDir{O::odIncludeFiles, O::odEditBox, O::odValidate};
  return s;
}

namespace {
// The browse-info flag of each member, by bit number.
constexpr std::array<std::uint32_t, 15> kBrowseFlags = {
    0x1000,  // odBrowseForComputer
    0,       // odOnlyDirectory
    0x2000,  // odOnlyPrinters
    0x0002,  // odNoBelowDomain
    0x0008,  // odSystemAncestorsOnly
    0x0001,  // odFileSystemDirectoryOnly
    0x0004,  // odStatusAvailable
    0x4000,  // odIncludeFiles
    0x0080,  // odIncludeUrls
    0x0010,  // odEditBox
    0x0040,  // odNewDialogStyle
    0x8000,  // odShareable
    0x0100,  // odUsageHint
    0x0200,  // odNoNewButtonFolder
    0x0020,  // odValidate
};

// The position in this array is the enumerator value of TWexvisBrowsableObjectClass; both
// conversions below depend on that order.
constexpr std::array<std::uint32_t, 7> kEnumFlags = {0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800};
}  // namespace

// ORs together the table entries of the members present. For example, odFileSystemDirectoryOnly
// and odNewDialogStyle give 0x0001 | 0x0040 = 0x0041. odOnlyDirectory has a zero entry and so
// leaves no trace in the result.
std::uint32_t BrowseInfoFlags(TOptionsDir options) {
  std::uint32_t flags = 0;
  for (size_t i = 0; i < kBrowseFlags.size(); ++i)
    if (options.Contains(static_cast<O>(i))) flags |= kBrowseFlags[i];
  return flags;
}

// Under the new dialog style, where BrowseStatusLineShown is false, the status text travels in the
// title on a line of its own. Under the old style the title is returned alone, whatever the status
// text holds.
UnicodeString BrowseTitle(const UnicodeString& title, const UnicodeString& statusText, TOptionsDir effective) {
  if (statusText.empty() || !effective.Contains(O::odNewDialogStyle)) return title;
  if (title.empty()) return statusText;
  return title + u"\r" + statusText;
}

bool BrowseStatusLineShown(TOptionsDir effective) {
  return effective.Contains(O::odStatusAvailable) && !effective.Contains(O::odNewDialogStyle);
}

// Bits outside the table are dropped, so a round trip can lose some: 0x1060 yields the members for
// 0x20 and 0x40, and ClassesToEnumFlags turns those back into 0x60.
TWexvisBrowsableObjectClasses EnumFlagsToClasses(std::uint32_t flags) {
  TWexvisBrowsableObjectClasses s;
  for (size_t i = 0; i < kEnumFlags.size(); ++i)
    if ((flags & kEnumFlags[i]) == kEnumFlags[i]) s.Include(static_cast<TWexvisBrowsableObjectClass>(i));
  return s;
}

std::uint32_t ClassesToEnumFlags(TWexvisBrowsableObjectClasses classes) {
  std::uint32_t flags = 0;
  for (size_t i = 0; i < kEnumFlags.size(); ++i)
    if (classes.Contains(static_cast<TWexvisBrowsableObjectClass>(i))) flags |= kEnumFlags[i];
  return flags;
}

// Returns the top left corner for a dialog of size w by h, or no value when there is no position
// to apply. Results are not clamped to the work area.
std::optional<fw::TPoint> BrowseDialogPosition(TWexvisFolderPos pos, int w, int h, const TBrowsePlacementMetrics& m) {
  const fw::TRect& wa = m.WorkArea;
  switch (pos) {
    case TWexvisFolderPos::fpDefault: return std::nullopt;
    // The work area's origin is not added: the centre of its size.
    case TWexvisFolderPos::fpScreenCenter: return fw::TPoint{(wa.Width() - w) / 2, (wa.Height() - h) / 2};
    case TWexvisFolderPos::fpFormCenter:
      // An owner at Left 100 and 800 wide centres a 400 wide dialog at 100 + 200 = 300. A dialog
      // wider than its owner gets a negative offset and sticks out equally on both sides.
      return fw::TPoint{m.OwnerRect.Left + (m.OwnerRect.Width() - w) / 2,
                        m.OwnerRect.Top + (m.OwnerRect.Height() - h) / 2};
    case TWexvisFolderPos::fpTopLeft: return fw::TPoint{wa.Left, wa.Top};
    // With a right edge of 1920, a width of 400 and a frame of 3, the left edge becomes 1517.
    case TWexvisFolderPos::fpTopRight: return fw::TPoint{wa.Right - w - m.CxDlgFrame, wa.Top};
    case TWexvisFolderPos::fpBottomLeft: return fw::TPoint{wa.Left, wa.Bottom - h - m.CyCaption + m.CyDlgFrame};
    case TWexvisFolderPos::fpBottomRight:
      return fw::TPoint{wa.Right - w - m.CxDlgFrame, wa.Bottom - h - m.CyCaption - m.CyDlgFrame};
  }
  // Reached only when pos matches none of the cases; it is then treated like fpDefault.
  return std::nullopt;
}

namespace {

using F = TFromDirectory;
// Packs a version so that plain integer comparison orders it: V(4, 71) is 0x00040047, below V(4,
// 72) and V(5, 0). The minor part must fit in 16 bits, or it would spill into the major.
constexpr std::uint32_t V(unsigned major, unsigned minor) { return (major << 16) | minor; }

// Special-folder id, minimum shell version, NT only, through SHFolder.dll, fallback.
constexpr std::array<TSpecialFolderRow, kFromDirectoryCount> kRows = {{
    {0, 0, false, false, F::fdNoSpecialFolder},     // fdNoSpecialFolder
    {0, 0, false, false, F::fdNoSpecialFolder},     // fdRootFolder
    {0x0A, 0, false, false, F::fdNoSpecialFolder},  // fdRecycleBin
    {0x03, 0, false, false, F::fdNoSpecialFolder},  // fdControlPanel
    {0, 0, false, false, F::fdNoSpecialFolder},     // fdDesktop
    {0x10, 0, false, false, F::fdNoSpecialFolder},  // fdDesktopDirectory
    {0x11, 0, false, false, F::fdNoSpecialFolder},  // fdMyComputer
    {0x14, 0, false, false, F::fdNoSpecialFolder},  // fdFonts
    {0x13, 0, false, false, F::fdNoSpecialFolder},  // fdNetHood
    {0x12, 0, false, false, F::fdNoSpecialFolder},  // fdNetwork
    {0x05, 0, false, true, F::fdNoSpecialFolder},   // fdPersonal
    {0x04, 0, false, false, F::fdNoSpecialFolder},  // fdPrinters
    {0x02, 0, false, false, F::fdNoSpecialFolder},  // fdPrograms
    {0x08, 0, false, false, F::fdNoSpecialFolder},  // fdRecent
    {0x09, 0, false, false, F::fdNoSpecialFolder},  // fdSendTo
    {0x0B, 0, false, false, F::fdNoSpecialFolder},  // fdStartMenu
    {0x07, 0, false, false, F::fdNoSpecialFolder},  // fdStartup
    {0x15, 0, false, false, F::fdNoSpecialFolder},  // fdTemplates
    {0x1D, 0, false, false, F::fdNoSpecialFolder},  // fdStartUpNonLocalized
    {0x1E, 0, true, false, F::fdNoSpecialFolder},   // fdCommonStartUpNonLocalized
    {0x2E, 0, false, true, F::fdNoSpecialFolder},   // fdCommonDocuments
    {0x1F, 0, true, false, F::fdNoSpecialFolder},   // fdCommonFavorites
    {0x17, 0, true, false, F::fdNoSpecialFolder},   // fdCommonPrograms
    {0x18, 0, true, false, F::fdNoSpecialFolder},   // fdCommonStartUp
    {0x2D, 0, true, false, F::fdNoSpecialFolder},   // fdCommonTemplates
    {0x21, 0, false, true, F::fdNoSpecialFolder},   // fdCookies
    {0x06, 0, false, false, F::fdNoSpecialFolder},  // fdFavorites
    {0x22, 0, false, true, F::fdNoSpecialFolder},   // fdHistory
    {0x01, 0, false, false, F::fdNoSpecialFolder},  // fdInternet
    {0x0D, 0, false, false, F::fdNoSpecialFolder},  // fdMyMusic
    {0x1B, 0, false, false, F::fdNoSpecialFolder},  // fdPrinthood
    {0x31, 0, false, false, F::fdNoSpecialFolder},  // fdConnections
    {0x1A, V(4, 71), false, true, F::fdNoSpecialFolder},  // fdAppData
    {0x20, V(4, 72), false, true, F::fdNoSpecialFolder},  // fdInternetCache
    {0x30, V(5, 0), false, true, F::fdNoSpecialFolder},   // fdAdminTools
    {0x2F, V(5, 0), false, true, F::fdNoSpecialFolder},   // fdCommonAdminTools
    {0x23, V(5, 0), false, true, F::fdNoSpecialFolder},   // fdCommonAppData
    {0x1C, V(5, 0), false, true, F::fdNoSpecialFolder},   // fdLocalAppData
    {0x27, V(5, 0), false, true, F::fdPersonal},          // fdMyPictures
    {0x28, V(5, 0), false, false, F::fdNoSpecialFolder},  // fdProfile
    {0x26, V(5, 0), false, true, F::fdNoSpecialFolder},   // fdProgramFiles
    {0x2B, V(5, 0), true, true, F::fdNoSpecialFolder},    // fdProgramFilesCommon
    {0x25, V(5, 0), false, true, F::fdNoSpecialFolder},   // fdSystem
    {0x24, V(5, 0), false, true, F::fdNoSpecialFolder},   // fdWindows
    {0x3B, V(6, 0), false, false, F::fdNoSpecialFolder},  // fdCDBurnArea
    {0x35, V(6, 0), false, false, F::fdCommonDocuments},  // fdCommonMusic
    {0x36, V(6, 0), false, false, F::fdCommonDocuments},  // fdCommonPictures
    {0x37, V(6, 0), false, false, F::fdCommonDocuments},  // fdCommonVideo
    {0x0C, V(6, 0), false, false, F::fdPersonal},         // fdMyDocuments
    {0x0E, V(6, 0), false, false, F::fdPersonal},         // fdMyVideo
    {0x3E, V(6, 0), false, false, F::fdNoSpecialFolder},  // fdProfiles
    {0x38, V(6, 0), false, false, F::fdNoSpecialFolder},  // fdResources
    {0x39, V(6, 0), false, false, F::fdNoSpecialFolder},  // fdResourcesLocalized
    {0x3A, V(6, 0), false, false, F::fdNoSpecialFolder},  // fdCommonOEMLinks
    {0x3D, V(6, 0), false, false, F::fdNoSpecialFolder},  // fdComputersNearMe
}};

// A minimum version of 0 admits every shell, leaving only the NT condition to decide.
bool Supported(const TSpecialFolderRow& row, std::uint32_t shellVersion, bool isNT) {
  return shellVersion >= row.MinShellVersion && (!row.NTOnly || isNT);
}

}  // namespace

// A value outside the table gets row 0, the one for fdNoSpecialFolder, instead of reading past the
// end. The reference points into a constant table and stays valid.
const TSpecialFolderRow& SpecialFolderRow(TFromDirectory folder) {
  auto i = static_cast<size_t>(folder);
  return kRows[i < kRows.size() ? i : 0];
}

// Follows fallbacks until a folder is supported, can go through SHFolder.dll, or none is left. On
// a 5.0 shell fdMyVideo needs 6.0, so it becomes fdPersonal with id 0x05. On 4.72 fdMyPictures
// stops at its own row, because the SHFolder.dll route takes precedence over its fallback.
TSpecialFolderResolution ResolveSpecialFolder(TFromDirectory folder, std::uint32_t shellVersion, bool isNT) {
  TFromDirectory f = folder;
  // Every fallback points to an earlier row, so the walk ends.
  while (f != F::fdNoSpecialFolder && !SpecialFolderRow(f).ViaSHFolder &&
         !Supported(SpecialFolderRow(f), shellVersion, isNT))
    f = SpecialFolderRow(f).Fallback;
  TSpecialFolderResolution r;
  // Reports the folder actually reached, which may differ from the one requested.
  r.Folder = f;
  const TSpecialFolderRow& row = SpecialFolderRow(f);
  if (f == F::fdNoSpecialFolder || Supported(row, shellVersion, isNT)) {
    // An id of 0 is ambiguous: fdNoSpecialFolder, fdRootFolder and fdDesktop all carry it, so only
    // Folder tells them apart.
    r.Csidl = row.Csidl;
  } else {
    // The loop stops at an unsupported row only if that row is marked for SHFolder.dll, so no
    // further test is needed. The id goes into its own field and Csidl keeps its default.
    r.ViaSHFolder = true;
    r.ShFolderCsidl = row.Csidl;
  }
  return r;
}

}  // namespace wexvis
