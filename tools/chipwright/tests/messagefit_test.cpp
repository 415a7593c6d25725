// Every message box and question lies whole on an 800 x 600 screen, in English and in German,
// with the longest text it carries: the type editor's refusal, the question before a changed
// document closes and the error box of its failed save with a long path, the error box of a file
// with a bad checksum line, and the information box of an image of many blocks; and the menus of
// long file names read apart there. The test runs its own X server of that size.
#include "chipwrightapp.h"
#include "dialogtestsupport.h"
#include "eepromwindow.h"
#include "fxwidgets.h"
#include "gettextlocale.h"
#include "guitest.h"
#include "hexfile.h"
#include "hexfilewindowi2c.h"
#include "mainframe.h"
#include "testfiles.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace FX;

extern char** environ;

GUITEST_IMPLEMENT_HELPERS

namespace
{

// An X server with one 800 x 600 screen for this process, on a display number far above those a
// desktop or xvfb-run takes. Never :0: with DISPLAY unset the toolkit connects to ":0.0", so a
// server there would give a window to the program runs of other tests that mean to have no
// display at all.
class SmallScreen
{
public:
    SmallScreen()
    {
        // Numbers in use are passed over; the first tried differs between processes.
        constexpr int kFirstDisplay = 2000;
        constexpr int kDisplays = 4000;
        constexpr int kTries = 20;
        for (int i = 0; i < kTries && m_strDisplay.empty(); ++i)
            Start(kFirstDisplay + (static_cast<int>(getpid()) + i * 97) % kDisplays);
    }
    ~SmallScreen() { Stop(); }
    SmallScreen(const SmallScreen&) = delete;
    SmallScreen& operator=(const SmallScreen&) = delete;

    // Empty when no server started.
    const std::string& Display() const { return m_strDisplay; }

private:
    // Starts the server on :display; leaves m_strDisplay empty when it did not come up there.
    void Start(int display)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args{"Xvfb",       ":" + std::to_string(display),
                                      "-displayfd", fd,
                                      "-screen",    "0",
                                      "800x600x24", "-nolisten",
                                      "tcp"};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0)
        {
            m_pid = -1;
            close(fds[0]);
            return;
        }
        // The server writes its display number once it accepts connections.
        std::string number;
        const auto end = guitest::Clock::now() + std::chrono::seconds(30);
        while (guitest::Clock::now() < end && number.find('\n') == std::string::npos)
        {
            pollfd wait{fds[0], POLLIN, 0};
            if (poll(&wait, 1, 1000) <= 0)
                continue;
            char buffer[32];
            const ssize_t got = read(fds[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            number.append(buffer, static_cast<size_t>(got));
        }
        close(fds[0]);
        if (number.find('\n') != std::string::npos)
            m_strDisplay = ":" + number.substr(0, number.find('\n'));
        else
            Stop(); // the number was taken: the server has ended, or is ended here
    }
    void Stop()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }
    pid_t m_pid = -1;
    std::string m_strDisplay;
};

// The language of a case: switched for the texts looked up while the boxes are built.
class Language
{
public:
    explicit Language(const char* language) { EXPECT_EQ(g_oGetTextLocale.SetLanguage(language), 0); }
    ~Language() { g_oGetTextLocale.SetLanguage("en"); }
};

const char* const kLanguages[] = {"en", "de"};

// A path as long as a user's project folders make it, and one near the longest a file name can be.
std::string IssuePath(const std::string& root)
{
    return root + "/home/user/projects/customer-acme/firmware/release-1.2/eeprom_image_final.s19";
}
std::string LongestPath()
{
    std::string path;
    while (path.size() < 3800)
        path += "/" + std::string(200, 'd');
    return path + "/eeprom_image_final.s19";
}

// Where a shown top window lies against the screen; empty when it lies whole on it.
std::string OffScreen(FXWindow* window)
{
    FXWindow* root = window->getApp()->getRootWindow();
    const FXint x = window->getX(), y = window->getY(), w = window->getWidth(), h = window->getHeight();
    if (x >= 0 && y >= 0 && x + w <= root->getWidth() && y + h <= root->getHeight())
        return std::string();
    std::ostringstream where;
    where << window->getClassName() << " at " << x << "," << y << " size " << w << "x" << h
          << " on a screen of " << root->getWidth() << "x" << root->getHeight();
    return where.str();
}

