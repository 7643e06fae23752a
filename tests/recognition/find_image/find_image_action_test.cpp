// The roads of the find-image action, the retake request and the learning capture, and the
// click-on-image action on a scene that reacts to the click.
#include "../image_fixture.h"

#include "recognition/find_image/find_bitmap_command.h"

#include <filesystem>
#include <fstream>

namespace kxtest {
namespace {

// Holds the picture that is searched for, in memory for painting it on the screen and as a file
// for naming it in the command. A test that does not paint it gets the case of a missing image.
class FindImageAction : public ImageStage {
 protected:
  void SetUp() override {
    needle = Pattern(20, 16, 3);
    needlePath = WriteBmp(needle, "needle.bmp");
  }
  // The attributes are inserted as raw text, so a test writes them already escaped for XML. The
  // picture is given by its path, and the type word chooses between finding the image and clicking
  // on it.
  std::wstring Element(const std::wstring& attributes, const wchar_t* type = L"findbitmap") {
    return std::wstring(L"<command type=\"") + type + L"\" sleeptime=\"100\" " + attributes +
           L"><bitmapname xpos=\"0\" ypos=\"0\">" + needlePath + L"</bitmapname></command>";
  }
  // Key-down events of the Enter key in the journal.
  size_t reactiveKeys() {
    size_t count = 0;
    for (const std::wstring& line : desktop.JournalOf(L"key"))
      count += line.rfind(L"down vk=0x0D", 0) == 0;
    return count;
  }
  plat::Image needle;
  std::wstring needlePath;
};

TEST_F(FindImageAction, AnchorPoints) {
  Paint(needle, 100, 60);
  struct Row {
    const wchar_t* x;
    const wchar_t* y;
    const wchar_t* expected;
  };
  // The needle is 20 by 16 pixels and painted at 100,60. The center is therefore 100 + 10 and 60 +
  // 8, and right and bottom give 120,76, the edge just past the last pixel. The word none leaves
  // the variables at 0,0 although the image is found.
  const Row rows[] = {{L"left", L"top", L"100,60"},     {L"center", L"center", L"110,68"},
                      {L"right", L"bottom", L"120,76"}, {L"none", L"none", L"0,0"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.expected));
    Load(Element(L"anchorx=\"" + std::wstring(row.x) + L"\" anchory=\"" + row.y + L"\""));
    ASSERT_EQ(Run(), nullptr);
    EXPECT_EQ(Var(L"img_x") + L"," + Var(L"img_y"), row.expected);
  }
  // One unknown word is enough to fail the step, and the message names both anchors, the valid one
  // too.
  Load(Element(L"anchorx=\"middle\" anchory=\"top\""));
  auto error = Run();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetType(), CQelException::kResource);
  EXPECT_EQ(error->GetErrorText(), L"Unrecognized anchor x middle and anchor y top");
}

