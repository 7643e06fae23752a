// The find-image action: finds one or more small bitmaps on the screen (or waits until they
// are gone) with the pixel engine over ImgLib or the template engine over OpenCV, sets the
// anchor for its children at the found image, fills the coordinate variables, and on failure
// hands the searched images to the player context so that the host can offer a retake. The
// linked-images and click-on-image actions derive from it.
#pragma once

#include "core/desk/ocr_object_params.h"
#include "core/script/command_container.h"
#include "core/script/scoped_anchor.h"
#include "platform/desktop/desktop.h"
#include "recognition/ocr_engine.h"

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CAnchor;
class CImageIntoVariableCommand;
class CQelException;
struct ImgLibImage;

/// Frees a loaded bitmap and its record.
struct FreeBitmap {
  void operator()(ImgLibImage* image) const;
};
/// A bitmap the action owns.
using OwnedBitmap = std::unique_ptr<ImgLibImage, FreeBitmap>;

/// A rectangle of the screen as the image actions keep it: start inclusive, end exclusive.
struct SearchArea {
  int32_t xStart = 0, xEnd = 0, yStart = 0, yEnd = 0;
  int32_t Width() const { return xEnd - xStart; }
  int32_t Height() const { return yEnd - yStart; }
};

class CFindBitmapCommand;

/// The text search behind the OCR fallback of the pixel engine: looks for the action's text
/// in a capture of the search area and gives the top-left corner of what it found in the
/// capture's own pixels. The OCR room installs one; without it the fallback finds nothing.
class ImageTextSearch {
 public:
  virtual ~ImageTextSearch() = default;
  /// The capture shows the search area, whose screen rectangle is given.
  virtual bool FindText(CFindBitmapCommand& action, CPlayerContext* player,
                        const ImgLibImage& capture, const SearchArea& area, int32_t& outX,
                        int32_t& outY) = 0;
};
/// Installs the text search (not owned; null: none). Returns the previous one.
ImageTextSearch* SetImageTextSearch(ImageTextSearch* search);
/// Installs the search over the OCR engine unless one is installed already (once per
/// process; every find-image action does it when constructed).
void InstallOcrImageTextSearch();

/// What a failed image search compared last: the capture of its last pass (top-down, blue,
/// green, red; a template search's grey capture in three equal channels), the screen
/// rectangle that capture shows, and the step that searched. Kept for the host when the step
/// fails and hands its result over.
struct FailedSearchCapture {
  cv::Mat picture;
  plat::Rect area;
  int32_t step = -1;
};
/// The capture of the last failed search, taken: the next call gives an empty picture until
/// another search fails.
FailedSearchCapture TakeFailedSearchCapture();

class CFindBitmapCommand : public CCommandContainer {
 public:
  CFindBitmapCommand();
  /// Frees the images still loaded (an error left the action before they were handed over).
  ~CFindBitmapCommand() override;
  void Execute(CPlayerContext* player) override;
  std::wstring GetLogDescription() override;
  std::wstring GetBalloonText() override;
  std::wstring GetTypeName() override { return L"FindImage"; }
  void LoadParameters(CXmlParser* parser, const xml::Node& node) override;

  // ---- the roads -------------------------------------------------------------------------
  bool FindImages(CPlayerContext* player);
  bool WaitForImagesToDisappear(CPlayerContext* player);
  /// Loads every listed image; "Failed to load the bitmap: " + " " + name or "Image search
  /// area is too small" (type 1). The images stay until FreeImages, which each road calls as
  /// it ends, whichever way, a failed load included.
  void LoadImages(CPlayerContext* player);
  /// Frees the loaded images that the action still owns.
  void FreeImages();
  /// Keeps a copy of a pixel search's capture as the one the failure hands to the host.
  void KeepLastCapture(const ImgLibImage& capture);
  /// Locates the file and appends it to the lists; "Image file name is empty" (type 9).
  void AddImageFile(const std::wstring& name, int32_t x, int32_t y, int32_t width,
                    int32_t height);
  /// The anchor point of image index found at (foundX, foundY); false for "none"/"none";
  /// "Unrecognized anchor x ... and anchor y ..." (type 0) for another pair.
  bool ComputeAnchorPoint(int32_t foundX, int32_t foundY, size_t index, int32_t& offsetX,
                          int32_t& offsetY, int32_t& pointX, int32_t& pointY);
  void ApplyOnFailLabel(CPlayerContext* player);
  void ReadSearchArea(CXmlParser* parser, const xml::Node& node);
  /// Gives the loaded images to the player context's image-search result (they belong to it
  /// then), or frees them inside a condition or with continue-on-failure.
  void HandOverImages(CPlayerContext* player, bool withWindow);

