// What the image-action tests share (the text tests have recognition_fixture.h): a run on the
// simulated desktop with a clock that lets a test change the screen between two search passes,
// a scenario on the context's stack (for anchors and the default tolerance), needle pictures
// written as BMP files, and the actions built from element text through the command factory, as
// the loader builds them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "../support/step_attribute.h"
#include "../core/base/log_capture.h"
#include "../core/script/test_host.h"
#include "../test_support.h"
#include "core/base/file_manager.h"
#include "core/base/qel_exception.h"
#include "core/desk/img_lib.h"
#include "core/script/qel_command.h"
#include "core/script/scenario_command_container.h"
#include "core/script/xml_parser.h"
#include "core/vars/variable_manager.h"
#include "platform/base/clock.h"
#include "platform/desktop/desktop.h"
#include "platform/base/paths.h"
#include "platform/desktop/sim/sim_desktop.h"
#include "platform/base/text_codec.h"
#include "player/command_factory.h"

namespace kxtest {

/// A virtual clock that runs a hook after every sleep: the screen can change between passes.
class HookClock : public plat::VirtualClock {
 public:
  void SleepMs(int64_t ms) override {
    plat::VirtualClock::SleepMs(ms);
    ++sleeps;
    if (onSleep) onSleep(sleeps);
  }
  std::function<void(int)> onSleep;
  int sleeps = 0;
};

/// A picture that matches itself only: blocks of strong colours from a seed.
inline plat::Image Pattern(int width, int height, uint32_t seed) {
  plat::Image image(width, height);
  uint32_t state = seed * 2654435761u + 12345u;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if ((x % 3) == 0) state = state * 1103515245u + 12345u;
      const uint32_t v = state >> 8;
      const uint32_t r = (v & 1) ? 0xE0 : 0x20, g = (v & 2) ? 0xD0 : 0x10, b = (v & 4) ? 0xC0 : 0x30;
      image.SetPixel(x, y, (r << 16) | (g << 8) | b);
    }
  }
  return image;
}

/// Every channel of every pixel raised by delta (kept below 256).
inline plat::Image Brighter(const plat::Image& source, int delta) {
  plat::Image out = source;
  for (size_t i = 0; i < out.bgra.size(); ++i) {
    if (i % 4 == 3) continue;
    out.bgra[i] = static_cast<uint8_t>(std::min(255, out.bgra[i] + delta));
  }
  return out;
}

class ImageStage : public ::testing::Test {
 protected:
  ImageStage() {
    CCommandFactory::GetInstance();
    plat::SetDesktop(&desktop);
    screen = plat::Image(320, 240, 0x336699);
    desktop.SetScreen(screen);
    host.m_pVariableManager = &variables;
    host.m_BalloonMode = 2;
    host.m_InteractiveRun = 0;
    host.clock = &clock;
    parser.SetVariableManager(&variables);
    scenario = std::make_unique<CScenarioCommandContainer>();
    host.m_ScenarioStack.push_back(scenario.get());
  }
  ~ImageStage() override {
    command.reset();
    host.m_ScenarioStack.clear();
    host.ResetFoundImages();
    plat::SetDesktop(nullptr);
  }

  /// Paints the picture onto the screen's background at (x, y).
  void Paint(const plat::Image& picture, int x, int y) {
    for (int py = 0; py < picture.height; ++py)
      for (int px = 0; px < picture.width; ++px)
        if (x + px < screen.width && y + py < screen.height)
          screen.SetPixel(x + px, y + py, picture.Pixel(px, py));
    desktop.SetScreen(screen);
  }
  /// Puts the background back to its plain colour.
  void Clear() {
    screen = plat::Image(screen.width, screen.height, 0x336699);
    desktop.SetScreen(screen);
  }
  /// The picture as a BMP file in the test folder; its Windows-style path.
  std::wstring WriteBmp(const plat::Image& picture, const std::string& name) {
    std::vector<uint8_t> bgr;
    for (size_t i = 0; i < picture.bgra.size(); i += 4) {
      bgr.insert(bgr.end(), {picture.bgra[i], picture.bgra[i + 1], picture.bgra[i + 2]});
    }
    ImgLibImage image;
    EXPECT_TRUE(ImgLib::FillFromBgr(&image, bgr.data(), picture.width, picture.height,
                                    picture.width * 3, false, false, 0));
    const std::wstring path = plat::FromNativePath((dir.path() / name).string());
    EXPECT_TRUE(ImgLib::savebitmap(&image, path.c_str()));
    ImgLib::freebitmap(&image);
    return path;
  }
  /// Builds the command from one element through the factory (children included).
  IQelCommand* Load(const std::wstring& xmlText) {
    command.reset();
    EXPECT_TRUE(parser.GetDocument().LoadXml(xmlText)) << plat::ToUtf8(xmlText);
    command.reset(parser.CreateCommand(parser.GetDocument().DocumentElement()));
    return command.get();
  }
  /// Reads the parameters and executes, as a step does; the error raised, or null.
  QelErrorPtr Run(IQelCommand* action = nullptr) {
    if (action == nullptr) action = command.get();
    return CatchQelError([&] {
      action->m_pPlayer = &host;
      action->LoadParameters(&parser, action->m_pNode);
      action->Execute(&host);
    });
  }
  std::wstring Var(const std::wstring& name) {
    std::wstring value;
    return variables.GetVariableValue(value, name);
  }
  /// Captured log lines that contain the text.
  int LogCount(const std::wstring& text) const {
    int count = 0;
    for (const std::wstring& line : log.Lines()) count += line.find(text) != std::wstring::npos;
    return count;
  }

  HookClock clock;
  plat::ScopedClock scopedClock{clock};
  plat::sim::SimDesktop desktop;
  plat::Image screen;
  CVariableManager variables;
  TestHost host;
  CXmlParser parser;
  std::unique_ptr<CScenarioCommandContainer> scenario;
  std::unique_ptr<IQelCommand> command;
  LogCapture log;
  TempDir dir;
};

}  // namespace kxtest