// Both image actions describe their step alike, each under its own title: the first image's
// file name and the configured time-out in whole seconds, none for a time-out of 0.
TEST_F(FindImageAction, LogDescriptionsOfBothImageActions) {
  struct Row {
    const wchar_t* type;
    const wchar_t* timeout;
    bool image;
    const wchar_t* expected;
  };
  // Seconds are cut off and not rounded: 2500 ms gives 2s and 500 ms gives 0s, which is still
  // shown, unlike a time-out of 0. Without an image the title stands alone, whatever the time-out.
  const Row rows[] = {
      {L"findbitmap", L"2500", true, L"Find image: needle.bmp  - timeout after 2s"},
      {L"clickonimage", L"2500", true, L"Click on image: needle.bmp  - timeout after 2s"},
      {L"findbitmap", L"500", true, L"Find image: needle.bmp  - timeout after 0s"},
      {L"clickonimage", L"0", true, L"Click on image: needle.bmp "},
      {L"findbitmap", L"2500", false, L"Find image:"},
      {L"clickonimage", L"2500", false, L"Click on image:"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(plat::ToUtf8(row.expected));
    const std::wstring attributes = L"timeout=\"" + std::wstring(row.timeout) + L"\"";
    IQelCommand* action = Load(row.image ? Element(attributes, row.type)
                                         : std::wstring(L"<command type=\"") + row.type + L"\" " +
                                               attributes + L"/>");
    ASSERT_NE(action, nullptr);
    // The action is not run here, so its parameters are read explicitly before the description is
    // asked for.
    action->LoadParameters(&parser, action->m_pNode);
    EXPECT_EQ(action->GetLogDescription(), row.expected);
  }
}

// Two presses of the repeat key, the later attempts waiting the repeat wait, and the
// repeat wait carried into the next execution as its timeout.
TEST_F(FindImageAction, RepeatKeysAndTimeoutCarriedOver) {
  // The needle is never painted, so the image is missing throughout and both repeats are used up.
  Load(Element(L"reptimes=\"2\" repaction=\"Enter\" repwait=\"3\""));
  const int64_t start = clock.SteadyMillis();
  auto error = Run();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetErrorText(),
            L"Image did not appear because the desktop did not change. Consider setting the On "
            L"Failure GoTo -> Prev Action If No Change  (pressed 'enter' key 2 times)");
  EXPECT_EQ(reactiveKeys(), 2u);
  const int64_t first = clock.SteadyMillis() - start;
  // One second for the first attempt and three for each of the two repeats, 7000 ms together. The
  // upper limit of 9000 ms shows that the first attempt did not yet wait the three seconds of the
  // repeats.
  EXPECT_GE(first, 1000 + 3000 + 3000);
  EXPECT_LT(first, 9000);
  // Without "timeout" or "waittime" the second execution starts with the repeat wait.
  const int64_t second = clock.SteadyMillis();
  auto again = Run();
  ASSERT_NE(again, nullptr);
  // Now the first attempt waits 3000 ms as well, so three waits make 9000 ms. The command keeps
  // this state between runs, which matters when one object is executed again, as in a loop.
  EXPECT_GE(clock.SteadyMillis() - second, 9000);
}

