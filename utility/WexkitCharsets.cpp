/*
 * Turns a compile-time list of character-set names into a table that other units read. The static
 * object fills itself from the list while the program initialises, keeping the list's order, and
 * WexkitCharsetTable lends it out read-only. One code page can have several records, so a search
 * by code page meets the set's Windows name first, while a search by name should compare in lower
 * case. Nothing here locks the table: FinalizeWexkitCharsets must run after its last reader, and
 * nothing fills the table again afterwards.
 */
#include "utility/WexkitCharsets.h"

#include <iterator>

namespace wexkit {

// A const at namespace scope is private to its source unless it was declared extern before; the
// declaration in the included header is what lets other units link to this record.
const TUnitVersionRecord WexkitCharsetsVersion = {u"$URL: utility/WexkitCharsets.h $", u"$Revision: 3726 $",
                                                  u"$Date: 2026-12-14 00:00:00 +0000 $", u"Wexkit\\source\\common",
                                                  u"", nullptr};

namespace {

// A row is only a number and a pointer, so the whole list can be constexpr. It is therefore
// complete before any constructor runs, which the table's constructor relies on.
struct TCharsetName {
  // The rows are written in braces, which refuse narrowing: a code page too large for Word stops
  // the build instead of wrapping round. The largest one listed is 65001.
  fw::Word CodePage;
  // Points to a string literal, which lasts as long as the program, so no one owns or frees it.
  const char16_t* Name;
};

// By code page; a set's name on Windows first. The registry's "cs..." aliases, names meant
// for management data rather than for texts, are left out unless Windows uses one as its
// name; so are the aliases of the EBCDIC code pages, which no text declares as its own
// character set.
constexpr TCharsetName charsetNames[] = {
    {37, u"ibm037"}, {437, u"ibm437"}, {437, u"cp437"}, {437, u"437"}, {500, u"ibm500"}, {708, u"asmo-708"},
    {720, u"dos-720"}, {737, u"ibm737"}, {775, u"ibm775"}, {775, u"cp775"}, {850, u"ibm850"}, {850, u"cp850"},
    {850, u"850"}, {852, u"ibm852"}, {852, u"cp852"}, {852, u"852"}, {855, u"ibm855"}, {855, u"cp855"}, {855, u"855"},
    {857, u"ibm857"}, {857, u"cp857"}, {857, u"857"}, {858, u"ibm00858"}, {858, u"ccsid00858"}, {858, u"cp00858"},
    {858, u"pc-multilingual-850+euro"}, {860, u"ibm860"}, {860, u"cp860"}, {860, u"860"}, {861, u"ibm861"},
    {861, u"cp861"}, {861, u"861"}, {861, u"cp-is"}, {862, u"dos-862"}, {862, u"ibm862"}, {862, u"cp862"},
    {862, u"862"}, {863, u"ibm863"}, {863, u"cp863"}, {863, u"863"}, {864, u"ibm864"}, {864, u"cp864"},
    {865, u"ibm865"}, {865, u"cp865"}, {865, u"865"}, {866, u"cp866"}, {866, u"ibm866"}, {866, u"866"},
    {869, u"ibm869"}, {869, u"cp869"}, {869, u"869"}, {869, u"cp-gr"}, {870, u"ibm870"}, {874, u"windows-874"},
    {874, u"dos-874"}, {874, u"iso-8859-11"}, {874, u"tis-620"}, {875, u"cp875"}, {932, u"shift_jis"},
    {932, u"shift-jis"}, {932, u"ms_kanji"}, {932, u"windows-31j"}, {932, u"x-ms-cp932"}, {932, u"x-sjis"},
    {932, u"sjis"}, {936, u"gb2312"}, {936, u"gb_2312-80"}, {936, u"iso-ir-58"}, {936, u"chinese"}, {936, u"cn-gb"},
    {936, u"gb231280"}, {936, u"gb2312-80"}, {936, u"gbk"}, {936, u"cp936"}, {936, u"ms936"}, {936, u"windows-936"},
    {949, u"ks_c_5601-1987"}, {949, u"iso-ir-149"}, {949, u"ks_c_5601-1989"}, {949, u"ksc_5601"}, {949, u"korean"},
    {949, u"ks_c_5601"}, {949, u"ks_c_5601_1987"}, {949, u"ksc5601"}, {950, u"big5"}, {950, u"cn-big5"},
    {950, u"x-x-big5"}, {1026, u"ibm1026"}, {1047, u"ibm01047"}, {1140, u"ibm01140"}, {1141, u"ibm01141"},
    {1142, u"ibm01142"}, {1143, u"ibm01143"}, {1144, u"ibm01144"}, {1145, u"ibm01145"}, {1146, u"ibm01146"},
    {1147, u"ibm01147"}, {1148, u"ibm01148"}, {1149, u"ibm01149"}, {1200, u"utf-16"}, {1200, u"utf-16le"},
    {1200, u"unicode"}, {1200, u"ucs-2"}, {1201, u"unicodefffe"}, {1201, u"utf-16be"}, {1250, u"windows-1250"},
    {1250, u"x-cp1250"}, {1251, u"windows-1251"}, {1251, u"x-cp1251"}, {1252, u"windows-1252"}, {1252, u"x-ansi"},
    {1253, u"windows-1253"}, {1254, u"windows-1254"}, {1255, u"windows-1255"}, {1256, u"windows-1256"},
    {1256, u"cp1256"}, {1257, u"windows-1257"}, {1258, u"windows-1258"}, {1361, u"johab"}, {10000, u"macintosh"},
    {10000, u"mac"}, {10001, u"x-mac-japanese"}, {10002, u"x-mac-chinesetrad"}, {10003, u"x-mac-korean"},
    {10004, u"x-mac-arabic"}, {10005, u"x-mac-hebrew"}, {10006, u"x-mac-greek"}, {10007, u"x-mac-cyrillic"},
    {10008, u"x-mac-chinesesimp"}, {10010, u"x-mac-romanian"}, {10017, u"x-mac-ukrainian"}, {10021, u"x-mac-thai"},
    {10029, u"x-mac-ce"}, {10079, u"x-mac-icelandic"}, {10081, u"x-mac-turkish"}, {10082, u"x-mac-croatian"},
    {12000, u"utf-32"}, {12000, u"utf-32le"}, {12001, u"utf-32be"}, {20000, u"x-chinese_cns"}, {20001, u"x-cp20001"},
    {20002, u"x_chinese-eten"}, {20003, u"x-cp20003"}, {20004, u"x-cp20004"}, {20005, u"x-cp20005"},
    {20105, u"x-ia5"}, {20106, u"x-ia5-german"}, {20107, u"x-ia5-swedish"}, {20108, u"x-ia5-norwegian"},
    {20127, u"us-ascii"}, {20127, u"iso-ir-6"}, {20127, u"ansi_x3.4-1968"}, {20127, u"ansi_x3.4-1986"},
    {20127, u"iso_646.irv:1991"}, {20127, u"iso646-us"}, {20127, u"us"}, {20127, u"ibm367"}, {20127, u"cp367"},
    {20127, u"ascii"}, {20261, u"x-cp20261"}, {20269, u"x-cp20269"}, {20273, u"ibm273"}, {20277, u"ibm277"},
    {20278, u"ibm278"}, {20280, u"ibm280"}, {20284, u"ibm284"}, {20285, u"ibm285"}, {20290, u"ibm290"},
    {20297, u"ibm297"}, {20420, u"ibm420"}, {20423, u"ibm423"}, {20424, u"ibm424"},
    {20833, u"x-ebcdic-koreanextended"}, {20838, u"ibm-thai"}, {20866, u"koi8-r"}, {20866, u"koi"}, {20866, u"koi8"},
    {20866, u"koi8r"}, {20871, u"ibm871"}, {20880, u"ibm880"}, {20905, u"ibm905"}, {20924, u"ibm00924"},
    {20936, u"x-cp20936"}, {20949, u"x-cp20949"}, {21025, u"cp1025"}, {21866, u"koi8-u"}, {21866, u"koi8-ru"},
    {28591, u"iso-8859-1"}, {28591, u"iso-ir-100"}, {28591, u"iso_8859-1"}, {28591, u"iso_8859-1:1987"},
    {28591, u"latin1"}, {28591, u"l1"}, {28591, u"ibm819"}, {28591, u"cp819"}, {28591, u"iso8859-1"},
    {28592, u"iso-8859-2"}, {28592, u"iso-ir-101"}, {28592, u"iso_8859-2"}, {28592, u"iso_8859-2:1987"},
    {28592, u"latin2"}, {28592, u"l2"}, {28592, u"iso8859-2"}, {28593, u"iso-8859-3"}, {28593, u"iso-ir-109"},
    {28593, u"iso_8859-3"}, {28593, u"iso_8859-3:1988"}, {28593, u"latin3"}, {28593, u"l3"}, {28594, u"iso-8859-4"},
    {28594, u"iso-ir-110"}, {28594, u"iso_8859-4"}, {28594, u"iso_8859-4:1988"}, {28594, u"latin4"}, {28594, u"l4"},
    {28595, u"iso-8859-5"}, {28595, u"iso-ir-144"}, {28595, u"iso_8859-5"}, {28595, u"iso_8859-5:1988"},
    {28595, u"cyrillic"}, {28596, u"iso-8859-6"}, {28596, u"iso-ir-127"}, {28596, u"iso_8859-6"},
    {28596, u"iso_8859-6:1987"}, {28596, u"ecma-114"}, {28596, u"arabic"}, {28597, u"iso-8859-7"},
    {28597, u"iso-ir-126"}, {28597, u"iso_8859-7"}, {28597, u"iso_8859-7:1987"}, {28597, u"elot_928"},
    {28597, u"ecma-118"}, {28597, u"greek"}, {28597, u"greek8"}, {28598, u"iso-8859-8"}, {28598, u"iso-ir-138"},
    {28598, u"iso_8859-8"}, {28598, u"iso_8859-8:1988"}, {28598, u"hebrew"}, {28598, u"iso-8859-8 visual"},
    {28598, u"visual"}, {28599, u"iso-8859-9"}, {28599, u"iso-ir-148"}, {28599, u"iso_8859-9"},
    {28599, u"iso_8859-9:1989"}, {28599, u"latin5"}, {28599, u"l5"}, {28603, u"iso-8859-13"}, {28605, u"iso-8859-15"},
    {28605, u"iso_8859-15"}, {28605, u"latin-9"}, {29001, u"x-europa"}, {38598, u"iso-8859-8-i"},
    {38598, u"iso_8859-8-i"}, {38598, u"logical"}, {50220, u"iso-2022-jp"}, {50221, u"csiso2022jp"},
    {50225, u"iso-2022-kr"}, {50227, u"x-cp50227"}, {51932, u"euc-jp"},
    {51932, u"extended_unix_code_packed_format_for_japanese"}, {51932, u"x-euc"}, {51932, u"x-euc-jp"},
    {51936, u"euc-cn"}, {51936, u"x-euc-cn"}, {51949, u"euc-kr"}, {52936, u"hz-gb-2312"}, {54936, u"gb18030"},
    {57002, u"x-iscii-de"}, {57003, u"x-iscii-be"}, {57004, u"x-iscii-ta"}, {57005, u"x-iscii-te"},
    {57006, u"x-iscii-as"}, {57007, u"x-iscii-or"}, {57008, u"x-iscii-ka"}, {57009, u"x-iscii-ma"},
    {57010, u"x-iscii-gu"}, {57011, u"x-iscii-pa"}, {65000, u"utf-7"}, {65000, u"unicode-1-1-utf-7"},
    {65000, u"unicode-2-0-utf-7"}, {65000, u"x-unicode-1-1-utf-7"}, {65000, u"x-unicode-2-0-utf-7"},
    {65001, u"utf-8"}, {65001, u"unicode-1-1-utf-8"}, {65001, u"unicode-2-0-utf-8"}, {65001, u"x-unicode-1-1-utf-8"},
    {65001, u"x-unicode-2-0-utf-8"},
};

// Filled by its constructor during this source's dynamic initialisation. A static object in
// another source may be constructed earlier and would then find the table still empty, so it
// should not be read from such constructors. It is not const because the shut-down empties it.
TWexkitCharsetTable table;

}  // namespace

TWexkitCharsetTable::TWexkitCharsetTable() {
  // The number of rows is known, so one allocation serves them all and the records are not moved
  // while the table grows.
  items_.reserve(std::size(charsetNames));
  // Row i becomes record i: Items(0) is 37 with "ibm037", and Items(1) to Items(3) are the three
  // names of 437, "ibm437", "cp437" and "437".
  for (const TCharsetName& entry : charsetNames) items_.push_back({entry.CodePage, entry.Name});
}

// clear() would keep the vector's capacity. The swap hands the storage to a temporary, which frees
// it at the end of the statement; a second call merely swaps two empty vectors.
void TWexkitCharsetTable::Release() { std::vector<TWexkitCharsetRecord>().swap(items_); }

// The reference itself stays valid after the shut-down, when Count answers 0 and Items throws
// std::out_of_range for every index. References to single records do not outlast Release, so copy
// a name that is needed longer.
const TWexkitCharsetTable& WexkitCharsetTable() { return table; }

void FinalizeWexkitCharsets() { table.Release(); }

}  // namespace wexkit
