// For tests that run a table of cases: the rows that this machine cannot run
// (a feature or a right it lacks), so that a test that left any out ends
// skipped, naming them and why, rather than passing on the rows it ran.
#pragma once

#include <gtest/gtest.h>

#include <string>

class LeftOutRows {
 public:
  // Notes that the row `row` was not run, and why.
  void Add(const std::string& row, const std::string& reason) {
    rows_ += (rows_.empty() ? "" : "; ") + row + ": " + reason;
  }

  // Skips the calling test, after its rows have run, if any was left out.
  void SkipIfAny() const {
    if (!rows_.empty()) GTEST_SKIP() << "rows not run here: " << rows_;
  }

 private:
  std::string rows_;
};
