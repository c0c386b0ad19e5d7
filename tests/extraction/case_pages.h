// The case folders: tests/extraction/cases/<name>/page.txt holds a page as the
// clipboard gives it, expected.jsonl the records the parser must append, in the form
// kelvo2-extract prints them.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kelvo {

inline std::filesystem::path CasesFolder() {
  return std::filesystem::path(KELVO_SOURCE_DIR) / "tests" / "extraction" / "cases";
}

inline std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(CasesFolder())) {
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kelvo
