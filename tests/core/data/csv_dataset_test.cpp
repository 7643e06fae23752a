#include "core/data/csv_dataset.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/file_manager.h"
#include "core/base/qel_exception.h"
#include "core/vars/variable_manager.h"
#include "platform/base/clock.h"
#include "platform/base/paths.h"
#include "platform/base/random.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"
#include "../../test_support.h"

namespace {

using Cells = std::vector<std::wstring>;

Cells Parse(const std::wstring& line) {
  Cells cells;
  ParseCsvLine(line, cells);
  return cells;
}

using kxtest::ExpectQelError;

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

class CsvDatasetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = CFileManager::GetInstance()->GetMyCurrentDirectory();
    CFileManager::GetInstance()->SetMyCurrentDirectory(Windows(dir.path()));
  }
  void TearDown() override { CFileManager::GetInstance()->SetMyCurrentDirectory(previous); }

  static std::wstring Windows(const std::filesystem::path& path) {
    return plat::FromNativePath(path.string());
  }
  static std::wstring Native(const std::filesystem::path& path) { return plat::FromUtf8(path.string()); }
  std::unique_ptr<CCsvDataset> LoadText(const std::string& bytes, const char* name = "data.csv") {
    kxtest::WriteFile(dir.path() / name, bytes);
    auto dataSet = std::make_unique<CCsvDataset>();
    dataSet->Load(plat::FromUtf8(name));
    return dataSet;
  }
  static std::wstring Value(CCsvDataset& dataSet, const wchar_t* column) {
    std::wstring value = L"untouched";
    EXPECT_TRUE(dataSet.GetValue(column, value)) << "column " << plat::ToUtf8(column);
    return value;
  }

  kxtest::TempDir dir;
  std::wstring previous;
  plat::VirtualClock clock;
  plat::ScopedClock useClock{clock};
};

TEST(ParseCsvLine, QuotingRules) {
  struct Case {
    const char* name;
    std::wstring line;
    Cells cells;
  } cases[] = {
      {"five fields", L"a,\"b,c\",\"say \"\"hi\"\"\",,x", {L"a", L"b,c", L"say \"hi\"", L"", L"x"}},
      {"quote inside a started cell", L"ab\"c\",d", {L"ab\"c\"", L"d"}},
      {"text after a closing quote", L"\"a\"b,c", {L"ab", L"c"}},
      {"empty line", L"", {L""}},
      {"trailing comma", L"a,", {L"a", L""}},
      {"blanks kept", L" a , b ", {L" a ", L" b "}},
      {"line break ends the line outside quotes", L"a,b\rc", {L"a", L"b"}},
      {"line break kept inside quotes", L"\"a\nb\",c", {L"a\nb", L"c"}},
      {"NUL ends the line", std::wstring(L"a,b\0,c", 6), {L"a", L"b"}},
      {"NUL ends the line inside quotes", std::wstring(L"\"a\0b\",c", 7), {L"a"}},
      {"NUL ends the line at a cell's start", std::wstring(L"a,\0b", 4), {L"a", L""}},
      {"unterminated quote", L"\"a,b", {L"a,b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parse(c.line), c.cells);
  }
}

// Python's csv module (excel dialect) is the reference for single-line records.
TEST(ParseCsvLine, AgreesWithPythonCsvOnRandomRecords) {
  kxtest::TempDir dir;
  const auto out = dir.path() / "records.txt";
  const std::string script = R"PY(
import csv, random, sys
random.seed(20240606)
alphabet = ['a', 'b', 'Z', ',', ',', '"', '"', '"', ' ', '\t', '\u00e9', '\u20ac', '\U0001F600', ';']
with open(sys.argv[1], 'w', encoding='ascii') as out:
    written = 0
    while written < 1000:
        record = ''.join(random.choice(alphabet) for _ in range(random.randint(1, 24)))
        cells = next(csv.reader([record]))
        out.write('\t'.join(x.encode('utf-8').hex() for x in [record] + cells) + '\n')
        written += 1
)PY";
  kxtest::WriteFile(dir.path() / "gen.py", script);
  ASSERT_EQ(std::system(("python3 " + (dir.path() / "gen.py").string() + " " + out.string()).c_str()), 0);

  std::ifstream in(out);
  std::string line;
  int records = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    const std::wstring record = plat::FromUtf8(FromHex(fields[0]));
    Cells expected;
    for (size_t i = 1; i < fields.size(); ++i) expected.push_back(plat::FromUtf8(FromHex(fields[i])));
    EXPECT_EQ(Parse(record), expected) << "record: " << FromHex(fields[0]);
    ++records;
  }
  EXPECT_EQ(records, 1000);
}

