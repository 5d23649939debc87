// The words of a PDF as a reader finds them, with their boxes: for tests that check where a text landed on a page.
#pragma once
#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/tests/app_test_util.h"

// One word of a PDF page with its box in points, the origin at the page's top left.
struct PdfWord {
  double x0, y0, x1, y1;
  std::string text;
};
struct PdfPage {
  double width = 0, height = 0;
  std::vector<PdfWord> words;
};

// Every page of the PDF with its words, as pdftotext -bbox-layout gives them.
inline std::vector<PdfPage> PdfWordBoxes(const std::string& pdf) {
  const std::string xml = RunCapture("pdftotext -bbox-layout -enc UTF-8 '" + pdf + "' - 2>/dev/null");
  const std::regex page(R"re(<page width="([0-9.]+)" height="([0-9.]+)")re");
  const std::regex word(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  std::vector<PdfPage> pages;
  std::istringstream lines(xml);
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, m, page)) {
      pages.push_back({std::stod(m[1]), std::stod(m[2]), {}});
    } else if (!pages.empty() && std::regex_search(line, m, word)) {
      std::string text = m[5];
      for (const auto& [entity, c] : {std::pair<std::string, std::string>{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"},
                                     {"&quot;", "\""}, {"&apos;", "'"}})
        for (size_t at; (at = text.find(entity)) != std::string::npos;) text.replace(at, entity.size(), c);
      pages.back().words.push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), text});
    }
  }
  return pages;
}

// A text without its blanks and line breaks, to find a wrapped text in a PDF's.
inline std::string WithoutBlanks(std::string s) {
  s.erase(std::remove_if(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); }), s.end());
  return s;
}
