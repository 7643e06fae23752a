#include "core/vars/workbook.h"

#include <algorithm>
#include <cmath>

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's civil algorithms).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int32_t* y, int32_t* m, int32_t* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int32_t>(yoe + era * 400 + (*m <= 2));
}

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
  if (serial < 61) serial = days - kEpochBeforeLeapBug;
  return static_cast<double>(serial) + timeOfDay;
}

bool ExcelDateFromSerial(double serial, ExcelDateParts* parts) {
  if (!std::isfinite(serial) || serial < 0 || serial > 2958466.0) return false;
  int64_t days = static_cast<int64_t>(std::floor(serial));
  int64_t millis = std::llround((serial - static_cast<double>(days)) * 86400000.0);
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
