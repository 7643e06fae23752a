// What a failed image search leaves for its user: the picture of what it compared, in the run
// folder, named in the log; and the warning of a run whose run folder is its project folder.
#include <gtest/gtest.h>

#include "play_runner.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using kxtest::PlayRunner;

// Three pixels of a PNG file as "#rrggbb" words, decoded by Python's zlib (the file's rows
// unfiltered as the format says), so the test does not read the picture through our codecs.
std::string PngPixels(const fs::path& file, const fs::path& folder) {
  const fs::path script = folder / "png.py";
  kxtest::WriteFile(script, R"(import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
pos, idat = 8, b''
while pos < len(data):
    size, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + size]
    if kind == b'IHDR':
        width, height, depth, colour = struct.unpack('>IIBB', body[:10])
    if kind == b'IDAT':
        idat += body
    pos += 12 + size
assert depth == 8 and colour == 2, (depth, colour)
raw, stride, rows, prev = zlib.decompress(idat), width * 3, [], bytearray(width * 3)
for y in range(height):
    kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - 3] if i >= 3 else 0
        b, c = prev[i], prev[i - 3] if i >= 3 else 0
        p = a + b - c
        pred = [0, a, b, (a + b) // 2,
                a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else b if abs(p - b) <= abs(p - c) else c][kind]
        line[i] = (line[i] + pred) & 0xFF
    rows.append(line)
    prev = line
print(width, height, ' '.join('#%02x%02x%02x' % tuple(rows[y][3 * x:3 * x + 3])
                              for x, y in ((9, 9), (50, 50), (250, 200))))
)");
  const fs::path out = folder / "png.txt";
  const std::string command = "/usr/bin/python3 " + kxtest::ShellQuote(script.string()) + " " +
                              kxtest::ShellQuote(file.string()) + " > " +
                              kxtest::ShellQuote(out.string());
  if (std::system(command.c_str()) != 0) return "not decoded";
  std::string text = kxtest::ReadFile(out);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A light block on the screen, searched for a picture that is not there within the area
// 10..200 x 10..150: the picture shows the screen with the area framed in red just outside.
TEST(HostFailedSearch, APictureOfTheLastCaptureWithTheAreaFramedIsNamedInTheLog) {
  struct Row {
    const char* name;
    const char* setting;  // the scenario's savefailedimages attribute
    const char* onfail;   // an on-failure section, so that the run goes on
    int code;
    const char* line;     // the log's line that names the picture, up to its path
  };
  const Row rows[] = {
      {"the run goes on", "", "<onfail><command type=\"comment\" step=\"1\"/></onfail>", 0,
       "The failed image search of step 2 left its last capture in "},
      {"the run fails", "savefailedimages=\"1\"", "", 1,
       "(the image search's last capture: "},
      {"kept by no scenario", "savefailedimages=\"0\"", "", 1, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PlayRunner runner;
    fs::create_directories(runner.folder() / "images");
    kxtest::WriteFile(runner.folder() / "scene.txt",
                      "screen 320 240 #204060\nfill 40 40 60 30 #e0e0e0\n");
    // The picture: a 12 x 8 BMP of a colour the screen does not show.
    const std::string bmp = (runner.folder() / "images" / "missing.bmp").string();
    ASSERT_EQ(std::system(("/usr/bin/python3 -c 'import struct,sys\n"
                           "w,h=12,8;row=b\"\\x10\\xf0\\x10\"*w\n"
                           "px=row*h;hdr=struct.pack(\"<2sIHHIIiiHHIIiiII\",b\"BM\",54+len(px),0,0,54,40,w,h,1,24,0,len(px),0,0,0,0)\n"
                           "open(sys.argv[1],\"wb\").write(hdr+px)' " +
                           kxtest::ShellQuote(bmp)).c_str()),
              0);
    kxtest::WriteFile(runner.folder() / "look.xml",
                      std::string("<scenario type=\"scenario\" name=\"look\" ") + row.setting +
                          ">\n"
                          "  <command type=\"wait\" step=\"1\" millisecs=\"1\"/>\n"
                          "  <command type=\"findbitmap\" step=\"2\" timeout=\"200\" sleeptime=\"50\">"
                          "<bitmapname>missing.bmp</bitmapname>"
                          "<searcharea xstart=\"10\" xend=\"200\" ystart=\"10\" yend=\"150\"/></command>\n" +
                          row.onfail + "\n</scenario>\n");
    const kxtest::PlayRun run = runner.Run(
        {"--desktop", "sim", "--scene", "scene.txt", "--log", "run.log", "look.xml"});
    EXPECT_EQ(run.code, row.code) << run.out << run.err;
    const fs::path picture = runner.folder() / "look" / "failed_image_1_step2.png";
    const std::string log = kxtest::ReadFile(runner.folder() / "run.log");
    if (row.line == nullptr) {
      EXPECT_FALSE(fs::exists(picture));
      EXPECT_EQ(log.find("last capture"), std::string::npos) << log;
      continue;
    }
    ASSERT_TRUE(fs::exists(picture)) << log;
    EXPECT_NE(log.find(std::string(row.line) + picture.string()), std::string::npos) << log;
    // The frame's corner, a searched pixel of the light block, a pixel outside the area.
    EXPECT_EQ(PngPixels(picture, runner.folder()), "320 240 #ff0000 #e0e0e0 #204060");
  }
}

// A run from the folder that holds the project P/ (its scenario P/scenarios/P.xml) plays in P/
// itself: one warning says so; from any other folder none does.
TEST(HostFailedSearch, ARunFolderThatIsTheProjectFolderIsWarnedOnce) {
  for (const bool fromParent : {true, false}) {
    SCOPED_TRACE(fromParent ? "from the project's parent" : "from elsewhere");
    PlayRunner runner;
    const fs::path project = runner.folder() / "orders";
    fs::create_directories(project / "scenarios");
    fs::create_directories(runner.folder() / "elsewhere");
    kxtest::WriteFile(project / "scenarios" / "orders.xml",
                      "<scenario type=\"scenario\" name=\"orders\">\n"
                      "  <command type=\"comment\" step=\"1\"/>\n</scenario>\n");
    const std::string scenario = (project / "scenarios" / "orders.xml").string();
    const kxtest::PlayRun run = fromParent
        ? runner.Run({"--desktop", "sim", "--log-level", "warning", scenario})
        : runner.Run({"--desktop", "sim", "--log-level", "warning", scenario}, "-C elsewhere");
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    const std::string warning = "[WARNING]: The run folder " + project.string() +
                                " is the scenario's own project folder";
    size_t count = 0;
    for (size_t at = run.out.find(warning); at != std::string::npos; at = run.out.find(warning, at + 1))
      ++count;
    EXPECT_EQ(count, fromParent ? 1u : 0u) << run.out;
  }
}

}  // namespace