// A missing image is handed to the context, except inside a condition or with
// continue-on-failure, where it is freed: the sanitizer build sees a double free or a leak.
TEST_F(FindImageAction, HandOverOrFreeOfTheImages) {
  struct Row {
    const char* name;
    bool inCondition;
    const wchar_t* attributes;
    size_t handedOver;
  };
  const Row rows[] = {{"normally", false, L"timeout=\"200\"", 1},
                      {"inside an if", true, L"timeout=\"200\"", 0},
                      {"continue on failure", false, L"timeout=\"200\" continueonfail=\"1\"", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The host keeps the images it was handed, so without the reset the entry of the first row
    // would be counted in the later ones.
    host.ResetFoundImages();
    host.m_InConditional = row.inCondition;
    Load(Element(row.attributes));
    // An arbitrary step number, to be recognized in the result that the host receives.
    command->m_Step = 7;
    auto error = Run();
    // The error is returned in all three rows; what differs is only who ends up with the images.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(host.m_FoundImages.m_Images.size(), row.handedOver);
    if (row.handedOver != 0) {
      EXPECT_EQ(host.m_FoundImages.m_ResultStep, 7);
      EXPECT_EQ(host.m_FoundImages.m_ImageNames.front(), needlePath);
    }
  }
  host.m_InConditional = false;
}

TEST_F(FindImageAction, PrevActionIfNoChangeOnAStaticScreen) {
  Load(Element(L"timeout=\"200\" onfaillabel=\"Prev Action If No Change\""));
  auto error = Run();
  ASSERT_NE(error, nullptr);
  // The label written in the element is not used as a jump target itself: the context is given the
  // label for the previous action.
  EXPECT_EQ(host.m_PendingLabel, L"Previous Action");
  EXPECT_TRUE(command->m_PreviousAction);
  // The element does not ask for continue-on-failure. The command switches it on itself for this
  // road, and the error is returned nevertheless.
  EXPECT_EQ(command->m_ContinueOnFail, 1);
}

// ---- retake and learning -----------------------------------------------------------------

class Retake : public FindImageAction {
 protected:
  std::filesystem::path Native(const std::wstring& path) { return plat::ToNativePath(path); }
  std::string Bytes(const std::filesystem::path& path) { return ReadFile(path); }
};

TEST_F(Retake, HostWritesAPictureThatIsFoundAndTheOldOneStaysBeside) {
  // The screen shows this pattern and not the stored one, so the first search must miss and only
  // the retaken picture can be found.
  const plat::Image fresh = Pattern(20, 16, 11);
  const std::string freshBmp = Bytes(Native(WriteBmp(fresh, "fresh.bmp")));
  const std::string oldBmp = Bytes(Native(needlePath));
  Paint(fresh, 30, 30);
  host.canRetake = true;
  // Plays the part of the host: the answer to a request is a file beside the picture, with .scr
  // added to its name.
  host.onRetake = [&](const std::wstring& request) {
    std::ofstream(Native(needlePath + L".scr"), std::ios::binary) << freshBmp;
  };
  Load(Element(L"timeout=\"200\" anchorx=\"left\" anchory=\"top\""));
  command->m_Step = 4;
  ASSERT_EQ(Run(), nullptr);
  EXPECT_EQ(Var(L"img_x"), L"30");
  ASSERT_EQ(host.CallsOf("RequestImageRetake").size(), 1u);
  // The request names the file in which the answer is expected, not the picture itself, and
  // carries the step number set above.
  EXPECT_EQ(host.CallsOf("RequestImageRetake")[0].text1,
            L"filename=" + needlePath + L".scr&found=0&index=0&step=4&command=retakeimage");
  // After the exchange the new picture has the original name, the former one has .old added, and
  // the .scr file has been used up by the renaming.
  EXPECT_EQ(Bytes(Native(needlePath)), freshBmp);
  EXPECT_EQ(Bytes(Native(needlePath + L".old")), oldBmp);
  EXPECT_FALSE(std::filesystem::exists(Native(needlePath + L".scr")));
}

TEST_F(Retake, NoPictureOrAPictureStillMissingAsksOnce) {
  host.canRetake = true;
  int writes = 0;
  host.onRetake = [&](const std::wstring&) {
    // The counter is raised before the return, so the first request is left open and the next one
    // is answered.
    if (writes++ == 0) return;  // the first request is left unanswered
    std::ofstream(Native(needlePath + L".scr"), std::ios::binary)
        << Bytes(Native(WriteBmp(Pattern(20, 16, 12), "other.bmp")));
  };
  Load(Element(L"timeout=\"200\""));
  EXPECT_NE(Run(), nullptr);
  // Without an answer the stored picture is not touched, so no .old file may appear.
  EXPECT_FALSE(std::filesystem::exists(Native(needlePath + L".old")));
  // Twice: the second answer is written and still not on the screen; no further request.
  EXPECT_NE(Run(), nullptr);
  // One request for each of the two runs: a retaken picture that is missing as well does not lead
  // to another request in the same run.
  EXPECT_EQ(host.CallsOf("RequestImageRetake").size(), 2u);
  // The pictures are exchanged before the new search, so the former one has been moved aside even
  // though the search failed.
  EXPECT_TRUE(std::filesystem::exists(Native(needlePath + L".old")));
}

TEST_F(Retake, ReadOnlyFolderKeepsTheOldPicture) {
  // Permission bits do not stop root, so the renaming would succeed and the test could not show
  // its point.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const std::filesystem::path folder = dir.path() / "locked";
  std::filesystem::create_directory(folder);
  const std::wstring locked = WriteBmp(needle, "locked/needle.bmp");
  const std::string before = Bytes(Native(locked));
  const std::wstring scr = plat::FromNativePath((dir.path() / "fresh.scr").string());
  // The new picture is prepared outside the locked folder and is copied in when the request comes.
  WriteBmp(Pattern(20, 16, 13), "fresh.scr");
  host.canRetake = true;
  host.onRetake = [&](const std::wstring&) {
    // The copy has to come before the change of permissions, because afterwards no file can be
    // created in the folder. Read and execute rights still let the pictures be opened, so the
    // renaming is what fails.
    std::filesystem::copy_file(Native(scr), Native(locked + L".scr"));
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_exec);
  };
  Load(L"<command type=\"findbitmap\" timeout=\"200\"><bitmapname>" + locked +
       L"</bitmapname></command>");
  auto error = Run();
  // Restored before any check: a failed ASSERT leaves the test at once, and the folder would stay
  // locked when the temporary files are cleaned up.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetErrorText(), L"Cannot rename file " + locked + L" while retaking images");
  // The failure must come before anything is overwritten, so the stored picture is the same byte
  // for byte.
  EXPECT_EQ(Bytes(Native(locked)), before);
}

