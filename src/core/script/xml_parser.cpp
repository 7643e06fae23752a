// Attribute access, %name% expansion, writing onto the document, and the loading road from a
// scenario file to its command tree.
#include "core/script/xml_parser.h"

#include "core/script/qel_command.h"
#include "core/script/command_container.h"
#include "core/script/command_maker.h"
#include "core/base/file_manager.h"
#include "core/base/log_manager.h"
#include "core/base/qel_exception.h"
#include "core/script/scenario_command_container.h"
#include "core/base/text_helpers.h"
#include "core/vars/encrypted_value.h"
#include "core/vars/variable_manager.h"
#include "platform/base/ascii.h"
#include "platform/base/paths.h"
#include "platform/base/safe_file.h"
#include "platform/base/scope_exit.h"
#include "platform/base/settings.h"
#include "platform/base/text_codec.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <limits>

namespace {

constexpr wchar_t kMask = L'\0';  // stands for a '%' inside a literal section
// A held secret value stands in an expanded text as this character followed by kHeldBase plus
// its index (characters that neither start a reference nor a literal section).
constexpr wchar_t kHeldLead = L'\uFFFF';
constexpr size_t kHeldBase = 0xF0000;

void AppendReversed(std::wstring& reversed, const std::wstring& piece) {
  reversed.append(piece.rbegin(), piece.rend());
}

// Where the characters of a text being expanded came from, one entry each: 0 the text itself,
// n the n-th inserted value that held a '%'. Only a '%' is told by it: a '%' pairs with a '%'
// of the same origin alone, so that the '%' of one value ("50%") never makes a reference with
// the '%' of another or of the text around it. Empty while every '%' is the text's own.
using Origins = std::vector<uint32_t>;

// The origins of text[begin, end) appended reversed, as AppendReversed appends the text.
void AppendReversedOrigins(Origins& reversed, const Origins& from, size_t begin, size_t end) {
  if (from.empty()) {
    reversed.insert(reversed.end(), end - begin, 0);
  } else {
    reversed.insert(reversed.end(), from.rbegin() + static_cast<ptrdiff_t>(from.size() - end),
                    from.rbegin() + static_cast<ptrdiff_t>(from.size() - begin));
  }
}

// The nearest '%' before `close` of the same origin; npos when there is none.
size_t PartnerOf(const std::wstring& text, const Origins& from, size_t close) {
  for (size_t i = close; i-- > 0;) {
    if (text[i] == L'%' && from[i] == from[close]) return i;
  }
  return std::wstring::npos;
}

// A held value and its display twin (see CXmlParser::Expand).
using HeldValues = std::vector<std::pair<std::wstring, std::wstring>>;

// The text with each held value's placeholder replaced by the value, or by its display twin.
std::wstring ReleaseHeld(const std::wstring& working, const HeldValues& held, bool twin) {
  std::wstring out;
  out.reserve(working.size());
  for (size_t i = 0; i < working.size(); ++i) {
    const size_t index = i + 1 < working.size() && working[i] == kHeldLead
                             ? static_cast<size_t>(working[i + 1]) - kHeldBase
                             : held.size();
    if (index < held.size()) {
      out += twin ? held[index].second : held[index].first;
      ++i;
    } else {
      out += working[i];
    }
  }
  return out;
}

// Written once per text whose expansion stopped at the bounds.
void WarnExpansionBounded() {
  CLogManager::GetInstance()->WriteString(
      fmt::format(L"[WARNING]: variable references expanded no further after {} rescans or "
                  L"{} characters; the rest of the text keeps its references",
                  CXmlParser::kMaxExpansionRescans, CXmlParser::kMaxExpansionLength),
      kLogInfo);
}

}  // namespace

CXmlParser::CXmlParser() = default;

CXmlParser::~CXmlParser() = default;

// ---- Loading ------------------------------------------------------------------------------

