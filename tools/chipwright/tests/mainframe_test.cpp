// The main window, its document windows and the programmer dialog under the program's own
// application object: menus and tool bar, loading files, the Window menu, and read, clear and
// write jobs run end to end against the stand-in adapter.
#include "mainframe.h"

#include "chipwrightapp.h"
#include "dialogtestsupport.h"
#include "digitalwindow.h"
#include "eepromwindow.h"
#include "guitest.h"
#include "hexfilewindowi2c.h"
#include "optionwindow.h"
#include "programmerinfo.h"
#include "programmerwindow.h"
#include "progressdialogex.h"
#include "standinadapter.h"
#include "testfiles.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace FX;

GUITEST_IMPLEMENT_HELPERS

namespace
{

// The application of the whole suite: set when the suite starts and cleared when it ends. The
// fixture, DelayedCall and the free helpers below all reach the program through it, so none of
// them may run outside the suite.
CChipwrightApp* g_pApp = nullptr;

// The shared guard with a longer deadline: the windows answered here wait for whole jobs
// against the stand-in adapter.
class ModalAnswer : public guitest::ModalAnswer
{
public:
    // The deadline is 20 s for every guard made here. ready is optional; AcceptWhenFinished passes
    // IsProgressFinished so that the answer waits until the progress dialog has ended its job, not
    // merely until it appears.
    explicit ModalAnswer(std::function<void(FXWindow*)> answer,
                         std::function<bool(FXWindow*)> ready = nullptr)
        : guitest::ModalAnswer(std::move(answer), std::move(ready), std::chrono::seconds(20))
    {
    }
};

// The second Intel HEX line has a wrong checksum; the loader reads on after it.
const char* const kIntelGood = ":0400000001020304F2\r\n:00000001FF\r\n";
// A kept image holds 8 bytes: four at address 0 from the first data line and four at address 4
// from the line with the wrong checksum.
const char* const kIntelBadChecksum = ":0400000001020304F2\r\n:0400040005060708D0\r\n:00000001FF\r\n";
// One S1 record with byte count 07 (two address bytes, four data bytes A1 to A4, one checksum),
// then the S9 end record, so the image holds 4 bytes at address 0.
const char* const kSRecord = "S1070000A1A2A3A46E\r\nS9030000FC\r\n";

bool IsProgressFinished(FXWindow* window)
{
    // The dynamic_cast makes any other modal window, such as a message box, answer false rather
    // than being misread as a progress dialog.
    auto* progress = dynamic_cast<CProgressDialogEx*>(window);
    return progress != nullptr && progress->GetState().GetState() == CProgressDialogState::STATE_FINISHED;
}

// Presses the progress dialog's button once the job has ended; its final text goes to *text.
std::unique_ptr<ModalAnswer> AcceptWhenFinished(std::string* text)
{
    // The guard has to exist before the job starts, because the progress dialog runs modally
    // inside the command that starts the job. Every caller below creates it just before it sends
    // the start command.
    return std::make_unique<ModalAnswer>(
        [text](FXWindow* window)
        {
            // The static_cast cannot go wrong here, because IsProgressFinished has already checked
            // the type before the answer runs.
            auto* progress = static_cast<CProgressDialogEx*>(window);
            *text = progress->getMessage().text();
            // The message is copied first, because pressing the finished dialog's button closes
            // it.
            progress->handle(progress->GetButton(), FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
        },
        IsProgressFinished);
}

// One program application for the whole suite and a fresh CMainFrame for each test. The settings
// and the registry live in the shared application, so whatever a test changes there carries over
// unless the test resets it.
class MainFrameTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Created once per suite. The string is the prefix of the run's own directory.
        s_program = std::make_unique<dialogtest::ProgramApp>("chipwright-main-");
        g_pApp = s_program->Get();
    }
    static void TearDownTestSuite()
    {
        // Cleared before the application goes, so that no helper is left holding a pointer to a
        // destroyed object.
        g_pApp = nullptr;
        s_program.reset();
    }

    void SetUp() override
    {
        GUITEST_SKIP_WITHOUT_DISPLAY();
        // Without a working display nothing below could create its windows, so the test stops here
        // with the reason given.
        ASSERT_TRUE(g_pApp->isInitialized()) << "no X display";
        m_dir = testsupport::MakeTempDir("mainframe-");
        // Each test starts with an empty recent list, because tests compare FILE1, FILE2 and FILE3
        // against the files they loaded.
        g_pApp->reg().deleteSection("Recent Files");
        m_frame = new CMainFrame(g_pApp, g_pApp->GetSettings());
        // create() builds the frame's real windows, which the menu states, posting and sizes
        // checked below all depend on.
        m_frame->create();
    }
    void TearDown() override
    {
        // The frame is deleted only here. The close test relies on a close leaving the frame to
        // this owner.
        delete m_frame;
        // Removes the temporary directory that SetUp made, together with every file a test wrote
        // into it.
        guitest::RemoveTree(m_dir);
    }

    std::vector<CHexfileWindowI2C*> Documents() const
    {
        std::vector<CHexfileWindowI2C*> documents;
        // The MDI client's children, in child order. The Quit tests rely on this order matching
        // the order in which the files were loaded.
        for (FXWindow* child = m_frame->GetMDIClient()->getFirst(); child != nullptr;
             child = child->getNext())
            if (child->isMemberOf(FXMETACLASS(CHexfileWindowI2C)))
                documents.push_back(static_cast<CHexfileWindowI2C*>(child));
        return documents;
    }
    void CloseDocuments()
    {
        // Deleting the windows directly closes them without the "Save changes" question, even when
        // a document has been changed.
        for (CHexfileWindowI2C* document : Documents())
            delete document;
    }

    // The menu pane behind a title of the menu bar ("Hex data" for "&Hex data").
    FXPopup* Menu(const char* title) const
    {
        // getText() gives the label without its hot key mark, so the title is matched as shown on
        // screen. The result is null when no such title exists.
        FXMenuTitle* found =
            guitest::FindChild<FXMenuTitle>(m_frame, [&](FXMenuTitle* t) { return t->getText() == title; });
        return found != nullptr ? found->getMenu() : nullptr;
    }
    FXMenuCommand* Entry(const char* title, const char* label) const
    {
        FXPopup* menu = Menu(title);
        if (menu == nullptr)
            return nullptr;
        // Entries are matched by their exact label. The result is null when either the menu or the
        // entry is missing.
        return guitest::FindChild<FXMenuCommand>(menu,
                                                 [&](FXMenuCommand* c) { return c->getText() == label; });
    }
    // The first entry of a menu that the toolkit labels with a number and a name: the first recent
    // file in File, the first document window in Window.
    FXMenuCommand* NameEntry(const char* title) const
    {
        FXPopup* menu = Menu(title);
        // Every title other than "File" is taken to be the Window menu, so it gets the MDI
        // client's first selector.
        const FXSelector first = std::string(title) == "File" ? FXSelector(FXRecentFiles::ID_FILE_1)
                                                              : FXSelector(FXMDIClient::ID_MDI_1);
        if (menu == nullptr)
            return nullptr;
        return guitest::FindChild<FXMenuCommand>(menu,
                                                 [&](FXMenuCommand* c) { return c->getSelector() == first; });
    }
    FXButton* ToolButton(const char* label) const
    {
        // The first button whose label matches exactly, searched through all of the frame's
        // descendants.
        return guitest::FindChild<FXButton>(m_frame, [&](FXButton* b) { return b->getText() == label; });
    }
    void Refresh()
    {
        // forceRefresh queues the update pass and runWhileEvents runs it. Until then, menu entries
        // and buttons keep their old enabled and shown states.
        g_pApp->forceRefresh();
        g_pApp->runWhileEvents();
    }

    // Points the settings at the stand-in adapter, as a user would have stored them.
    static void UseAdapter(const standin::StandinAdapter& adapter, const char* type)
    {
        // This is also the baseline of chip address 0 and 100 kBit/s. A test that needs something
        // else sets it after this call.
        g_pApp->GetSettings().SetIPAddress("127.0.0.1");
        g_pApp->GetSettings().SetPort(adapter.Port());
        g_pApp->GetSettings().SetEEPromTypeName(type);
        g_pApp->GetSettings().SetChipAddress(0);
        g_pApp->GetSettings().SetBaudrate(100000);
    }

