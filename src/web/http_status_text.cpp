// One row per known status code; scripts and users compare these texts, so they stay exactly
// as written.
#include "web/http_status_text.h"

#include <iterator>

namespace {

// Translates a numeric HTTP status code into a fixed English sentence by searching a constant
// table. A row pairs the code with its sentence, and the lookup walks the rows from the top until
// a code is equal. The table is built at compile time and never changes, so lookups share no
// mutable state and need no set-up call. A code without a row is not an error: the caller gets an
// empty string and has to cope with it.
struct StatusRow {
  int code;
  // Points at a string literal, which lives as long as the program, so a row owns nothing and
  // needs no clean-up. It must not be null, because the lookup builds a std::wstring straight from
  // it.
  const wchar_t* text;
};

// The rows stand in ascending order for the reader's sake; the search does not depend on it. Long
// sentences are split into adjacent literals that the compiler joins, so a piece needs its own
// trailing space before the closing quote, and a comma belongs only after the last piece.
constexpr StatusRow kStatusTexts[] = {
    {100, L"The request can be continued."},
    {101, L"The server has switched protocols in an upgrade header."},
    {200, L"The request completed successfully."},
    {201, L"The request has been fulfilled and resulted in the creation of a new resource."},
    {202, L"The request has been accepted for processing, but the processing has not been "
          L"completed."},
    {203, L"The returned meta information in the entity-header is not the definitive set "
          L"available from the originating server."},
    {204, L"The server has fulfilled the request, but there is no new information to send "
          L"back."},
    {205, L"The request has been completed, and the client program should reset the document "
          L"view that caused the request to be sent to allow the user to easily initiate "
          L"another input action."},
    {206, L"The server has fulfilled the partial GET request for the resource."},
    {207, L"During a World Wide Web Distributed Authoring and Versioning (WebDAV) operation, "
          L"this indicates multiple status codes for a single response. The response body "
          L"contains Extensible Markup Language (XML) that describes the status codes."},
    {300, L"The requested resource is available at one or more locations."},
    {301, L"The requested resource has been assigned to a new permanent Uniform Resource "
          L"Identifier (URI), and any future references to this resource should be done using "
          L"one of the returned URIs."},
    {302, L"The requested resource resides temporarily under a different URI."},
    {303, L"The response to the request can be found under a different URI and should be "
          L"retrieved using a GET HTTP verb on that resource."},
    {304, L"The requested resource has not been modified."},
    {305, L"The requested resource must be accessed through the proxy given by the location "
          L"field."},
    {307, L"The redirected request keeps the same HTTP verb. HTTP/1.1 behavior."},
    {400, L"The request could not be processed by the server due to invalid syntax."},
    {401, L"The requested resource requires user authentication."},
    {402, L"Not implemented in the HTTP protocol."},
    {403, L"The server understood the request, but cannot fulfill it."},
    {404, L"The server has not found anything that matches the requested URI."},
    {405, L"The HTTP verb used is not allowed."},
    {406, L"No responses acceptable to the client were found."},
    {407, L"Proxy authentication required."},
    {408, L"The server timed out waiting for the request."},
    {409, L"The request could not be completed due to a conflict with the current state of the "
          L"resource. The user should resubmit with more information."},
    {410, L"The requested resource is no longer available at the server, and no forwarding "
          L"address is known."},
    {411, L"The server cannot accept the request without a defined content length."},
    {412, L"The precondition given in one or more of the request header fields evaluated to "
          L"false when it was tested on the server."},
    {413, L"The server cannot process the request because the request entity is larger than "
          L"the server is able to process."},
    {414, L"The server cannot service the request because the request URI is longer than the "
          L"server can interpret."},
    {415, L"The server cannot service the request because the entity of the request is in a "
          L"format not supported by the requested resource for the requested method."},
    {449, L"The request should be retried after doing the appropriate action."},
    {500, L"The server encountered an unexpected condition that prevented it from fulfilling "
          L"the request."},
    {501, L"The server does not support the functionality required to fulfill the request."},
    {502, L"The server, while acting as a gateway or proxy, received an invalid response from "
          L"the upstream server it accessed in attempting to fulfill the request."},
    {503, L"The service is temporarily overloaded."},
    {504, L"The request was timed out waiting for a gateway."},
    {505, L"The server does not support, or refuses to support, the HTTP protocol version that "
          L"was used in the request message."},
};
// Stops the build when a row is added or lost without this number being changed too: 2 + 8 + 7 +
// 16 + 1 + 6 rows for the 1xx, 2xx, 3xx, 400 to 415, 449 and 5xx codes give 40. It checks the
// count alone, so a mistyped or repeated code still compiles.
static_assert(std::size(kStatusTexts) == 40, "forty status codes have a description");

}  // namespace

// Accepts any int, including zero and negative numbers, since the value is only compared and never
// used as an index.
std::wstring GetHttpStatusText(int code) {
  for (const StatusRow& row : kStatusTexts) {
    // The first match wins, so a second row with the same code would never be reached. The return
    // copies the literal into a string the caller owns.
    if (row.code == code) return row.text;
  }
  // Reached after all rows were compared without a match, for example for 306, which falls in the
  // gap between 305 and 307.
  return L"";
}