xml::Node CXmlParser::LoadFile(xml::Node& root, const std::wstring& path, bool mustExist,
                               bool locate, int64_t maxBytes, int64_t maxAttributes) {
  m_FilePath = path;
  // Transactions pair within one document only.
  m_TransactionMap.clear();
  m_WarnedAttributes.clear();
  m_KnownByName.clear();
  m_WordLists = {};
  try {
    std::wstring resolved = path;
    if (locate) {
      CFileManager::GetInstance()->LocateFile(resolved);
    } else if (!PathExists(resolved)) {
      qel::Throw(CQelException::kResource,
          fmt::format(L"file not found {}    with current folder {}", NativeForm(path),
                      NativeForm(CFileManager::GetInstance()->GetMyCurrentDirectory())));
    }
    std::string why;
    if (!plat::CheckRegularInput(plat::ToNativePath(resolved), why, maxBytes)) {
      qel::Throw(CQelException::kResource,
                              L"Cannot read the file " + NativeForm(resolved) + L": " + plat::FromUtf8(why));
    }
    m_Document.SetMaxAttributes(static_cast<size_t>(std::max<int64_t>(maxAttributes, 0)));
    if (!m_Document.Load(resolved)) {
      const xml::ParseError& why = m_Document.GetParseError();
      if (why.errorCode == xml::kErrorCrowdedElement) {
        qel::Throw(CQelException::kResource,
                   fmt::format(L"{} (line {}, column {}) in {}; the setting {} bounds it",
                               why.reason, why.line, why.linePos, NativeForm(resolved),
                               plat::setting::kScenarioMaxAttributes));
      }
      CLogManager::GetInstance()->WriteString(
          fmt::format(L"[ERROR]: {} (line {}, column {}) in {}", why.reason, why.line,
                      why.linePos, NativeForm(resolved)),
          kLogInfo);
      // The base folder stands in front of a relative path only: a full path written after
      // it would name the file twice.
      qel::Throw(CQelException::kResource, L"Error parsing file: ",
                 NativeForm(plat::IsAbsoluteWindowsPath(path)
                                ? path
                                : CFileManager::GetInstance()->GetBaseFolder() + path));
    }
  } catch (CQelException* error) {
    if (mustExist || error->GetType() != CQelException::kResource) throw;
    DeleteQelException(error);
    m_Root = xml::Node();
    root = m_Root;
    return root;
  }
  if (!m_Document.GetLoadWarning().empty()) {
    CLogManager::GetInstance()->WriteString(
        L"[WARNING]: " + path + L": " + m_Document.GetLoadWarning(), kLogInfo);
  }
  m_Root = m_Document.DocumentElement();
  root = m_Root;
  return root;
}

CScenarioCommandContainer* CXmlParser::LoadScenario(std::wstring path) {
  path = PathInCurrentFolder(path);
  xml::Node root;
  const plat::Settings& settings = plat::Settings::Instance();
  LoadFile(root, path, true, true,
           settings.GetPositive(plat::setting::kScenarioMaxBytes,
                                plat::setting::kDefaultScenarioMaxBytes),
           settings.GetPositive(plat::setting::kScenarioMaxAttributes,
                                plat::setting::kDefaultScenarioMaxAttributes));
  auto* scenario = new CScenarioCommandContainer();
  try {
    AttachScenario(scenario, root);
  } catch (...) {
    delete scenario;
    throw;
  }
  return scenario;
}

void CXmlParser::AttachScenario(CScenarioCommandContainer* scenario, const xml::Node& root) {
  std::wstring type;
  if (!GetAttribute(root, L"type", type, true, true) || type != L"scenario") {
    qel::Throw(CQelException::kResource,
                            L"the file does not appear to contain a valid scenario ");
  }
  scenario->m_FilePath = m_FilePath;
  const size_t slash = LastPathSeparator(m_FilePath);
  scenario->m_FileName = slash == std::wstring::npos ? m_FilePath : m_FilePath.substr(slash + 1);
  const size_t dot = scenario->m_FileName.rfind(L'.');
  scenario->m_BaseName =
      dot == std::wstring::npos ? scenario->m_FileName : scenario->m_FileName.substr(0, dot);
  scenario->m_Folder = slash == std::wstring::npos ? std::wstring() : m_FilePath.substr(0, slash);
  AttachCommand(root, scenario);
  CheckChildren(root, L"scenario");
  // A transaction begun and never ended is missing from the report: said before the run.
  for (const auto& [name, beginning] : m_TransactionMap) {
    const auto* command = dynamic_cast<const IQelCommand*>(beginning);
    if (beginning->HasEnd() || command == nullptr || name.find(L'%') != std::wstring::npos)
      continue;
    WarnAtLoad(L"transaction " + name + L" is begun" + WhereText(command->m_pNode) +
               L" and never ended in its scenario, so the report will not have it");
  }
}

