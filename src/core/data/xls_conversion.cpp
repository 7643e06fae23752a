// LibreOffice conversions of binary workbooks.
#include "core/data/xls_conversion.h"

#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/text_codec.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace xls {
namespace {

constexpr int64_t kConversionTimeoutMs = 120000;
constexpr const char* kInstallHint =
    "LibreOffice is needed to read and write binary .xls workbooks: install the Debian package "
    "libreoffice-calc-nogui (soffice on PATH)";

// The profile folder of this process's conversions, made at the first one and removed at exit.
struct Profile {
  std::string folder;
  ~Profile() {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
};

std::mutex g_conversionLock;
Profile g_profile;

}  // namespace

bool IsBinaryWorkbook(const std::string& nativePath) {
  static constexpr char kSignature[8] = {'\xD0', '\xCF', '\x11', '\xE0',
                                         '\xA1', '\xB1', '\x1A', '\xE1'};
  std::ifstream in(nativePath, std::ios::binary);
  char head[8] = {};
  return in.read(head, sizeof head) && std::memcmp(head, kSignature, sizeof head) == 0;
}

std::string MakeWorkFolder(std::wstring* why) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrix-xls-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    *why = L"cannot make a temporary folder for the .xls conversion: " +
           plat::FromUtf8(std::strerror(errno));
    return {};
  }
  return pattern;
}

bool ConvertWorkbook(const std::string& nativeIn, const char* format, const std::string& outDir,
                     std::string* outPath, std::wstring* why) {
  const std::string soffice = plat::FindOnPath("soffice");
  if (soffice.empty()) {
    *why = plat::FromUtf8(kInstallHint);
    return false;
  }
  std::lock_guard<std::mutex> guard(g_conversionLock);
  if (g_profile.folder.empty()) {
    g_profile.folder = MakeWorkFolder(why);
    if (g_profile.folder.empty()) return false;
  }
  // The output is named after the input; a file left by an earlier run would pass for it.
  const std::filesystem::path made = std::filesystem::path(outDir) /
      (std::filesystem::path(nativeIn).stem().string() + "." + format);
  std::error_code ec;
  std::filesystem::remove(made, ec);
  plat::SpawnRequest request;
  request.program = soffice;
  request.argv = {soffice, "--headless", "--norestore", "--nolockcheck",
                  "-env:UserInstallation=file://" + g_profile.folder,
                  "--convert-to", std::string(format) == "xls" ? "xls:MS Excel 97" : format,
                  "--outdir", outDir, nativeIn};
  request.ownGroup = true;
  uint32_t error = 0;
  plat::ProcessHandle process = plat::Spawn(request, error);
  if (!process) {
    *why = L"soffice cannot be started: " + plat::StartErrorText(error);
    return false;
  }
  int exitCode = 0;
  if (!process->Wait(kConversionTimeoutMs, &exitCode)) {
    process->EndGroup(1000);
    *why = L"soffice did not convert the workbook within two minutes";
    return false;
  }
  if (exitCode != 0 || !std::filesystem::exists(made, ec)) {
    *why = L"soffice could not convert the workbook into ." + plat::FromUtf8(format) +
           L" (exit code " + std::to_wstring(exitCode) + L")";
    return false;
  }
  *outPath = made.string();
  return true;
}

}  // namespace xls
