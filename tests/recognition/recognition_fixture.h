// What the recognition tests share: text drawn with OpenCV's Hershey fonts or with DejaVu
// through FreeType, screens of the simulated desktop made from such drawings, the langs
// setting pointed at the provisioned language folders (or at a folder holding a chosen
// subset), and a stage with a virtual clock, the simulated desktop, a running scenario (for
// the anchor) and the log captured.
#pragma once

#include <gtest/gtest.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/step_attribute.h"
#include "../actions/action_fixture.h"
#include "core/script/scenario_command_container.h"
#include "platform/base/settings.h"
#include "recognition/ocr_engine.h"

namespace kxtest {

inline const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

/// Text of one colour drawn into a BGRA picture at (x, baseline y) with a FreeType font of the
/// given pixel height, each pixel blended by the glyph's coverage.
inline void DrawFace(cv::Mat& bgra, const char* font, const std::string& text, int x,
                     int baseline, int pixels, const cv::Scalar& colour) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  ASSERT_EQ(FT_New_Face(library, font, 0, &face), 0) << font;
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels));
  int pen = x;
  for (unsigned char c : text) {
    if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot glyph = face->glyph;
    for (unsigned row = 0; row < glyph->bitmap.rows; ++row) {
      for (unsigned col = 0; col < glyph->bitmap.width; ++col) {
        const int px = pen + glyph->bitmap_left + static_cast<int>(col);
        const int py = baseline - glyph->bitmap_top + static_cast<int>(row);
        if (px < 0 || py < 0 || px >= bgra.cols || py >= bgra.rows) continue;
        const int coverage = glyph->bitmap.buffer[row * glyph->bitmap.pitch + col];
        cv::Vec4b& pixel = bgra.at<cv::Vec4b>(py, px);
        for (int ch = 0; ch < 3; ++ch) {
          pixel[ch] = static_cast<uint8_t>(
              (pixel[ch] * (255 - coverage) + static_cast<int>(colour[ch]) * coverage) / 255);
        }
      }
    }
    pen += static_cast<int>(glyph->advance.x >> 6);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

/// Black text drawn with DejaVu Sans (see DrawFace).
inline void DrawDejaVu(cv::Mat& bgra, const std::string& text, int x, int baseline, int pixels) {
  DrawFace(bgra, kDejaVu, text, x, baseline, pixels, cv::Scalar(0, 0, 0));
}

/// Black text in OpenCV's plain Hershey font at (x, baseline y).
inline void DrawHershey(cv::Mat& bgra, const std::string& text, int x, int baseline,
                        double scale) {
  cv::putText(bgra, text, cv::Point(x, baseline), cv::FONT_HERSHEY_SIMPLEX, scale,
              cv::Scalar(0, 0, 0, 255), scale >= 1.0 ? 2 : 1, cv::LINE_AA);
}

/// A white screen of the size.
inline cv::Mat WhiteScreen(int width, int height) {
  return cv::Mat(height, width, CV_8UC4, cv::Scalar(255, 255, 255, 255));
}

/// The picture as the simulated desktop's screen.
inline void ShowOnScreen(plat::sim::SimDesktop& desktop, const cv::Mat& bgra) {
  plat::Image image(bgra.cols, bgra.rows);
  std::memcpy(image.bgra.data(), bgra.data, image.bgra.size());
  desktop.SetScreen(image);
}

/// Points the langs setting at a folder for the object's lifetime.
class ScopedLangs : public ScopedSetting {
 public:
  explicit ScopedLangs(const std::filesystem::path& folder)
      : ScopedSetting(plat::setting::kOcrLangs, plat::FromUtf8(folder.string())) {}
};

/// A langs folder holding only the named language folders of the provisioned ones.
inline void LinkLangs(const std::filesystem::path& into, const std::vector<std::string>& rows) {
  for (const std::string& row : rows) {
    std::filesystem::create_directories(into / row);
    for (const auto& entry : std::filesystem::directory_iterator(ProvisionedLangs() / row)) {
      std::filesystem::create_symlink(std::filesystem::canonical(entry.path()),
                                      into / row / entry.path().filename());
    }
  }
}

/// The simulated desktop with a text field whose selection Ctrl+C copies: after the
/// clipboard was emptied, Ctrl+C puts `selection` on it.
class SelectingDesktop : public plat::sim::SimDesktop {
 public:
  std::wstring selection;

 protected:
  uint32_t DoSendInput(const std::vector<plat::InputEvent>& events) override {
    const uint32_t sent = SimDesktop::DoSendInput(events);
    for (uint32_t i = 0; i < sent; ++i) {
      const plat::InputEvent& e = events[i];
      if (e.kind != plat::InputEvent::Kind::kKeyboard) continue;
      const bool up = (e.flags & plat::keyflag::kKeyUp) != 0;
      if (e.vk == plat::vk::kControl || e.vk == plat::vk::kLControl) m_ctrl = !up;
      if (e.vk == 'C' && !up && m_ctrl) m_copied = true;
    }
    return sent;
  }
  bool DoEmptyClipboard() override {
    m_copied = false;
    return SimDesktop::DoEmptyClipboard();
  }
  bool DoGetClipboardText(uint32_t format, std::wstring& text) override {
    if (!m_copied) return SimDesktop::DoGetClipboardText(format, text);
    text = selection;
    return true;
  }

 private:
  bool m_ctrl = false;
  bool m_copied = false;
};

/// The stage of the recognition actions: the run of the action fixture with a virtual
/// clock, the simulated desktop, one running scenario for the anchor, the provisioned
/// languages and the log captured at level 3 (no debug images).
class RecognitionStage : public ::testing::Test {
 protected:
  RecognitionStage() {
    plat::SetDesktop(&desktop);
    run.host.m_BalloonMode = 2;
    run.host.clock = &clock;
    run.host.m_ScenarioStack.push_back(&scenario);
  }
  ~RecognitionStage() override {
    ForgetOcrState(&run.host);
    run.host.m_ScenarioStack.clear();
    plat::SetDesktop(nullptr);
  }

  plat::VirtualClock clock;
  plat::ScopedClock scopedClock{clock};
  SelectingDesktop desktop;
  ActionRun run;
  CScenarioCommandContainer scenario;
  ScopedLangs langs{ProvisionedLangs()};
  LogCapture log{3};
  TempDir dir;
};

}  // namespace kxtest