TEST_F(CsvDatasetTest, LoadsHeaderAndSkipsBlankLines) {
  auto dataSet = LoadText("\r\nname,city\r\n\r\nann,Oslo\n\nbob,\"Rome, IT\"\r\n\ncy,Paris");
  EXPECT_EQ(dataSet->RowCount(), 4);
  EXPECT_EQ(*dataSet->GetHeader(), (Cells{L"name", L"city"}));
  for (int32_t i = 1; i < dataSet->RowCount(); ++i) EXPECT_FALSE(dataSet->LineTaken(i));
  EXPECT_EQ(dataSet->m_FilePath, Windows(dir.path() / "data.csv"));

  std::vector<std::wstring> seen;
  for (int i = 0; i < 5; ++i) {
    dataSet->NextLine();
    seen.push_back(std::to_wstring(dataSet->m_CurrentLine) + L":" + Value(*dataSet, L"name") +
                   L"/" + Value(*dataSet, L"city"));
  }
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"1:ann/Oslo", L"2:bob/Rome, IT", L"3:cy/Paris",
                                             L"1:ann/Oslo", L"2:bob/Rome, IT"}));
}

TEST_F(CsvDatasetTest, ByteOrderMarkChoosesTheEncoding) {
  auto utf8 = LoadText("\xEF\xBB\xBFnom\r\ncaf\xC3\xA9\r\n", "u8.csv");
  utf8->NextLine();
  EXPECT_EQ(Value(*utf8, L"nom"), L"caf\u00e9");

  auto utf16 = LoadText(std::string("\xFF\xFE", 2) + plat::ToUtf16le(L"nom,x\r\n\r\n\u20acuro,\u00e9\r\n"),
                        "u16.csv");
  ASSERT_NE(utf16->GetHeader(), nullptr);
  EXPECT_EQ(*utf16->GetHeader(), (Cells{L"nom", L"x"}));
  utf16->NextLine();
  EXPECT_EQ(Value(*utf16, L"nom"), L"\u20acuro");
  EXPECT_EQ(Value(*utf16, L"x"), L"\u00e9");
}

TEST_F(CsvDatasetTest, ReadingColumns) {
  auto dataSet = LoadText("a,b,c\n1,2,3\n4\n");
  std::wstring value = L"untouched";
  EXPECT_FALSE(dataSet->GetValue(L"A", value)) << "names are case-sensitive";
  EXPECT_FALSE(dataSet->GetValue(L"d", value));
  EXPECT_EQ(value, L"untouched");

  // No line chosen: empty, without reading the file.
  std::filesystem::remove(dir.path() / "data.csv");
  EXPECT_EQ(Value(*dataSet, L"c"), L"");
  dataSet->m_CurrentLine = 1;
  if (auto error = ExpectQelError([&] { Value(*dataSet, L"a"); }, 0,
                                  L"Cannot reload file: " + Native(dir.path() / "data.csv"))) {
    EXPECT_EQ(error->m_UseMessageAsIs, 0);
  }

  kxtest::WriteFile(dir.path() / "data.csv", "a,b,c\n1,2,3\n4\n");
  EXPECT_EQ(Value(*dataSet, L"c"), L"3");
  dataSet->m_CurrentLine = 2;
  EXPECT_EQ(Value(*dataSet, L"a"), L"4");
  if (auto error = ExpectQelError([&] { Value(*dataSet, L"b"); }, 1,
                                  L"No Data for Variable : %b% in CSV file line: 2")) {
    EXPECT_EQ(error->m_UseMessageAsIs, 0);
  }
  dataSet->m_CurrentLine = 3;
  if (auto error = ExpectQelError([&] { Value(*dataSet, L"a"); }, 0,
                                  L"Cannot find a value for variable: %a% in the CSV File: " +
                                      Native(dir.path() / "data.csv"))) {
    EXPECT_EQ(error->m_UseMessageAsIs, 1);
  }
}

