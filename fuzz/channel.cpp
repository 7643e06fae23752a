// The channel file as the agent reads it: UTF-16LE bytes to lines, the request rules over
// them, and the key lists and numbers of the request's parameters.
#include "fuzz_support.h"

#include "core/remote/channel_protocol.h"
#include "platform/files/channel_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kxfuzz::Guarded([&] {
    const std::wstring text =
        plat::DecodeChannelText(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::vector<std::wstring> lines = plat::SplitChannelLines(text);
    const ChannelRequest request = ParseChannelRequest(lines);
    std::map<std::wstring, std::wstring> keys;
    ParseChannelParameters(request.param1, keys);
    ParseChannelParameters(request.param2, keys);
    for (const auto& [key, value] : keys) ChannelNumber(value);
    ChannelNumber(request.param1);
    plat::MarkOf(std::string_view(reinterpret_cast<const char*>(data), size));
    plat::EncodeChannelLines(lines);
  });
  return 0;
}
