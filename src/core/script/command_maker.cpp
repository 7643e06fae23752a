// The loader's command maker.
#include "core/script/command_maker.h"

#include "platform/base/ascii.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace {
// Null until a maker is registered; the lookups below then give null or an empty list. The maker
// is not owned, so it must outlive its registration.
std::atomic<const CommandMaker*> g_commandMaker{nullptr};
}  // namespace

// Swaps in one atomic step and returns the previous maker, which lets a caller put it back
// afterwards. Passing null unregisters.
const CommandMaker* SetCommandMaker(const CommandMaker* maker) {
  return g_commandMaker.exchange(maker);
}

IQelCommand* MakeCommand(std::wstring_view typeWord) {
  const CommandMaker* maker = g_commandMaker.load();
  return maker != nullptr ? maker->Create(typeWord) : nullptr;
}

namespace {
// The edit distance: insertions, deletions, substitutions and swaps of neighbours, one each.
size_t EditDistance(std::wstring_view a, std::wstring_view b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b. Row and
  // column 0 are pure deletions and insertions, and the last cell is the answer.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two crossed neighbours cost one edit instead of two substitutions: "clcik" against "click"
      // gives 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}
}  // namespace

std::vector<std::wstring> ClosestKnownWords(std::wstring_view word) {
  return ClosestOf(word, KnownWords());
}

std::vector<std::wstring_view> KnownWords() {
  const CommandMaker* maker = g_commandMaker.load();
  return maker != nullptr ? maker->KnownWords() : std::vector<std::wstring_view>{};
}

std::vector<std::wstring> ClosestOf(std::wstring_view word,
                                    const std::vector<std::wstring_view>& candidates) {
  // The table grows with the product of both lengths, so overlong words get no suggestions.
  if (word.empty() || word.size() > 64) return {};
  // A word that holds a known one or is held by it counts as one edit away ("keyboard").
  const size_t nearEnough = std::max<size_t>(2, word.size() / 3);
  std::vector<std::pair<size_t, std::wstring_view>> near;
  for (std::wstring_view known : candidates) {
    size_t distance = EditDistance(word, known);
    if (word.size() >= 4 && (known.find(word) != std::wstring_view::npos ||
                             word.find(known) != std::wstring_view::npos)) {
      // The minimum keeps an exact match at 0, ahead of words that merely contain each other.
      distance = std::min<size_t>(distance, 1);
    }
    // The limit grows with the word: 5 letters allow 2 edits, 12 letters allow 4.
    if (distance <= nearEnough) near.emplace_back(distance, known);
  }
  // Stable, so words at equal distance keep the order of the candidates.
  std::stable_sort(near.begin(), near.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::wstring> closest;
  for (size_t i = 0; i < near.size() && i < 3; ++i) closest.emplace_back(near[i].second);
  return closest;
}

const KnownAttributeList* KnownAttributesOf(std::wstring_view typeWord) {
  const CommandMaker* maker = g_commandMaker.load();
  return maker != nullptr ? maker->KnownAttributes(typeWord) : nullptr;
}

const KnownChildren* KnownChildrenOf(std::wstring_view typeWord) {
  const CommandMaker* maker = g_commandMaker.load();
  return maker != nullptr ? maker->KnownChildElements(typeWord) : nullptr;
}

// The result points into this object's own list, so it is valid only as long as that list is
// unchanged.
const KnownChild* KnownChildren::Find(std::wstring_view name) const {
  for (const KnownChild& child : children) {
    if (std::find(child.names.begin(), child.names.end(), name) != child.names.end())
      return &child;
  }
  return nullptr;
}

bool KnownAttribute::Takes(std::wstring_view value) const {
  // An empty list of values means that the attribute is unrestricted.
  if (values.empty()) return true;
  return std::any_of(values.begin(), values.end(), [&](const std::wstring& known) {
    return exactCase ? known == value : plat::EqualsNoCase(known, value);
  });
}

KnownAttributeList::KnownAttributeList(std::vector<KnownAttribute> sorted)
    : m_sorted(std::move(sorted)) {
  m_byName.reserve(m_sorted.size());
  // The map points at the elements of m_sorted, so it is filled after the move, and that list must
  // not grow or be reordered later.
  for (const KnownAttribute& attribute : m_sorted) m_byName.emplace(attribute.name, &attribute);
}

const KnownAttribute* KnownAttributeList::Find(std::wstring_view name) const {
  // The full name is tried first, so a listed name that itself ends in a digit is found before its
  // digits are stripped.
  if (const auto found = m_byName.find(name); found != m_byName.end()) return found->second;
  // A numbered name (param12) is its stem's when the stem is listed as numbered.
  size_t stem = name.size();
  while (stem > 0 && name[stem - 1] >= L'0' && name[stem - 1] <= L'9') --stem;
  // "param12" leaves the stem "param"; a name without trailing digits or made of digits alone has
  // no stem to look up.
  if (stem == name.size() || stem == 0) return nullptr;
  const auto found = m_byName.find(name.substr(0, stem));
  return found != m_byName.end() && found->second->numbered ? found->second : nullptr;
}
