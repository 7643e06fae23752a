// Small helpers of the web-store actions: required attributes and form encoding.
#pragma once

#include <string>

class CXmlParser;
class HttpClientCommand;
namespace xml {
class Node;
}

/// The request every web-store action starts from, before its attributes are read: a POST,
/// the answer read in the given format, ten seconds for the exchange.
void SetStoreRequestDefaults(HttpClientCommand& command, const wchar_t* responseFormat);

/// Reads the attribute (expanded when asked, never lower-cased); a missing or empty value
/// throws CQelException type 9 with the message, which makes the player skip the step.
void RequireCitrixAttribute(CXmlParser* parser, const xml::Node& node, const wchar_t* name,
                            std::wstring& value, bool expand, const wchar_t* message);

/// The text as a form value (application/x-www-form-urlencoded): its UTF-8 bytes, letters,
/// digits and "*-._" as they are, a blank as '+', every other byte as %XX.
std::string FormEncode(const std::wstring& text);
