/*
 * Answers colours from a constant table of slots and schemes, and owns a list that is handed out
 * read-only. A lookup first replaces scheme 0 by the default, then masks both indexes, checks them
 * against the table's bounds and finally shifts the scheme by one, because the table has no column
 * for scheme 0. That order decides which inputs get the default scheme and which get 0.
 */
#include "grid/TabulonThemesSupport.h"

#include <memory>

namespace tabulon {

namespace {

// Rows are slots 0..23, columns schemes 1..6; slot 13 of schemes 2 and 3 repeats their
// slot 2.
constexpr TColor kSchemes[kColorSchemeSlots][kColorSchemeCount - 1] = {
    {0, 0, 0, 0, 0, 0},                                                  // 0
    {0x0A0A0A, 0xCE9266, 0xA69F9B, 0xCE9266, 0xA69F9B, 0xA69F9B},        // 1
    {0x5C534C, 0xCF9365, 0x74706F, 0xBD9D84, 0xB5ACA5, 0x3B3B3B},        // 2
    {0xF2F1F0, 0xFFEFE3, 0xF2F1F0, 0xE5D0BF, 0xE0DBD6, 0x858585},        // 3
    {0xE1D6D2, 0xF0D9C2, 0xE1D6D2, 0xF0D9C2, 0xE1D6D2, 0xE1D6D2},        // 4
    {0x3C8CFB, 0, 0, 0, 0, 0},                                           // 5
    {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFBF5EF, 0xF9F7F5, 0xF9F7F5},        // 6
    {0xC9C2BD, 0xFFD2AF, 0xE7DFDA, 0xFAECE1, 0xF6F2EF, 0xF6F2EF},        // 7
    {0xEBEBEB, 0xEEE7DD, 0xEBEBEB, 0xF5F2F0, 0xEBEBEB, 0xF5F2F0},        // 8
    {0x000000, 0x8B4215, 0x8B4215, 0x8B4215, 0x8B4215, 0x8B4215},        // 9
    {0xA49991, 0xFFC69A, 0x8F6D6E, 0xBD9D84, 0xB5ACA5, 0xB5ACA5},        // 10
    {0xC9C2BD, 0xFFD2AF, 0xE7DFDA, 0xE7DFDA, 0xE7DFDA, 0xE7DFDA},        // 11
    {0xF2F1F0, 0xFFEFE3, 0xF8F7F6, 0xF8F7F6, 0xF8F7F6, 0xF8F7F6},        // 12
    {0xB6ADA7, 0xCF9365, 0x74706F, 0xBD9D84, 0xB5ACA5, 0x3B3B3B},        // 13
    {0xC9B0A7, 0xC9B0A7, 0xC9B0A7, 0xF0CDA7, 0xF0CDA7, 0xF0CDA7},        // 14
    {0, 0, 0, 0, 0, 0},                                                  // 15
    {0, 0, 0, 0, 0, 0},                                                  // 16
    {0, 0, 0, 0, 0, 0},                                                  // 17
    {0xA0A09E, 0xE9CFB8, 0xC2B7B2, 0xC2B7B2, 0xC2B7B2, 0xC2B7B2},        // 18
    {0xA2E7FF, 0xA2E7FF, 0xC2EEFF, 0xC2EEFF, 0xC2EEFF, 0xC2EEFF},        // 19
    {0x69BDFF, 0x69BDFF, 0x6FC0FF, 0x6FC0FF, 0x6FC0FF, 0x6FC0FF},        // 20
    {0x3C8CFB, 0x3C8CFB, 0x3E80FE, 0x3E80FE, 0x3E80FE, 0x3E80FE},        // 21
    {0xF2F1F0, 0xFFEFE3, 0xBFA7A8, 0xBFA7A8, 0xBFA7A8, 0xBFA7A8},        // 22
    {0xCEC8C4, 0xFFD6B6, 0x977778, 0x977778, 0x977778, 0x977778},        // 23
};

}  // namespace

namespace {
// Filled during static initialisation, so ThemeSupportList() may be called only after this unit's
// statics are constructed and before they are destroyed.
const std::unique_ptr<fw::TList> gUnitList = std::make_unique<fw::TList>();
}  // namespace

const fw::TList& ThemeSupportList() { return *gUnitList; }

TColor SchemeColor(int slot, int scheme) {
  // Tested before the masking, so only a literal 0 gets the default: scheme 128 masks to 0 below
  // and answers 0.
  if (scheme == 0) scheme = kDefaultColorScheme;
  // Masking also makes negative indexes non-negative: -1 becomes 127, which the bounds check
  // rejects, while slot 130 becomes 2.
  slot &= 0x7F;
  scheme &= 0x7F;
  // The table has 7 schemes of 24 slots: anything beyond it has no colour.
  if (slot >= kColorSchemeSlots || scheme >= kColorSchemeCount || scheme == 0) return 0;
  // Scheme 1 sits in column 0. SchemeColor(2, 0) becomes scheme 2 and reads kSchemes[2][1], which
  // is 0xCF9365.
  return kSchemes[slot][scheme - 1];
}

}  // namespace tabulon
