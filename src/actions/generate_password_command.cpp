// Password generation. Uniform choices come from rejection sampling over cryptographic random
// words, so no character of a class is more likely than another.
#include "actions/generate_password_command.h"

#include "actions/password_variables.h"
#include "core/vars/encrypted_value.h"
#include "core/script/player_context.h"
#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"
#include "platform/base/random.h"

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kMixedCase = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kNumbers = "0123456789";
// The ASCII punctuation from 0x21 to 0x7E without the backslash and the backquote.
constexpr std::string_view kSpecial = "!\"#$%&'()*+,-./:;<=>?@[]^_{|}~";
static_assert(kSpecial.size() == 30);

// Cryptographic random words, fetched from the system a block at a time.
class RandomWords {
 public:
  ~RandomWords() { explicit_bzero(m_words.data(), sizeof m_words); }
  /// A uniform number in 0..bound-1 (bound at least 1).
  uint32_t Below(uint32_t bound) {
    // The largest multiple of bound that fits: words at or above it are drawn again.
    const uint64_t limit = (uint64_t{1} << 32) / bound * bound;
    for (;;) {
      const uint32_t word = Next();
      if (word < limit) return word % bound;
    }
  }

 private:
  uint32_t Next() {
    if (m_next == m_words.size()) {
      plat::CryptoRandom(m_words.data(), sizeof m_words);
      m_next = 0;
    }
    return m_words[m_next++];
  }
  std::array<uint32_t, 64> m_words{};
  size_t m_next = m_words.size();
};

void Fail(const wchar_t* text) {
  qel::Throw(CQelException::kParameterNotDefined, text);
}

}  // namespace

void CGeneratePasswordCommand::LoadParameters(CXmlParser* parser, const xml::Node& node) {
  parser->GetAttribute(node, L"variable", m_VariableName, false, false);
  if (m_VariableName.empty()) Fail(L"output password variable name is empty ");
  parser->GetIntAttribute(node, L"length", m_Length);
  if (m_Length < 4) Fail(L"Password length must be greater than 3");
  // A flag only ever goes from on to off: a later 1 does not bring a class back.
  const struct {
    const wchar_t* attribute;
    bool* flag;
  } flags[] = {{L"includeletters", &m_IncludeLetters},
               {L"includemixedcase", &m_IncludeMixedCase},
               {L"includenumbers", &m_IncludeNumbers},
               {L"includespecial", &m_IncludeSpecial}};
  for (const auto& entry : flags) {
    int32_t value = 1;
    if (parser->GetIntAttribute(node, entry.attribute, value) && value == 0) *entry.flag = false;
  }
  if (!m_IncludeLetters && !m_IncludeMixedCase && !m_IncludeNumbers && !m_IncludeSpecial) {
    Fail(L"password must include at least one set from the provided options (letters, mixed "
         L"case, numbers, or special characters)");
  }
}

std::wstring CGeneratePasswordCommand::Generate(int32_t length, bool letters, bool mixedCase,
                                                bool numbers, bool special) {
  std::vector<std::string_view> classes;
  if (letters) classes.push_back(kLetters);
  if (mixedCase) classes.push_back(kMixedCase);
  if (numbers) classes.push_back(kNumbers);
  if (special) classes.push_back(kSpecial);
  std::wstring password;
  if (classes.empty() || length <= 0) return password;

  RandomWords random;
  password.resize(static_cast<size_t>(length));
  // The classes take turns, so each occurs at least length / n times.
  for (size_t i = 0; i < password.size(); ++i) {
    const std::string_view set = classes[i % classes.size()];
    password[i] = static_cast<unsigned char>(set[random.Below(static_cast<uint32_t>(set.size()))]);
  }
  // Fisher-Yates over the whole text.
  for (size_t k = 1; k < password.size(); ++k) {
    const size_t j = random.Below(static_cast<uint32_t>(k + 1));
    std::swap(password[k], password[j]);
  }
  return password;
}

void CGeneratePasswordCommand::Execute(CPlayerContext* player) {
  std::wstring password = Generate(m_Length, m_IncludeLetters, m_IncludeMixedCase,
                                   m_IncludeNumbers, m_IncludeSpecial);
  SetPasswordVariable(player->GetVariableManager(), m_VariableName, password, true);
  WipePassword(password);
  WriteAttribute(L"e_text", L"%" + m_VariableName + L"% = " + kSecretMask);
}
