// The loader's judgement of what a step is written with: attributes its word does not read,
// whole numbers written as words or followed by more text, values a listed-value attribute does
// not take. A value written with a reference is judged when a step reads it, after expansion.
#include "core/script/xml_parser.h"

#include "core/base/log_manager.h"
#include "core/script/command_maker.h"
#include "platform/base/ascii.h"
#include "platform/base/paths.h"
#include "platform/base/text_codec.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace {

// What a whole number's text holds past the number the loader reads ("s" of "2s", ".5" of
// "2.5"), blanks around it dropped; empty when the number is all of it.
std::wstring_view TextAfterNumber(std::wstring_view text) {
  size_t i = 0;
  while (i < text.size() && plat::IsAsciiSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) ++i;
  while (i < text.size() && plat::IsAsciiDigit(text[i])) ++i;
  size_t end = text.size();
  while (end > i && plat::IsAsciiSpace(text[end - 1])) --end;
  while (i < end && plat::IsAsciiSpace(text[i])) ++i;
  return text.substr(i, end - i);
}

std::wstring Joined(const std::vector<std::wstring>& names) {
  std::wstring text;
  for (const std::wstring& name : names) text += (text.empty() ? L"" : L", ") + name;
  return text;
}

// "; the closest known: a, b" of the candidates nearest the name; empty when none is near.
std::wstring ClosestText(std::wstring_view name, const std::vector<std::wstring_view>& candidates) {
  const std::vector<std::wstring> closest = ClosestOf(name, candidates);
  return closest.empty() ? std::wstring() : L"; the closest known: " + Joined(closest);
}

// Whether the text is digits alone, after one sign.
bool IsPlainNumber(std::string_view text) {
  size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Whether the value is one the loader warns at: a number followed by more text in a whole
// number (one with no number is refused by the step itself), a value a listed-value attribute
// does not take (a blank one keeps the default).
bool IsOff(const KnownAttribute& known, const std::wstring& value) {
  if (known.integer)
    return CXmlParser::StartsWithNumber(value) && !TextAfterNumber(value).empty();
  return !known.values.empty() && !value.empty() && !known.Takes(value);
}

}  // namespace

const CXmlParser::WordLists& CXmlParser::ListsOf(std::wstring_view word) {
  for (const WordLists& lists : m_WordLists) {
    if (lists.attributes != nullptr && lists.word == word) return lists;
  }
  WordLists& lists = m_WordLists[m_NextWordLists++ % m_WordLists.size()];
  lists.word.assign(word);
  lists.attributes = KnownAttributesOf(word);
  lists.children = KnownChildrenOf(word);
  return lists;
}

void CXmlParser::CheckAttributes(const xml::Node& node, std::wstring_view word) {
  const KnownAttributeList* known = ListsOf(word).attributes;
  if (known == nullptr) return;
  std::wstring name;
  // Walked without a handle for each attribute: every step of a long scenario comes here.
  node.ForEachAttribute([&](std::wstring_view written, std::string_view raw) {
    const auto [cached, added] = m_KnownByName.try_emplace({known, written.data()}, nullptr);
    if (added) {
      name.assign(written);
      plat::LowerAsciiInPlace(name);
      cached->second = known->Find(name);
    }
    const KnownAttribute* found = cached->second;
    if (found != nullptr) {
      if (!found->integer && found->values.empty()) return;
      // A reference is only known when the step runs; a plain number, as most are, is all
      // right without a copy of its text.
      if (raw.find('%') != std::string_view::npos || (found->integer && IsPlainNumber(raw)))
        return;
    }
    JudgeAttribute(node, node.GetAttributeNode(written), word, *known, found);
  });
}

void CXmlParser::JudgeAttribute(const xml::Node& node, const xml::Node& attribute,
                                std::wstring_view word, const KnownAttributeList& known,
                                const KnownAttribute* found) {
  const std::wstring name = plat::ToLowerAscii(attribute.NameView());
  if (found == nullptr) {
    // The results a step wrote onto its element, kept when a played scenario was saved.
    if (name.starts_with(L"e_")) return;
    // Once per word and attribute in a document: a tool that writes one more attribute onto
    // every step gets one line, not one for each of its steps.
    if (!m_WarnedAttributes.insert(L"unknown " + std::wstring(word) + L" " + name).second) return;
    std::vector<std::wstring_view> names;
    for (const KnownAttribute& candidate : known) names.emplace_back(candidate.name);
    WarnAtLoad(fmt::format(L"unknown attribute {} of {}{}{}", attribute.NameView(), word,
                           WhereText(node), ClosestText(name, names)));
    return;
  }
  const std::wstring value = attribute.Value();
  if (found->integer && !StartsWithNumber(value) && ParseIntPrefix(value)) {
    if (!m_WarnedAttributes.insert(L"integer " + std::wstring(word) + L" " + name).second) return;
    WarnAtLoad(fmt::format(L"the attribute {} of {} is not a whole number: \"{}\"{}; the step "
                           L"will be skipped",
                           attribute.NameView(), word, value, WhereText(node)));
    return;
  }
  const std::wstring warning = ValueWarning(node, attribute, word, *found, value, value, true);
  if (!warning.empty()) WarnAtLoad(warning);
}

