// Text at the HTTP client's edges: how an answer's bytes become the player's text and back, and
// the masking of secrets in request and answer texts before they reach the log.
#pragma once

#include <cpprest/json.h>

#include <string>
#include <string_view>

/// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above
/// U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

/// An answer as text: decoded as UTF-8 when it is valid UTF-8, else one character per byte.
/// `utf8` tells which of the two was used.
std::wstring DecodeAnswer(std::string_view bytes, bool& utf8);
/// The bytes of an answer text in the form DecodeAnswer read it (UTF-8, or one byte per
/// character), so an answer goes back to disk as it arrived.
std::string EncodeAnswer(std::wstring_view text, bool utf8);

/// The answer file's bytes read back as text: CR LF becomes LF and one final LF is dropped
/// (lines joined with LF between them).
std::wstring AnswerFileText(std::string_view raw, bool& utf8);

/// The text with "*****" in place of the values of the headers Authorization,
/// Proxy-Authorization, Cookie, Set-Cookie and Csrf-Token (also with a prefix such as
/// X-Csrf-Token), and of every form field whose name holds "password", "passwd" or "pwd".
std::wstring MaskHttpSecrets(const std::wstring& text);

/// The text of a JSON member's scalar as the web actions store it: a string decoded (without
/// its quotes, its escapes undone), a number or boolean as its JSON text.
std::wstring JsonMemberText(const web::json::value& value);
