// SPDX-License-Identifier: Apache-2.0
// A real, empty folder of the test's own under the system's temporary folder,
// removed with everything in it when the object goes away. Paths are UTF-8;
// on Windows they use backslashes and the long form of the temporary folder.
// Windows keeps that folder under the user's AppData, which the program
// refuses; there the folders go into the build tree, beside the test
// executable, instead (Wine's C:\users\<name>\Temp is used as it is).
#pragma once

#include <string>
#include <vector>

namespace ww::testing {

class TempDir {
 public:
  TempDir();
  // A folder inside `parent` instead. When it cannot be made, path() is empty
  // and error() says why; the test decides what follows (it may skip).
  explicit TempDir(const std::string& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Absolute path of the folder, without a trailing separator.
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  // path() + separator + name; `name` may hold further separators.
  std::string Join(const std::string& name) const;

  // Creates or replaces the file with exactly `bytes`; a failure fails the test.
  void Write(const std::string& name, const std::string& bytes) const;
  // The file's bytes; a missing file fails the test and gives "".
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // Creates a folder (and its parents) inside this one.
  void MakeDir(const std::string& name) const;
  // Names of the entries directly inside the folder (or inside `sub`), sorted.
  std::vector<std::string> List(const std::string& sub = "") const;

 private:
  std::string path_;
  std::string error_;
};

}  // namespace ww::testing