void CXmlParser::JudgeReadValue(const xml::Node& node, const xml::Node& attribute,
                                const std::wstring& value) {
  const xml::Node type = node.FindAttributeExactOrFolded(L"type");
  if (!type) return;
  const std::wstring word = plat::ToLowerAscii(type.Value());
  const KnownAttributeList* known = KnownAttributesOf(word);
  if (known == nullptr) return;
  const KnownAttribute* found = known->Find(plat::ToLowerAscii(attribute.NameView()));
  if (found == nullptr || !IsOff(*found, value)) return;
  // The display twin: a value from a secret variable is never written out.
  std::wstring expanded = attribute.Value();
  std::wstring shown;
  ExpandVariables(expanded, true, &shown);
  const std::wstring warning = ValueWarning(node, attribute, word, *found, value, shown, false);
  if (!warning.empty())
    CLogManager::GetInstance()->WriteString(L"[WARNING]: " + warning, kLogAlways);
}

std::wstring CXmlParser::ValueWarning(const xml::Node& node, const xml::Node& attribute,
                                      std::wstring_view word, const KnownAttribute& known,
                                      const std::wstring& value, const std::wstring& shown,
                                      bool atLoad) {
  if (!IsOff(known, value)) return {};
  if (known.integer) {
    if (!m_WarnedAttributes
             .insert(L"number " + std::wstring(word) + L" " + known.name + L" " + value)
             .second) {
      return {};
    }
    const std::wstring_view shownRest = TextAfterNumber(shown);
    // A reference's number may mean another unit (a wait's %v% counts seconds).
    const std::wstring unit =
        atLoad && !known.unit.empty() ? L", the unit is " + known.unit : std::wstring();
    return fmt::format(L"the value \"{}\" of the attribute {} of {}{} is read as {}; \"{}\" is "
                       L"not read{}",
                       shown, attribute.NameView(), word, WhereText(node), *ParseIntPrefix(value),
                       shownRest, unit);
  }
  if (!m_WarnedAttributes
           .insert(L"value " + std::wstring(word) + L" " + known.name + L" " + value)
           .second) {
    return {};
  }
  // Near in any case: "ocr" is close to an exact "OCR".
  std::vector<std::wstring> lowered;
  for (const std::wstring& taken : known.values) lowered.push_back(plat::ToLowerAscii(taken));
  const std::vector<std::wstring_view> candidates(lowered.begin(), lowered.end());
  std::vector<std::wstring> closest = ClosestOf(plat::ToLowerAscii(value), candidates);
  for (std::wstring& near : closest)
    near = known.values[std::find(lowered.begin(), lowered.end(), near) - lowered.begin()];
  const std::wstring listed = closest.empty() ? L"; it takes " + Joined(known.values)
                                              : L"; the closest known: " + Joined(closest);
  return fmt::format(L"the value \"{}\" of the attribute {} of {}{} is not one it takes{}", shown,
                     attribute.NameView(), word, WhereText(node), listed);
}

namespace {

// The line (from 1) on which the element starts in the file's text: the start tag of its name
// whose number among those tags is the element's among the elements of that name before it in
// document order. 0 when the text does not show it.
int32_t ElementLineIn(const std::string& text, const xml::Node& root, const xml::Node& element) {
  const std::wstring name(element.NameView());
  size_t before = 0;
  bool reached = false;
  // The elements of the name before it, in document order.
  std::vector<xml::Node> open{root};
  while (!open.empty() && !reached) {
    const xml::Node at = open.back();
    open.pop_back();
    if (at == element) {
      reached = true;
      break;
    }
    if (at.NameView() == name) ++before;
    std::vector<xml::Node> children;
    for (xml::Node child = at.FirstChild(); child; child = child.NextSibling()) {
      if (child.Type() == xml::NodeType::Element) children.push_back(child);
    }
    open.insert(open.end(), children.rbegin(), children.rend());
  }
  if (!reached) return 0;
  const std::string tag = "<" + plat::ToUtf8(name);
  int32_t line = 1;
  size_t seen = 0;
  size_t counted = 0;  // the text up to here has its line feeds counted
  for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
    const size_t end = at + tag.size();
    if (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
        text[end] != '/' && text[end] != '>') {
      continue;
    }
    line += static_cast<int32_t>(std::count(text.begin() + static_cast<ptrdiff_t>(counted),
                                            text.begin() + static_cast<ptrdiff_t>(at), '\n'));
    counted = at;
    if (seen++ == before) return line;
  }
  return 0;
}

std::wstring ElementName(const xml::Node& element) {
  return plat::ToLowerAscii(element.NameView());
}

}  // namespace