TEST_F(CsvDatasetTest, FileWithoutLinesHasNoHeader) {
  auto dataSet = LoadText("\n\r\n\n");
  EXPECT_EQ(dataSet->GetHeader(), nullptr);
  std::wstring value = L"untouched";
  EXPECT_FALSE(dataSet->GetValue(L"", value));
  EXPECT_EQ(value, L"untouched");
}

TEST_F(CsvDatasetTest, RandomAccessDrawsFromTheDataLines) {
  auto dataSet = LoadText("h\n1\n2\n3\n4\n5\n");
  dataSet->m_Random = 1;
  plat::SeedRandom(7);
  std::vector<int32_t> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(plat::Rand() % 5 + 1);
  plat::SeedRandom(7);
  std::vector<int32_t> lines;
  for (int i = 0; i < 20; ++i) {
    dataSet->NextLine();
    lines.push_back(dataSet->m_CurrentLine);
  }
  EXPECT_EQ(lines, expected);
}

TEST_F(CsvDatasetTest, RandomAccessWithoutDataLineMovesSequentially) {
  for (const char* text : {"header\n", ""}) {
    SCOPED_TRACE(text);
    auto dataSet = LoadText(text);
    dataSet->m_Random = 1;
    dataSet->NextLine();
    EXPECT_EQ(dataSet->m_CurrentLine, 1);
    dataSet->NextLine();
    EXPECT_EQ(dataSet->m_CurrentLine, 1);
  }
}

TEST_F(CsvDatasetTest, OrderListFixesTheVisits) {
  auto dataSet = LoadText("h\n1\n2\n3\n");
  dataSet->m_OrderList = {3, 1, 2};
  std::vector<int32_t> lines;
  for (int i = 0; i < 4; ++i) {
    dataSet->NextLine();
    lines.push_back(dataSet->m_CurrentLine);
  }
  EXPECT_EQ(lines, (std::vector<int32_t>{1, 2, 3, 1}));
}

// Opening is tried five times: the second at once, then after (rand() % 10 + 1) * k seconds
// with k = 1, 2, 3, all on the clock.
TEST_F(CsvDatasetTest, OpenRetriesBackOffOnTheClock) {
  std::filesystem::create_directory(dir.path() / "busy.csv");
  plat::SeedRandom(99);
  std::vector<int64_t> expected;
  for (int k = 1; k <= 3; ++k) expected.push_back((plat::Rand() % 10 + 1) * k * 1000);
  plat::SeedRandom(99);

  CCsvDataset dataSet;
  ExpectQelError([&] { dataSet.Load(L"busy.csv"); }, 0,
                 L"Error loading the file: " + Native(dir.path() / "busy.csv") +
                     L". error details: code 13 Permission denied");
  EXPECT_EQ(clock.Sleeps(), expected);
}

TEST_F(CsvDatasetTest, OpenSucceedsWithoutWaiting) {
  auto dataSet = LoadText("h\n1\n");
  EXPECT_TRUE(clock.Sleeps().empty());
}

TEST_F(CsvDatasetTest, ParsedLinesAreKept) {
  auto dataSet = LoadText("h\nfirst\nsecond\n");
  dataSet->NextLine();
  EXPECT_EQ(Value(*dataSet, L"h"), L"first");
  kxtest::WriteFile(dir.path() / "data.csv", "h\nFIRST\nSECOND\n");
  EXPECT_EQ(Value(*dataSet, L"h"), L"first");
  EXPECT_FALSE(dataSet->LineTaken(2));
}