void CXmlParser::AttachCommand(const xml::Node& node, CXmlObject* object) {
  int32_t version = 0;
  GetIntAttribute(node, L"version", version);  // read, without effect
  object->LoadFromXml(this, node);
  // Most objects go by their tag ("command"): a few shared words instead of a text each.
  SlimText registeredName;
  if (!GetAttribute(node, L"name", registeredName, false, true)) {
    // Elements in a row have the same tag: its shared word is looked up once for them.
    const std::wstring_view tag = node.NameView();
    if (m_LastTagWord.view() != tag) m_LastTagWord = SlimText::Interned(tag);
    registeredName = m_LastTagWord;
  } else {
    // A name like the one attached just before (a block's begin and end transactions) is one
    // text for both records.
    if (!m_Attached.empty() && m_Attached.back().registeredName == registeredName) {
      registeredName = m_Attached.back().registeredName;
    }
    // One text for the command's name and its record.
    if (auto* command = dynamic_cast<IQelCommand*>(object);
        command != nullptr && command->m_Name == registeredName) {
      command->m_Name = registeredName;
    }
  }
  object->SetRegisteredName(registeredName.str());
  m_Attached.push_back({object, std::move(registeredName)});
  object->OnLoaded();
}

namespace {

// The elements before `target` in document order whose "type" attribute is written `raw`.
void CountSameTypeBefore(const xml::Node& from, const xml::Node& target, const std::wstring& raw,
                         size_t& count, bool& reached) {
  for (xml::Node child = from.FirstChild(); child && !reached; child = child.NextSibling()) {
    if (child.Type() != xml::NodeType::Element) continue;
    if (child == target) {
      reached = true;
      return;
    }
    const xml::Node type = child.FindAttributeExactOrFolded(L"type");
    if (type && type.Value() == raw) ++count;
    CountSameTypeBefore(child, target, raw, count, reached);
  }
}

// The line (from 1) of the file on which the element's "type" attribute holding `raw` is
// written: the occurrence of type="raw" (or 'raw') whose number is the element's among the
// elements of that type before it. 0 when the file does not show it.
int32_t SourceLineOf(const std::wstring& filePath, const xml::Node& root, const xml::Node& node,
                     const std::wstring& raw) {
  if (filePath.empty()) return 0;
  size_t before = 0;
  bool reached = root == node;
  if (!reached) CountSameTypeBefore(root, node, raw, before, reached);
  if (!reached) return 0;
  std::ifstream in(plat::ToNativePath(filePath), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string value = plat::ToUtf8(raw);
  int32_t line = 1;
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
    if (text.compare(i, 4, "type") != 0 || i == 0 || !std::isspace(static_cast<unsigned char>(text[i - 1])))
      continue;
    size_t at = i + 4;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at >= text.size() || text[at] != '=') continue;
    ++at;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) continue;
    const char quote = text[at];
    if (text.compare(at + 1, value.size(), value) != 0 || at + 1 + value.size() >= text.size() ||
        text[at + 1 + value.size()] != quote) {
      continue;
    }
    if (seen++ == before) return line;
  }
  return 0;
}

}  // namespace

IQelCommand* CXmlParser::CreateCommand(const xml::Node& node) {
  ScratchText scratch;
  std::wstring& type = scratch.text();
  if (!GetAttribute(node, L"type", type, true, true)) {
    qel::Throw(CQelException::kResource, L"unspecified type");
  }
  IQelCommand* command = MakeCommand(type);
  if (command == nullptr) {
    if (type.empty()) {
      qel::Throw(CQelException::kResource, L"missing type" + WhereText(node));
    }
    qel::Throw(CQelException::kResource, UnknownWordText(node, type));
  }
  // The factory gives its commands their word already; another maker may not.
  if (command->m_TypeWord != type) command->SetTypeWord(type);
  scratch.Release();  // the command's own loading reads attributes through it
  try {
    AttachCommand(node, command);
  } catch (...) {
    delete command;
    throw;
  }
  PairTransaction(command);
  CheckAttributes(node, command->m_TypeWord.view());
  CheckChildren(node, command->m_TypeWord.view());
  return command;
}

std::vector<std::wstring>& CXmlParser::LoadWarnings() {
  static std::vector<std::wstring> warnings;
  return warnings;
}

void CXmlParser::WarnAtLoad(const std::wstring& text) {
  CLogManager::GetInstance()->WriteString(L"[WARNING]: " + text, kLogAlways);
  LoadWarnings().push_back(text);
}