    // Runs a read job from the Hex data menu to its end; the progress dialog's final text.
    // The programmer dialog reads the chip; prepare acts on the dialog first.
    std::string ReadChip(const std::function<void(CProgrammerWindow*)>& prepare = nullptr)
    {
        // This stays empty when no progress dialog reaches its end, so the caller's prefix checks
        // fail instead of hanging.
        std::string finalText;
        std::unique_ptr<ModalAnswer> progress;
        ModalAnswer dialog(
            [&](FXWindow* modal)
            {
                // prepare runs while the dialog is modal and before the job starts, so whatever it
                // types is what the job reads.
                if (prepare)
                    prepare(static_cast<CProgrammerWindow*>(modal));
                // Armed before ID_READ, because the progress dialog appears inside that command.
                progress = AcceptWhenFinished(&finalText);
                modal->handle(modal, FXSEL(SEL_COMMAND, CProgrammerWindow::ID_READ), nullptr);
            });
        // Returns only after the programmer dialog has closed. The read case closes it itself once
        // its result is accepted.
        m_frame->handle(m_frame, FXSEL(SEL_COMMAND, CMainFrame::ID_READ), nullptr);
        // A job that never finished leaves a test failure here, not just an empty text.
        EXPECT_TRUE(progress && progress->Answered());
        return finalText;
    }

    // The port of an adapter that has gone: a job there fails at once.
    static uint16_t PortOfAGoneAdapter()
    {
        // The adapter is a local, so it is destroyed when this returns and only its port number
        // survives.
        standin::StandinAdapter gone(1);
        EXPECT_TRUE(gone.Start());
        return gone.Port();
    }

    // Defined outside the class, since it is a static member.
    static std::unique_ptr<dialogtest::ProgramApp> s_program;
    std::string m_dir;
    CMainFrame* m_frame = nullptr;
};

std::unique_ptr<dialogtest::ProgramApp> MainFrameTest::s_program;

TEST_F(MainFrameTest, DocumentCommandsAreGrayWithoutADocument)
{
    // The states checked below are set by the update pass, not by the frame's construction.
    Refresh();
    // Entries that act on a document: with no document window open, each must be gray.
    const char* documentEntries[][2] = {
        {"File", "Save As"}, {"Hex data", "Write data"}, {"Hex data", "Edit byte"}, {"Hex data", "Info"}};
    for (const auto& e : documentEntries)
    {
        FXMenuCommand* entry = Entry(e[0], e[1]);
        ASSERT_NE(entry, nullptr) << e[1];
        EXPECT_FALSE(entry->isEnabled()) << e[1];
    }
    for (const char* label : {"Save As", "Write", "Info"})
    {
        ASSERT_NE(ToolButton(label), nullptr) << label;
        EXPECT_FALSE(ToolButton(label)->isEnabled()) << label;
    }
    // Read and clear need no document, so they stay enabled without one.
    EXPECT_TRUE(Entry("Hex data", "Read data")->isEnabled());
    EXPECT_TRUE(Entry("Hex data", "Clear data")->isEnabled());
    EXPECT_TRUE(ToolButton("Read")->isEnabled());
    EXPECT_TRUE(ToolButton("Clear")->isEnabled());
    // The frame and its buttons take their icons from the application's shared set, so a pointer
    // comparison is enough.
    EXPECT_EQ(ToolButton("Open")->getIcon(), g_pApp->GetIcons().Open());
    EXPECT_EQ(m_frame->getIcon(), g_pApp->GetIcons().Big());

    // Loading one document turns every gray entry on, once the update pass has run.
    const std::string file = m_dir + "/good.hex";
    ASSERT_TRUE(testsupport::WriteFile(file, kIntelGood));
    ASSERT_TRUE(m_frame->LoadFile(file.c_str(), HEXFORMAT_AUTO));
    Refresh();
    for (const auto& e : documentEntries)
        EXPECT_TRUE(Entry(e[0], e[1])->isEnabled()) << e[1];
    for (const char* label : {"Save As", "Write", "Info"})
        EXPECT_TRUE(ToolButton(label)->isEnabled()) << label;
}

struct LoadCase
{
    // Used as the trace label of the case.
    const char* what;
    const char* content; // null: no file at all
    // A HEXFORMAT_ value passed to LoadFile as it stands.
    int format;
    bool asks;     // a Yes/No box instead of an OK box
    FXuint answer; // the button pressed; 0: no box expected
    // LoadFile's return. It can be false even though a window opens, as when a checksum error is
    // kept.
    bool result;
    int windows; // document windows afterwards
    int bytes;   // bytes of the image shown
};

TEST_F(MainFrameTest, LoadFileTable)
{
    // Forced binary reads the Intel text itself as data: 21 bytes for the first line with its CR
    // LF plus 13 for the end record give 34. The two kept checksum cases return false but keep
    // their windows and their recent entry.
    const LoadCase cases[] = {
        {"good Intel HEX", kIntelGood, HEXFORMAT_AUTO, false, 0, true, 1, 4},
        {"good S-records", kSRecord, HEXFORMAT_AUTO, false, 0, true, 1, 4},
        {"checksum error kept", kIntelBadChecksum, HEXFORMAT_AUTO, true, FXMessageBox::ID_CLICKED_YES, false,
         1, 8},
        {"checksum error dropped", kIntelBadChecksum, HEXFORMAT_AUTO, true, FXMessageBox::ID_CLICKED_NO,
         false, 0, 0},
        {"S-record checksum error kept", "S1070000A1A2A3A4EA\r\nS9030000FC\r\n", HEXFORMAT_AUTO, true,
         FXMessageBox::ID_CLICKED_YES, false, 1, 4},
        {"cannot be opened", nullptr, HEXFORMAT_AUTO, false, FXMessageBox::ID_CLICKED_OK, false, 0, 0},
        {"forced binary", kIntelGood, HEXFORMAT_BINARY, false, 0, true, 1, 34},
    };
    // Gives each case a file of its own, so that a window left from an earlier case cannot match.
    int number = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Documents and the recent list are reset for each case, so the window count and FILE1
        // reflect only this case's load.
        CloseDocuments();
        g_pApp->reg().deleteSection("Recent Files");
        // A percent sign in the name must reach the box as it is.
        const std::string file = m_dir + "/file" + std::to_string(++number) + "%s.hex";
        // With no content no file is written, so the load fails to open it and shows an OK box.
        if (c.content != nullptr)
        {
            ASSERT_TRUE(testsupport::WriteFile(file, c.content));
        }
        int boxes = 0;
        bool sawYes = false;
        bool sawName = false;
        std::unique_ptr<ModalAnswer> box;
        // The guard exists only when a box is expected, and it counts each box it answers.
        if (c.answer != 0)
            box = std::make_unique<ModalAnswer>(
                [&](FXWindow* modal)
                {
                    ++boxes;
                    // Every error box from LoadFile carries this one title, whether it asks or
                    // only informs.
                    EXPECT_EQ(std::string(static_cast<FXTopWindow*>(modal)->getTitle().text()), "File-Error");
                    // A Yes button tells a question box from an OK box, which is compared against
                    // asks.
                    sawYes = guitest::FindChild<FXButton>(modal, [](FXButton* b)
                                                          { return b->getText() == "Yes"; }) != nullptr;
                    // FXString::find returns -1 when the text is absent, so ">= 0" means the full
                    // name is in the label.
                    sawName = guitest::FindChild<FXLabel>(modal, [&](FXLabel* l)
                                                          { return l->getText().find(file.c_str()) >= 0; }) !=
                              nullptr;
                    // The box's own command with the answer's identifier, as a click on that
                    // button sends it.
                    modal->handle(modal, FXSEL(SEL_COMMAND, c.answer), nullptr);
                });
        const bool result = m_frame->LoadFile(file.c_str(), c.format);
        if (c.answer != 0)
        {
            EXPECT_EQ(boxes, 1);
            EXPECT_EQ(sawYes, c.asks);
            EXPECT_TRUE(sawName);
        }
        EXPECT_EQ(result, c.result);
        const auto documents = Documents();
        // When this fails, the case's remaining checks would index past the list, so it stops the
        // case.
        ASSERT_EQ(static_cast<int>(documents.size()), c.windows);
        if (c.windows == 1)
        {
            // GetTotalSize counts the bytes held, as in the table: 4, 8 or 34.
            EXPECT_EQ(documents[0]->GetHexfile()->GetTotalSize(), c.bytes);
            EXPECT_EQ(std::string(documents[0]->getTitle().text()), file);
            EXPECT_EQ(m_frame->GetMDIClient()->getActiveChild(), documents[0]);
            // A document that stays open is recorded as the newest recent file, even after a
            // failed load that kept its window.
            EXPECT_EQ(std::string(g_pApp->reg().readStringEntry("Recent Files", "FILE1", "")), file);
        }
        else
        {
            // A load that leaves no window adds nothing to the recent list.
            EXPECT_EQ(std::string(g_pApp->reg().readStringEntry("Recent Files", "FILE1", "")), "");
        }
    }
}