TEST_F(Retake, LearningArchiveHoldsOneEntry) {
  scenario->m_ImageTolerance = 15;
  host.m_LearningFolder = plat::FromNativePath((dir.path() / "learn").string());
  // The screen holds an altered copy of the needle instead of an exact one, and the search has to
  // succeed within the tolerance set above.
  Paint(Brighter(needle, 24), 40, 50);
  // The id contains two dots and backslashes, which could lead out of the folder if they were used
  // in a path as they stand.
  Load(Element(L"timeout=\"300\" id=\"Login..\\\\Step\""));
  ASSERT_EQ(Run(), nullptr);
  std::vector<std::filesystem::path> archives;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "learn"))
    if (entry.path().extension() == ".zip") archives.push_back(entry.path());
  ASSERT_EQ(archives.size(), 1u);
  // The archive lies exactly one folder below the learning folder, whatever the id contains.
  EXPECT_EQ(archives[0].parent_path().parent_path(), dir.path() / "learn");  // never outside
  // The stamp in the archive's name holds apostrophes: it is passed in double quotes.
  const std::string script =
      "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nn = z.namelist()\n"
      "assert len(n) == 1 and n[0].endswith('.bmp'), n\nassert z.read(n[0])[:2] == b'BM'\n"
      "print('ok')\n";
  const std::filesystem::path py = dir.path() / "check.py";
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before Python is started.
  std::ofstream(py) << script;
  const std::string out = dir.str() + "/out.txt";
  // The script's assertions end Python with a status other than 0, so a wrong number of entries, a
  // wrong extension or a file without the BM signature fails here.
  ASSERT_EQ(std::system(("/usr/bin/python3 " + py.string() + " \"" + archives[0].string() + "\" > " +
                         out).c_str()), 0);
  EXPECT_EQ(ReadFile(out), "ok\n");
}

// ---- click-on-image on a reactive scene -------------------------------------------------------

// A desktop whose image window goes away after the first click, or never.
class ReactiveDesktop : public plat::sim::SimDesktop {
 public:
  // Off by default, so a test has to ask for the window to disappear.
  bool vanish = false;
  plat::Hwnd target = plat::kNullWindow;
  int clicks = 0;

 protected:
  // The base class handles the input first, so the click has been delivered in full before the
  // window is hidden. A click is counted at the release of the left button; presses, moves and
  // other buttons do not count.
  uint32_t DoSendInput(const std::vector<plat::InputEvent>& events) override {
    const uint32_t sent = SimDesktop::DoSendInput(events);
    for (const plat::InputEvent& e : events) {
      if (e.kind != plat::InputEvent::Kind::kMouse || !(e.flags & plat::mouseflag::kLeftUp)) continue;
      ++clicks;
      if (vanish && target != plat::kNullWindow) ShowWindow(target, plat::ShowCommand::kHide);
    }
    return sent;
  }
};

class ClickOnImage : public FindImageAction {
 protected:
  // The base set-up runs first because it creates the needle that the window shows. Then the
  // reactive desktop takes the place of the fixture's own for platform calls and gets the same
  // screen. The window measures 20 by 16 pixels, the size of the needle, at 200,100.
  void SetUp() override {
    FindImageAction::SetUp();
    plat::SetDesktop(&reactive);
    reactive.SetScreen(screen);
    plat::sim::WindowSpec spec;
    spec.className = L"Button";
    spec.title = L"OK";
    spec.rect = {200, 100, 220, 116};
    spec.pixels = needle;
    reactive.target = reactive.AddWindow(spec);
  }
  // Registered by address in SetUp and owned by the fixture, so it must live as long as code under
  // test may use the desktop.
  ReactiveDesktop reactive;
};

