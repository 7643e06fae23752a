// LibreOffice conversions of binary workbooks.
#include "core/data/xls_conversion.h"

#include "platform/process/command_line.h"
#include "platform/process/process.h"
#include "platform/base/file_io.h"
#include "platform/base/safe_file.h"
#include "platform/base/text_codec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace xls {
namespace {

constexpr int64_t kConversionTimeoutMs = 120000;
constexpr const char* kInstallHint =
    "LibreOffice is needed to read and write binary .xls workbooks: install the Debian package "
    "libreoffice-calc-nogui (soffice on PATH)";
constexpr const char* kFolderPrefix = "kestrix-xls-";

std::mutex g_conversionLock;
// The profile folder of this process's conversions, made at the first one and removed at exit.
std::unique_ptr<WorkFolder> g_profile;

std::mutex g_folderLock;
std::set<std::string>* g_cleaned = nullptr;  // temporary folders already rid of stale ones

std::string TemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// ---- compound files -------------------------------------------------------------------------

constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kLastSector = 0xFFFFFFFA;

uint16_t U16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t U32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(U16(b, at)) | static_cast<uint32_t>(U16(b, at + 2)) << 16;
}

// The sectors of a compound file and the allocation table that chains them.
class CompoundFile {
 public:
  explicit CompoundFile(const std::string& bytes) : m_bytes(bytes) {}

  // Reads the header and the allocation table; false with `why`.
  bool Open(std::wstring* why) {
    if (m_bytes.size() < 512) return No(why, L"it is shorter than a compound-file header");
    const uint16_t major = U16(m_bytes, 0x1A);
    const uint16_t shift = U16(m_bytes, 0x1E);
    if (U16(m_bytes, 0x1C) != 0xFFFE || !((major == 3 && shift == 9) || (major == 4 && shift == 12)) ||
        U16(m_bytes, 0x20) != 6) {
      return No(why, L"its compound-file header is damaged");
    }
    m_sectorSize = size_t{1} << shift;
    if (m_bytes.size() < 2 * m_sectorSize) return No(why, L"it holds no sector");
    m_sectorCount = (m_bytes.size() - m_sectorSize) / m_sectorSize;
    const uint32_t fatSectors = U32(m_bytes, 0x2C);
    if (fatSectors == 0 || fatSectors > m_sectorCount) return No(why, L"its allocation table is damaged");
    std::vector<uint32_t> fatList;
    for (uint32_t i = 0; i < 109 && fatList.size() < fatSectors; ++i) fatList.push_back(U32(m_bytes, 0x4C + 4 * i));
    uint32_t difat = U32(m_bytes, 0x44);
    for (uint32_t n = 0; fatList.size() < fatSectors; ++n) {
      if (!InFile(difat) || n > m_sectorCount) return No(why, L"its allocation table is cut or damaged");
      const size_t at = Offset(difat);
      const size_t perSector = m_sectorSize / 4 - 1;
      for (size_t i = 0; i < perSector && fatList.size() < fatSectors; ++i) fatList.push_back(U32(m_bytes, at + 4 * i));
      difat = U32(m_bytes, at + 4 * perSector);
    }
    for (uint32_t sector : fatList) {
      if (!InFile(sector)) return No(why, L"its allocation table is cut or damaged");
      for (size_t i = 0; i < m_sectorSize / 4; ++i) m_fat.push_back(U32(m_bytes, Offset(sector) + 4 * i));
    }
    // A sector in use that lies beyond the end: the file was cut.
    for (size_t s = m_sectorCount; s < m_fat.size(); ++s) {
      if (m_fat[s] != kFreeSector) return No(why, L"it is cut short");
    }
    return true;
  }

  // The sectors of the chain from `first`, at least `needed` of them (none: the whole chain);
  // false when it leaves the file, loops or ends early.
  bool Chain(uint32_t first, size_t needed, std::vector<uint32_t>* sectors) const {
    sectors->clear();
    for (uint32_t s = first; s != kEndOfChain; s = m_fat[s]) {
      if (!InFile(s) || s >= m_fat.size() || sectors->size() > m_sectorCount) return false;
      sectors->push_back(s);
      if (needed != 0 && sectors->size() == needed) return true;
    }
    return needed == 0 ? !sectors->empty() : sectors->size() >= needed;
  }

