// The registry class against the real registry: a key of the test's own under
// HKEY_CURRENT_USER\Software, named with the process id and removed afterwards.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <string>

#include "framework/rtl/SysUtils.h"
#include "framework/vcl/Registry.h"
#include "framework/vcl/Win.h"

namespace fw {
namespace {

// Builds a small key tree in the real registry before each test and deletes it afterwards, so the
// class is checked against values written through the plain Windows calls. The key holds one value
// for each kind of data the reads must tell apart, and a subkey for relative paths. Tests reach it
// by the path from Base(), through a TRegistry of their own.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = L"Software\\AltrovoTest_vcl_" + std::to_wstring(GetCurrentProcessId());
    // Creating the subkey also creates the missing base key above it; only its existence matters,
    // so its handle is closed at once.
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (base_ + L"\\Inner").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &k, nullptr),
              0);
    RegCloseKey(k);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, base_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
              0);
    const BYTE none[] = {1, 2, 3};
    RegSetValueExW(key_, L"none", 0, REG_NONE, none, 3);
    RegSetValueExW(key_, L"bin", 0, REG_BINARY, none, 2);
    // Sizes are in bytes: 'a' and two terminators are three 2-byte characters, hence 6.
    RegSetValueExW(key_, L"multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(L"a\0\0"), 6);
    RegSetValueExW(key_, L"text", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"t"), 4);
    const DWORD number = 7;
    RegSetValueExW(key_, L"number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    RegSetValueExW(key_, L"empty", 0, REG_NONE, nullptr, 0);
  }
  void TearDown() override {
    RegCloseKey(key_);
    // Takes the subkey along, which RegDeleteKeyW would refuse to do.
    RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
  }
  UnicodeString Base() const { return UnicodeString(base_.begin(), base_.end()); }

  std::wstring base_;
  HKEY key_ = nullptr;
};

TEST_F(RegistryTest, KeysAreTestedAndOpenedRelativeToTheOpenKey) {
  TRegistry reg;
  EXPECT_EQ(reg.RootKey(), HKEY_CURRENT_USER);
  EXPECT_TRUE(reg.KeyExists(Base()));
  EXPECT_FALSE(reg.KeyExists(Base() + u"\\Missing"));
  EXPECT_FALSE(reg.OpenKeyReadOnly(Base() + u"\\Missing"));
  EXPECT_EQ(reg.CurrentKey(), nullptr);
  ASSERT_TRUE(reg.OpenKeyReadOnly(Base()));
  EXPECT_EQ(reg.CurrentPath(), Base());
  EXPECT_TRUE(reg.KeyExists(u"Inner"));
  // A leading backslash starts from the root key, though another key is open.
  EXPECT_TRUE(reg.KeyExists(u"\\" + Base()));
  ASSERT_TRUE(reg.OpenKeyReadOnly(u"Inner"));
  EXPECT_EQ(reg.CurrentPath(), Base() + u"\\Inner");
  // The value belongs to the base key, and the open key is now Inner.
  EXPECT_FALSE(reg.ValueExists(u"none"));
  ASSERT_TRUE(reg.OpenKeyReadOnly(u"\\" + Base()));
  EXPECT_EQ(reg.CurrentPath(), Base());
  EXPECT_TRUE(reg.ValueExists(u"none"));
  EXPECT_FALSE(reg.ValueExists(u"missing"));
  // Changing the root drops the open key, so the same path is now looked up under the other root.
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_EQ(reg.CurrentKey(), nullptr);
  EXPECT_FALSE(reg.KeyExists(Base()));
}

TEST_F(RegistryTest, ReadBinaryDataReadsEveryKindButTextAndNumbers) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(Base()));
  unsigned char buffer[16] = {};
  EXPECT_EQ(reg.ReadBinaryData(u"none", buffer, 16), 3);
  EXPECT_EQ(buffer[2], 3);
  // A buffer of exactly the value's size is enough.
  EXPECT_EQ(reg.ReadBinaryData(u"bin", buffer, 2), 2);
  EXPECT_EQ(reg.ReadBinaryData(u"multi", buffer, 16), 6);
  EXPECT_EQ(reg.ReadBinaryData(u"empty", buffer, 0), 0);

  struct Case {
    const char16_t* name;
    int size;
    const char16_t* message;
  };
  // A buffer too small, 2 bytes for the 3 stored in 'none', gives the same message as a wrong
  // type; a missing value has its own.
  const Case failures[] = {
      {u"text", 16, u"Invalid data type for 'text'"},
      {u"number", 16, u"Invalid data type for 'number'"},
      {u"none", 2, u"Invalid data type for 'none'"},
      {u"missing", 16, u"Failed to get data for 'missing'"},
  };
  for (const Case& c : failures) {
    try {
      reg.ReadBinaryData(c.name, buffer, c.size);
      // Reached only when the read did not throw.
      ADD_FAILURE() << ToUtf8(c.name);
    } catch (const ERegistryException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

}  // namespace
}  // namespace fw
#endif