  // ---- the engines -----------------------------------------------------------------------
  /// imageIndex -1 searches every image, another value only that one.
  int SearchByTemplate(const SearchArea& area, int32_t& outX, int32_t& outY, bool lookFor,
                       CPlayerContext* player, int imageIndex = -1);
  int SearchByPixels(const SearchArea& area, int32_t& outX, int32_t& outY, int32_t timeoutMs,
                     bool lookFor, int imageIndex, CPlayerContext* player);
  // The phases of a pixel search's pass: the capture (of the area, or inside the named window:
  // null when the window is not there), whether it differs from the pass before, the images
  // searched in it (the index decided, or PixelPass::kUndecided), and at the time-out one more
  // round with the scenario's default tolerance.
  struct PixelPass;
  OwnedBitmap CaptureArea(PixelPass& pass);
  OwnedBitmap CapturePass(PixelPass& pass);
  bool PassChanged(PixelPass& pass, const ImgLibImage& capture);
  int SearchPass(PixelPass& pass, ImgLibImage& capture, CPlayerContext* player, int32_t& outX,
                 int32_t& outY);
  bool UseDefaultTolerance(PixelPass& pass, CPlayerContext* player);
  /// The pixel search, then (when the host allows it) one retake of the missing image and
  /// one more search.
  int SearchWithRetake(const SearchArea& area, int32_t& outX, int32_t& outY, int32_t timeoutMs,
                       bool lookFor, int imageIndex, CPlayerContext* player);
  /// Runs the engine the player context selects over all images.
  int SearchSelected(const SearchArea& area, int32_t& outX, int32_t& outY, bool lookFor,
                     CPlayerContext* player);
  // The steps of a pixel-search pass.
  /// The window the search is inside: the foreground one, or the one of the process name (or
  /// of the class) with the window title.
  plat::Hwnd SearchedWindow() const;
  /// One image in the capture by the search the tolerances ask for: exact (with a line
  /// requirement, within the suggested colour tolerance), binary, or by the percentage of
  /// matching lines. `balloon`: the balloon's place in screen positions, rows counted up from
  /// the bottom, or -1s.
  bool SearchNeedle(const ImgLibImage* needle, ImgLibImage* capture, int32_t& x, int32_t& y,
                    int32_t hintX, int32_t hintY, int32_t tolerance, int32_t lineRequirement,
                    const SearchArea& balloon);
  /// The OCR-text fall-back over a capture searched in this pass: true (the image found at
  /// outX, outY) only when looking for the image and its text is read on the screen.
  bool SearchByOcrText(CPlayerContext* player, const ImgLibImage& capture,
                       const SearchArea& captured, bool lookFor, int32_t& outX, int32_t& outY);
  bool FindImageByOcrText(CPlayerContext* player, const ImgLibImage& capture,
                          const SearchArea& area, int32_t& outX, int32_t& outY);
  // ---- the OCR-text fall-back (over a 3-channel capture of the search area) ---------------
  /// The hOCR words of the capture of the area, enlarged, grey and binarised; the top-left
  /// corner of the matched word in the capture's pixels.
  bool FindTextInCapture(const cv::Mat& colour, const SearchArea& area, int32_t& outX,
                         int32_t& outY, CPlayerContext* player);
  /// The first word that matches a text alternative in the hOCR text of the prepared image;
  /// its box in the image's pixels.
  bool FindTextInHocr(const cv::Mat& image, cv::Rect& box, CPlayerContext* player);
  /// The boxes of the gradient text detector confirmed by their label or their contents.
  bool FindTextObject(const cv::Mat& capture, int32_t& outX, int32_t& outY,
                      CPlayerContext* player);
  cv::Rect PickIndexedObject(const cv::Mat& capture, std::vector<cv::Rect> boxes,
                             const std::wstring& text, CPlayerContext* player);
  enum class TextPlace { kLeftLabel, kTopLabel, kInside };
  /// The text in the strip left of the box, above it, or inside it; capture pixels.
  cv::Rect FindLabelOrText(const cv::Mat& capture, const std::wstring& text, const cv::Rect& box,
                           TextPlace place, CPlayerContext* player);
  cv::Rect FindStringInImage(const std::wstring& text, const cv::Mat& image, int scale,
                             CPlayerContext* player);
  /// The block that is the text give or take one character, else the span of its first and
  /// last words inside the first block that holds it; pixels of the image enlarged by scale.
  cv::Rect FindStringRect(const std::wstring& text, const cv::Mat& image, int scale,
                          bool alreadyBinary, CPlayerContext* player);
  /// The full-screen capture stored after a find with the scenario's default tolerance.
  void CaptureForLearning(CPlayerContext* player);