// True when one line of one label shows name whole.
bool ShowsWhole(const std::vector<std::string>& texts, const std::string& name)
{
    for (const std::string& text : texts)
    {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (line.find(name) != std::string::npos)
                return true;
    }
    return false;
}

class MessageFit : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pScreen = std::make_unique<SmallScreen>();
        if (s_pScreen->Display().empty())
            return;
        setenv("DISPLAY", s_pScreen->Display().c_str(), 1);
        s_pProgram = std::make_unique<dialogtest::ProgramApp>("chipwright-messagefit-");
        s_pApp = s_pProgram->Get();
    }
    static void TearDownTestSuite()
    {
        s_pApp = nullptr;
        s_pProgram.reset();
        s_pScreen.reset();
    }

    void SetUp() override
    {
        ASSERT_FALSE(s_pScreen->Display().empty()) << "no X server of 800 x 600 started";
        ASSERT_TRUE(s_pApp->isInitialized());
        ASSERT_EQ(s_pApp->getRootWindow()->getWidth(), 800);
        ASSERT_EQ(s_pApp->getRootWindow()->getHeight(), 600);
        m_strDir = testsupport::MakeTempDir("messagefit-");
        m_pFrame = new CMainFrame(s_pApp, s_pApp->GetSettings());
        m_pFrame->create();
    }
    void TearDown() override
    {
        delete m_pFrame;
        guitest::RemoveTree(m_strDir);
    }

    // Answers the next modal window: records whether it lies on the screen and its label texts,
    // then sends it the command id (the button's).
    struct Seen
    {
        std::string offScreen = "not shown";
        std::vector<std::string> texts;
    };
    static std::function<void(FXWindow*)> Look(Seen& seen, FXSelector id)
    {
        return [&seen, id](FXWindow* modal)
        {
            seen.offScreen = OffScreen(modal);
            seen.texts = guitest::LabelTexts(modal);
            modal->handle(modal, FXSEL(SEL_COMMAND, id), nullptr);
        };
    }

    static std::unique_ptr<SmallScreen> s_pScreen;
    static std::unique_ptr<dialogtest::ProgramApp> s_pProgram;
    static CChipwrightApp* s_pApp;
    std::string m_strDir;
    CMainFrame* m_pFrame = nullptr;
};

std::unique_ptr<SmallScreen> MessageFit::s_pScreen;
std::unique_ptr<dialogtest::ProgramApp> MessageFit::s_pProgram;
CChipwrightApp* MessageFit::s_pApp = nullptr;

// Size, page size and time-out of the first type refused at once, with the widest range the sizes
// have.
TEST_F(MessageFit, TheTypeEditorsRefusal)
{
    for (const char* language : kLanguages)
    {
        SCOPED_TRACE(language);
        Language switched(language);
        CEEPromWindow dialog(m_pFrame);
        dialog.create();
        dialog.show(PLACEMENT_OWNER);
        // The refusal changes nothing: the type list file beside the program stays as it is.
        s_pApp->runWhileEvents();
        std::vector<FXTextField*> fields; // name, size, page size, address bits, time-out
        guitest::FindChild<FXTextField>(&dialog,
                                        [&](FXTextField* f)
                                        {
                                            fields.push_back(f);
                                            return false;
                                        });
        ASSERT_EQ(fields.size(), 5u);
        const auto type = [](FXTextField* field, const char* text)
        {
            field->setText(text);
            field->getTarget()->handle(field, FXSEL(SEL_COMMAND, field->getSelector()),
                                       const_cast<char*>(field->getText().text()));
        };
        type(fields[3], "16");
        type(fields[1], "4294967296");
        type(fields[2], "0");
        type(fields[4], "70000");
        FXListBoxEx* chipEnable = guitest::FindChild<FXListBoxEx>(&dialog);
        ASSERT_NE(chipEnable, nullptr);
        const int index = chipEnable->findItem("A0-E1-E0");
        ASSERT_GE(index, 0);
        chipEnable->setCurrentItem(index);
        chipEnable->getTarget()->handle(chipEnable, FXSEL(SEL_COMMAND, chipEnable->getSelector()),
                                        reinterpret_cast<void*>(static_cast<FXival>(index)));
        Seen seen;
        guitest::ModalAnswer answer(Look(seen, FXMessageBox::ID_CLICKED_OK));
        dialog.handle(nullptr, FXSEL(SEL_COMMAND, CEEPromWindow::ID_UPDATE), nullptr);
        ASSERT_TRUE(answer.Answered());
        EXPECT_EQ(seen.offScreen, "") << ::testing::PrintToString(seen.texts);
        // The range's lower bound is there to read.
        EXPECT_TRUE(ShowsWhole(seen.texts, "131072")) << ::testing::PrintToString(seen.texts);
    }
}