TEST_F(ClickOnImage, ImageGoesAwayAfterTheFirstClick) {
  reactive.vanish = true;
  Load(Element(L"mousebutton=\"left\" clicktype=\"click\" reptimes=\"2\" anchorx=\"center\" "
               L"anchory=\"center\"", L"clickonimage"));
  ASSERT_EQ(Run(), nullptr);
  // Two repeats are allowed, but the search after the first click no longer finds the image and
  // the action ends there with success.
  EXPECT_EQ(reactive.clicks, 1);
  EXPECT_EQ(command->Details(),
            L"Action success; Image disappeared after mouse click  (repeated left click 1 time)");
  EXPECT_EQ(kxtest::StepAttribute(parser, *command, L"e_repeated"), L"1");
  plat::Point cursor;
  reactive.GetCursorPos(&cursor);
  // The click was made at x 210, so the cursor has not been left on the image.
  EXPECT_EQ(cursor.x, 0);
  ASSERT_EQ(host.m_ClickPoints.size(), 1u);
  // The center of the window: 200 + 10 and 100 + 8.
  EXPECT_EQ(host.m_ClickPoints[0].x, 210);
  EXPECT_EQ(host.m_ClickPoints[0].y, 108);
}

TEST_F(ClickOnImage, ImageNeverGoesAway) {
  Load(Element(L"mousebutton=\"left\" clicktype=\"click\" reptimes=\"2\"", L"clickonimage"));
  auto error = Run();
  ASSERT_NE(error, nullptr);
  // The first click and the two repeats; the message below counts the repeats alone.
  EXPECT_EQ(reactive.clicks, 3);
  EXPECT_EQ(error->GetErrorText(), L"Image did not disappear (tried to repeat left click 2 times)");
}

TEST_F(ClickOnImage, MissingButtonFailsAfterTheCursorWasPlaced) {
  Load(Element(L"clicktype=\"click\" anchorx=\"left\" anchory=\"top\"", L"clickonimage"));
  auto error = Run();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetType(), CQelException::kResource);
  // The missing attribute appears as an empty button name, hence the two blanks in the text.
  EXPECT_EQ(error->GetErrorText(), L"unrecognized parameters button =  and action = click");
  plat::Point cursor;
  reactive.GetCursorPos(&cursor);
  // The top left anchor is 200,100 and the cursor stands one pixel inside it. It stays there,
  // because the step fails before a click is made.
  EXPECT_EQ(cursor.x, 201);
  EXPECT_EQ(cursor.y, 101);
}

// The click point is marked as the mouse button action marks it, only in an interactive run
// with the marker switch on: a cross every 100 ms for a second, then the click.
TEST_F(ClickOnImage, ClickMarkerAtTheClickPointBeforeTheClick) {
  struct Case {
    int interactive;
    int marker;
    size_t crosses;
  };
  // The crosses come at 0, 100 and so on up to 1000 ms, which makes eleven and not ten. The other
  // two rows each switch off one of the two conditions.
  for (const Case c : {Case{1, 1, 11}, Case{1, 0, 0}, Case{0, 1, 0}}) {
    SCOPED_TRACE(testing::Message() << "interactive " << c.interactive << " marker " << c.marker);
    host.m_InteractiveRun = c.interactive;
    host.m_ClickMarker = c.marker;
    // The rows share one desktop, so the entries of the row before have to go.
    reactive.ClearJournal();
    // No repeats are asked for, so the step succeeds although the image stays on the screen after
    // the click.
    Load(Element(L"mousebutton=\"left\" clicktype=\"click\" anchorx=\"center\" "
                 L"anchory=\"center\"", L"clickonimage"));
    ASSERT_EQ(Run(), nullptr);
    std::vector<plat::sim::JournalEntry> entries = reactive.Journal();
    std::erase_if(entries, [](const auto& e) { return e.kind != L"marker" && e.kind != L"mouse"; });
    // The two further entries are those of the mouse; they are there in every row, since the
    // marker does not replace the click.
    ASSERT_EQ(entries.size(), c.crosses + 2);
    if (c.crosses == 0) continue;
    for (size_t i = 0; i < c.crosses; ++i) EXPECT_EQ(entries[i].text, L"cross x=210 y=108");
    EXPECT_EQ(entries[c.crosses - 1].ms - entries[0].ms, 1000);
    EXPECT_EQ(entries[c.crosses].kind, L"mouse");
    // The last cross is followed by one more interval of 100 ms before the mouse entry, so the
    // click comes at least 1100 ms after the first cross.
    EXPECT_GE(entries[c.crosses].ms - entries[0].ms, 1100);
  }
}

}  // namespace
}  // namespace kxtest
