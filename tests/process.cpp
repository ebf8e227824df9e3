/*
 * Starts programs under test, directly or through the emulator named by the EMULATOR macro, and
 * turns the CR LF line endings of Windows programs back into line feeds. It also provides
 * temporary folders removed with their contents and small file and text helpers. An empty EMULATOR
 * means programs run directly. A PROGRAM_LINE_ENDING starting with a carriage return marks the
 * programs as built for Windows, which switches ProgramText to checking and stripping CRs.
 */
#include "tests/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/core.h"

std::vector<std::string> ProgramCommand(const std::string& program) {
  if (!Emulated()) return {program};
  return {EMULATOR, program};
}

bool Emulated() { return EMULATOR[0] != '\0'; }

bool WindowsPrograms() { return PROGRAM_LINE_ENDING[0] == '\r'; }

std::string ProgramText(const std::string& text) {
  if (!WindowsPrograms()) return text;
  std::string lines;
  for (std::size_t at = 0; at < text.size(); at++) {
    // The CR of each CR LF pair is dropped. A CR not followed by LF is kept. A bare LF fails the
    // test but is kept, so "a\r\nb\n" gives "a\nb\n" and one failure at 4.
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') continue;
    if (text[at] == '\n' && (at == 0 || text[at - 1] != '\r')) ADD_FAILURE() << "a bare line feed at " << at;
    lines += text[at];
  }
  return lines;
}

// Delegates to the constructor that takes a parent folder, giving it the system's temporary
// folder.
TempFolder::TempFolder() : TempFolder(std::filesystem::temp_directory_path().string()) {}

TempFolder::~TempFolder() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string Take(char* s) {
  std::string bytes(s);
  FreeBlock(s);
  return bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // The failure is recorded, but the function still returns what it read, which is empty.
  if (!file) ADD_FAILURE() << "cannot read " << path;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Binary mode keeps line feeds unchanged on Windows; a failed write is not reported.
void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

std::string ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string list;
  for (const auto& name : names) list += name + "\n";
  return list;
}

std::size_t Occurrences(const std::string& text, const std::string& piece) {
  std::size_t found = 0;
  // Resuming one past each match counts overlapping occurrences, so "aa" stands twice in "aaa".
  for (std::size_t at = 0; (at = text.find(piece, at)) != std::string::npos; at++) found++;
  return found;
}

std::string FillerWords(int count) {
  std::string words;
  // Each word carries its index, so all of them are distinct.
  for (int i = 0; i < count; i++) words += "filler" + std::to_string(i) + "\n";
  return words;
}
