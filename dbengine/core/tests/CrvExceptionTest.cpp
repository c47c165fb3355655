/*
 * Builds exceptions with and without format arguments and compares the finished message and the
 * stored code with literals.
 */
#include <gtest/gtest.h>

#include "dbengine/core/CrvException.h"

using crv::ECrvException;

TEST(CrvException, MessagesEndWithTheCode) {
  struct Case { ECrvException e; const char16_t* text; int code; };
  // Plain texts get the code zero-padded to five digits, sign extra (-12 gives -00012); formatted
  // ones get it blank-padded to width five, sign included. Arguments that do not match leave the
  // format unexpanded, with a notice.
  const Case cases[] = {
      {ECrvException(30054, u"Cannot copy data into new memory"),
       u"Cannot copy data into new memory - Native error: 30054", 30054},
      {ECrvException(2156, u"x"), u"x - Native error: 02156", 2156},
      {ECrvException(2156, u"%s", {u"x"}), u"x - Native error:  2156", 2156},
      {ECrvException(-12, u"neg"), u"neg - Native error: -00012", -12},
      {ECrvException(-12, u"neg%d", {1}), u"neg1 - Native error:   -12", -12},
      {ECrvException(30050, u"Unknown DataType: '%s'", {}),
       u"Unknown DataType: '%s' Arguments are invalid! - Native error: 30050", 30050},
      {ECrvException(30050, u"%d", {u"text"}), u"%d Arguments are invalid! - Native error: 30050", 30050},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.Message(), c.text);
    EXPECT_EQ(c.e.NativeError, c.code);
  }
}