TEST_F(MainFrameTest, OpenDialogPatternIsTheFormat)
{
    const std::string file = m_dir + "/data.hex";
    ASSERT_TRUE(testsupport::WriteFile(file, kIntelGood));
    // Set to "/" so that the later check proves the dialog stored the directory it was accepted
    // in.
    g_pApp->SetLastDirectory("/");
    const struct
    {
        int pattern;
        int bytes;
    } cases[] = {{0, 4}, {1, 4}, {3, 34}};
    for (const auto& c : cases)
    {
        CloseDocuments();
        int patterns = 0;
        std::string patternList;
        FXString directory;
        ModalAnswer answer(
            [&](FXWindow* modal)
            {
                auto* dialog = static_cast<FXFileDialog*>(modal);
                patterns = dialog->getNumPatterns();
                patternList = dialog->getPatternList().text();
                directory = dialog->getDirectory();
                // The pattern is chosen before the name, so the accept loads the file in the
                // format of that pattern.
                dialog->setCurrentPattern(c.pattern);
                dialog->setFilename(file.c_str());
                // Accepting in the dialog is what makes the frame load the file and record its
                // directory.
                dialog->handle(dialog, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
            });
        m_frame->handle(m_frame, FXSEL(SEL_COMMAND, CMainFrame::ID_OPEN), nullptr);
        EXPECT_TRUE(answer.Answered());
        // Four patterns, each spanning every file name, so the pattern picks a format rather than
        // filtering files.
        EXPECT_EQ(patterns, 4);
        EXPECT_EQ(patternList,
                  "Automatically(*.*)\nIntel format(*.*)\nMotorola format(*.*)\nBinary format(*.*)");
        const auto documents = Documents();
        ASSERT_EQ(documents.size(), 1u) << "pattern " << c.pattern;
        EXPECT_EQ(documents[0]->GetHexfile()->GetTotalSize(), c.bytes) << "pattern " << c.pattern;
        // The last directory becomes the one the file was chosen from, here the test's own
        // directory.
        EXPECT_EQ(std::string(g_pApp->GetLastDirectory().text()), m_dir);
    }
    // A cancelled dialog opens nothing and keeps the last directory.
    CloseDocuments();
    // Set again to "/", so that an unchanged value proves the cancel stored nothing.
    g_pApp->SetLastDirectory("/");
    ModalAnswer cancel([&](FXWindow* modal)
                       { modal->handle(modal, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr); });
    m_frame->handle(m_frame, FXSEL(SEL_COMMAND, CMainFrame::ID_OPEN), nullptr);
    EXPECT_TRUE(cancel.Answered());
    EXPECT_TRUE(Documents().empty());
    EXPECT_EQ(g_pApp->GetLastDirectory(), "/");
}

TEST_F(MainFrameTest, RecentFilesListAndReopen)
{
    const std::string first = m_dir + "/first.hex";
    const std::string second = m_dir + "/second.s19";
    ASSERT_TRUE(testsupport::WriteFile(first, kIntelGood));
    ASSERT_TRUE(testsupport::WriteFile(second, kSRecord));
    // Loading first again moves it back to FILE1 instead of adding a second entry, so only two
    // entries exist and FILE3 stays empty.
    m_frame->LoadFile(first.c_str(), HEXFORMAT_AUTO);
    m_frame->LoadFile(second.c_str(), HEXFORMAT_AUTO);
    m_frame->LoadFile(first.c_str(), HEXFORMAT_AUTO);
    EXPECT_EQ(std::string(g_pApp->reg().readStringEntry("Recent Files", "FILE1", "")), first);
    EXPECT_EQ(std::string(g_pApp->reg().readStringEntry("Recent Files", "FILE2", "")), second);
    EXPECT_EQ(std::string(g_pApp->reg().readStringEntry("Recent Files", "FILE3", "")), "");

    CloseDocuments();
    // The list sends the chosen name; the file loads with format detection.
    m_frame->handle(&m_frame->GetRecentFiles(), FXSEL(SEL_COMMAND, CMainFrame::ID_OPEN_RECENT),
                    const_cast<char*>(second.c_str()));
    const auto documents = Documents();
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(std::string(documents[0]->getTitle().text()), second);
    // The S-record file's 4 data bytes, detected without a format being named.
    EXPECT_EQ(documents[0]->GetHexfile()->GetTotalSize(), 4);
}

TEST_F(MainFrameTest, WindowMenuListsFourDocumentsThenOthers)
{
    const std::string file = m_dir + "/w.hex";
    ASSERT_TRUE(testsupport::WriteFile(file, kIntelGood));
    FXPopup* windowMenu = Menu("Window");
    ASSERT_NE(windowMenu, nullptr);
    // Looked up again on each call, so that shown() reads the entry's state at that moment.
    auto others = [&]
    {
        return guitest::FindChild<FXMenuCommand>(windowMenu, [](FXMenuCommand* c)
                                                 { return c->getText() == "Others..."; });
    };
    ASSERT_NE(others(), nullptr);
    // The same file four times opens four windows; the menu lists each window under the file's
    // name.
    for (int n = 1; n <= 4; ++n)
        m_frame->LoadFile(file.c_str(), HEXFORMAT_AUTO);
    // Entries show or hide only during the update pass.
    Refresh();
    EXPECT_FALSE(others()->shown());
    int listed = 0;
    // The predicate always returns false, so the search visits every entry and counts the matching
    // ones without stopping.
    guitest::FindChild<FXMenuCommand>(windowMenu,
                                      [&](FXMenuCommand* c)
                                      {
                                          if (c->shown() && c->getText().find(file.c_str()) >= 0)
                                              ++listed;
                                          return false;
                                      });
    EXPECT_EQ(listed, 4);
    // The fifth window brings up the "Others..." entry.
    m_frame->LoadFile(file.c_str(), HEXFORMAT_AUTO);
    Refresh();
    EXPECT_TRUE(others()->shown());
}

// A recent file and a document window are listed under their names as typed: the menu entries'
// labels do not take an "&" in a name for the mark of a hot key.
TEST_F(MainFrameTest, RecentAndWindowEntriesShowNamesAsTyped)
{
    // The folder and the file name both hold "&", and "&&" too, so that any hot key handling would
    // change the label visibly.
    const std::string folder = m_dir + "/R&D lab";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string file = folder + "/a&b c&&d.hex";
    ASSERT_TRUE(testsupport::WriteFile(file, kIntelGood));
    ASSERT_TRUE(m_frame->LoadFile(file.c_str(), HEXFORMAT_AUTO));
    Refresh();
    for (const char* title : {"File", "Window"})
    {
        FXMenuCommand* entry = NameEntry(title);
        ASSERT_NE(entry, nullptr) << title;
        EXPECT_TRUE(entry->shown()) << title;
        // The toolkit numbers the first entry "1 ", followed by the full path with every "&" kept.
        EXPECT_EQ(std::string(entry->getText().text()), "1 " + file) << title;
    }
}

// A name too long for the screen is shortened in its middle, its file name whole, so that the
// File and Window menus lie on the screen with their key column.
TEST_F(MainFrameTest, ALongNameKeepsTheMenusOnTheScreen)
{
    // The root window's width stands for the screen in every check below.
    const FXint screen = g_pApp->getRootWindow()->getWidth();
    std::string folder = m_dir;
    // Ten folders of 78 characters each make the path nearly 800 characters longer than the
    // temporary directory.
    for (int level = 0; level < 10; ++level)
    {
        folder += "/measurements-of-production-line-" + std::to_string(level) +
                  "-kept-for-the-acceptance-tests-of-the-series";
        ASSERT_TRUE(std::filesystem::create_directory(folder));
    }
    const std::string file = folder + "/board-42.hex";
    ASSERT_TRUE(testsupport::WriteFile(file, kIntelGood));
    ASSERT_TRUE(m_frame->LoadFile(file.c_str(), HEXFORMAT_AUTO));
    Refresh();
    for (const char* title : {"File", "Window"})
    {
        SCOPED_TRACE(title);
        FXMenuCommand* entry = NameEntry(title);
        ASSERT_NE(entry, nullptr);
        const std::string text = entry->getText().text();
        // The start of the path is kept: the label begins with "1 " and the first 8 characters of
        // the directory.
        EXPECT_EQ(text.rfind("1 " + m_dir.substr(0, 8), 0), 0u) << text;
        // "..." marks where the middle was cut.
        EXPECT_NE(text.find("..."), std::string::npos) << text;
        // The last 13 characters are exactly "/board-42.hex", so the file name survives whole.
        EXPECT_EQ(text.substr(text.size() - 13), "/board-42.hex") << text;

        // Opened as a click on its title opens it.
        FXMenuTitle* menuTitle =
            guitest::FindChild<FXMenuTitle>(m_frame, [&](FXMenuTitle* t) { return t->getText() == title; });
        ASSERT_NE(menuTitle, nullptr);
        FXPopup* menu = menuTitle->getMenu();
        // The menu's own width must already fit before the menu is shown.
        EXPECT_LE(menu->getDefaultWidth(), screen);
        // ID_POST opens the menu as a click on its title would, and runWhileEvents lets it
        // actually appear.
        menuTitle->handle(menuTitle, FXSEL(SEL_COMMAND, FXMenuTitle::ID_POST), nullptr);
        g_pApp->runWhileEvents();
        EXPECT_TRUE(menu->shown());
        // Both edges of the shown menu lie within the screen.
        EXPECT_GE(menu->getX(), 0);
        EXPECT_LE(menu->getX() + menu->getWidth(), screen);
        // The key column stands at the menu's right edge.
        EXPECT_LE(entry->getX() + entry->getWidth(), menu->getWidth());
        // Closed again, so that the next title's menu is posted alone.
        menuTitle->handle(menuTitle, FXSEL(SEL_COMMAND, FXMenuTitle::ID_UNPOST), nullptr);
        g_pApp->runWhileEvents();
    }
}

TEST_F(MainFrameTest, ReadJobOpensAWindowWithTheChipsBytes)
{
    // This adapter is left with its default chip setup; the memory write below sets the first 256
    // bytes of chip 0.
    standin::StandinAdapter adapter(1);
    ASSERT_TRUE(adapter.Start());
    standin::Bytes content(256);
    // XOR with a fixed byte gives each of the 256 values exactly once, so a shifted or repeated
    // block would not match.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(0xA5 ^ i);
    adapter.WriteMemory(0, 0, content);
    UseAdapter(adapter, "ST24C02");
    g_pApp->GetSettings().SetBaudrate(200000); // shown as 200 kBit/s, stored back unchanged

    std::string title;
    std::string finalText;
    std::unique_ptr<ModalAnswer> progress;
    ModalAnswer dialog(
        [&](FXWindow* modal)
        {
            // The title distinguishes a read dialog from a write or clear one.
            title = static_cast<FXTopWindow*>(modal)->getTitle().text();
            progress = AcceptWhenFinished(&finalText);
            // Accepting a read job's result closes the programmer dialog too.
            modal->handle(modal, FXSEL(SEL_COMMAND, CProgrammerWindow::ID_READ), nullptr);
        });
    // The dialog guard answers while this command is still running, and returns only once the
    // dialog has closed.
    m_frame->handle(m_frame, FXSEL(SEL_COMMAND, CMainFrame::ID_READ), nullptr);
    EXPECT_TRUE(dialog.Answered());
    ASSERT_TRUE(progress && progress->Answered());
    EXPECT_EQ(title, "Read data from EEPROM");
    // The check matches the text's prefix, which includes its spelling.
    EXPECT_EQ(finalText.rfind("EEPPROM data successful transferred (", 0), 0u) << finalText;

    const auto documents = Documents();
    ASSERT_EQ(documents.size(), 1u);
    CHexfile* image = documents[0]->GetHexfile();
    ASSERT_EQ(image->GetTotalSize(), 256);
    for (uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(image->GetByte(i), content[i]) << i;
    // An image read from a chip has a temporary name beginning with "tmp", not a file of the
    // user's.
    EXPECT_EQ(std::string(documents[0]->getTitle().text()).rfind("tmp", 0), 0u);
    EXPECT_EQ(m_frame->GetMDIClient()->getActiveChild(), documents[0]);
    // Starting the job stores the dialog's settings under "SETTINGS", the port included.
    EXPECT_EQ(g_pApp->reg().readIntEntry("SETTINGS", "port", 0), adapter.Port());
    EXPECT_EQ(std::string(g_pApp->reg().readStringEntry("SETTINGS", "eeprom", "")), "ST24C02");
    // The baud rate goes back exactly as it was set, despite being shown in kBit/s.
    EXPECT_EQ(g_pApp->reg().readIntEntry("SETTINGS", "I2CBaudrate", 0), 200000);
    EXPECT_TRUE(adapter.Violations().empty());
}

TEST_F(MainFrameTest, FailedReadOrClosedDialogOpensNoWindow)
{
    // An adapter that is gone: the job fails at once, the settings are stored all the same.
    const uint16_t port = PortOfAGoneAdapter();
    g_pApp->GetSettings().SetIPAddress("127.0.0.1");
    g_pApp->GetSettings().SetPort(port);
    g_pApp->GetSettings().SetEEPromTypeName("ST24C02");
    // A different value is stored first, so that the later check proves the failed job stored the
    // port.
    g_pApp->reg().writeIntEntry("SETTINGS", "port", 1);

    // rfind with start 0 tests the prefix. npos means the final text does not start with success.
    EXPECT_EQ(ReadChip().rfind("EEPPROM data successful", 0), std::string::npos);
    EXPECT_TRUE(Documents().empty());
    EXPECT_EQ(g_pApp->reg().readIntEntry("SETTINGS", "port", 0), port);

    // Closing the dialog without a job leaves the image empty: no window either.
    for (FXSelector command : {CMainFrame::ID_READ, CMainFrame::ID_CLEAR})
    {
        ModalAnswer close([&](FXWindow* modal)
                          { modal->handle(modal, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr); });
        m_frame->handle(m_frame, FXSEL(SEL_COMMAND, command), nullptr);
        EXPECT_TRUE(close.Answered());
        EXPECT_TRUE(Documents().empty());
    }
}

// The programmer dialog's job takes the chip address typed into the box without Enter, and
// stores it when it starts (here a job that fails: the adapter is gone).
TEST_F(MainFrameTest, ChipAddressTypedWithoutEnterIsTheJobs)
{
    g_pApp->GetSettings().SetIPAddress("127.0.0.1");
    g_pApp->GetSettings().SetPort(PortOfAGoneAdapter());
    g_pApp->GetSettings().SetEEPromTypeName("ST24C02");
    g_pApp->GetSettings().SetChipAddress(0);

    // setText alone sends no command, as typing without Enter would.
    ReadChip([](CProgrammerWindow* programmer)
             { programmer->GetProgrammerInfo()->GetChipAddressCombo()->setText("3"); });
    // The job read the box itself, and stored the value both in the registry and in the shared
    // settings.
    EXPECT_EQ(g_pApp->reg().readIntEntry("SETTINGS", "I2CChipAddress", 0), 3);
    EXPECT_EQ(g_pApp->GetSettings().GetChipAddress(), 3);
    // Settings are shared through the suite's application, so the address goes back to 0 for later
    // tests.
    g_pApp->GetSettings().SetChipAddress(0);
}

TEST_F(MainFrameTest, ClearJobFillsTheChipAndShowsTheFill)
{
    standin::StandinAdapter adapter(1);
    ASSERT_TRUE(adapter.Start());
    // 0x5C is the starting content of every byte, so a clear to 0x00 is visible in every byte.
    adapter.FillMemory(0, 0x5C);
    UseAdapter(adapter, "ST24C02");

    std::string title;
    std::string firstText;
    std::string secondText;
    std::unique_ptr<ModalAnswer> first;
    std::unique_ptr<ModalAnswer> second;
    ModalAnswer dialog(
        [&](FXWindow* modal)
        {
            auto* programmer = static_cast<CProgrammerWindow*>(modal);
            title = programmer->getTitle().text();
            FXTextField* clearValue = programmer->GetProgrammerInfo()->GetClearValueField();
            ASSERT_NE(clearValue, nullptr);
            // setText changes only the text, so the field's command is sent to its target as Enter
            // would, and the dialog takes the value.
            clearValue->setText("0x00");
            clearValue->getTarget()->handle(clearValue, FXSEL(SEL_COMMAND, clearValue->getSelector()),
                                            const_cast<char*>("0x00"));
            // A clear job can run again while the dialog stays open.
            first = AcceptWhenFinished(&firstText);
            // Each job gets its own guard, armed before its start, because each progress dialog
            // runs inside its own command.
            programmer->handle(programmer, FXSEL(SEL_COMMAND, CProgrammerWindow::ID_WRITE), nullptr);
            second = AcceptWhenFinished(&secondText);
            programmer->handle(programmer, FXSEL(SEL_COMMAND, CProgrammerWindow::ID_WRITE), nullptr);
            EXPECT_TRUE(programmer->shown()) << "the dialog stays open after a clear job";
            // The clear dialog stays open after its jobs, so it has to be closed here.
            programmer->handle(programmer, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
        });
    m_frame->handle(m_frame, FXSEL(SEL_COMMAND, CMainFrame::ID_CLEAR), nullptr);
    EXPECT_TRUE(dialog.Answered());
    ASSERT_TRUE(first && first->Answered() && second && second->Answered());
    EXPECT_EQ(title, "Clear EEPROM");
    EXPECT_EQ(firstText.rfind("EEPPROM data successful transferred (", 0), 0u) << firstText;
    EXPECT_EQ(secondText.rfind("EEPPROM data successful transferred (", 0), 0u) << secondText;
    // Every one of the chip's 256 bytes now holds the clear value.
    EXPECT_EQ(adapter.ReadMemory(0, 0, 256), standin::Bytes(256, 0x00));

    const auto documents = Documents();
    ASSERT_EQ(documents.size(), 1u);
    // The clear also opens a window holding what was written: 256 zero bytes from address 0.
    CHexfile* image = documents[0]->GetHexfile();
    EXPECT_EQ(image->GetTotalSize(), 256);
    EXPECT_EQ(image->GetMinAddress(), 0u);
    EXPECT_EQ(image->GetByte(0), 0x00);
    EXPECT_EQ(image->GetByte(255), 0x00);
}

TEST_F(MainFrameTest, WriteFromADocumentWindowKeepsTheDialogOpen)
{
    standin::StandinAdapter adapter(1);
    ASSERT_TRUE(adapter.Start());
    UseAdapter(adapter, "ST24C02");
    const std::string file = m_dir + "/write.hex";
    ASSERT_TRUE(testsupport::WriteFile(file, kIntelGood));
    ASSERT_TRUE(m_frame->LoadFile(file.c_str(), HEXFORMAT_AUTO));
    // The document's text dump before the write, used afterwards to show that the write changed
    // nothing in the document.
    const std::string dumpBefore = Documents()[0]->GetTextWidget()->getText().text();

    std::string title;
    std::string fileShown;
    bool openAfterAccept = false;
    bool writeIcon = false;
    std::string finalText;
    std::unique_ptr<ModalAnswer> progress;
    ModalAnswer dialog(
        [&](FXWindow* modal)
        {
            auto* programmer = static_cast<CProgrammerWindow*>(modal);
            title = programmer->getTitle().text();
            // The field may be missing; fileShown then stays empty and the comparison fails.
            if (FXTextField* field = programmer->GetProgrammerInfo()->GetFileField())
                fileShown = field->getText().text();
            // The start button must show both the write icon and this label.
            writeIcon = guitest::FindChild<FXButton>(programmer,
                                                     [](FXButton* b) {
                                                         return b->getIcon() == g_pApp->GetIcons().Write() &&
                                                                b->getText() == "Write data to EEPPROM";
                                                     }) != nullptr;
            progress = AcceptWhenFinished(&finalText);
            programmer->handle(programmer, FXSEL(SEL_COMMAND, CProgrammerWindow::ID_WRITE), nullptr);
            // Checked right after the accepted result: the write dialog is still shown and still
            // the modal window.
            openAfterAccept = programmer->shown() && g_pApp->getModalWindow() == programmer;
            programmer->handle(programmer, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
        });
    // Through the main window's Hex data menu: the MDI client passes it to the active document.
    m_frame->GetMDIClient()->handle(m_frame, FXSEL(SEL_COMMAND, CHexfileWindowI2C::ID_WRITE), nullptr);
    EXPECT_TRUE(dialog.Answered());
    ASSERT_TRUE(progress && progress->Answered());
    EXPECT_EQ(title, "Write data to EEPROM");
    EXPECT_EQ(fileShown, file);
    EXPECT_TRUE(writeIcon);
    EXPECT_TRUE(openAfterAccept);
    EXPECT_EQ(finalText.rfind("EEPPROM data successful transferred (", 0), 0u) << finalText;
    // The image's 4 bytes reach the chip's first 4 addresses.
    EXPECT_EQ(adapter.ReadMemory(0, 0, 4), (standin::Bytes{1, 2, 3, 4}));
    // The byte right after the image reads 0xFF.
    EXPECT_EQ(adapter.ReadMemory(0, 4, 1), (standin::Bytes{0xFF}));
    ASSERT_EQ(Documents().size(), 1u);
    EXPECT_EQ(std::string(Documents()[0]->GetTextWidget()->getText().text()), dumpBefore);
}

// A type smaller than its address space: an image beyond the type's size is refused before
// anything reaches the adapter, as in batch mode.
TEST_F(MainFrameTest, WriteRefusesAnImageBeyondTheTypesSize)
{
    standin::StandinAdapter adapter(1);
    ASSERT_TRUE(adapter.Start());
    // The type is added to the shared list for this test alone and is removed again right after
    // the job.
    ASSERT_TRUE(g_pApp->GetEEPromTypeList()->Add(CEEPromType("Half02", 128, 8, 8, 0, false, 0)));
    UseAdapter(adapter, "Half02");
    const std::string file = m_dir + "/beyond.hex";
    // One Intel record with 4 bytes at address 0x0080, so the image lies at 0x80 to 0x83.
    ASSERT_TRUE(testsupport::WriteFile(file, ":040080000102030472\r\n:00000001FF\r\n"));
    ASSERT_TRUE(m_frame->LoadFile(file.c_str(), HEXFORMAT_AUTO));

    std::string finalText;
    std::unique_ptr<ModalAnswer> progress;
    ModalAnswer dialog(
        [&](FXWindow* modal)
        {
            auto* programmer = static_cast<CProgrammerWindow*>(modal);
            progress = AcceptWhenFinished(&finalText);
            programmer->handle(programmer, FXSEL(SEL_COMMAND, CProgrammerWindow::ID_WRITE), nullptr);
            programmer->handle(programmer, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
        });
    m_frame->GetMDIClient()->handle(m_frame, FXSEL(SEL_COMMAND, CHexfileWindowI2C::ID_WRITE), nullptr);
    g_pApp->GetEEPromTypeList()->Remove("Half02");
    EXPECT_TRUE(dialog.Answered());
    ASSERT_TRUE(progress && progress->Answered());
    // The final text carries the programmer's text for the image-too-large error.
    EXPECT_NE(finalText.find(CHexProgrammer::ErrorText(CHexProgrammer::ERR_IMAGE_TOO_LARGE)),
              std::string::npos)
        << finalText;
    EXPECT_TRUE(adapter.Requests().empty());
    // The image's first address reads 0xFF.
    EXPECT_EQ(adapter.ReadMemory(0, 0x80, 1), (standin::Bytes{0xFF}));
}

// A type whose size is beyond its address space: read and clear are refused with the type's
// own text before memory is taken for the chip or anything reaches the adapter.
TEST_F(MainFrameTest, ReadAndClearRefuseATypeBeyondItsAddressSpace)
{
    standin::StandinAdapter adapter(1);
    ASSERT_TRUE(adapter.Start());
    // Added to the shared list for this test, and removed after both commands.
    ASSERT_TRUE(g_pApp->GetEEPromTypeList()->Add(CEEPromType("Huge", 600000000, 128, 16, 0, false, 0)));
    UseAdapter(adapter, "Huge");
    for (FXSelector command : {CMainFrame::ID_READ, CMainFrame::ID_CLEAR})
    {
        // SCOPED_TRACE labels each failure with the command whose run produced it.
        SCOPED_TRACE(command == CMainFrame::ID_READ ? "read" : "clear");
        std::string finalText;
        std::unique_ptr<ModalAnswer> progress;
        ModalAnswer dialog(
            [&](FXWindow* modal)
            {
                progress = AcceptWhenFinished(&finalText);
                // A clear job starts from the dialog's write command, as in the clear test.
                const FXSelector start =
                    command == CMainFrame::ID_READ ? CProgrammerWindow::ID_READ : CProgrammerWindow::ID_WRITE;
                modal->handle(modal, FXSEL(SEL_COMMAND, start), nullptr);
                // Only the clear dialog needs closing. The read dialog closes itself once its
                // result is accepted.
                if (command == CMainFrame::ID_CLEAR)
                    modal->handle(modal, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
            });
        m_frame->handle(m_frame, FXSEL(SEL_COMMAND, command), nullptr);
        EXPECT_TRUE(dialog.Answered());
        ASSERT_TRUE(progress && progress->Answered());
        // The type's own error text appears in the progress dialog's final text.
        EXPECT_NE(
            finalText.find("Error occured: The EEPROM type is not valid (page size, size or address bits)."),
            std::string::npos)
            << finalText;
        // Any window opened all the same holds no bytes.
        for (CHexfileWindowI2C* document : Documents())
            EXPECT_EQ(document->GetHexfile()->GetTotalSize(), 0) << finalText;
    }
    g_pApp->GetEEPromTypeList()->Remove("Huge");
    // Neither read nor clear sent anything to the adapter.
    EXPECT_TRUE(adapter.Requests().empty());
}

TEST_F(MainFrameTest, ExtrasCommandsRunTheirDialogs)
{
    // Some of the dialogs read the stored address as they open, so it is set first.
    g_pApp->GetSettings().SetIPAddress("127.0.0.1");
    const struct
    {
        FXSelector command;
        const FXMetaClass* dialog;
    } cases[] = {{CMainFrame::ID_EEPROM_TYPES, FXMETACLASS(CEEPromWindow)},
                 {CMainFrame::ID_DIGITAL_IO, FXMETACLASS(FXDialogBox)},
                 {CMainFrame::ID_OPTIONS, FXMETACLASS(COptionWindow)}};
    for (const auto& c : cases)
    {
        bool right = false;
        ModalAnswer close(
            [&](FXWindow* modal)
            {
                // An exact metaclass match. The digital I/O dialog reports FXDialogBox as its
                // metaclass, so a dynamic_cast also proves it is a CDigitalWindow.
                right =
                    modal->getMetaClass() == c.dialog && (c.command != CMainFrame::ID_DIGITAL_IO ||
                                                          dynamic_cast<CDigitalWindow*>(modal) != nullptr);
                modal->handle(modal, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
            });
        m_frame->handle(m_frame, FXSEL(SEL_COMMAND, c.command), nullptr);
        EXPECT_TRUE(close.Answered()) << c.command;
        EXPECT_TRUE(right) << c.command;
    }

    // About opens the application's About box over the main window.
    std::string aboutTitle;
    ModalAnswer about(
        [&](FXWindow* modal)
        {
            aboutTitle = static_cast<FXTopWindow*>(modal)->getTitle().text();
            // The About box closes on accept.
            modal->handle(modal, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
        });
    m_frame->handle(m_frame, FXSEL(SEL_COMMAND, CMainFrame::ID_ABOUT), nullptr);
    EXPECT_EQ(aboutTitle, "About Chipwright");

    // Accepted options are stored and the user is told when they take effect; cancelled ones are not.
    g_pApp->GetSettings().SetLocale("");
    std::string caption;
    std::string message;
    std::unique_ptr<ModalAnswer> info;
    ModalAnswer options(
        [&](FXWindow* modal)
        {
            FXListBox* languages = guitest::FindChild<FXListBox>(modal);
            ASSERT_NE(languages, nullptr);
            // Item 2 of the language list is stored as "de".
            languages->setCurrentItem(2);
            // Armed before the accept, because the info box appears during the accept itself.
            info = std::make_unique<ModalAnswer>(
                [&](FXWindow* box)
                {
                    caption = static_cast<FXTopWindow*>(box)->getTitle().text();
                    if (FXLabel* label = guitest::FindChild<FXLabel>(
                            box, [](FXLabel* l) { return l->getText().find("Language settings") >= 0; }))
                        message = label->getText().text();
                    // OK closes the info box; then the accept returns.
                    box->handle(box, FXSEL(SEL_COMMAND, FXMessageBox::ID_CLICKED_OK), nullptr);
                });
            modal->handle(modal, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
        });
    m_frame->handle(m_frame, FXSEL(SEL_COMMAND, CMainFrame::ID_OPTIONS), nullptr);
    ASSERT_TRUE(info && info->Answered());
    EXPECT_EQ(caption, "Info");
    EXPECT_EQ(message, "Language settings will be active when application is started again.");
    // Stored both in the shared settings and in the registry.
    EXPECT_EQ(g_pApp->GetSettings().GetLocale(), "de");
    EXPECT_EQ(std::string(g_pApp->reg().readStringEntry("SETTINGS", "locale", "")), "de");
    // Reset, so that later tests see the default locale.
    g_pApp->GetSettings().SetLocale("");
}

} // namespace

// Calls a function from a timer of the running event loop.
class DelayedCall : public FXObject
{
    // A timer object tied to the suite's application through g_pApp, so it may exist only while
    // the suite runs.
    FXDECLARE(DelayedCall)
public:
    enum
    {
        // The only timer identifier, and the only one mapped.
        ID_CALL = 1
    };
    // The timer fires once, ms after the event loop runs, and is not re-armed.
    DelayedCall(std::function<void()> call, unsigned ms) : m_oCall(std::move(call))
    {
        // The timer is armed on the shared application the moment the object is built.
        g_pApp->addTimeout(this, ID_CALL, ms);
    }
    // A call that has not fired yet is removed with the object, so it cannot run after the object
    // is gone.
    ~DelayedCall() override { g_pApp->removeTimeout(this, ID_CALL); }
    // Runs the stored call and reports the timeout as handled.
    long onCall(FXObject*, FXSelector, void*)
    {
        // The call runs inside the running event loop, so it can open modal windows or end the
        // loop.
        m_oCall();
        return 1;
    }

protected:
    // FXIMPLEMENT's metaclass creates objects through this constructor, so it must exist. It arms
    // no timer.
    DelayedCall() = default;

private:
    // The stored call, run by onCall when the timer fires.
    std::function<void()> m_oCall;
};

// Sends the timeout of ID_CALL to onCall.
FXDEFMAP(DelayedCall) DelayedCallMap[] = {FXMAPFUNC(SEL_TIMEOUT, DelayedCall::ID_CALL, DelayedCall::onCall)};
// Registers DelayedCall's metaclass with FOX, based on FXObject and using the map above.
FXIMPLEMENT(DelayedCall, FXObject, DelayedCallMap, ARRAYNUMBER(DelayedCallMap))

namespace
{

TEST_F(MainFrameTest, ClosingTheWindowEndsTheEventLoopAndLeavesTheWindowToItsOwner)
{
    const std::string file = m_dir + "/open.hex";
    ASSERT_TRUE(testsupport::WriteFile(file, kIntelGood));
    // One document is open, so the test can show that closing the window keeps it.
    m_frame->LoadFile(file.c_str(), HEXFORMAT_AUTO);
    // The window manager's close and the frame's own close command, one after the other.
    for (FXSelector close : {FXSEL(SEL_CLOSE, 0), FXSEL(SEL_COMMAND, FXTopWindow::ID_CLOSE)})
    {
        // Sent 10 ms into the running loop, so that the close has a loop to end.
        DelayedCall closeIt([&] { m_frame->handle(m_frame, close, nullptr); }, 10);
        // Should the close not end the loop, this does, with a result that tells.
        DelayedCall guard([] { g_pApp->exit(99); }, 10000);
        // run() returns the exit code the close gave: 0, against the guard's 99.
        EXPECT_EQ(g_pApp->run(), 0);
        // The window is still there (TearDown deletes it; a second delete would show under ASan).
        EXPECT_TRUE(m_frame->shown());
        // The document window is also still open.
        EXPECT_EQ(Documents().size(), 1u);
    }
}

// A document's question before it closes: answered with the button of that text; the text of
// the question goes to *text.
std::function<void(FXWindow*)> AnswerQuestion(const char* button, std::string* text = nullptr)
{
    // The returned answer checks the title, copies the question text, and presses the named
    // button.
    return [button, text](FXWindow* modal)
    {
        // Every close question of a document carries this title.
        EXPECT_EQ(std::string(static_cast<FXTopWindow*>(modal)->getTitle().text()), "Save changes");
        // The question's label contains the document's name in angle brackets, so a "<" finds it.
        if (text != nullptr)
            if (FXLabel* label = guitest::FindChild<FXLabel>(modal, [](FXLabel* l)
                                                             { return l->getText().find("<") >= 0; }))
                *text = label->getText().text();
        FXButton* pressed =
            guitest::FindChild<FXButton>(modal, [&](FXButton* b) { return b->getText() == button; });
        // ASSERT leaves only this answer, not the test.
        ASSERT_NE(pressed, nullptr) << button;
        // The button's own command sent to its target, as a click would send it.
        pressed->getTarget()->handle(pressed, FXSEL(SEL_COMMAND, pressed->getSelector()), nullptr);
    };
}

// Edits one byte of the active document through the edit dialog.
void EditByte(CMainFrame* frame, uint32_t offset, const char* hex)
{
    // The edit dialog opens at the stored last offset, so writing it first picks the byte to edit.
    g_pApp->reg().writeIntEntry("SETTINGS", "LastEditOffset", static_cast<FXint>(offset));
    ModalAnswer answer(
        [&](FXWindow* modal)
        {
            std::vector<FXTextField*> fields;
            // The predicate returns false, so every text field is collected in order.
            guitest::FindChild<FXTextField>(modal,
                                            [&](FXTextField* f)
                                            {
                                                fields.push_back(f);
                                                return false;
                                            });
            // The dialog holds three fields; the second takes the new value.
            ASSERT_EQ(fields.size(), 3u);
            fields[1]->setText(hex);
            // Sent as Enter would send it, so the dialog takes the typed value before the accept.
            fields[1]->getTarget()->handle(fields[1], FXSEL(SEL_COMMAND, fields[1]->getSelector()),
                                           const_cast<char*>(hex));
            modal->handle(modal, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
        });
    // Goes to the active document through the MDI client.
    frame->GetMDIClient()->handle(frame, FXSEL(SEL_COMMAND, CHexfileWindow::ID_EDIT_BYTE), nullptr);
    ASSERT_TRUE(answer.Answered());
}

// What was just read from a chip is in no file: closing its window asks, and Save asks for a name.
TEST_F(MainFrameTest, AReadImageAsksBeforeItsWindowCloses)
{
    standin::StandinAdapter adapter(1);
    ASSERT_TRUE(adapter.Start());
    standin::Bytes content(256);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(0x5A ^ i);
    adapter.WriteMemory(0, 0, content);
    UseAdapter(adapter, "ST24C02");
    // ReadChip's window is the only document; its temporary name is taken for the question check.
    const std::string finalText = ReadChip();
    ASSERT_EQ(finalText.rfind("EEPPROM data successful transferred (", 0), 0u) << finalText;
    ASSERT_EQ(Documents().size(), 1u);
    // The temporary name of the read image, looked for in the question later.
    const std::string name = std::string(Documents()[0]->GetHexfile()->GetFileName());

    const std::string file = m_dir + "/read.hex";
    std::string question;
    std::unique_ptr<ModalAnswer> fileDialog;
    // Save is pressed in the question, and the copied text goes to question.
    const auto save = AnswerQuestion("Save", &question);
    ModalAnswer asked(
        [&](FXWindow* modal)
        {
            // Armed before Save is pressed, because the file dialog opens inside that press.
            fileDialog = std::make_unique<ModalAnswer>(
                [&](FXWindow* files)
                {
                    auto* chooser = dynamic_cast<FXFileDialog*>(files);
                    ASSERT_NE(chooser, nullptr) << "Save asked for no name";
                    // Pattern 0, automatic. The saved file then loads as Intel HEX.
                    chooser->setCurrentPattern(0);
                    chooser->setFilename(file.c_str());
                    chooser->handle(chooser, FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
                });
            // Runs the answer prepared above: it checks the title, copies the text, and presses
            // Save.
            save(modal);
        });
    // ID_MDI_CLOSE through the MDI client closes the active document, the read image.
    m_frame->GetMDIClient()->handle(m_frame, FXSEL(SEL_COMMAND, FXWindow::ID_MDI_CLOSE), nullptr);
    ASSERT_TRUE(asked.Answered()) << "the read image closed without a question";
    // The question names the read image's temporary name in angle brackets.
    EXPECT_NE(question.find("<" + name + ">"), std::string::npos) << question;
    ASSERT_TRUE(fileDialog && fileDialog->Answered());
    EXPECT_TRUE(Documents().empty());
    CHexfile saved;
    // The file must load as Intel HEX with the read's 256 bytes.
    ASSERT_EQ(saved.LoadFile(file.c_str(), HEXFORMAT_INTEL), HEXFILE_OK);
    ASSERT_EQ(saved.GetTotalSize(), 256);
    for (uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(saved.GetByte(i), content[i]) << i;
}

// Quit (File/Quit, Ctrl-Q) and the window manager's close ask for each changed document in turn
// and stop at the first that stays; Save writes a file loaded whole back in its own format, and the
// document closes once saved.
TEST_F(MainFrameTest, QuitAsksForEachChangedDocumentAndStopsAtTheFirstThatStays)
{
    const std::string intel = m_dir + "/a.hex";
    const std::string srec = m_dir + "/b.s19";
    const std::string plain = m_dir + "/c.hex";
    ASSERT_TRUE(testsupport::WriteFile(intel, kIntelGood));
    ASSERT_TRUE(testsupport::WriteFile(srec, kSRecord));
    ASSERT_TRUE(testsupport::WriteFile(plain, kIntelGood));
    // Three documents: the first two are changed below, the third is left as loaded.
    for (const std::string& file : {intel, srec, plain})
        ASSERT_TRUE(m_frame->LoadFile(file.c_str(), HEXFORMAT_AUTO));
    const auto documents = Documents();
    ASSERT_EQ(documents.size(), 3u);
    for (int i = 0; i < 2; ++i)
    {
        // EditByte acts on the active document, so each one is made active first.
        m_frame->GetMDIClient()->setActiveChild(documents[i]);
        // Byte 1 becomes 0xEE; bytes 0, 2 and 3 keep 01, 03 and 04.
        EditByte(m_frame, 1, "0xEE");
    }
    // The Quit entry is pressed later, from a timer.
    FXMenuCommand* quit = Entry("File", "Quit");
    ASSERT_NE(quit, nullptr);

    // The first is saved, the second stays: the program goes on.
    std::vector<std::string> questions(2);
    // Declared outside the block, so that these survive the block and can be checked after it.
    std::unique_ptr<ModalAnswer> second;
    std::unique_ptr<DelayedCall> guard;
    {
        // Answers the first question. Before pressing Save it arms the guard for the second
        // question, which follows inside the same Quit.
        ModalAnswer first(
            [&](FXWindow* modal)
            {
                second = std::make_unique<ModalAnswer>(
                    [&](FXWindow* next)
                    {
                        // Cancel on the second question keeps the program running.
                        AnswerQuestion("Cancel", &questions[1])(next);
                        // Ends the loop with 99 after 50 ms. A Quit that went on to end the
                        // program would have returned 0 first.
                        guard = std::make_unique<DelayedCall>([] { g_pApp->exit(99); }, 50);
                    });
                AnswerQuestion("Save", &questions[0])(modal);
            });
        // Pressed from a timer, so that the questions appear inside a running loop.
        DelayedCall press(
            [&] { quit->getTarget()->handle(quit, FXSEL(SEL_COMMAND, quit->getSelector()), nullptr); }, 10);
        // 98 means nothing ended the loop in time.
        DelayedCall deadline([] { g_pApp->exit(98); }, 20000);
        // Only the 99 guard ended the loop, so the program stayed open after the Cancel.
        EXPECT_EQ(g_pApp->run(), 99) << "Quit ended the program after a document stayed";
        EXPECT_TRUE(first.Answered());
    }
    ASSERT_TRUE(second && second->Answered()) << "the second changed document was not asked";
    EXPECT_NE(questions[0].find("<" + intel + ">"), std::string::npos) << questions[0];
    EXPECT_NE(questions[1].find("<" + srec + ">"), std::string::npos) << questions[1];
    // The saved one closed when it was saved; the one that stayed and the unchanged one are open.
    ASSERT_EQ(Documents().size(), 2u);
    EXPECT_EQ(Documents()[0]->GetHexfile()->GetFileName(), srec);
    EXPECT_EQ(Documents()[1]->GetHexfile()->GetFileName(), plain);
    // The saved file starts with ":", so it was written back as Intel HEX, its own format.
    const std::string written = testsupport::ReadFile(intel);
    EXPECT_EQ(written.substr(0, 1), ":") << written;
    CHexfile saved;
    ASSERT_EQ(saved.LoadFile(intel.c_str(), HEXFORMAT_AUTO), HEXFILE_OK);
    // The edit is in the file, and the bytes around it are unchanged.
    EXPECT_EQ(saved.GetByte(1), 0xEE);
    EXPECT_EQ(saved.GetByte(2), 0x03);
    // The document that stayed open wrote nothing to its file.
    EXPECT_EQ(testsupport::ReadFile(srec), kSRecord);

    // Closing the main window now asks only for the one still changed; Discard ends the program.
    {
        std::string question;
        // Only one guard: a second question would find no answer, and the deadline would give 98.
        ModalAnswer only(AnswerQuestion("Discard", &question));
        // The window manager's close asks the same questions as Quit.
        DelayedCall close([&] { m_frame->handle(m_frame, FXSEL(SEL_CLOSE, 0), nullptr); }, 10);
        DelayedCall deadline([] { g_pApp->exit(98); }, 20000);
        // Discard lets the close end the program's loop with 0.
        EXPECT_EQ(g_pApp->run(), 0);
        EXPECT_TRUE(only.Answered());
        EXPECT_NE(question.find("<" + srec + ">"), std::string::npos) << question;
    }
    // Discard writes nothing, and the unchanged file is untouched too.
    EXPECT_EQ(testsupport::ReadFile(srec), kSRecord);
    EXPECT_EQ(testsupport::ReadFile(plain), kIntelGood);
}

// A document discarded in a Quit that a later document cancels closes at once, its file as it
// was: the next Quit asks only about the one that stayed.
TEST_F(MainFrameTest, AQuitCancelledAfterADiscardDoesNotAskAboutTheDiscardedDocumentAgain)
{
    const std::string first = m_dir + "/first.hex";
    const std::string second = m_dir + "/second.hex";
    for (const std::string& file : {first, second})
    {
        ASSERT_TRUE(testsupport::WriteFile(file, kIntelGood));
        // LoadFile makes the new document active, so the edit below goes to it.
        ASSERT_TRUE(m_frame->LoadFile(file.c_str(), HEXFORMAT_AUTO));
        // Each document is edited right after loading, while it is still the active one.
        EditByte(m_frame, 1, "0xEE");
    }
    ASSERT_EQ(Documents().size(), 2u);
    FXMenuCommand* quit = Entry("File", "Quit");
    ASSERT_NE(quit, nullptr);
    // Presses the Quit entry as a click would, and is used for both Quit runs.
    const auto pressQuit = [&]
    { quit->getTarget()->handle(quit, FXSEL(SEL_COMMAND, quit->getSelector()), nullptr); };

    std::vector<std::string> questions(2);
    std::unique_ptr<ModalAnswer> next;
    std::unique_ptr<DelayedCall> guard;
    {
        // The first question is answered with Discard, and the guard for the second question is
        // armed inside it.
        ModalAnswer asked(
            [&](FXWindow* modal)
            {
                next = std::make_unique<ModalAnswer>(
                    [&](FXWindow* question)
                    {
                        // The second document stays, so that guard's 99 ends the loop.
                        AnswerQuestion("Cancel", &questions[1])(question);
                        guard = std::make_unique<DelayedCall>([] { g_pApp->exit(99); }, 50);
                    });
                // Discard is pressed after the next guard is armed.
                AnswerQuestion("Discard", &questions[0])(modal);
            });
        DelayedCall press(pressQuit, 10);
        DelayedCall deadline([] { g_pApp->exit(98); }, 20000);
        // The loop ended by the 99 guard, so the Cancel kept the program open.
        EXPECT_EQ(g_pApp->run(), 99) << "Quit ended the program after a document stayed";
        EXPECT_TRUE(asked.Answered());
    }
    ASSERT_TRUE(next && next->Answered()) << "the second changed document was not asked";
    EXPECT_NE(questions[0].find("<" + first + ">"), std::string::npos) << questions[0];
    EXPECT_NE(questions[1].find("<" + second + ">"), std::string::npos) << questions[1];
    // The discarded document closed at once, even though the Quit itself was cancelled.
    ASSERT_EQ(Documents().size(), 1u) << "the discarded document is still open";
    EXPECT_EQ(Documents()[0]->GetHexfile()->GetFileName(), second);
    // A discarded document leaves its file as it was.
    EXPECT_EQ(testsupport::ReadFile(first), kIntelGood);

    // The next Quit asks once, about the document that stayed: a second question would find no
    // answer and leave the program running until the deadline.
    {
        std::string question;
        // A single guard, so a question about the discarded document would go unanswered.
        ModalAnswer only(AnswerQuestion("Discard", &question));
        DelayedCall press(pressQuit, 10);
        DelayedCall deadline([] { g_pApp->exit(98); }, 20000);
        // 0 shows that the second Quit ended the program after a single answer.
        EXPECT_EQ(g_pApp->run(), 0);
        EXPECT_TRUE(only.Answered());
        EXPECT_NE(question.find("<" + second + ">"), std::string::npos) << question;
    }
    // The second document was discarded too, so its file is still the original.
    EXPECT_EQ(testsupport::ReadFile(second), kIntelGood);
}

} // namespace
