// SlimText: a text member that costs one pointer while it is empty or holds a lasting shared
// text (a type word, a default value), and holds a text of its own only once one is set. Most of
// a step's texts are empty for the whole run; a std::wstring would take 32 bytes for each of
// them in every step of a scenario. A copy of an owned text shares it (counted) until one side
// changes it, so that a name kept twice (the step's and the loader's record) is stored once.
// It reads as a const std::wstring wherever one is expected.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

class SlimText {
 public:
  SlimText() = default;
  explicit SlimText(std::wstring_view text) { Assign(text); }
  explicit SlimText(std::wstring&& text) { Assign(std::move(text)); }
  explicit SlimText(const wchar_t* text) { Assign(std::wstring_view(text)); }
  SlimText(const SlimText& other) { CopyFrom(other); }
  SlimText(SlimText&& other) noexcept : m_bits(other.m_bits) { other.m_bits = 0; }
  ~SlimText() { Release(); }

  /// A text that borrows `lasting` (which must outlive every copy: a static or interned text);
  /// copies borrow it too, and nothing is allocated.
  static SlimText Shared(const std::wstring& lasting) {
    SlimText text;
    text.m_bits = reinterpret_cast<std::uintptr_t>(&lasting) | kBorrowed;
    return text;
  }
  /// The one lasting copy of the text in a process-wide table (for the few distinct words a
  /// scenario repeats in every step); it is never freed.
  static SlimText Interned(std::wstring_view text);

  SlimText& operator=(const SlimText& other) {
    if (this != &other) {
      Release();
      CopyFrom(other);
    }
    return *this;
  }
  SlimText& operator=(SlimText&& other) noexcept {
    if (this != &other) {
      Release();
      m_bits = other.m_bits;
      other.m_bits = 0;
    }
    return *this;
  }
  SlimText& operator=(std::wstring_view text) { return Assign(text); }
  SlimText& operator=(const std::wstring& text) {
    // A text of its own takes the new characters in its memory, as a std::wstring would.
    if (Alone() && !text.empty()) {
      Pointer()->assign(text);
      return *this;
    }
    return Assign(std::wstring_view(text));
  }
  SlimText& operator=(std::wstring&& text) { return Assign(std::move(text)); }
  SlimText& operator=(const wchar_t* text) { return Assign(std::wstring_view(text)); }
  SlimText& operator+=(std::wstring_view text) {
    if (!text.empty()) Edit().append(text);
    return *this;
  }
  SlimText& operator+=(const std::wstring& text) { return *this += std::wstring_view(text); }
  SlimText& operator+=(const wchar_t* text) { return *this += std::wstring_view(text); }

  const std::wstring& str() const { return m_bits == 0 ? Empty() : *Pointer(); }
  operator const std::wstring&() const { return str(); }
  std::wstring_view view() const { return str(); }
  /// The text to change in place; an empty or shared one becomes the object's own first.
  std::wstring& Edit();
  /// The text when this object alone holds it (its memory can be reused for a new value),
  /// else null: an empty, borrowed or shared text.
  std::wstring* Reusable() { return Alone() ? Pointer() : nullptr; }

  /// True when both hold the very same text (or are both empty without one): no characters
  /// are compared.
  bool Shares(const SlimText& other) const { return m_bits == other.m_bits; }
  bool empty() const { return m_bits == 0 || Pointer()->empty(); }
  size_t size() const { return str().size(); }
  size_t length() const { return str().size(); }
  const wchar_t* c_str() const { return str().c_str(); }
  wchar_t front() const { return str().front(); }
  wchar_t back() const { return str().back(); }
  wchar_t operator[](size_t i) const { return str()[i]; }
  size_t find(std::wstring_view text, size_t pos = 0) const { return str().find(text, pos); }
  size_t rfind(std::wstring_view text, size_t pos = std::wstring::npos) const {
    return str().rfind(text, pos);
  }
  std::wstring substr(size_t pos = 0, size_t count = std::wstring::npos) const {
    return str().substr(pos, count);
  }
  void clear() { Release(); }

  friend bool operator==(const SlimText& a, const SlimText& b) { return a.view() == b.view(); }
  friend bool operator==(const SlimText& a, std::wstring_view b) { return a.view() == b; }
  friend bool operator==(const SlimText& a, const std::wstring& b) { return a.view() == b; }
  friend bool operator==(const SlimText& a, const wchar_t* b) { return a.view() == b; }
  friend std::wstring operator+(const SlimText& a, std::wstring_view b) {
    std::wstring out = a.str();
    return out.append(b);
  }
  friend std::wstring operator+(const SlimText& a, const wchar_t* b) { return a + std::wstring_view(b); }
  friend std::wstring operator+(const SlimText& a, const std::wstring& b) { return a + std::wstring_view(b); }
  friend std::wstring operator+(const SlimText& a, wchar_t b) { return a.str() + b; }
  friend std::wstring operator+(const SlimText& a, const SlimText& b) { return a + b.view(); }
  friend std::wstring operator+(std::wstring a, const SlimText& b) { return a.append(b.view()); }
  friend std::wstring operator+(const wchar_t* a, const SlimText& b) {
    return std::wstring(a).append(b.view());
  }
  friend std::wstring operator+(wchar_t a, const SlimText& b) { return a + b.str(); }
  /// As UTF-8 (for test messages).
  friend void PrintTo(const SlimText& text, std::ostream* out);

 private:
  static constexpr std::uintptr_t kBorrowed = 1;
  // An owned text and the number of SlimTexts that share it.
  struct Counted {
    std::wstring text;  // first: a pointer to the holder is one to its text (Pointer)
    std::atomic<uint32_t> holders{1};
  };
  static_assert(std::is_standard_layout_v<Counted> && offsetof(Counted, text) == 0);

  // The text of every empty SlimText, constant-initialized: reading it costs no call and no
  // first-use check. clang 14 cannot evaluate libstdc++'s string constructor at compile time;
  // there the text is made before every initializer of default priority instead.
#if defined(__clang__) && __clang_major__ < 15
#define KX_EMPTY_TEXT_INIT __attribute__((init_priority(101)))
  static const std::wstring s_empty;
#else
#define KX_EMPTY_TEXT_INIT constinit
  static constinit const std::wstring s_empty;
#endif
  static const std::wstring& Empty() { return s_empty; }
  // A borrowed text's address, or an owned one's holder, whose text comes first: the same
  // address either way, without a branch.
  std::wstring* Pointer() const { return reinterpret_cast<std::wstring*>(m_bits & ~kBorrowed); }
  bool Owned() const { return m_bits != 0 && (m_bits & kBorrowed) == 0; }
  // Owned and held by this object alone: it may change in place.
  bool Alone() const {
    return Owned() && reinterpret_cast<Counted*>(m_bits)->holders.load(std::memory_order_acquire) == 1;
  }
  void Release() {
    if (Owned()) {
      auto* counted = reinterpret_cast<Counted*>(m_bits);
      if (counted->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete counted;
    }
    m_bits = 0;
  }
  void CopyFrom(const SlimText& other) {
    if (other.Owned()) {
      reinterpret_cast<Counted*>(other.m_bits)->holders.fetch_add(1, std::memory_order_relaxed);
    }
    m_bits = other.m_bits;
  }
  SlimText& Assign(std::wstring_view text);
  SlimText& Assign(std::wstring&& text);

  // Null: empty; with the low bit set, the address of a borrowed std::wstring; otherwise the
  // address of a Counted.
  std::uintptr_t m_bits = 0;
};
