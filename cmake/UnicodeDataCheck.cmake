# Included by the table generators before they read UCD: a missing, empty or cut-off
# UnicodeData.txt would otherwise give a table short of characters and no error until
# some character is handled wrongly. The file of every version ends with the last
# code point, U+10FFFD (the end of a private use range).
if(NOT EXISTS "${UCD}" OR IS_DIRECTORY "${UCD}")
  message(FATAL_ERROR "${UCD} not found (install Debian's unicode-data: scripts/setup.sh)")
endif()
file(STRINGS "${UCD}" _ucd_last REGEX "^10FFFD;")
if(NOT _ucd_last)
  message(FATAL_ERROR "${UCD} is not the whole UnicodeData.txt of the Unicode Character Database: "
                      "it does not reach U+10FFFD (reinstall Debian's unicode-data: scripts/setup.sh)")
endif()
