// The bound on one element's attributes, checked on the raw bytes before the parse.
#include <gtest/gtest.h>

#include "platform/base/text_codec.h"
#include "platform/xml/xml.h"

#include <string>

namespace {

// The running number keeps the names distinct: a0, a1 and so on. A repeated name would make the
// document malformed, and the load would then fail for a reason other than the bound.
std::string Attributes(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"v\"";
  return text;
}

// The text in UTF-16, little-endian with its byte-order mark.
std::string Utf16(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (char c : ascii) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

TEST(XmlCrowdedElement, AnElementOfMoreAttributesThanTheBoundFailsTheLoadWithItsLine) {
  const std::string over = "<r>\n  <e" + Attributes(201) + "/>\n</r>";
  struct Row {
    const char* name;
    std::string bytes;
    // Zero switches the bound off.
    size_t most;
    bool refused;
    int line;
    int column;
  };
  const Row rows[] = {
      {"over the bound, on its line and column", over, 200, true, 2, 3},
      {"as many as the bound", "<r><e" + Attributes(200) + "/></r>", 200, false, 0, 0},
      {"no bound", over, 0, false, 0, 0},
      // '=' in values, comments, CDATA and processing instructions are no attributes.
      {"marks that are no attributes", "<r><e a=\"" + std::string(3000, '=') + "\"/><!--" +
                                          Attributes(300) + "--><![CDATA[<x" + Attributes(300) +
                                          "]]><?pi" + Attributes(300) + "?></r>",
       200, false, 0, 0},
      {"several lines before, a quoted '>' inside", "<r>\n\n\n<e b='>'" + Attributes(300) + "/></r>",
       200, true, 4, 1},
      {"UTF-16", Utf16("<r><e" + Attributes(300) + "/></r>"), 200, true, 1, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    xml::Document document;
    document.SetMaxAttributes(row.most);
    EXPECT_EQ(document.LoadBytes(row.bytes), !row.refused);
    const xml::ParseError& error = document.GetParseError();
    if (!row.refused) {
      // The other rows must load, so the error code is compared as well to show that the bound
      // played no part.
      EXPECT_NE(error.errorCode, xml::kErrorCrowdedElement) << plat::ToUtf8(error.reason);
      continue;
    }
    EXPECT_EQ(error.errorCode, xml::kErrorCrowdedElement);
    EXPECT_EQ(error.line, row.line);
    EXPECT_EQ(error.linePos, row.column);
    EXPECT_NE(plat::ToUtf8(error.reason).find("the element e has "), std::string::npos)
        << plat::ToUtf8(error.reason);
    // A refused load leaves no root element behind.
    EXPECT_FALSE(document.DocumentElement());
  }
}

}  // namespace
