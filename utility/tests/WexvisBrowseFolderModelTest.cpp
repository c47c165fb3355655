// The folder dialog's rules: option dependencies, what older shells support, the shell's
// flags, the title, special root folders and where the dialog goes.
#include <gtest/gtest.h>

#include "utility/WexvisBrowseFolderModel.h"

namespace wexvis {
namespace {

using O = TOptionsDirectory;
using F = TFromDirectory;

// NormalizeBrowseOptions needs the old set as well as the new one, because what was just added or
// dropped decides the outcome. Adding odValidate brings odEditBox, as in the first case, but
// {odValidate} reached by dropping odEditBox loses odValidate too and ends empty.
TEST(BrowseOptions, DependentMembersFollowTheChange) {
  struct Case {
    const char* name;
    TOptionsDir from, to, expected;
  };
  // Where odEditBox and odUsageHint arrive together neither wins: each drops the other, and what
  // is left is odNewDialogStyle, which the hint brought in.
  const Case cases[] = {
      // The application's set: odValidate brings odEditBox, which then drops odUsageHint.
      {"application",
       kDefaultBrowseOptions,
       {O::odOnlyDirectory, O::odNoBelowDomain, O::odStatusAvailable, O::odNewDialogStyle, O::odUsageHint,
        O::odNoNewButtonFolder, O::odValidate},
       {O::odOnlyDirectory, O::odNoBelowDomain, O::odStatusAvailable, O::odEditBox, O::odNewDialogStyle,
        O::odNoNewButtonFolder, O::odValidate}},
      {"urls bring files, edit box and new style", {}, {O::odIncludeUrls},
       {O::odIncludeFiles, O::odIncludeUrls, O::odEditBox, O::odNewDialogStyle}},
      {"dropping the edit box drops urls",
       {O::odIncludeFiles, O::odIncludeUrls, O::odEditBox, O::odNewDialogStyle},
       {O::odIncludeFiles, O::odIncludeUrls, O::odNewDialogStyle},
       {O::odIncludeFiles, O::odNewDialogStyle}},
      {"dropping files drops urls", {O::odIncludeFiles, O::odIncludeUrls, O::odEditBox, O::odNewDialogStyle},
       {O::odIncludeUrls, O::odEditBox, O::odNewDialogStyle}, {O::odEditBox, O::odNewDialogStyle}},
      {"dropping the new style drops its dependants",
       {O::odShareable, O::odNewDialogStyle, O::odUsageHint}, {O::odShareable, O::odUsageHint}, {}},
      {"shareable brings the new style", {}, {O::odShareable}, {O::odShareable, O::odNewDialogStyle}},
      {"usage hint drops the edit box and validation", {O::odEditBox, O::odValidate},
       {O::odEditBox, O::odValidate, O::odUsageHint}, {O::odUsageHint, O::odNewDialogStyle}},
      {"an edit box and a usage hint added together drop each other", {}, {O::odEditBox, O::odUsageHint},
       {O::odNewDialogStyle}},
      {"validation without an edit box cannot stay", {O::odEditBox, O::odValidate}, {O::odValidate}, {}},
      {"unchanged", kDefaultBrowseOptions, kDefaultBrowseOptions, kDefaultBrowseOptions},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NormalizeBrowseOptions(c.from, c.to).Bits(), c.expected.Bits()) << c.name;
}

TEST(BrowseOptions, OlderShellsLoseWhatTheyLack) {
  // Sets fifteen options, bits 0 to 14. The shell version has the major number in the high word
  // and the minor in the low one, so 0x00040047 is 4.71, as 0x47 is 71.
  TOptionsDir all = TOptionsDir::FromBits(0x7FFF);
  EXPECT_EQ(EffectiveBrowseOptions(all, 0x00060000), all);
  // The losses add up going down: odNewDialogStyle survives 5.0 but not 4.71, and odEditBox
  // survives 4.71 but not 4.0.
  TOptionsDir v5 = EffectiveBrowseOptions(all, 0x00050000);
  EXPECT_FALSE(v5.Contains(O::odUsageHint));
  EXPECT_FALSE(v5.Contains(O::odNoNewButtonFolder));
  EXPECT_TRUE(v5.Contains(O::odNewDialogStyle));
  TOptionsDir v471 = EffectiveBrowseOptions(all, 0x00040047);
  EXPECT_FALSE(v471.Contains(O::odNewDialogStyle));
  EXPECT_FALSE(v471.Contains(O::odIncludeUrls));
  EXPECT_TRUE(v471.Contains(O::odEditBox));
  TOptionsDir v4 = EffectiveBrowseOptions(all, 0x00040000);
  EXPECT_FALSE(v4.Contains(O::odEditBox));
  EXPECT_FALSE(v4.Contains(O::odValidate));
  EXPECT_FALSE(v4.Contains(O::odIncludeFiles));
  EXPECT_TRUE(v4.Contains(O::odStatusAvailable));
}

TEST(BrowseOptions, ShellFlagsAndTitle) {
  // odOnlyDirectory alone sets no flag for the shell. That fits the full set below, where fifteen
  // options give the fourteen bits of 0xF3FF.
  EXPECT_EQ(BrowseInfoFlags({O::odOnlyDirectory}), 0u);
  EXPECT_EQ(BrowseInfoFlags(kDefaultBrowseOptions), 0x44u);
  EXPECT_EQ(BrowseInfoFlags(TOptionsDir::FromBits(0x7FFF)), 0xF3FFu);
  EXPECT_EQ(BrowseInfoFlags({O::odBrowseForComputer, O::odValidate}), 0x1020u);
  // The new dialog style shows no status line, so the status text joins the title after a carriage
  // return; the separator is left out when either part is empty. In the old style the status has
  // its own line and the title stays as it is.
  TOptionsDir newStyle{O::odNewDialogStyle, O::odStatusAvailable};
  TOptionsDir oldStyle{O::odStatusAvailable};
  EXPECT_EQ(BrowseTitle(u"Pick", u"Status", newStyle), u"Pick\rStatus");
  EXPECT_EQ(BrowseTitle(u"", u"Status", newStyle), u"Status");
  EXPECT_EQ(BrowseTitle(u"Pick", u"", newStyle), u"Pick");
  EXPECT_EQ(BrowseTitle(u"Pick", u"Status", oldStyle), u"Pick");
  EXPECT_FALSE(BrowseStatusLineShown(newStyle));
  EXPECT_TRUE(BrowseStatusLineShown(oldStyle));
  EXPECT_FALSE(BrowseStatusLineShown({}));
}

TEST(BrowseEnumFlags, ClassesNeedAllTheirBitsAndRoundTrip) {
  using C = TWexvisBrowsableObjectClass;
  // 0x20 and 0x80 each name a class, while 0x10000 belongs to none and is dropped. A value
  // therefore survives the round trip only if it is made of class bits, as the seven of 0xFE0 are.
  EXPECT_EQ(EnumFlagsToClasses(0x20 | 0x80 | 0x10000), (TWexvisBrowsableObjectClasses{C::ocFolders, C::ocIncludeHidden}));
  EXPECT_EQ(ClassesToEnumFlags({C::ocNonFolders, C::ocStorage}), 0x840u);
  EXPECT_EQ(ClassesToEnumFlags(EnumFlagsToClasses(0xFE0)), 0xFE0u);
  EXPECT_TRUE(EnumFlagsToClasses(0x1F).Empty());
}

TEST(BrowsePlacement, EachPositionFromTheWorkAreaOrTheOwner) {
  TBrowsePlacementMetrics m;
  m.WorkArea = {100, 50, 1100, 850};  // 1000 x 800, not at the origin
  m.OwnerRect = {10, 20, 411, 321};   // 401 x 301
  m.CxDlgFrame = 3;
  m.CyDlgFrame = 4;
  m.CyCaption = 18;
  const int w = 300, h = 200;
  // fpDefault yields an empty optional, which a caller has to test for before using the point; the
  // positions below do yield one.
  EXPECT_FALSE(BrowseDialogPosition(TWexvisFolderPos::fpDefault, w, h, m));
  // The centre of the work area's size, its origin not added.
  EXPECT_EQ(*BrowseDialogPosition(TWexvisFolderPos::fpScreenCenter, w, h, m), (fw::TPoint{350, 300}));
  // Half the spare room is added to the owner's corner: (401 - 300) / 2 is 50 after truncation and
  // (301 - 200) / 2 is 50 as well.
  EXPECT_EQ(*BrowseDialogPosition(TWexvisFolderPos::fpFormCenter, w, h, m), (fw::TPoint{10 + 50, 20 + 50}));
  EXPECT_EQ(*BrowseDialogPosition(TWexvisFolderPos::fpTopLeft, w, h, m), (fw::TPoint{100, 50}));
  EXPECT_EQ(*BrowseDialogPosition(TWexvisFolderPos::fpTopRight, w, h, m), (fw::TPoint{1100 - 300 - 3, 50}));
  EXPECT_EQ(*BrowseDialogPosition(TWexvisFolderPos::fpBottomLeft, w, h, m), (fw::TPoint{100, 850 - 200 - 18 + 4}));
  EXPECT_EQ(*BrowseDialogPosition(TWexvisFolderPos::fpBottomRight, w, h, m),
            (fw::TPoint{1100 - 300 - 3, 850 - 200 - 18 - 4}));
  // Halves truncate toward zero when the dialog is larger than the area.
  m.OwnerRect = {0, 0, 100, 100};
  // (100 - 301) / 2 gives -100; rounding down would give -101.
  EXPECT_EQ(*BrowseDialogPosition(TWexvisFolderPos::fpFormCenter, 301, 301, m), (fw::TPoint{-100, -100}));
}

TEST(SpecialFolders, TableAndResolutionOnOlderShells) {
  EXPECT_EQ(SpecialFolderRow(F::fdMyComputer).Csidl, 0x11);
  EXPECT_EQ(SpecialFolderRow(F::fdComputersNearMe).Csidl, 0x3D);
  EXPECT_EQ(SpecialFolderRow(F::fdAppData).MinShellVersion, 0x00040047u);
  EXPECT_EQ(SpecialFolderRow(F::fdInternetCache).MinShellVersion, 0x00040048u);
  struct Case {
    F folder;
    std::uint32_t shell;
    bool nt;
    F reached;
    // Zero says nothing by itself: fdDesktop, fdNoSpecialFolder and a folder reached through
    // SHFolder.dll give 0 here. The folder reached and the SHFolder mark tell them apart.
    int csidl;
    bool viaSHFolder;
  };
  // A folder too new for the shell is replaced by its fallback, and the answer then names the
  // folder reached: fdMyDocuments on 5.0 comes out as fdPersonal with 0x05. The platform counts as
  // well as the version, since without NT fdCommonPrograms is lost even on 6.0.
  const Case cases[] = {
      {F::fdMyComputer, 0x00060000, true, F::fdMyComputer, 0x11, false},
      {F::fdNoSpecialFolder, 0x00060000, true, F::fdNoSpecialFolder, 0, false},
      {F::fdDesktop, 0x00060000, true, F::fdDesktop, 0, false},
      {F::fdMyPictures, 0x00060000, true, F::fdMyPictures, 0x27, false},
      {F::fdMyPictures, 0x00040047, true, F::fdMyPictures, 0, true},   // through SHFolder.dll
      {F::fdMyDocuments, 0x00050000, true, F::fdPersonal, 0x05, false},  // falls back
      {F::fdCommonVideo, 0x00050000, true, F::fdCommonDocuments, 0x2E, false},
      {F::fdCDBurnArea, 0x00050000, true, F::fdNoSpecialFolder, 0, false},  // no fallback: the desktop
      {F::fdCommonPrograms, 0x00060000, false, F::fdNoSpecialFolder, 0, false},
      {F::fdProgramFilesCommon, 0x00060000, false, F::fdProgramFilesCommon, 0, true},
  };
  for (const Case& c : cases) {
    TSpecialFolderResolution r = ResolveSpecialFolder(c.folder, c.shell, c.nt);
    EXPECT_EQ(r.Folder, c.reached) << static_cast<int>(c.folder);
    EXPECT_EQ(r.Csidl, c.csidl) << static_cast<int>(c.folder);
    EXPECT_EQ(r.ViaSHFolder, c.viaSHFolder) << static_cast<int>(c.folder);
    // Csidl is 0 on this path and the row's own number is in ShFolderCsidl instead, 0x27 for
    // fdMyPictures on 4.71.
    if (r.ViaSHFolder) {
      EXPECT_EQ(r.ShFolderCsidl, SpecialFolderRow(c.reached).Csidl);
    }
  }
  // Every row resolves on every shell (the fallbacks end).
  for (int i = 0; i < kFromDirectoryCount; ++i)
    for (std::uint32_t v : {0x00040000u, 0x00050000u, 0x00060000u})
      ResolveSpecialFolder(static_cast<F>(i), v, i % 2 == 0);
}

}  // namespace
}  // namespace wexvis
