// The manual pages: util_combine(1) and util_animate(1) show their tool's
// check table row for row, as docs/tools.md does (the line, the text the
// diagnostic prints and what the check refuses), and every page names the
// version the tools print.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/check_doc.h"
#include "tool/check.h"
#include "tool/version.h"

namespace {

// A line of the page as a reader sees it: font changes and break points
// dropped, the escapes that keep code characters as typed turned back into
// those characters.
std::string PlainText(const std::string &roff) {
  static const struct {
    const char *escape, *text;
  } escapes[] = {
      {"\\fB", ""},   {"\\fI", ""},   {"\\fR", ""},    {"\\fP", ""},   {"\\:", ""},  {"\\&", ""},
      {"\\(aq", "'"}, {"\\(ti", "~"}, {"\\(dq", "\""}, {"\\(ha", "^"}, {"\\-", "-"}, {"\\e", "\\"},
  };
  std::string out;
  for (size_t i = 0; i < roff.size();) {
    bool escaped = false;
    for (const auto &e : escapes) {
      const size_t n = std::strlen(e.escape);
      if (roff.compare(i, n, e.escape) == 0) {
        out += e.text;
        i += n;
        escaped = true;
        break;
      }
    }
    if (!escaped) out += roff[i++];
  }
  return out;
}

// The rows of the page's CHECKS section, each written as
//   .TP / .B <line> / <text> / .br / <what it refuses>
// A row of another shape comes back with line -1, so the comparison shows it.
std::vector<DocumentedCheck> ManualCheckRows(const std::string &page) {
  std::vector<std::string> lines;
  std::istringstream in(page);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<DocumentedCheck> rows;
  bool in_checks = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string &line = lines[i];
    if (line.rfind(".SH ", 0) == 0) in_checks = line == ".SH CHECKS";
    if (!in_checks || line.rfind(".B ", 0) != 0) continue;
    const std::string number = line.substr(3);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
    if (i + 3 >= lines.size() || lines[i + 2] != ".br") {
      rows.push_back({-1, line, ""});
      continue;
    }
    rows.push_back({std::stoi(number), PlainText(lines[i + 1]), PlainText(lines[i + 3])});
    i += 3;
  }
  return rows;
}

TEST(ManualPage, EveryToolShowsEveryCheck) {
  const struct {
    const char *page;
    CheckOwner tool;
  } pages[] = {{"/man/util_combine.1", CheckOwner::Combine},
               {"/man/util_animate.1", CheckOwner::Animate}};
  for (const auto &p : pages) {
    const std::string page = read_text(std::string(SHEET_SOURCE_DIR) + p.page);
    ASSERT_FALSE(page.empty()) << p.page;
    std::vector<DocumentedCheck> expected = documented_checks(p.tool);
    for (DocumentedCheck &row : expected) row.refuses = without_backticks(row.refuses);
    EXPECT_EQ(check_rows_difference(expected, ManualCheckRows(page)), "") << p.page;
  }
}

TEST(ManualPage, NamesTheToolsVersion) {
  for (const char *page : {"util_combine.1", "util_animate.1", "util_pixmap.1"}) {
    const std::string text = read_text(std::string(SHEET_SOURCE_DIR "/man/") + page);
    const std::string title = text.substr(0, text.find('\n'));
    EXPECT_NE(title.find("\"gifsheet " GIFSHEET_VERSION "\""), std::string::npos)
        << page << ": " << title;
  }
}

}  // namespace
