// Writing and reading the data-set position file.
#include "core/csv_position_file.h"

#include "core/qel_exception.h"
#include "platform/ascii.h"
#include "platform/paths.h"
#include "platform/system_info.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Works character by character, so the ampersand of an escape just added is never escaped again:
// a<b gives a&lt;b. The result is UTF-8, ready to go between double quotes.
std::string EscapeAttribute(const std::wstring& value) {
  std::wstring out;
  for (wchar_t c : value) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      // Attribute-value normalisation would turn these into blanks on reading.
      case L'\t': out += L"&#9;"; break;
      case L'\n': out += L"&#10;"; break;
      case L'\r': out += L"&#13;"; break;
      default: out += c;
    }
  }
  return plat::ToUtf8(out);
}

std::wstring FromXmlChars(const xmlChar* text) {
  return text ? plat::FromUtf8(reinterpret_cast<const char*>(text)) : std::wstring();
}

// The error number is passed in because the callers' close and unlink may overwrite errno first.
// The exception is thrown as a pointer, so it has to be caught as one.
[[noreturn]] void Fail(const std::wstring& path, const std::wstring& step, int err) {
  throw new CQelException(CQelException::kSystem,
                          L"cannot write the data-set position file " + path + L": " + step +
                              L" failed: " + plat::WinErrorText(plat::WinErrorFromErrno(err)),
                          0, L"");
}

}  // namespace

// A known attribute keeps its place and gets the new text; a new one goes to the end, which is
// also the order it is written in.
void CsvPositionElement::Set(const std::wstring& attribute, const std::wstring& value) {
  for (auto& [name, text] : attributes) {
    if (name == attribute) {
      text = value;
      return;
    }
  }
  attributes.emplace_back(attribute, value);
}

void CsvPositionElement::SetInt(const std::wstring& attribute, int32_t value) {
  Set(attribute, std::to_wstring(value));
}

std::optional<std::wstring> CsvPositionElement::Get(const std::wstring& attribute) const {
  for (const auto& [name, text] : attributes) {
    if (name == attribute) return text;
  }
  // An exact match wins over this pass. Only the stored name is lowered here, so the name asked
  // for must be in lower case: "lastlineused" finds "LastLineUsed", not the reverse.
  for (const auto& [name, text] : attributes) {
    if (plat::ToLowerAscii(name) == attribute) return text;
  }
  return std::nullopt;
}

// Null means the attribute is missing. Text without leading digits gives 0, and reading stops at
// the first other character: " -12x" gives -12.
std::optional<int32_t> CsvPositionElement::GetInt(const std::wstring& attribute) const {
  const std::optional<std::wstring> text = Get(attribute);
  if (!text) return std::nullopt;
  size_t i = 0;
  while (i < text->size() && ((*text)[i] == L' ' || (*text)[i] == L'\t')) ++i;
  bool negative = false;
  if (i < text->size() && ((*text)[i] == L'-' || (*text)[i] == L'+')) negative = (*text)[i++] == L'-';
  int64_t value = 0;
  for (; i < text->size() && (*text)[i] >= L'0' && (*text)[i] <= L'9'; ++i) {
    value = value * 10 + ((*text)[i] - L'0');
    // Holding the value at 2147483648 keeps any number of digits from overflowing int64_t. That is
    // one past INT32_MAX, so that -2147483648 still comes out exact.
    if (value > INT32_MAX) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<int32_t>(value);
}

// The text is written to a temporary file that is then renamed over the target, so a failed write
// leaves the old file as it was.
void WriteCsvPositionFile(const std::wstring& path, const std::vector<CsvPositionElement>& elements) {
  std::string text = "<?xml version=\"1.0\"?>\r\n<csvmanager>";
  for (const CsvPositionElement& element : elements) {
    text += "\n\t<" + plat::ToUtf8(element.name);
    for (const auto& [name, value] : element.attributes) {
      text += " " + plat::ToUtf8(name) + "=\"" + EscapeAttribute(value) + "\"";
    }
    text += "/>";
  }
  text += "</csvmanager>\r\n";

  const std::string native = plat::ToNativePath(path);
  // Being in the target's folder keeps the rename within one file system; the process id keeps two
  // processes from sharing a temporary file.
  const std::string temporary = native + ".tmp" + std::to_string(plat::CurrentProcessId());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail(path, L"creating " + plat::FromNativePath(temporary), errno);
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so a full disk is reported for it.
      const int err = n < 0 ? errno : ENOSPC;
      close(fd);
      unlink(temporary.c_str());
      Fail(path, L"writing", err);
    }
    written += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so the final name does not come to stand for content
  // not yet on disk.
  if (fsync(fd) != 0 || close(fd) != 0) {
    const int err = errno;
    unlink(temporary.c_str());
    Fail(path, L"writing", err);
  }
  if (std::rename(temporary.c_str(), native.c_str()) != 0) {
    const int err = errno;
    unlink(temporary.c_str());
    Fail(path, L"replacing the file", err);
  }
}

// Null when the file cannot be opened or parsed; a root without child elements gives an empty list
// instead.
std::optional<std::vector<CsvPositionElement>> ReadCsvPositionFile(const std::wstring& path) {
  std::ifstream in(plat::ToNativePath(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string data = bytes.str();

  xmlDocPtr doc = xmlReadMemory(data.data(), static_cast<int>(data.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return std::nullopt;
  std::optional<std::vector<CsvPositionElement>> result;
  // A document with a DOCTYPE is refused and gives null. The root's name is not checked.
  if (xmlNodePtr root = xmlDocGetRootElement(doc); root && !doc->intSubset) {
    result.emplace();
    for (xmlNodePtr node = root->children; node; node = node->next) {
      // The line breaks and tabs the writer puts between elements arrive as text nodes.
      if (node->type != XML_ELEMENT_NODE) continue;
      CsvPositionElement element;
      element.name = FromXmlChars(node->name);
      for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next) {
        // The string is a copy the caller must free, and it may be null for an empty value, which
        // FromXmlChars turns into an empty string.
        xmlChar* value = xmlNodeListGetString(doc, attribute->children, 1);
        element.attributes.emplace_back(FromXmlChars(attribute->name), FromXmlChars(value));
        xmlFree(value);
      }
      result->push_back(std::move(element));
    }
  }
  xmlFreeDoc(doc);
  return result;
}
