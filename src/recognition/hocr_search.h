// The hOCR text search of the find-image OCR fallback: the engine's hOCR text of one page is
// loaded as an XML document from memory and its line and word spans are searched for the
// action's text alternatives.
#pragma once

#include <string>
#include <vector>

class CXmlParser;

/// What one search of an hOCR text found.
struct HocrSearchResult {
  bool found = false;
  /// The lower-cased text of the word span that matched.
  std::wstring word;
  /// The lower-cased text of the first "ocr_line" span seen (what the log shows on a miss).
  std::wstring sampleLine;
  /// The matched word span's "bbox x0 y0 x1 y1" from its title, in the page's pixels; all 0
  /// when the title has none.
  int left = 0, top = 0, right = 0, bottom = 0;
};

/// Loads "<?xml version='1.0'?>\n" + the hOCR text into the parser's document and searches
/// its spans, alternative by alternative in list order until one matches. An alternative with
/// a blank matches a word span (class "ocrx_word", a child of a line) whose text holds the
/// alternative's first word, in an "ocr_line" span whose text holds the alternative (with or
/// without its blanks); one without a blank matches any word span whose text holds it. Span
/// texts are the spans' typed values, expanded by the parser (literal markers removed) and
/// lower-cased in ASCII; the alternatives are compared as given. A text that does not load
/// as XML finds nothing. Logs the match at level 3, and on a miss a sample line of 1 to 199
/// characters at level 1.
HocrSearchResult SearchHocrText(CXmlParser& parser, const std::string& hocr,
                                const std::vector<std::wstring>& alternatives);
