// The HTTP client benchmark's floor for a request on a fresh connection: a bare client of the
// REST SDK, as its own documentation writes one (a client for the URL, one GET, the body read
// as a string), with the SDK's defaults. Resident: each input line holds a count, and the
// program makes that many requests, each with a client of its own (so a connection of its
// own), and answers with their times in milliseconds on one line (none when an answer was not
// "ok").
#include <cpprest/http_client.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: http_bare_client_peer URL\n");
    return 64;
  }
  const std::string url = argv[1];
  for (std::string line; std::getline(std::cin, line);) {
    std::string times;
    const int count = std::stoi(line);
    for (int i = 0; i < count; ++i) {
      const auto start = std::chrono::steady_clock::now();
      std::string body;
      try {
        web::http::client::http_client client(url);
        body = client.request(web::http::methods::GET).get().extract_utf8string(true).get();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "http_bare_client_peer: %s\n", error.what());
      }
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      if (body != "ok") {
        times.clear();
        break;
      }
      char text[32];
      std::snprintf(text, sizeof text, "%s%.6f", times.empty() ? "" : " ", took.count());
      times += text;
    }
    std::printf("%s\n", times.c_str());
    std::fflush(stdout);
  }
  return 0;
}
