// Spreadsheet date serials of the 1900 system, checked against Python's datetime, and the
// recording workbook's cells and journal.
#include "recording_workbook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Date {
  int y, m, d, hh, mm, ss;
};

// The dates sit around the odd spots of the calendar: both sides of the false 29 February 1900,
// real leap days, the turn of 1970 and the far end of the range. 02:30 on 28 March and on 31
// October 2021 is skipped or repeated by the clocks in much of Europe, so a conversion that went
// through local time could fail there.
const Date kDates[] = {
    {1900, 1, 1, 0, 0, 0},    {1900, 1, 31, 6, 0, 0},   {1900, 2, 28, 0, 0, 0},
    {1900, 3, 1, 0, 0, 0},    {1900, 12, 31, 23, 59, 59}, {1904, 2, 29, 12, 0, 0},
    {1969, 12, 31, 0, 0, 0},  {1970, 1, 1, 0, 0, 1},    {2000, 2, 29, 18, 30, 0},
    {2021, 3, 5, 12, 0, 0},   {2021, 3, 28, 2, 30, 0},  {2021, 10, 31, 2, 30, 0},
    {2024, 12, 31, 0, 0, 0},  {2999, 12, 31, 23, 59, 59}, {9999, 12, 31, 0, 0, 0},
};

// The serials Python computes: days since 30 December 1899 from 1 March 1900 on, one fewer
// before (the 1900 system counts a 29 February 1900).
std::vector<double> PythonSerials() {
  std::ostringstream script;
  script << "import datetime\n"
            "base = datetime.datetime(1899, 12, 30)\n"
            "for y, m, d, hh, mm, ss in [";
  for (const Date& t : kDates)
    script << "(" << t.y << "," << t.m << "," << t.d << "," << t.hh << "," << t.mm << "," << t.ss
           << "),";
  // 1 March 1900 lies 61 days after the base and keeps that serial. 28 February lies 60 days after
  // it and is lowered to 59, which leaves 60 free for the day that never was.
  script << "]:\n"
            "    delta = datetime.datetime(y, m, d, hh, mm, ss) - base\n"
            "    serial = delta.days + delta.seconds / 86400\n"
            "    if serial < 61: serial -= 1\n"
            "    print(repr(serial))\n";
  // The script is passed inside single quotes, so it must not contain one itself; its line breaks
  // go through unchanged.
  const std::string command = "python3 -c '" + script.str() + "'";
  std::vector<double> serials;
  FILE* pipe = popen(command.c_str(), "r");
  // A failed start gives an empty list, which the size check in the test turns into a clear
  // failure.
  if (!pipe) return serials;
  char line[128];
  while (std::fgets(line, sizeof line, pipe)) serials.push_back(std::strtod(line, nullptr));
  pclose(pipe);
  return serials;
}

TEST(ExcelSerial, AgreesWithPythonDatetime) {
  const std::vector<double> expected = PythonSerials();
  // This must stop the test, not merely note the failure, as the loop indexes kDates by the number
  // of answers.
  ASSERT_EQ(expected.size(), std::size(kDates)) << "python3 did not answer";
  for (size_t i = 0; i < expected.size(); ++i) {
    const Date& t = kDates[i];
    SCOPED_TRACE(std::to_string(t.y) + "-" + std::to_string(t.m) + "-" + std::to_string(t.d));
    const double serial = ExcelSerialFromDate({t.y, t.m, t.d, t.hh, t.mm, t.ss, 0});
    // The tolerance of 1e-9 days is less than a tenth of a millisecond, far below the one second
    // that the way back has to restore exactly.
    EXPECT_NEAR(serial, expected[i], 1e-9);
    ExcelDateParts back;
    ASSERT_TRUE(ExcelDateFromSerial(serial, &back));
    EXPECT_EQ(back.year, t.y);
    EXPECT_EQ(back.month, t.m);
    EXPECT_EQ(back.day, t.d);
    EXPECT_EQ(back.hour, t.hh);
    EXPECT_EQ(back.minute, t.mm);
    EXPECT_EQ(back.second, t.ss);
  }
}