// A line is read only up to the cell wanted, and further when a later cell is wanted: the cells
// read in any order are those of the whole line, quoted commas and quotes included, and a cell
// past a short line's end is missing.
TEST_F(CsvDatasetTest, CellsReadInAnyOrderAreThoseOfTheWholeLine) {
  // Besides quoting: a NUL that ends the text inside quotes and at a cell's start, cells
  // beyond ASCII, and cells longer than a short run.
  const std::vector<std::string> lines = {"\"a,1\",\"b\"\"2\",c3", "x,,\"\"", "\"only, one\"",
                                          "p,q\"\"r,\"s,\"\"\"",
                                          std::string("x,\"y\0z\",w", 9),
                                          std::string("m,\0n,o", 6),
                                          "caf\xC3\xA9,\xE2\x82\xAC,z\xC3\xA9" + std::string(40, 'z'),
                                          std::string(33, 'k') + "," + std::string(70, 'l') + ",\"" +
                                              std::string(40, 'q') + "\""};
  std::string text = "a,b,c\n";
  for (const std::string& line : lines) text += line + "\n";
  const std::vector<std::vector<const wchar_t*>> orders = {
      {L"a"}, {L"c", L"a", L"b"}, {L"b", L"c"}, {L"a", L"c", L"b", L"a"}};
  for (const auto& order : orders) {
    auto dataSet = LoadText(text);
    for (int32_t line = 1; line <= dataSet->DataLineCount(); ++line) {
      dataSet->NextLine();
      std::vector<std::wstring> whole;
      ParseCsvLine(plat::FromUtf8(lines[static_cast<size_t>(line - 1)]), whole);
      for (const wchar_t* column : order) {
        SCOPED_TRACE(testing::Message() << "line " << line << " column " << plat::ToUtf8(column));
        const size_t position = static_cast<size_t>(column[0] - L'a');
        if (position < whole.size()) {
          EXPECT_EQ(Value(*dataSet, column), whole[position]);
        } else {
          ExpectQelError([&] { Value(*dataSet, column); }, testing::_,
                         testing::StartsWith(L"No Data for Variable"));
        }
      }
    }
  }
}