std::wstring CXmlParser::WhereText(const xml::Node& node) {
  std::vector<std::wstring> where;
  const xml::Node type = node.FindAttributeExactOrFolded(L"type");
  if (type) {
    if (const int32_t line = SourceLineOf(m_FilePath, m_Document.DocumentElement(), node, type.Value()))
      where.push_back(fmt::format(L"line {}", line));
  }
  std::wstring step;
  if (GetAttribute(node, L"step", step, false, false) && !step.empty()) where.push_back(L"step " + step);
  if (where.empty()) return std::wstring();
  std::wstring text = L" (" + where[0];
  for (size_t i = 1; i < where.size(); ++i) text += L", " + where[i];
  return text + L")";
}

std::wstring CXmlParser::UnknownWordText(const xml::Node& node, const std::wstring& word) {
  std::wstring text = L"command type was not recognized: " + word + WhereText(node);
  const std::vector<std::wstring> closest = ClosestKnownWords(word);
  if (!closest.empty()) {
    text += L"; the closest known words: " + closest[0];
    for (size_t i = 1; i < closest.size(); ++i) text += L", " + closest[i];
  }
  return text;
}

void CXmlParser::PairTransaction(IQelCommand* command) {
  if (!command->IsTransaction()) return;
  auto* ends = dynamic_cast<TransactionEnds*>(command);
  if (ends == nullptr) return;
  if (ends->HasOwnTimer()) {
    m_TransactionMap[command->GetName()] = ends;
    return;
  }
  auto beginning = m_TransactionMap.find(command->GetName());
  if (beginning != m_TransactionMap.end()) ends->JoinBeginning(beginning->second);
}

CCommandContainer* CXmlParser::CreateCommandContainer(const xml::Node& node) {
  auto* container = new CCommandContainer();
  try {
    AttachCommand(node, container);
  } catch (...) {
    delete container;
    throw;
  }
  return container;
}

xml::Node CXmlParser::CreateSideElement() {
  if (!m_SideDocument) m_SideDocument.emplace();
  return m_SideDocument->CreateElement(L"document");
}

// ---- Reading ------------------------------------------------------------------------------

bool CXmlParser::GetNodeName(const xml::Node& node, std::wstring& name) {
  name.assign(node.NameView());
  plat::LowerAsciiInPlace(name);
  return true;
}

bool CXmlParser::GetAttribute(const xml::Node& node, std::wstring_view name,
                              std::wstring& value, bool lowerCase, bool expand,
                              std::wstring* shown) {
  const xml::Node attribute = FindAttribute(node, name);
  if (attribute.IsNull()) return false;
  plat::AssignFromUtf8(value, attribute.ValueUtf8());
  // A value written with a reference is judged as the step reads it (a fixed one was at load).
  const bool judged = value.find(L'%') != std::wstring::npos;
  if (expand) {
    ExpandVariables(value, true, shown);
  } else if (shown != nullptr) {
    *shown = value;
  }
  if (lowerCase) {
    plat::LowerAsciiInPlace(value);
    if (shown != nullptr) plat::LowerAsciiInPlace(*shown);
  }
  if (judged) JudgeReadValue(node, attribute, value);
  return true;
}

bool CXmlParser::GetAttribute(const xml::Node& node, std::wstring_view name, SlimText& value,
                              bool lowerCase, bool expand) {
  // A text of its own is read into in place: its memory serves the value read at every step.
  if (std::wstring* own = value.Reusable()) {
    if (!GetAttribute(node, name, *own, lowerCase, expand)) return false;
    if (own->empty()) value.clear();
    return true;
  }
  std::wstring text;
  if (!GetAttribute(node, name, text, lowerCase, expand)) return false;
  // A text shared with others that reads the same stays shared.
  if (value.view() != text) value = std::move(text);
  return true;
}

SlimText CXmlParser::ShareText(SlimText text) {
  if (text.empty()) return text;
  auto found = m_SharedTexts.find(text.view());
  if (found == m_SharedTexts.end()) found = m_SharedTexts.emplace(text.str(), std::move(text)).first;
  return found->second;
}

bool CXmlParser::GetIntAttribute(const xml::Node& node, std::wstring_view name,
                                 int32_t& value) {
  ScratchText scratch;  // the text goes as soon as it is read
  std::wstring& text = scratch.text();
  if (!GetAttribute(node, name, text, false, true)) return false;
  const std::optional<int32_t> number = ParseIntPrefix(text);
  if (!number) return true;
  RequireNumber(node, name, text);
  value = *number;
  return true;
}

