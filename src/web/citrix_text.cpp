/*
 * Sets the request defaults the web-store commands share, reads the attributes they cannot do
 * without, and turns text into form-encoded bytes for a post.
 */
#include "web/citrix_text.h"

#include "web/http_client_command.h"

#include "core/base/qel_exception.h"
#include "core/script/xml_parser.h"
#include "platform/base/text_codec.h"

void SetStoreRequestDefaults(HttpClientCommand& command, const wchar_t* responseFormat) {
  command.m_MethodText = L"post";
  command.m_Method = web::http::methods::POST;
  command.m_ResponseFormat = responseFormat;
  command.m_Timeout = 10000;
}

void RequireCitrixAttribute(CXmlParser* parser, const xml::Node& node, const wchar_t* name,
                            std::wstring& value, bool expand, const wchar_t* message) {
  // Emptied first, so that a value left from an earlier run does not stand in for a missing
  // attribute.
  value.clear();
  parser->GetAttribute(node, name, value, false, expand);
  if (value.empty()) {
    qel::Throw(CQelException::kParameterNotDefined, message);
  }
}

std::string FormEncode(const std::wstring& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : plat::ToUtf8(text)) {
    // Unsigned, because a byte above 7F in a signed char would give a negative index into kHex.
    // The letter ü is C3 BC and becomes "%C3%BC".
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' || byte == '_') {
      out += c;
    } else if (byte == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}
