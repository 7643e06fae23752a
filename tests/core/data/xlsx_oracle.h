// openpyxl as the outside view of workbooks: the tests make workbooks with it and read what we
// wrote with it (tests/fixtures/excel/xlsx_oracle.py).
#pragma once

#include "platform/paths.h"
#include "../../test_support.h"

#include <filesystem>
#include <string>

namespace kxtest {

// The Python that has openpyxl: the system's own, which the Debian package installs into.
inline std::string OraclePython() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

inline std::string OracleCommand(const std::string& args) {
  return OraclePython() + " " + KX_FIXTURES "/excel/xlsx_oracle.py " + args;
}

// Writes a workbook of a kind the script knows ("cells", "headers", "shared", ...).
inline bool OracleMake(const std::string& kind, const std::string& path) {
  return std::system(OracleCommand("make " + kind + " '" + path + "'").c_str()) == 0 &&
         std::filesystem::exists(path);
}

// Every sheet's cells as JSON, keys sorted: "A1": [type, value, number format].
inline std::string OracleDump(const std::string& path) {
  return RunCommand(OracleCommand("dump '" + path + "' 2>&1"));
}

// One line per package part: name and CRC.
inline std::string OracleParts(const std::string& path) {
  return RunCommand(OracleCommand("parts '" + path + "'"));
}

// The Windows-style path the player uses for a native path.
inline std::wstring WinPath(const std::string& native) { return plat::FromNativePath(native); }

}  // namespace kxtest
