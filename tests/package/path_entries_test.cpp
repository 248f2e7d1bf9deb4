// The installer's PATH edit: the folder goes in as one entry and comes out
// again leaving the value as it was, byte for byte, whatever its length and
// shape.
#include "packaging/windows/path_entries.h"

#include <gtest/gtest.h>

#include <string>

namespace pe = fwtool::path_entries;

namespace {

const std::wstring kFolder = L"C:\\Program Files\\fwtool\\bin";

// About 1,500 characters in 40 entries, the length the 1,024-character
// limit of the installer's own strings cut off.
std::wstring long_path() {
  std::wstring path = L"C:\\Windows\\system32;C:\\Windows;%SystemRoot%\\System32\\Wbem";
  for (int i = 0; path.size() < 1500; ++i) {
    path += L";C:\\Tools\\Vendor " + std::to_wstring(i) + L"\\Some Longer Folder Name\\bin";
  }
  return path;
}

}  // namespace

TEST(PathEntries, AddedThenRemovedLeavesTheValueAsItWas) {
  struct Case {
    const char* what;
    std::wstring before, with;
  };
  const Case cases[] = {
      {"empty", L"", kFolder},
      {"one entry", L"C:\\a", L"C:\\a;" + kFolder},
      {"trailing ;", L"C:\\a;C:\\b;", L"C:\\a;C:\\b;" + kFolder + L";"},
      {"empty entries inside", L"C:\\a;;C:\\b", L"C:\\a;;C:\\b;" + kFolder},
      {"only ;", L";", L";" + kFolder + L";"},
      {"variables kept unexpanded", L"%USERPROFILE%\\bin", L"%USERPROFILE%\\bin;" + kFolder},
      {"non-ASCII", L"C:\\Users\\J\u00f6rg\\\u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u044b",
       L"C:\\Users\\J\u00f6rg\\\u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u044b;" + kFolder},
      {"1,500 characters", long_path(), long_path() + L";" + kFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto with = pe::with_entry(c.before, kFolder);
    ASSERT_TRUE(with.has_value());
    EXPECT_EQ(*with, c.with);
    const auto without = pe::without_entry(*with, kFolder);
    ASSERT_TRUE(without.has_value());
    EXPECT_EQ(*without, c.before);
  }
}

TEST(PathEntries, AFolderAlreadyThereIsNeitherAddedNorLaterTaken) {
  // In another case and with a trailing backslash it is still the same
  // folder to Windows.
  for (const std::wstring& path : {L"C:\\a;" + kFolder, std::wstring(L"c:\\program files\\FWTOOL\\bin\\;C:\\a")}) {
    EXPECT_FALSE(pe::with_entry(path, kFolder).has_value());
  }
  EXPECT_FALSE(pe::without_entry(L"C:\\a;C:\\b", kFolder).has_value());
  EXPECT_FALSE(pe::without_entry(L"", kFolder).has_value());
  // A longer folder that starts with it is another folder.
  EXPECT_FALSE(pe::without_entry(kFolder + L"2;C:\\a", kFolder).has_value());
  EXPECT_TRUE(pe::with_entry(kFolder + L"2", kFolder).has_value());
}

TEST(PathEntries, RemovingTakesOnlyTheEntryItNames) {
  // The user put entries after it in the meantime: they stay, in order.
  EXPECT_EQ(pe::without_entry(L"C:\\a;" + kFolder + L";C:\\later", kFolder), L"C:\\a;C:\\later");
  EXPECT_EQ(pe::without_entry(kFolder + L";C:\\a", kFolder), L"C:\\a");
  EXPECT_EQ(pe::without_entry(kFolder, kFolder), L"");
}
