// SPDX-License-Identifier: Apache-2.0
// Cases of the command line that every form of the program answers alike,
// without touching a file: the help and version words, unknown words, the
// usage listings and the option errors.
#pragma once

#include <string>
#include <vector>

namespace ww::testing {

struct WordCase {
  std::vector<std::string> In;
  int Status;
  std::string Out;
  std::string Err;
};

std::vector<WordCase> WordCases();

}  // namespace ww::testing