  // ---- result texts ----------------------------------------------------------------------
  void ReportFoundImage(int index, bool found, int32_t x, int32_t y);
  void WriteResultTexts(const std::wstring& message, bool found);
  void AddWindowWarning(std::wstring& message, CQelException* error);
  /// Reports the text (not-found form) and throws it as an execution error.
  [[noreturn]] void ReportAndThrow(const std::wstring& reported, const std::wstring& thrown);

  /// Whether a search by window is asked for (current window, title, process or class).
  bool HasWindowSetting() const;

  // ---- fields (see the class comment; defaults as constructed) ---------------------------
  int64_t m_RunStartMs = 0;  //!< steady clock at the start of Execute
  int32_t m_BalloonTime = 0;
  int32_t m_SuggestedTolerance = 0;
  SearchArea m_Exclusion{-1, -1, -1, -1};  //!< in each image's own pixels
  bool m_UsedOcr = false;
  int32_t m_OcrScaleFactor = 2;
  std::vector<std::wstring> m_TextAlternatives;
  std::wstring m_TextToFind;
  std::wstring m_NormalizedText;
  bool m_ObjectSearch = false;
  std::wstring m_ImageType;
  int32_t m_ObjectWidth = -1, m_ObjectHeight = -1;
  int32_t m_ObjectIndex = 0;
  bool m_TextBoxWay = true;
  OcrObjectParams m_Detection;
  AppliedOcrSettings m_Applied{"eng 3 300 11"};
  std::wstring m_AnchorX = L"none", m_AnchorY = L"none";
  std::wstring m_XVariable = L"img_x", m_YVariable = L"img_y", m_ImageNameVariable;
  std::wstring m_FoundImageName;
  std::wstring m_UserName;
  std::wstring m_OnFailLabel;
  std::wstring m_AnchorMode = L"none";
  int32_t m_ScreenWidth = 0, m_ScreenHeight = 0;
  SearchArea m_SearchArea;      //!< as configured
  SearchArea m_RunArea;         //!< of this execution, after the anchor shift
  int32_t m_Timeout = 1000;
  int32_t m_ConfiguredTimeout = 1000;
  int32_t m_WaitToDisappear = 0;
  int32_t m_SleepTime = 1000;
  std::wstring m_RepeatKey = L"Enter";
  int32_t m_RepeatWait = 1000;
  int32_t m_Attempts = 1;
  int32_t m_RepeatCount = 0;
  int32_t m_OwnContinueOnFail = 0;
  int32_t m_AdvancedCapture = 0;
  bool m_PrintScreen = false;
  int32_t m_Balloon = 0;
  bool m_KeepBalloon = true;
  int m_FirstFoundIndex = -1;
  std::vector<std::wstring> m_ImageNames;
  std::wstring m_IdText;
  std::vector<CImageIntoVariableCommand*> m_ImageVariables;
  std::vector<OwnedBitmap> m_PixelImages;  //!< until freed or handed over
  /// The last pass's capture of the current execution's search that ended without its
  /// decision; handed to the host with the failure.
  FailedSearchCapture m_LastCapture;
  std::vector<cv::Mat> m_TemplateImages;
  std::vector<int32_t> m_XPositions, m_YPositions, m_Widths, m_Heights;
  int32_t m_LinePercent = 0;
  int32_t m_ColorTolerance = 0;
  int32_t m_Interactive = 0;
  CPlayerContext* m_pBalloonOwner = nullptr;
  std::wstring m_WindowClass, m_WindowTitle, m_ProcessName;
  int32_t m_UseCurrentWindow = 0;
  int32_t m_MultiScreens = 0;
  int32_t m_WindowLeft = 0, m_WindowRight = 0, m_WindowTop = 0, m_WindowBottom = 0;
  int32_t m_DesktopChanges = 0;