TEST_F(CsvDatasetTest, AFileChangedSinceLoadingIsReadAsItIsNow) {
  const struct {
    const char* name;
    std::string now;  // the file's text when line 2 is read
    int32_t line;     // the current line then
    const wchar_t* value;
  } rows[] = {
      {"a line inserted before it", "h\nzero\nfirst\nsecond\n", 2, L"first"},
      {"a longer line before it", "h\nthe first line, longer\nsecond\n", 2, L"second"},
      {"the same size, rewritten", "h\nfirst\nSECOND\n", 2, L"SECOND"},
      {"a column inserted before it", "x,h\n0,first\n0,second\n", 2, L"second"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto dataSet = LoadText("h\nfirst\nsecond\n");
    dataSet->m_ReadAheadBytes = 1;  // every line read from the file on its own
    dataSet->NextLine();
    ASSERT_EQ(Value(*dataSet, L"h"), L"first");
    kxtest::WriteFile(dir.path() / "data.csv", row.now);
    // The modification time alone may not move within the file system's clock step.
    const auto stamp = std::filesystem::last_write_time(dir.path() / "data.csv");
    std::filesystem::last_write_time(dir.path() / "data.csv", stamp + std::chrono::seconds(1));
    dataSet->m_CurrentLine = row.line;
    EXPECT_EQ(Value(*dataSet, L"h"), row.value);
  }

  // Lines that went away: the current line is past the end of the file as it is now.
  auto dataSet = LoadText("h\n1\n2\n3\n");
  kxtest::WriteFile(dir.path() / "data.csv", "h\n1\n");
  dataSet->m_CurrentLine = 3;
  if (auto error = ExpectQelError([&] { Value(*dataSet, L"h"); }, 0,
                                  L"Cannot find a value for variable: %h% in the CSV File: " +
                                      Native(dir.path() / "data.csv"))) {
    EXPECT_EQ(error->m_UseMessageAsIs, 1);
  }
}

TEST_F(CsvDatasetTest, LinesOfABlockAreReadAsTheFileWasWhenTheBlockWasRead) {
  // 13 bytes from line 1 on hold lines 1 and 2 whole, and the start of line 3.
  auto dataSet = LoadText("h\nfirst\nsecond\nthird\n");
  dataSet->m_ReadAheadBytes = 13;
  dataSet->NextLine();
  ASSERT_EQ(Value(*dataSet, L"h"), L"first");
  kxtest::WriteFile(dir.path() / "data.csv", "h\nFIRST\nSECOND\nTHIRD\n");
  const auto stamp = std::filesystem::last_write_time(dir.path() / "data.csv");
  std::filesystem::last_write_time(dir.path() / "data.csv", stamp + std::chrono::seconds(1));
  dataSet->NextLine();
  EXPECT_EQ(Value(*dataSet, L"h"), L"second");
  // The next block is read from the file as it is now: indexed again first.
  dataSet->NextLine();
  EXPECT_EQ(Value(*dataSet, L"h"), L"THIRD");
  EXPECT_FALSE(dataSet->LineTaken(2));
}

TEST_F(CsvDatasetTest, EveryLineIsReadWholeWhateverTheBlocks) {
  // Lines shorter and longer than a block, CR LF and blank lines between them.
  std::string text = "n,v\r\n";
  std::vector<std::wstring> expected;
  for (int i = 1; i <= 40; ++i) {
    const std::string value(static_cast<size_t>(i * 7 % 23), static_cast<char>('a' + i % 26));
    text += std::to_string(i) + ",\"" + value + "\"" + (i % 3 ? "\r\n" : "\n\n");
    expected.push_back(std::wstring(value.begin(), value.end()));
  }
  for (const int32_t block : {1, 10, 64, 1 << 16}) {
    SCOPED_TRACE(block);
    auto dataSet = LoadText(text);
    dataSet->m_ReadAheadBytes = block;
    for (int i = 1; i <= 40; ++i) {
      dataSet->NextLine();
      ASSERT_EQ(Value(*dataSet, L"n"), std::to_wstring(i));
      ASSERT_EQ(Value(*dataSet, L"v"), expected[static_cast<size_t>(i - 1)]);
    }
  }
}

// Both encodings, lines ending in CR LF or LF or (the last) in nothing, through blocks smaller
// than a line, of a few lines and larger than the file. Then the file changes (its stamp moves):
// a line outside the block taken last sees the file as it is now (the lines taken before are
// dropped), a line inside it sees the file as it was when the block was taken.
TEST_F(CsvDatasetTest, BothEncodingsReadWholeAndAgainAfterAChange) {
  const std::wstring text = L"k,v\r\n1,\"a,\u00e9\"\n\r\n2,\u20acx\r\n3,last";
  const std::wstring changed = L"k,v\r\n1,\"a,\u00e9\"\n\r\n2,changed\r\n3,last\n4,new\n";
  struct Encoding {
    const char* name;
    std::string (*bytes)(const std::wstring&);
  } encodings[] = {
      {"utf-8", [](const std::wstring& t) { return plat::ToUtf8(t); }},
      {"utf-16le", [](const std::wstring& t) { return std::string("\xFF\xFE", 2) + plat::ToUtf16le(t); }},
  };
  const struct {
    int32_t block;
    const wchar_t* line2;
    int32_t lines;
  } blocks[] = {{1, L"changed", 4}, {7, L"changed", 4}, {1 << 16, L"\u20acx", 3}};
  for (const Encoding& encoding : encodings) {
    for (const auto& b : blocks) {
      SCOPED_TRACE(std::string(encoding.name) + " block " + std::to_string(b.block));
      auto dataSet = LoadText(encoding.bytes(text));
      dataSet->m_ReadAheadBytes = b.block;
      ASSERT_EQ(dataSet->DataLineCount(), 3);
      dataSet->m_CurrentLine = 1;
      EXPECT_EQ(Value(*dataSet, L"k") + L"=" + Value(*dataSet, L"v"), L"1=a,\u00e9");
      dataSet->m_CurrentLine = 3;
      EXPECT_EQ(Value(*dataSet, L"k") + L"=" + Value(*dataSet, L"v"), L"3=last");

      kxtest::WriteFile(dir.path() / "data.csv", encoding.bytes(changed));
      dataSet->m_CurrentLine = 2;
      EXPECT_EQ(Value(*dataSet, L"v"), b.line2);
      EXPECT_EQ(dataSet->DataLineCount(), b.lines);
      EXPECT_EQ(!dataSet->LineTaken(1), b.lines == 4) << "line 1 dropped when read again";
    }
  }
}

// Line 0 holds the header cells, as they are read when it is the current line.
TEST_F(CsvDatasetTest, HeaderLineReadsAsItsCells) {
  auto dataSet = LoadText("name,city\nann,Oslo\n");
  dataSet->m_CurrentLine = 0;
  EXPECT_EQ(Value(*dataSet, L"city"), L"city");
}

TEST_F(CsvDatasetTest, VariableManagerReadsTheCurrentLine) {
  auto outer = LoadText("city,zip\nOslo,0150\nRome,00100\n", "outer.csv");
  auto inner = LoadText("city\nParis\n", "inner.csv");
  CVariableManager vars;
  vars.PushDataSet(outer.get());
  vars.PushDataSet(inner.get());
  outer->NextLine();
  outer->NextLine();
  inner->NextLine();
  std::wstring value;
  EXPECT_TRUE(vars.GetDataSetValue(L"city", value));
  EXPECT_EQ(value, L"Paris");
  EXPECT_TRUE(vars.GetDataSetValue(L"zip", value));
  EXPECT_EQ(value, L"00100");
  vars.PopDataSet();
  vars.PopDataSet();
}

}  // namespace

