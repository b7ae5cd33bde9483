// A unique temporary folder per test, removed afterwards, and small file
// helpers for the picture store and list file tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "MyCode/StringCtrl.h"
#include "TestFiles.h"

namespace bv::store_test {

using bv::test::ReadBytes;
using bv::test::WriteBytes;

namespace fs = std::filesystem;

class TempFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = test::FreshTestFolder("bv-store");
    folder = FromUtf8(dir.string() + "/");
  }
  void TearDown() override { fs::remove_all(dir); }

  // A path under the temp folder, as the program's UTF-16 text.
  std::u16string Path(std::u16string_view name) const { return folder + std::u16string(name); }
  fs::path Native(std::u16string_view name) const { return dir / ToUtf8(name); }

  fs::path dir;
  std::u16string folder;  // ends with "/"
};

// Runs the rest of a scope in another current folder.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const fs::path& to) : previous_(fs::current_path()) {
    fs::current_path(to);
  }
  ~ScopedCurrentFolder() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

}  // namespace bv::store_test