  // The bytes of a chain's sectors, joined.
  std::string Read(const std::vector<uint32_t>& sectors) const {
    std::string out;
    for (uint32_t s : sectors) out.append(m_bytes, Offset(s), m_sectorSize);
    return out;
  }

  size_t SectorSize() const { return m_sectorSize; }
  const std::string& Bytes() const { return m_bytes; }

 private:
  static bool No(std::wstring* why, const wchar_t* reason) {
    *why = reason;
    return false;
  }
  bool InFile(uint32_t sector) const { return sector <= kLastSector && sector < m_sectorCount; }
  size_t Offset(uint32_t sector) const { return (size_t{sector} + 1) * m_sectorSize; }

  const std::string& m_bytes;
  size_t m_sectorSize = 512;
  size_t m_sectorCount = 0;
  std::vector<uint32_t> m_fat;
};

// The first bytes of a stream of `size` bytes starting at `start`: from the sectors when it is
// at least the cut-off size, else from the mini stream. False when the stream lies outside.
bool StreamHead(const CompoundFile& file, const std::string& directory, uint32_t start,
                uint64_t size, std::string* head) {
  const std::string& bytes = file.Bytes();
  const uint64_t cutoff = U32(bytes, 0x38);
  const size_t sectorSize = file.SectorSize();
  std::vector<uint32_t> sectors;
  if (size >= cutoff) {
    if (!file.Chain(start, static_cast<size_t>((size + sectorSize - 1) / sectorSize), &sectors)) return false;
    *head = file.Read({sectors.front()});
    return true;
  }
  // The mini stream is the root entry's stream; the mini allocation table chains its parts.
  const uint32_t rootStart = U32(directory, 0x74);
  const uint64_t rootSize = U32(directory, 0x78);
  std::vector<uint32_t> container, miniFatSectors;
  if (!file.Chain(rootStart, static_cast<size_t>((rootSize + sectorSize - 1) / sectorSize), &container) ||
      !file.Chain(U32(bytes, 0x3C), 0, &miniFatSectors)) {
    return false;
  }
  const std::string miniFat = file.Read(miniFatSectors);
  const uint64_t miniCount = (size + 63) / 64;
  uint32_t mini = start;
  for (uint64_t n = 0; n < miniCount; ++n) {
    if (uint64_t{mini} * 64 + 64 > rootSize || size_t{mini} * 4 + 4 > miniFat.size()) return false;
    if (n == 0) {
      const uint64_t at = uint64_t{mini} * 64;
      *head = file.Read({container[at / sectorSize]}).substr(at % sectorSize, 64);
    }
    mini = U32(miniFat, size_t{mini} * 4);
  }
  return true;
}

// ---- recent conversions ---------------------------------------------------------------------

// At most this many bytes of workbooks and their packages are kept, the newest first; a
// larger pair is converted each time.
constexpr size_t kKeptBytes = 32u << 20;

std::mutex g_keptLock;
std::deque<std::pair<std::string, std::string>>* g_kept = nullptr;  // newest first; never freed

}  // namespace

bool IsBinaryWorkbook(const std::string& nativePath) {
  static constexpr char kSignature[8] = {'\xD0', '\xCF', '\x11', '\xE0',
                                         '\xA1', '\xB1', '\x1A', '\xE1'};
  std::ifstream in(nativePath, std::ios::binary);
  char head[8] = {};
  return in.read(head, sizeof head) && std::memcmp(head, kSignature, sizeof head) == 0;
}

bool CheckBinaryWorkbook(const std::string& bytes, std::wstring* why) {
  CompoundFile file(bytes);
  if (!file.Open(why)) return false;
  std::vector<uint32_t> sectors;
  if (!file.Chain(U32(bytes, 0x30), 0, &sectors)) {
    *why = L"its directory is cut or damaged";
    return false;
  }
  const std::string directory = file.Read(sectors);
  if (static_cast<uint8_t>(directory[0x42]) != 5) {
    *why = L"its directory has no root entry";
    return false;
  }
  for (size_t at = 0; at + 128 <= directory.size(); at += 128) {
    const std::string entry = directory.substr(at, 128);
    const uint16_t nameBytes = U16(entry, 0x40);
    if (static_cast<uint8_t>(entry[0x42]) != 2 || nameBytes < 2 || nameBytes > 64) continue;
    std::string name;
    for (size_t i = 0; i + 2 < nameBytes; i += 2) {
      const uint16_t c = U16(entry, i);
      name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c < 0x80 ? c : '?');
    }
    if (name != "WORKBOOK" && name != "BOOK") continue;
    const uint64_t size = U32(entry, 0x78);
    std::string head;
    if (size < 4 || !StreamHead(file, directory, U32(entry, 0x74), size, &head)) {
      *why = L"its workbook stream is cut or damaged";
      return false;
    }
    // A workbook stream starts with a beginning-of-file record of one of the binary versions.
    const uint16_t record = U16(head, 0);
    if (record != 0x0809 && record != 0x0409 && record != 0x0209 && record != 0x0009) {
      *why = L"its workbook stream holds no workbook";
      return false;
    }
    return true;
  }
  *why = L"it holds no workbook stream";
  return false;
}