// The question before a changed document closes, answered Save, and the error box of the save
// that fails; the file name is shown whole in both.
TEST_F(MessageFit, TheCloseQuestionAndTheFailedSaveWithALongPath)
{
    for (const std::string& path : {IssuePath(m_strDir), LongestPath()})
        for (const char* language : kLanguages)
        {
            SCOPED_TRACE(std::string(language) + " " + std::to_string(path.size()) + " characters");
            Language switched(language);
            auto* image = new CHexfile();
            const unsigned char bytes[] = {1, 2, 3, 4};
            image->AddBlock(0, bytes, sizeof bytes);
            image->UpdateAddressRange();
            image->SetFileName(path.c_str());
            auto* window = new CHexfileWindowI2C(image, s_pApp->GetSettings(), m_pFrame->GetMDIClient(),
                                                 nullptr, nullptr);
            window->create();
            // Loaded whole from a file that cannot be written again: Save writes there and fails.
            window->SetLoadedFormat(HEXFORMAT_INTEL);
            window->SetChanged();
            Seen question, failure;
            std::unique_ptr<guitest::ModalAnswer> error;
            guitest::ModalAnswer asked(
                [&](FXWindow* modal)
                {
                    error =
                        std::make_unique<guitest::ModalAnswer>(Look(failure, FXMessageBox::ID_CLICKED_OK));
                    Look(question, FXDialogBox::ID_ACCEPT)(modal);
                });
            EXPECT_FALSE(window->QueryClose()) << "the failed save let the window close";
            ASSERT_TRUE(asked.Answered());
            ASSERT_TRUE(error && error->Answered());
            EXPECT_EQ(question.offScreen, "") << ::testing::PrintToString(question.texts);
            EXPECT_EQ(failure.offScreen, "") << ::testing::PrintToString(failure.texts);
            EXPECT_TRUE(ShowsWhole(question.texts, "eeprom_image_final.s19"))
                << ::testing::PrintToString(question.texts);
            EXPECT_TRUE(ShowsWhole(failure.texts, "eeprom_image_final.s19"))
                << ::testing::PrintToString(failure.texts);
            delete window;
        }
}

// The error box of a file whose longest Intel HEX line has a bad checksum, at a long path: it
// asks whether to keep what was read.
TEST_F(MessageFit, TheFileErrorOfABadChecksumWithALongPath)
{
    const std::string path = IssuePath(m_strDir);
    for (size_t slash = m_strDir.size() + 1; (slash = path.find('/', slash)) != std::string::npos; ++slash)
        mkdir(path.substr(0, slash).c_str(), 0755);
    // 255 data bytes, the most one line holds, and a checksum one off.
    std::string line = ":FF000000";
    unsigned sum = 0xFF;
    for (int i = 0; i < 255; ++i)
    {
        line += "A5";
        sum += 0xA5;
    }
    char checksum[3];
    std::snprintf(checksum, sizeof checksum, "%02X", (0x100 - (sum & 0xFF) + 1) & 0xFF);
    ASSERT_TRUE(testsupport::WriteFile(path, line + checksum + "\r\n:00000001FF\r\n"));
    for (const char* language : kLanguages)
    {
        SCOPED_TRACE(language);
        Language switched(language);
        Seen seen;
        guitest::ModalAnswer answer(Look(seen, FXMessageBox::ID_CLICKED_NO));
        EXPECT_FALSE(m_pFrame->LoadFile(path.c_str(), HEXFORMAT_AUTO));
        ASSERT_TRUE(answer.Answered());
        EXPECT_EQ(seen.offScreen, "") << ::testing::PrintToString(seen.texts);
        EXPECT_TRUE(ShowsWhole(seen.texts, "eeprom_image_final.s19")) << ::testing::PrintToString(seen.texts);
    }
}