 protected:
  /// The log description of the search under its title ("Find image:"): the title alone
  /// without images, else with the first image's file name and the configured time-out in
  /// whole seconds when there is one.
  std::wstring DescribeSearch(const std::wstring& title) const;
  /// Empties the image names, variables, positions and sizes.
  void ClearImageLists();
  /// What the find-image action and the click-on-image action read alike, in their order:
  /// the attributes from "waittime" to "onfaillabel", the area, exclusion and window
  /// children, the listed images and "stringtofind". The find form adds "waittodisappear",
  /// "usecurrentwindow", "multiscreens", "repaction", the window's process name and
  /// "coordvars", and lets "reptimes" end a wait to disappear.
  void ReadSearchParameters(CXmlParser* parser, const xml::Node& node, bool findForm);
  /// The action's own attributes, read right after "sleeptime".
  virtual void ReadActionAttributes(CXmlParser*, const xml::Node&) {}
  /// A child of the second pass that is not a "bitmapname".
  virtual void ReadActionChild(CXmlParser*, const xml::Node&, const std::wstring&) {}
  /// Trims the text to find and makes its normalised form and the text alternatives.
  void NormaliseTextToFind();
  /// "advancedcap" (PrintScreen only for 1) and "balloon" (1: captures hide the balloon).
  void ReadCaptureOptions(CXmlParser* parser, const xml::Node& node);
  /// Reads a "searcharea", "excludearea" or "window" child (its process name only with
  /// withProcess); false for any other child.
  bool ReadAreaChild(CXmlParser* parser, const xml::Node& child, const std::wstring& name,
                     bool withProcess);
  /// The configured area moved by the anchor mode ("parent", "mouse"); logs the anchor.
  SearchArea ShiftedArea(CPlayerContext* player) const;
  /// Shows the balloon for the first image, or closes it when it was not loaded.
  void ShowImageBalloon(CPlayerContext* player);
  /// The balloon's place in the capture of the area (x start, x end, y start, y end, capture
  /// pixels, y from the top); none while the balloon is hidden or hides for captures.
  SearchArea BalloonExclusion(CPlayerContext* player, const SearchArea& area) const;
  /// Loads one image file with the action's threshold, painting the exclusion grey; null
  /// when it cannot be loaded. `colour`, when given, receives the picture as read (without
  /// the exclusion), top-down, for the template engine.
  ImgLibImage* LoadPixelImage(const std::wstring& path, cv::Mat* colour = nullptr);
  /// The failure road of the find (wait false) and wait (wait true) roads.
  [[noreturn]] void FailSearch(CPlayerContext* player, bool waitRoad);
  void PressRepeatKey(CPlayerContext* player);
  int32_t Threshold() const { return m_ColorTolerance * 255 / 100; }
};
