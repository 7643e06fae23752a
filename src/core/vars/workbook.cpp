/*
 * Converts calendar fields to spreadsheet serial numbers and back by counting civil days from one
 * of two base dates. Serials from 61 up count from 30 December 1899 and serials 1 to 59 from the
 * day after it, which leaves serial 60 free for the day the real calendar lacks; both directions
 * treat that day as a case of its own. No state is kept between calls.
 */
#include "core/vars/workbook.h"

#include "platform/base/civil_date.h"

#include <algorithm>
#include <cmath>

namespace {

using plat::CivilFromDays;
using plat::DaysFromCivil;

// The day that serial 0 stands for once the system's phantom 29 February 1900 is passed.
const int64_t kEpochAfterLeapBug = DaysFromCivil(1899, 12, 30);
// Serials 1 to 59 count from the day before 1 January 1900.
const int64_t kEpochBeforeLeapBug = DaysFromCivil(1899, 12, 31);

}  // namespace

double ExcelSerialFromDate(const ExcelDateParts& p) {
  const double timeOfDay =
      (p.hour * 3600.0 + p.minute * 60.0 + p.second + p.millisecond / 1000.0) / 86400.0;
  if (p.year == 0 && p.month == 0 && p.day == 0) return timeOfDay;
  if (p.year == 1900 && p.month == 2 && p.day == 29) return 60 + timeOfDay;
  // Months out of range carry into the year, days out of range into the month.
  int64_t monthIndex = static_cast<int64_t>(p.year) * 12 + (p.month - 1);
  const int64_t year = monthIndex >= 0 ? monthIndex / 12 : (monthIndex - 11) / 12;
  const int64_t month = monthIndex - year * 12 + 1;
  const int64_t days = DaysFromCivil(year, month, 1) + (p.day - 1);
  int64_t serial = days - kEpochAfterLeapBug;
  // 28 February 1900 first comes out as 60 and is recounted to 59, while 1 March 1900 gives 61 and
  // stays.
  if (serial < 61) serial = days - kEpochBeforeLeapBug;
  return static_cast<double>(serial) + timeOfDay;
}

bool ExcelDateFromSerial(double serial, ExcelDateParts* parts) {
  if (!std::isfinite(serial) || serial < 0 || serial > 2958466.0) return false;
  int64_t days = static_cast<int64_t>(std::floor(serial));
  int64_t millis = std::llround((serial - static_cast<double>(days)) * 86400000.0);
  // Rounding can fill the whole day: 1.999999999 gives 86400000 ms and becomes day 2 at 00:00. The
  // carry must precede the test for day 60.
  if (millis >= 86400000) {
    ++days;
    millis -= 86400000;
  }
  ExcelDateParts p;
  p.hour = static_cast<int32_t>(millis / 3600000);
  p.minute = static_cast<int32_t>(millis / 60000 % 60);
  p.second = static_cast<int32_t>(millis / 1000 % 60);
  p.millisecond = static_cast<int32_t>(millis % 1000);
  if (days == 60) {
    p.year = 1900;
    p.month = 2;
    p.day = 29;
  } else if (days > 0) {
    CivilFromDays(days + (days < 60 ? kEpochBeforeLeapBug : kEpochAfterLeapBug), &p.year,
                  &p.month, &p.day);
  }
  *parts = p;
  return true;
}