// The information box of an image of many blocks, named with the longest file name there is.
TEST_F(MessageFit, TheInformationOfAnImageOfManyBlocks)
{
    for (const char* language : kLanguages)
    {
        SCOPED_TRACE(language);
        Language switched(language);
        auto* image = new CHexfile();
        const unsigned char bytes[] = {1, 2};
        for (uint64_t block = 0; block < 30; ++block)
            image->AddBlock(0xFFFF0000u + block * 16, bytes, sizeof bytes);
        image->UpdateAddressRange();
        image->SetFileName((m_strDir + "/" + std::string(250, 'n') + ".hex").c_str());
        auto* window =
            new CHexfileWindowI2C(image, s_pApp->GetSettings(), m_pFrame->GetMDIClient(), nullptr, nullptr);
        window->create();
        Seen seen;
        guitest::ModalAnswer answer(Look(seen, FXMessageBox::ID_CLICKED_OK));
        window->handle(window, FXSEL(SEL_COMMAND, CHexfileWindow::ID_INFO), nullptr);
        ASSERT_TRUE(answer.Answered());
        EXPECT_EQ(seen.offScreen, "") << ::testing::PrintToString(seen.texts);
        delete window;
    }
}

// Two recent files whose long names differ only in their middle (a folder of 100 characters, a
// file name of 230 with MID1 or MID2 in its middle) read apart in the File menu and in the Window
// menu, each showing where it differs, and both menus lie on the screen.
TEST_F(MessageFit, RecentFilesAlikeButInTheirMiddleReadApartInTheMenus)
{
    s_pApp->reg().deleteSection("Recent Files");
    std::string folder = m_strDir + "/";
    folder += std::string(100 - folder.size() - 1, 'f');
    ASSERT_EQ(folder.size(), 99u);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    folder += "/";
    const std::string marks[] = {"MID1", "MID2"};
    for (const std::string& mark : marks)
    {
        const std::string name = std::string(113, 'a') + mark + std::string(109, 'b') + ".hex";
        ASSERT_EQ(name.size(), 230u);
        ASSERT_TRUE(testsupport::WriteFile(folder + name, ":0400000001020304F2\r\n:00000001FF\r\n"));
        ASSERT_TRUE(m_pFrame->LoadFile((folder + name).c_str(), HEXFORMAT_AUTO));
    }
    s_pApp->forceRefresh();
    s_pApp->runWhileEvents();
    const struct
    {
        const char* title;
        FXSelector first;
    } menus[] = {{"File", FXRecentFiles::ID_FILE_1}, {"Window", FXMDIClient::ID_MDI_1}};
    for (const auto& menu : menus)
    {
        SCOPED_TRACE(menu.title);
        FXMenuTitle* title = guitest::FindChild<FXMenuTitle>(m_pFrame, [&](FXMenuTitle* t)
                                                             { return t->getText() == menu.title; });
        ASSERT_NE(title, nullptr);
        std::vector<std::string> labels;
        for (FXSelector id : {menu.first, menu.first + 1})
        {
            FXMenuCommand* entry = guitest::FindChild<FXMenuCommand>(title->getMenu(), [&](FXMenuCommand* c)
                                                                     { return c->getSelector() == id; });
            ASSERT_NE(entry, nullptr);
            ASSERT_TRUE(entry->shown());
            labels.push_back(entry->getText().text());
        }
        EXPECT_NE(labels[0].substr(2), labels[1].substr(2));
        // The most recent first in File, the first opened first in Window.
        const bool newestFirst = std::string(menu.title) == "File";
        EXPECT_NE(labels[0].find(marks[newestFirst ? 1 : 0]), std::string::npos) << labels[0];
        EXPECT_NE(labels[1].find(marks[newestFirst ? 0 : 1]), std::string::npos) << labels[1];
        EXPECT_LE(title->getMenu()->getDefaultWidth(), s_pApp->getRootWindow()->getWidth());
    }
}

} // namespace