// A file read and indexed in several pieces: lines across the pieces' ends, one line longer
// than a piece, CR LF and blank lines, quoted cells, characters beyond ASCII. Python's csv
// module writes the file and is the reference for every cell.
TEST_F(CsvDatasetTest, AFileOfManyPiecesReadsAsPythonCsvReadsIt) {
  const std::string script = R"PY(
import csv, random, sys
csv.field_size_limit(1 << 20)
random.seed(20261216)
alphabet = ['a', 'b', 'Z', '7', ',', '"', ' ', '\u00e9', '\u20ac', '\U0001F600']
rows = []
for i in range(6000):
    row = [str(i)] + [''.join(random.choice(alphabet) for _ in range(random.randint(0, 40))) for _ in range(2)]
    rows.append(row)
rows[2500][2] = 'x' * 200000
with open(sys.argv[1], 'w', encoding='utf-8', newline='') as out:
    writer = csv.writer(out, lineterminator='\r\n')
    writer.writerow(['n', 'a', 'b'])
    for i, row in enumerate(rows):
        writer.writerow(row)
        if i % 7 == 0:
            out.write('\r\n' if i % 2 else '\n')
with open(sys.argv[2], 'w', encoding='ascii') as out:
    for row in csv.reader(open(sys.argv[1], encoding='utf-8', newline='')):
        if row:
            out.write('\t'.join(x.encode('utf-8').hex() for x in row) + '\n')
)PY";
  kxtest::WriteFile(dir.path() / "gen.py", script);
  const auto data = dir.path() / "pieces.csv";
  const auto expected = dir.path() / "expected.txt";
  ASSERT_EQ(std::system(("/usr/bin/python3 " + (dir.path() / "gen.py").string() + " " + data.string() +
                         " " + expected.string())
                            .c_str()),
            0);
  ASSERT_GT(std::filesystem::file_size(data), 3u << 17) << "the file must span several pieces";

  CCsvDataset dataSet;
  dataSet.Load(L"pieces.csv");
  std::ifstream in(expected);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));  // the header
  int32_t rows = 0;
  while (std::getline(in, line)) {
    dataSet.NextLine();
    ++rows;
    size_t start = 0;
    for (const wchar_t* column : {L"n", L"a", L"b"}) {
      const size_t tab = std::min(line.find('\t', start), line.size());
      const std::wstring cell = plat::FromUtf8(FromHex(line.substr(start, tab - start)));
      start = tab + 1;
      ASSERT_EQ(Value(dataSet, column), cell) << "line " << rows << " column " << plat::ToUtf8(column);
    }
  }
  EXPECT_EQ(rows, 6000);
  EXPECT_EQ(dataSet.DataLineCount(), rows);
}

