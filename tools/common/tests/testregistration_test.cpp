// How ctest reports the tests that cannot run here: a window test without an X display shows as
// skipped, never as passed, and a test file whose checks need no display still runs them.
#include "testfiles.h"
#include "testtempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace
{

// Runs ctest without DISPLAY over the tests registered in this folder of the build, for the tests
// that match regex; its exit status and what it printed. It runs from a folder of its own: the
// log that ctest keeps in its folder must stay that of the run this test is part of.
int CtestWithoutDisplay(const std::string& regex, std::string& output)
{
    testsupport::TempDir dir("chipwright-ctest-");
    EXPECT_TRUE(testsupport::WriteFile(dir.File("CTestTestfile.cmake"),
                                       "include(\"" TOOLS_TEST_DIR "/CTestTestfile.cmake\")\n"));
    const std::string command =
        "env -u DISPLAY '" CTEST_COMMAND "' --test-dir '" + dir.Path() + "' -R '" + regex + "' 2>&1";
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(TestRegistration, WindowTestsWithoutADisplayShowAsSkipped)
{
    std::string output;
    EXPECT_EQ(CtestWithoutDisplay("^ProgressDialog\\.BarEndsAtItsTotalAfterAWholeWrite$", output), 0)
        << output;
    EXPECT_NE(output.find("ProgressDialog.BarEndsAtItsTotalAfterAWholeWrite (Skipped)"), std::string::npos)
        << output;
}

TEST(TestRegistration, CatalogueChecksRunWithoutADisplay)
{
    std::string output;
    EXPECT_EQ(CtestWithoutDisplay("^CatalogueTest\\.", output), 0) << output;
    // Only the test that opens the toolkit's dialogs needs the display.
    EXPECT_EQ(Count(output, "(Skipped)"), 1u) << output;
    EXPECT_NE(output.find("CatalogueTest.ToolkitTextsOfTheProgramsDialogsAreInTheToolkitCatalogue (Skipped)"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("100% tests passed, 0 tests failed out of "), std::string::npos) << output;
}

} // namespace