void CXmlParser::RequireNumber(const xml::Node& node, std::wstring_view name,
                               const std::wstring& text) {
  // A text that starts with no number ("two seconds") would be read as 0, which means "no
  // wait" or "for ever" to many steps: the step is refused as one without the attribute is.
  if (StartsWithNumber(text) || !ParseIntPrefix(text)) return;
  std::wstring value;
  std::wstring shown;  // what came from a secret stays masked in the message
  GetAttribute(node, name, value, false, true, &shown);
  qel::Throw(CQelException::kParameterNotDefined,
             fmt::format(L"Parameter {} is not a whole number: \"{}\"", name, shown));
}

bool CXmlParser::StartsWithNumber(std::wstring_view text) {
  size_t i = 0;
  while (i < text.size() && plat::IsAsciiSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) ++i;
  return i < text.size() && plat::IsAsciiDigit(text[i]);
}

bool CXmlParser::GetFloatAttribute(const xml::Node& node, std::wstring_view name,
                                   float& value) {
  ScratchText scratch;  // the text goes as soon as it is read
  std::wstring& text = scratch.text();
  if (!GetAttribute(node, name, text, false, true)) return false;
  if (auto number = ParseFloatPrefix(text)) value = *number;
  return true;
}

std::wstring CXmlParser::GetNodeText(std::wstring& text, const xml::Node& node) {
  text = node.TypedValue();
  ExpandVariables(text, true);
  return text;
}

bool CXmlParser::FindChildElement(const xml::Node& node, const std::wstring& childName,
                                  xml::Node& child) {
  const std::wstring wanted = plat::ToLowerAscii(childName);
  for (const xml::Node& candidate : node.Children()) {
    if (wanted.empty() || plat::EqualsNoCase(candidate.NameView(), wanted)) {
      child = candidate;
      return true;
    }
  }
  child = xml::Node();
  return false;
}

bool CXmlParser::GetChildElementText(const xml::Node& node, const std::wstring& childName,
                                     std::wstring& text, bool expand, std::wstring* shown) {
  xml::Node child;
  if (!FindChildElement(node, childName, child)) return false;
  text = child.TypedValue();
  if (expand) {
    ExpandVariables(text, true, shown);
  } else if (shown != nullptr) {
    *shown = text;
  }
  return true;
}

bool CXmlParser::GetChildElementInt(const xml::Node& node, const std::wstring& childName,
                                    int32_t& value) {
  std::wstring text;
  if (!GetChildElementText(node, childName, text, true)) return false;
  if (auto number = ParseIntPrefix(text)) value = *number;
  return true;
}

