/*
 * Finds one of several wanted texts in an engine's hOCR output and reports the matching word with
 * its box. The page is loaded into the parser's document, and its spans are collected once and
 * scanned again for each alternative. A wanted text without a blank is looked up in word spans;
 * one with blanks must first fit a line, after which the word holding its first part supplies the
 * box. The first match ends the search, while a miss logs a sample line to show what was read.
 */
#include "recognition/hocr_search.h"

#include <algorithm>
#include <sstream>

#include "core/base/log_manager.h"
#include "core/script/xml_parser.h"
#include "platform/base/ascii.h"
#include "platform/xml/xml.h"

namespace {

std::wstring WithoutBlanks(std::wstring text) {
  text.erase(std::remove(text.begin(), text.end(), L' '), text.end());
  return text;
}

std::wstring ClassOf(const xml::Node& span) {
  const xml::Node attribute = span.GetAttributeNode(L"class");
  return attribute ? attribute.Value() : std::wstring();
}

std::wstring TextOf(CXmlParser& parser, const xml::Node& span) {
  std::wstring text;
  parser.GetNodeText(text, span);
  return plat::ToLowerAscii(text);
}

// Takes the word's text and its box from the title's "bbox" entry.
void Found(HocrSearchResult& result, const xml::Node& word, const std::wstring& text) {
  result.found = true;
  result.word = text;
  const xml::Node title = word.GetAttributeNode(L"title");
  const std::wstring value = title ? title.Value() : std::wstring();
  const size_t at = value.find(L"bbox ");
  if (at == std::wstring::npos) return;
  // Skips the five characters of "bbox ". From "bbox 10 20 50 40; x_wconf 95" the stream takes the
  // four numbers and stops at the semicolon. With fewer than four numbers the box stays all 0,
  // though the word still counts as found.
  std::wistringstream in(value.substr(at + 5));
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (!(in >> x0 >> y0 >> x1 >> y1)) return;
  result.left = x0;
  result.top = y0;
  result.right = std::max(x0, x1);
  result.bottom = std::max(y0, y1);
}

}  // namespace

HocrSearchResult SearchHocrText(CXmlParser& parser, const std::string& hocr,
                                const std::vector<std::wstring>& alternatives) {
  HocrSearchResult result;
  xml::Document& document = parser.GetDocument();
  if (!document.LoadBytes("<?xml version='1.0'?>\n" + hocr)) return result;
  const std::vector<xml::Node> spans = document.SelectNodes(L"//span");
  // The list order is the priority: an earlier alternative near the end of the page wins over a
  // later one at its top.
  for (const std::wstring& wanted : alternatives) {
    const size_t blank = wanted.find(L' ');
    const std::wstring firstWord = blank == std::wstring::npos ? wanted : wanted.substr(0, blank);
    const std::wstring compact = WithoutBlanks(wanted);
    for (const xml::Node& span : spans) {
      const std::wstring kind = ClassOf(span);
      const bool line = kind == L"ocr_line";
      if (!line && (blank != std::wstring::npos || kind != L"ocrx_word")) continue;
      const std::wstring text = TextOf(parser, span);
      if (line && result.sampleLine.empty()) result.sampleLine = text;
      if (blank == std::wstring::npos) {
        if (line || text.find(wanted) == std::wstring::npos) continue;
        Found(result, span, text);
        CLogManager::GetInstance()->WriteString(L"Found text in image: " + text, kLogUltra);
        return result;
      }
      // The second test allows for blanks the engine dropped or added: "log in" is not in "login
      // now", but "login" is in "loginnow".
      if (text.find(wanted) == std::wstring::npos &&
          WithoutBlanks(text).find(compact) == std::wstring::npos) {
        continue;
      }
      // The line fits; now the word with the first part gives the box, so the box covers that word
      // and not the whole phrase. If the engine split that part ("lo gin" for "log in"), no word
      // holds "log" and the search goes on with the next span.
      for (const xml::Node& child : span.Children()) {
        if (child.Type() != xml::NodeType::Element || ClassOf(child) != L"ocrx_word") continue;
        const std::wstring word = TextOf(parser, child);
        if (word.find(firstWord) == std::wstring::npos) continue;
        Found(result, child, word);
        CLogManager::GetInstance()->WriteString(L"Found text in image: " + word + L" ...", kLogUltra);
        return result;
      }
    }
  }
  if (!result.sampleLine.empty() && result.sampleLine.size() < 200) {
    CLogManager::GetInstance()->WriteString(L"OCR output: " + result.sampleLine, kLogInfo);
  }
  return result;
}