std::wstring CXmlParser::ChildWhereText(const xml::Node& child, const xml::Node& step) {
  std::vector<std::wstring> where;
  if (!m_FilePath.empty()) {
    std::ifstream in(plat::ToNativePath(m_FilePath), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (const int32_t line = ElementLineIn(text, m_Document.DocumentElement(), child))
      where.push_back(fmt::format(L"line {}", line));
  }
  std::wstring number;
  if (GetAttribute(step, L"step", number, false, false) && !number.empty())
    where.push_back(L"step " + number);
  return where.empty() ? std::wstring() : L" (" + Joined(where) + L")";
}

void CXmlParser::CheckChildren(const xml::Node& node, std::wstring_view word) {
  const KnownChildren* known = ListsOf(word).children;
  if (known == nullptr) return;
  bool holdsSteps = false;
  for (xml::Node child = node.FirstChild(); child; child = child.NextSibling()) {
    if (child.Type() != xml::NodeType::Element) continue;
    // Most children are steps: known without a copy of their name.
    if (plat::EqualsNoCase(child.NameView(), L"command")) {
      holdsSteps = true;
      continue;
    }
    const std::wstring name = ElementName(child);
    const KnownChild* row = known->Find(name);
    if (name == L"onfail" || (row != nullptr && row->holdsSteps)) {
      holdsSteps = holdsSteps || name != L"onfail";
      CheckSteps(child, node, std::wstring(child.NameView()) + L" of " + std::wstring(word));
      continue;
    }
    if (row == nullptr) {
      std::vector<std::wstring_view> names{L"command", L"onfail"};
      for (const KnownChild& other : known->children)
        names.insert(names.end(), other.names.begin(), other.names.end());
      WarnUnknownElement(child, node, word, names);
      continue;
    }
    if (row->anyAttributes) continue;
    for (const xml::Node& attribute : child.Attributes()) {
      const std::wstring attributeName = plat::ToLowerAscii(attribute.NameView());
      if (attributeName.starts_with(L"e_") ||
          std::binary_search(row->attributes.begin(), row->attributes.end(), attributeName) ||
          !m_WarnedAttributes
               .insert(L"child " + std::wstring(word) + L" " + name + L" " + attributeName)
               .second) {
        continue;
      }
      const std::vector<std::wstring_view> names(row->attributes.begin(), row->attributes.end());
      WarnAtLoad(fmt::format(L"unknown attribute {} of {} in {}{}{}", attribute.NameView(),
                             child.NameView(), word, ChildWhereText(child, node),
                             row->attributes.empty() ? L"; it reads none"
                                                     : ClosestText(attributeName, names)));
    }
  }
  if (known->holdsSteps && !holdsSteps) {
    WarnAtLoad(std::wstring(word) + L" holds no steps" + WhereText(node) +
               L": nothing inside it is played");
  }
  if (word == L"switch") {
    const xml::Node variable = node.FindAttributeExactOrFolded(L"variable");
    const std::wstring value = variable ? variable.Value() : std::wstring();
    if (!value.empty() && value.find(L'%') == std::wstring::npos) {
      WarnAtLoad(fmt::format(L"the variable of switch is the fixed text \"{}\" with no %name%{}: "
                             L"it always takes the same case",
                             value, WhereText(node)));
    }
  }
}

void CXmlParser::CheckSteps(const xml::Node& container, const xml::Node& step,
                            const std::wstring& what) {
  for (xml::Node child = container.FirstChild(); child; child = child.NextSibling()) {
    if (child.Type() != xml::NodeType::Element || plat::EqualsNoCase(child.NameView(), L"command"))
      continue;
    const std::wstring name = ElementName(child);
    if (name == L"onfail") {
      CheckSteps(child, step, std::wstring(child.NameView()) + L" in " + what);
      continue;
    }
    WarnUnknownElement(child, step, what, {L"command", L"onfail"});
  }
}

void CXmlParser::WarnUnknownElement(const xml::Node& child, const xml::Node& step,
                                    std::wstring_view where,
                                    const std::vector<std::wstring_view>& names) {
  const std::wstring name = ElementName(child);
  if (!m_WarnedAttributes.insert(L"element " + std::wstring(where) + L" " + name).second) return;
  std::wstring hint = ClosestText(name, names);
  if (hint.empty()) {
    // Written in the wrong place: the words that read an element of that name.
    std::vector<std::wstring> readers;
    for (const std::wstring_view word : KnownWords()) {
      const KnownChildren* children = KnownChildrenOf(word);
      if (children != nullptr && children->Find(name) != nullptr && readers.size() < 3)
        readers.emplace_back(word);
    }
    if (!readers.empty()) hint = L"; " + name + L" is read inside " + Joined(readers);
  }
  WarnAtLoad(fmt::format(L"unknown element {} in {}{}{}", child.NameView(), where,
                         ChildWhereText(child, step), hint));
}