std::optional<int32_t> CXmlParser::ParseIntPrefix(const std::wstring& text) {
  const std::optional<int64_t> number = ParseInt64Prefix(text);
  if (!number) return std::nullopt;
  return static_cast<int32_t>(std::clamp<int64_t>(*number, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

std::optional<int64_t> CXmlParser::ParseInt64Prefix(const std::wstring& text) {
  size_t i = 0;
  while (i < text.size() && plat::IsAsciiSpace(text[i])) ++i;
  if (i == text.size()) return std::nullopt;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  int64_t magnitude = 0;
  bool anyDigit = false;
  for (; i < text.size() && plat::IsAsciiDigit(text[i]); ++i) {
    anyDigit = true;
    // Past 10^17 the number only grows: it stays there, beyond every 32-bit limit and far
    // from the 64-bit one.
    if (magnitude <= int64_t{100000000000000000}) magnitude = magnitude * 10 + (text[i] - L'0');
  }
  if (!anyDigit) return 0;
  return negative ? -magnitude : magnitude;
}

std::optional<float> CXmlParser::ParseFloatPrefix(const std::wstring& text) {
  size_t i = 0;
  while (i < text.size() && plat::IsAsciiSpace(text[i])) ++i;
  if (i == text.size()) return std::nullopt;
  std::string prefix;
  auto takeDigits = [&] {
    size_t count = 0;
    for (; i < text.size() && plat::IsAsciiDigit(text[i]); ++i, ++count) {
      prefix += static_cast<char>(text[i]);
    }
    return count;
  };
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) prefix += static_cast<char>(text[i++]);
  size_t digits = takeDigits();
  if (i < text.size() && text[i] == L'.') {
    prefix += '.';
    ++i;
    digits += takeDigits();
  }
  if (digits == 0) return 0.0f;
  if (i + 1 < text.size() && (text[i] == L'e' || text[i] == L'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == L'+' || text[j] == L'-')) ++j;
    if (j < text.size() && plat::IsAsciiDigit(text[j])) {
      prefix.append(1, 'e');
      if (j > i + 1) prefix += static_cast<char>(text[i + 1]);
      i = j;
      takeDigits();
    }
  }
  const float number = std::strtof(prefix.c_str(), nullptr);
  return std::clamp(number, -FLT_MAX, FLT_MAX);
}

// ---- Expansion ----------------------------------------------------------------------------

void CXmlParser::MaskLiteralSections(std::wstring& text, bool removeMarkers) {
  MaskLiteralSections(text, removeMarkers, nullptr);
}

void CXmlParser::MaskLiteralSections(std::wstring& text, bool removeMarkers,
                                     std::vector<uint32_t>* origins) {
  // Origins follow the text when markers are removed (none: every character is the text's own).
  const auto erase = [&](size_t at) {
    text.erase(at, 2);
    if (origins != nullptr && !origins->empty()) {
      origins->erase(origins->begin() + static_cast<ptrdiff_t>(at),
                     origins->begin() + static_cast<ptrdiff_t>(at + 2));
    }
  };
  size_t pos = 0;
  while (text.size() >= 2) {
    const size_t open = text.find(L"{{", pos);
    if (open == std::wstring::npos) return;
    const size_t close = text.find(L"}}", open);
    if (close == std::wstring::npos) return;
    for (size_t i = open + 2; i < close; ++i) {
      if (text[i] == L'%') text[i] = kMask;
    }
    if (!removeMarkers) {
      pos = close + 1;
      continue;
    }
    erase(open);
    erase(close - 2);
    // Resume at the last character of the literal's content.
    pos = close - 2 > open ? close - 3 : open;
  }
}

bool CXmlParser::ExpandsToItself(std::wstring_view text) {
  const wchar_t* at = text.data();
  const wchar_t* const end = at + text.size();
#if defined(__SSE2__)
  static_assert(sizeof(wchar_t) == 4);
  // Four characters at a time: most texts hold none of the three.
  const __m128i percent = _mm_set1_epi32(L'%');
  const __m128i brace = _mm_set1_epi32(L'{');
  const __m128i mask = _mm_set1_epi32(kMask);
  for (; end - at >= 4; at += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(v, percent), _mm_cmpeq_epi32(v, brace)),
                                     _mm_cmpeq_epi32(v, mask));
    if (_mm_movemask_epi8(hit) != 0) return false;
  }
#endif
  return std::none_of(at, end, [](wchar_t c) { return c == L'%' || c == L'{' || c == kMask; });
}

bool CXmlParser::ExpandsToItself(std::string_view utf8) {
  // The three characters are single bytes in UTF-8, and no byte of another character is one.
  static_assert(kMask == L'\0');
  const char* at = utf8.data();
  const char* const end = at + utf8.size();
#if defined(__SSE2__)
  const __m128i percent = _mm_set1_epi8('%');
  const __m128i brace = _mm_set1_epi8('{');
  const __m128i zero = _mm_setzero_si128();
  for (; end - at >= 16; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, percent), _mm_cmpeq_epi8(v, brace)),
                                     _mm_cmpeq_epi8(v, zero));
    if (_mm_movemask_epi8(hit) != 0) return false;
  }
#endif
  return std::none_of(at, end, [](char c) { return c == '%' || c == '{' || c == '\0'; });
}

void CXmlParser::ExpandVariables(std::wstring& text, bool removeMarkers, std::wstring* shown) {
  // Most texts a step reads expand to themselves.
  if (ExpandsToItself(text)) {
    if (shown != nullptr) *shown = text;
    return;
  }
  Expand(text, removeMarkers, nullptr, shown);
}