// Serials below 1 carry a time without a date, so 18 hours are 18/24 = 0.75 and come back with
// year, month and day 0.
TEST(ExcelSerial, PhantomLeapDayTimeOfDayAndCarries) {
  EXPECT_EQ(ExcelSerialFromDate({1900, 2, 29, 0, 0, 0, 0}), 60);
  ExcelDateParts p;
  ASSERT_TRUE(ExcelDateFromSerial(60, &p));
  EXPECT_EQ(p.month, 2);
  EXPECT_EQ(p.day, 29);
  EXPECT_DOUBLE_EQ(ExcelSerialFromDate({0, 0, 0, 18, 0, 0, 0}), 0.75);
  ASSERT_TRUE(ExcelDateFromSerial(0.75, &p));
  EXPECT_EQ(p.year, 0);
  EXPECT_EQ(p.month, 0);
  EXPECT_EQ(p.day, 0);
  EXPECT_EQ(p.hour, 18);
  // Out-of-range months and days carry like the calendar conversion.
  EXPECT_EQ(ExcelSerialFromDate({2021, 13, 1, 0, 0, 0, 0}), ExcelSerialFromDate({2022, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(ExcelSerialFromDate({2021, 1, 32, 0, 0, 0, 0}), ExcelSerialFromDate({2021, 2, 1, 0, 0, 0, 0}));
  // Month 0 is the month before January and so falls in the previous year.
  EXPECT_EQ(ExcelSerialFromDate({2021, 0, 1, 0, 0, 0, 0}), ExcelSerialFromDate({2020, 12, 1, 0, 0, 0, 0}));
  // Just below midnight rounds to the next day, not to second 60.
  ASSERT_TRUE(ExcelDateFromSerial(44260.9999999999, &p));
  // 44260 is 5 March 2021, and the fraction is about nine microseconds short of midnight. Rounding
  // has to carry through seconds, minutes and hours into the day, giving the 6th at hour 0.
  EXPECT_EQ(p.day, 6);
  EXPECT_EQ(p.hour, 0);
  EXPECT_FALSE(ExcelDateFromSerial(-1, &p));
  // NaN compares false with every bound, so a check for negative serials would not catch it by
  // itself.
  EXPECT_FALSE(ExcelDateFromSerial(NAN, &p));
}

TEST(RecordingWorkbook, KeepsCellsAndJournal) {
  RecordingWorkbook book;
  RecordingSheet* sheet = book.AddSheet(L"Data");
  EXPECT_EQ(book.SheetCount(), 1);
  EXPECT_EQ(book.GetSheet(0), sheet);
  EXPECT_EQ(book.GetSheet(1), nullptr);
  EXPECT_TRUE(book.Load(L"C:\\a.xlsx"));
  // The save is made to fail, yet it still appears in the journal: the journal records what was
  // asked for, not what succeeded.
  book.SetSaveResult(false);
  EXPECT_FALSE(book.Save(L"C:\\a.xlsx"));
  EXPECT_EQ(book.Journal(), (std::vector<std::wstring>{L"load C:\\a.xlsx", L"save C:\\a.xlsx"}));

  // Cells and merges set up this way leave no journal line; the final check finds the WriteNum
  // line alone.
  sheet->SetCell(0, 1, {CellKind::String, L"Name"});
  // The arguments are first row, last row, first column, last column. Cell (1, 2) is the far
  // corner inside the merge and (2, 2) is one row below it.
  sheet->AddMerge(0, 1, 1, 2);
  WorkbookFormat* format = book.AddFormat();
  ASSERT_TRUE(sheet->WriteNum(3, 2, 42, format));
  EXPECT_EQ(sheet->CellType(3, 2), CellKind::Number);
  EXPECT_EQ(sheet->CellFormat(3, 2), format);
  EXPECT_EQ(sheet->ReadNum(3, 2), 42);
  EXPECT_EQ(sheet->FirstCol(), 1);
  // The last column and row are one past the last used cell: the cell at row 3, column 2 gives 4
  // and 3.
  EXPECT_EQ(sheet->LastCol(), 3);
  EXPECT_EQ(sheet->LastRow(), 4);
  std::wstring text;
  ASSERT_TRUE(sheet->ReadStr(0, 1, &text));
  EXPECT_EQ(text, L"Name");
  EXPECT_FALSE(sheet->ReadStr(5, 5, &text));
  int32_t r0, r1, c0, c1;
  ASSERT_TRUE(sheet->GetMerge(1, 2, &r0, &r1, &c0, &c1));
  EXPECT_EQ(c0, 1);
  EXPECT_FALSE(sheet->GetMerge(2, 2, &r0, &r1, &c0, &c1));
  EXPECT_EQ(sheet->Journal(), (std::vector<std::wstring>{L"num 3,2 42 f1"}));
}

}  // namespace