WorkFolder::~WorkFolder() {
  if (!m_path.empty()) {
    // Removed while still locked, so that no other run takes it for a stale one meanwhile.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  if (m_lock >= 0) plat::CloseDescriptor(m_lock);
}

bool WorkFolder::Make(std::wstring* why) {
  const std::string parent = TemporaryFolder();
  const std::string prefix = parent + "/" + kFolderPrefix;
  {
    std::lock_guard<std::mutex> guard(g_folderLock);
    if (!g_cleaned) g_cleaned = new std::set<std::string>();  // never freed: used at exit
    if (g_cleaned->insert(parent).second) plat::RemoveStaleTemporaryFolders(prefix);
  }
  std::string error;
  m_lock = plat::MakeLockedTemporaryFolder(prefix, m_path, error);
  if (m_lock < 0) {
    *why = L"cannot make a temporary folder for the .xls conversion: " + plat::FromUtf8(error);
    return false;
  }
  return true;
}

std::string FileUrl(const std::string& nativePath) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char ch : nativePath) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url += ch;
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

bool ConvertWorkbook(const std::string& nativeIn, const char* format, const std::string& outDir,
                     std::string* outPath, std::wstring* why) {
  const std::string soffice = plat::FindOnPath("soffice");
  if (soffice.empty()) {
    *why = plat::FromUtf8(kInstallHint);
    return false;
  }
  std::lock_guard<std::mutex> guard(g_conversionLock);
  if (!g_profile) {
    auto profile = std::make_unique<WorkFolder>();
    if (!profile->Make(why)) return false;
    g_profile = std::move(profile);
  }
  // The output is named after the input; a file left by an earlier conversion would pass for it.
  const std::filesystem::path made = std::filesystem::path(outDir) /
      (std::filesystem::path(nativeIn).stem().string() + "." + format);
  std::error_code ec;
  std::filesystem::remove(made, ec);
  plat::SpawnRequest request;
  request.program = soffice;
  request.argv = {soffice, "--headless", "--norestore", "--nolockcheck",
                  "-env:UserInstallation=" + FileUrl(g_profile->Path()),
                  "--convert-to", std::string(format) == "xls" ? "xls:MS Excel 97" : format,
                  "--outdir", outDir, nativeIn};
  // The converter and what it starts end with the player, however the player ends: a killed
  // run leaves no converter behind working in its folders.
  request.endsWithUs = true;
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

bool FindConversion(const std::string& xlsBytes, std::string* xlsxBytes) {
  std::lock_guard<std::mutex> guard(g_keptLock);
  if (!g_kept) return false;
  for (const auto& [xls, xlsx] : *g_kept) {
    if (xls == xlsBytes) {
      *xlsxBytes = xlsx;
      return true;
    }
  }
  return false;
}

void KeepConversion(const std::string& xlsBytes, const std::string& xlsxBytes) {
  if (xlsBytes.size() + xlsxBytes.size() > kKeptBytes) return;
  std::lock_guard<std::mutex> guard(g_keptLock);
  if (!g_kept) g_kept = new std::deque<std::pair<std::string, std::string>>();
  g_kept->emplace_front(xlsBytes, xlsxBytes);
  size_t total = 0;
  for (auto it = g_kept->begin(); it != g_kept->end(); ++it) {
    total += it->first.size() + it->second.size();
    if (total > kKeptBytes) {
      g_kept->erase(it, g_kept->end());
      break;
    }
  }
}

}  // namespace xls