void CXmlParser::Expand(std::wstring& text, bool removeMarkers,
                        std::map<std::wstring, std::wstring>* seen, std::wstring* shown) {
  MaskLiteralSections(text, removeMarkers);
  std::wstring working = std::move(text);
  // The expanded right part, kept reversed so that prepending costs only the new piece.
  std::wstring tailReversed;
  // Values of secret variables (and values built from them) are held aside and stand in the
  // text as one placeholder each until the end: a password holding "%x%" or "{{y}}" arrives
  // exactly as it is held, however often the text around it is scanned again, and the display
  // twin shows "*****" for it. XML text cannot hold the placeholder's lead character.
  HeldValues held;
  int rescans = 0;
  bool bounded = false;
  // Kept from the first value that holds a '%' on (see Origins): of the working text once it
  // holds inserted values, of the reversed tail while any value with a '%' is in it.
  bool tracked = false;
  Origins workingFrom;
  Origins tailFromReversed;
  uint32_t lastOrigin = 0;
  while (m_pVariableManager != nullptr) {
    const size_t close = working.rfind(L'%');
    if (close == std::wstring::npos || close == 0) break;
    const size_t open = workingFrom.empty() ? working.rfind(L'%', close - 1)
                                            : PartnerOf(working, workingFrom, close);
    if (open == std::wstring::npos) {
      if (workingFrom.empty()) break;  // the text's last '%' of its own: none before it pairs
      // A '%' of a value with no other '%' of that value before it stays as it is; the
      // references further left are still looked for.
      AppendReversed(tailReversed, working.substr(close));
      AppendReversedOrigins(tailFromReversed, workingFrom, close, working.size());
      working.resize(close);
      workingFrom.resize(close);
      continue;
    }
    const std::wstring name = working.substr(open + 1, close - open - 1);

    std::wstring value;
    std::wstring shownValue;
    const bool fromDataSet = LookUpReference(name, value, shownValue);
    if (seen != nullptr) (*seen)[name] = value;

    const bool secret = !fromDataSet && shownValue != value;
    if (!secret) MaskLiteralSections(value, removeMarkers);
    const bool holdsPercent = !secret && value.find(L'%') != std::wstring::npos;
    if (holdsPercent && !tracked) {
      tracked = true;
      tailFromReversed.assign(tailReversed.size(), 0);
    }
    if (tracked) AppendReversedOrigins(tailFromReversed, workingFrom, close + 1, working.size());
    tailReversed.append(working.rbegin(), working.rend() - static_cast<std::ptrdiff_t>(close + 1));
    if (secret) {
      if (!value.empty()) NoteSecretPieces(value, shownValue);
      tailReversed += static_cast<wchar_t>(kHeldBase + held.size());
      tailReversed += kHeldLead;
      held.emplace_back(std::move(value), std::move(shownValue));
      if (tracked) tailFromReversed.insert(tailFromReversed.end(), 2, 0);
    } else {
      if (tracked) tailFromReversed.insert(tailFromReversed.end(), value.size(), holdsPercent ? ++lastOrigin : 0);
      AppendReversed(tailReversed, value);
      std::wstring().swap(value);
    }
    working.resize(open);
    if (!workingFrom.empty()) workingFrom.resize(open);
    if (fromDataSet) MaskLiteralSections(working, removeMarkers, &workingFrom);
    if (!working.empty()) continue;

    // The value landed at the start: what has been assembled is scanned again, so references
    // inside inserted values are expanded too. A value that refers to itself would rescan for
    // ever or double each time: past a number of rescans or a length the rest stays as it is.
    working.assign(tailReversed.rbegin(), tailReversed.rend());
    // Its room goes too: a long value is not held three times while the text is scanned again.
    std::wstring().swap(tailReversed);
    if (tracked) {
      workingFrom.assign(tailFromReversed.rbegin(), tailFromReversed.rend());
      tailFromReversed.clear();
    }
    if (std::count(working.begin(), working.end(), L'%') < 2) break;
    if (++rescans > kMaxExpansionRescans || working.size() > kMaxExpansionLength) {
      bounded = true;
      break;
    }
  }
  working.append(tailReversed.rbegin(), tailReversed.rend());
  std::replace(working.begin(), working.end(), kMask, L'%');
  if (bounded) WarnExpansionBounded();
  if (held.empty()) {
    if (shown != nullptr) *shown = working;
    text = std::move(working);
    return;
  }
  if (shown != nullptr) *shown = ReleaseHeld(working, held, true);
  text = ReleaseHeld(working, held, false);
}

bool CXmlParser::LookUpReference(const std::wstring& name, std::wstring& value,
                                 std::wstring& shownValue) {
  if (m_pVariableManager->GetDataSetValue(name, value)) return true;
  m_pVariableManager->EnsureVariable(name);
  m_pVariableManager->GetVariableValue(value, name);
  shownValue = m_pVariableManager->ShownValue(name, value);
  return false;
}

