// The tool's check table as a document shows it, for tests that hold a
// docs/tools.md or a manual page to tool/check.h's CheckTable.
//
// A document's table has one row per check, by line: the line, the text the
// diagnostic prints and what the check refuses, as CheckTable's `refuses`
// gives it (`code` in backticks). markdown_check_rows reads such a table out
// of Markdown; a test of another format (a manual page) turns its own table
// into DocumentedCheck rows and compares them with documented_checks() the
// same way (check_rows_difference), dropping the backticks with
// without_backticks where its format shows code otherwise.
#ifndef TESTS_SUPPORT_CHECK_DOC_H
#define TESTS_SUPPORT_CHECK_DOC_H

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tool/check.h"

struct DocumentedCheck {
  int line = 0;
  std::string text;     // as the diagnostic prints it
  std::string refuses;  // as CheckTable words it
  bool operator==(const DocumentedCheck &) const = default;
};

// The rows a tool's documentation shows: the loader's checks and its own,
// by line.
inline std::vector<DocumentedCheck> documented_checks(CheckOwner tool) {
  std::vector<DocumentedCheck> rows;
  for (const CheckRow &row : CheckRowsOf(tool)) rows.push_back({row.line, row.text, row.refuses});
  return rows;
}

// A document's whole text ("" when it cannot be read).
inline std::string read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string without_backticks(std::string s) {
  std::string out;
  for (char c : s)
    if (c != '`') out += c;
  return out;
}

// The rows of the first Markdown table under the header row `header` (the
// header and the alignment row skipped, up to the first line that is not a
// table row). A row is | line | `text` | refuses |; "\|" stands for "|" in
// the cells. A row of any other shape comes back with line -1 and the row
// as its text, so a comparison shows it.
inline std::vector<DocumentedCheck> markdown_check_rows(
    const std::string &markdown, const std::string &header = "| line | expression | refuses |") {
  std::vector<DocumentedCheck> rows;
  std::istringstream in(markdown);
  std::string line;
  while (std::getline(in, line) && line != header) {
  }
  if (!std::getline(in, line)) return rows;  // the alignment row
  while (std::getline(in, line) && line.size() > 1 && line[0] == '|') {
    std::vector<std::string> cells;
    std::string cell;
    for (size_t i = 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
        cell += '|';
        ++i;
      } else if (line[i] == '|') {
        cells.push_back(cell);
        cell.clear();
      } else {
        cell += line[i];
      }
    }
    const auto trim = [](const std::string &s) {
      const size_t from = s.find_first_not_of(' '), to = s.find_last_not_of(' ');
      return from == std::string::npos ? std::string() : s.substr(from, to - from + 1);
    };
    DocumentedCheck row{-1, line, ""};
    if (cells.size() == 3) {
      const std::string number = trim(cells[0]), code = trim(cells[1]);
      char *end = nullptr;
      const long n = std::strtol(number.c_str(), &end, 10);
      if (!number.empty() && *end == '\0' && code.size() >= 2 && code.front() == '`' &&
          code.back() == '`')
        row = {int(n), code.substr(1, code.size() - 2), trim(cells[2])};
    }
    rows.push_back(row);
  }
  return rows;
}

// Empty when the rows are the same, else what differs first.
inline std::string check_rows_difference(const std::vector<DocumentedCheck> &expected,
                                         const std::vector<DocumentedCheck> &shown) {
  const auto describe = [](const DocumentedCheck &r) {
    return std::to_string(r.line) + " | " + r.text + " | " + r.refuses;
  };
  for (size_t i = 0; i < expected.size() || i < shown.size(); ++i) {
    if (i >= shown.size()) return "missing row: " + describe(expected[i]);
    if (i >= expected.size()) return "extra row: " + describe(shown[i]);
    if (!(expected[i] == shown[i]))
      return "row " + std::to_string(i + 1) + ": expected " + describe(expected[i]) + "\n  shown " +
             describe(shown[i]);
  }
  return "";
}

#endif  // TESTS_SUPPORT_CHECK_DOC_H
