// The shared texts of SlimText and its owned copies.
#include "core/base/slim_text.h"

#include "platform/base/text_codec.h"

#include <mutex>
#include <set>

KX_EMPTY_TEXT_INIT const std::wstring SlimText::s_empty;

SlimText SlimText::Interned(std::wstring_view text) {
  if (text.empty()) return SlimText();
  // A node-based set: the address of an entry stays put while others are added.
  static std::mutex guard;
  static auto* const table = new std::set<std::wstring, std::less<>>();
  std::lock_guard<std::mutex> lock(guard);
  auto found = table->find(text);
  if (found == table->end()) found = table->emplace(text).first;
  return Shared(*found);
}

std::wstring& SlimText::Edit() {
  if (!Alone()) {
    auto* own = new Counted{m_bits == 0 ? std::wstring() : *Pointer()};
    Release();
    m_bits = reinterpret_cast<std::uintptr_t>(own);
  }
  return *Pointer();
}

SlimText& SlimText::Assign(std::wstring_view text) {
  if (text.empty()) {
    Release();
  } else if (Alone()) {
    Pointer()->assign(text);
  } else {
    // The text may be a view of the one this object holds: copied before that is let go.
    auto* own = new Counted{std::wstring(text)};
    Release();
    m_bits = reinterpret_cast<std::uintptr_t>(own);
  }
  return *this;
}

SlimText& SlimText::Assign(std::wstring&& text) {
  if (text.empty()) {
    Release();
  } else if (Alone()) {
    *Pointer() = std::move(text);
  } else {
    auto* own = new Counted{std::move(text)};
    Release();
    m_bits = reinterpret_cast<std::uintptr_t>(own);
  }
  return *this;
}

void PrintTo(const SlimText& text, std::ostream* out) {
  *out << '"' << plat::ToUtf8(text.view()) << '"';
}