void CXmlParser::NoteSecretPieces(const std::wstring& value, const std::wstring& shown) {
  const std::wstring mask = kSecretMask;
  std::vector<std::wstring> literals;
  for (size_t from = 0;;) {
    const size_t at = shown.find(mask, from);
    literals.push_back(shown.substr(from, at == std::wstring::npos ? std::wstring::npos : at - from));
    if (at == std::wstring::npos) break;
    from = at + mask.size();
  }
  // The texts between the masks of the twin are the value's own; what lies between them in the
  // value came from secrets. A value the twin does not line up with is a secret as a whole.
  std::vector<std::wstring> pieces;
  size_t pos = literals.front().size();
  bool aligned = value.compare(0, pos, literals.front()) == 0 && literals.size() > 1;
  for (size_t i = 1; aligned && i < literals.size(); ++i) {
    const bool last = i + 1 == literals.size();
    size_t at = last ? value.size() - std::min(value.size(), literals[i].size())
                     : value.find(literals[i], pos);
    if (at == std::wstring::npos || at < pos || value.compare(at, literals[i].size(), literals[i]) != 0) {
      aligned = false;
      break;
    }
    if (at > pos) pieces.push_back(value.substr(pos, at - pos));
    pos = at + literals[i].size();
  }
  if (!aligned) pieces.assign(1, value);
  for (const std::wstring& piece : pieces) {
    for (std::wstring form : {piece, plat::ToLowerAscii(piece), plat::ToUpperAscii(piece)}) {
      // Messages show paths in native form, where a backslash of the secret became a slash.
      for (int native = 0; native < 2; ++native) {
        if (native == 1) {
          if (form.find(L'\\') == std::wstring::npos) break;
          std::replace(form.begin(), form.end(), L'\\', L'/');
        }
        if (std::find(m_StepSecrets.begin(), m_StepSecrets.end(), form) == m_StepSecrets.end())
          m_StepSecrets.push_back(form);
      }
    }
  }
  std::stable_sort(m_StepSecrets.begin(), m_StepSecrets.end(),
                   [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
}

void CXmlParser::MaskSecretsIn(std::wstring& text) const {
  for (const std::wstring& secret : m_StepSecrets) {
    for (size_t at = text.find(secret); at != std::wstring::npos;
         at = text.find(secret, at + std::wcslen(kSecretMask))) {
      text.replace(at, secret.size(), kSecretMask);
    }
  }
}

void CXmlParser::ExpandVariablesAnnotated(std::wstring& text, const std::wstring& prefix,
                                          const std::wstring& suffix) {
  // Without a percent sign there is no reference to annotate: the text stays as it is.
  if (m_pVariableManager == nullptr || text.find(L'%') == std::wstring::npos) return;
  const std::wstring original = text;
  std::map<std::wstring, std::wstring> seen;
  Expand(text, true, &seen, nullptr);
  if (original.empty()) return;
  text = original;
  for (const auto& [name, value] : seen) {
    if (value.empty()) continue;
    // A display text: what came from a secret is never shown.
    ReplaceAll(text, L"%" + name + L"%",
               prefix + name + L" (" + m_pVariableManager->ShownValue(name, value) + L")" +
                   suffix);
  }
}

// ---- Writing ------------------------------------------------------------------------------

void CXmlParser::SetAttribute(const xml::Node& node, std::wstring_view name,
                              std::wstring_view value, xml::Write kind) {
  node.SetAttribute(name, value, kind);
}

void CXmlParser::SetIntAttribute(const xml::Node& node, const std::wstring& name,
                                 int32_t value) {
  SetAttribute(node, name, std::to_wstring(value));
}

void CXmlParser::SetNodeText(const xml::Node& node, const std::wstring& text) {
  xml::Node target = node;
  target.SetTypedValue(text);
}

void CXmlParser::AppendIndentation(const xml::Node& node) {
  xml::Node target = node;
  target.AppendChild(
      target.OwnerDocument().CreateTextNode(L"\n" + std::wstring(std::max(m_Depth, 0), L'\t')));
}

xml::Node CXmlParser::AddChildElement(xml::Node& out, const xml::Node& parent,
                                      const std::wstring& name, const std::wstring& text) {
  ++m_Depth;
  const plat::ScopeExit step([this] { --m_Depth; });
  AppendIndentation(parent);
  xml::Node target = parent;
  out = target.OwnerDocument().CreateElement(name);
  out.SetTypedValue(text);
  target.AppendChild(out);
  return out;
}

// ---- Image variables ----------------------------------------------------------------------

void CXmlParser::RegisterImageVariable(const std::wstring& name, IQelCommand* action) {
  if (m_pVariableManager == nullptr) return;
  m_pVariableManager->GetImageVariables()[name] = action;
}

IQelCommand* CXmlParser::FindImageVariable(const std::wstring& name) {
  if (m_pVariableManager == nullptr) return nullptr;
  auto& images = m_pVariableManager->GetImageVariables();
  auto it = images.find(name);
  return it == images.end() ? nullptr : it->second;
}

xml::Node CreateDetachedElement() {
  xml::Document document;
  return document.CreateElement(L"document");
}