// The line limit holds for a line however the file's pieces cut it: a CR in one piece and its
// LF in the next, a line without an end, a CR that ends the file.
TEST_F(CsvDatasetTest, TheLineLimitHoldsAcrossPieces) {
  constexpr size_t kPiece = size_t{128} << 10;
  const size_t limit = kPiece - 4;  // "h\r\n", then a line whose CR is the first piece's last byte
  struct SettingsBack {
    ~SettingsBack() { plat::Settings::Instance().Reload(); }
  } back;
  plat::Settings::Instance().Override(plat::setting::kCsvMaxLineBytes, std::to_wstring(limit));
  const std::string atLimit(limit, 'x');
  const struct {
    const char* name;
    std::string text;
    const char* error;  // null when it loads
  } cases[] = {
      {"CR LF across the pieces' end", "h\r\n" + atLimit + "\r\nlast\r\n", nullptr},
      {"one byte above the limit", "h\r\nok\r\n" + atLimit + "y\nlast\n", "line 3 is longer than"},
      {"a line without an end", "h\r\n" + atLimit + atLimit, "line 2 is longer than"},
      {"a CR that ends the file", "h\r\n" + atLimit + "\r", "line 2 is longer than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error == nullptr) {
      auto dataSet = LoadText(c.text);
      EXPECT_EQ(dataSet->DataLineCount(), 2);
      dataSet->NextLine();
      EXPECT_EQ(Value(*dataSet, L"h"), plat::FromUtf8(atLimit));
      dataSet->NextLine();
      EXPECT_EQ(Value(*dataSet, L"h"), L"last");
      continue;
    }
    ExpectQelError([&] { LoadText(c.text); }, CQelException::kResource,
                   testing::HasSubstr(plat::FromUtf8(std::string(c.error) + " " +
                                                     std::to_string(limit) + " bytes")));
  }
}

using kxtest::StatusBytes;

// A line just under the line limit costs a small multiple of its size to load and to read a
// value from, whatever its encoding and however its cells are quoted: the peak resident
// memory of a child process that does it (its peak reset first) stays under eight times the
// line's bytes, under an address-space limit so that a regression fails instead of taking
// the machine's memory.
TEST_F(CsvDatasetTest, ALineNearTheLimitCostsASmallMultipleOfItsSize) {
  const size_t lineBytes = static_cast<size_t>(plat::setting::kDefaultCsvMaxLineBytes) - 64;
  const struct {
    const char* name;
    std::function<std::string()> text;  // the whole file
    const wchar_t* column;
    size_t valueLength;  // of the column's value, in characters
  } cases[] = {
      {"one ASCII cell", [&] { return "a,b\n" + std::string(lineBytes - 2, 'x') + ",y\nlast,z\n"; },
       L"a", lineBytes - 2},
      {"UTF-8 text, two bytes a character",
       [&] {
         std::string line;
         line.reserve(lineBytes);
         while (line.size() + 2 <= lineBytes - 2) line += "\xC3\xA9";
         return "a,b\n" + line + ",y\n";
       },
       L"a", (lineBytes - 4) / 2 + 1},
      {"UTF-16LE text",
       [&] {
         return std::string("\xFF\xFE", 2) + plat::ToUtf16le(L"a,b\n") +
                plat::ToUtf16le(std::wstring(lineBytes / 2 - 2, L'\u20ac') + L",y\n");
       },
       L"a", lineBytes / 2 - 2},
      {"many quoted cells with quotes inside",
       [&] {
         std::string line;
         line.reserve(lineBytes);
         while (line.size() + 12 < lineBytes) line += "\"q\"\"uoted\",";
         return "a,b\n" + line + "last\n";
       },
       L"b", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::WriteFile(dir.path() / "long.csv", c.text());
    const auto child = [&] {
      rlimit limit{};
      limit.rlim_cur = StatusBytes("VmSize") + 16 * lineBytes;
      limit.rlim_max = RLIM_INFINITY;
      if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
      // The peak resident size starts again from the present one.
      std::ofstream("/proc/self/clear_refs") << "5";
      const size_t before = StatusBytes("VmRSS");
      size_t length = 0;
      {
        CCsvDataset dataSet;
        dataSet.Load(L"long.csv");
        dataSet.NextLine();
        std::wstring value;
        if (!dataSet.GetValue(c.column, value)) std::_Exit(4);
        length = value.size();
      }
      const size_t peak = StatusBytes("VmHWM") - before;
      std::fprintf(stderr, "peak %zu bytes, %.2f times the line\n", peak,
                   static_cast<double>(peak) / static_cast<double>(lineBytes));
      std::_Exit(length != c.valueLength ? 5 : peak < 8 * lineBytes ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "times the line");
  }
}
