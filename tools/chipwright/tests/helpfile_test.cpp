// The help file that the build compiles from the manual's sources: a CHM file beside the
// program that a CHM reader opens and that holds every topic of the project, byte for byte.
#include <gtest/gtest.h>

#include "batchtestsupport.h"

#include <fstream>
#include <string>
#include <vector>

namespace
{

// The files of the project's [FILES] section.
std::vector<std::string> ProjectFiles()
{
    std::ifstream in(std::string(HELP_SOURCE_DIR) + "/Chipwright.hhp");
    std::vector<std::string> files;
    bool inFiles = false;
    for (std::string line; std::getline(in, line);)
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[')
            inFiles = line == "[FILES]";
        else if (inFiles && !line.empty())
            files.push_back(line);
    }
    return files;
}

TEST(HelpFile, IsACompiledHelpFileWithEveryTopic)
{
    const std::vector<std::string> files = ProjectFiles();
    ASSERT_GE(files.size(), 10u);
    const std::string chm = testsupport::ExecutableDirectory() + "Chipwright.chm";
    batchtest::ProgramRun run("chipwright-helpfile-");
    // The reader unpacks what the file holds; each topic comes out as it was written.
    ASSERT_EQ(batchtest::Shell("extract_chmLib '" + chm + "' '" + run.Path("out") + "' >/dev/null"), 0);
    for (const std::string& name : files)
    {
        SCOPED_TRACE(name);
        const std::string source = testsupport::ReadFile(std::string(HELP_SOURCE_DIR) + "/" + name);
        ASSERT_FALSE(source.empty());
        EXPECT_EQ(testsupport::ReadFile(run.Path("out/" + name)), source);
    }
    // The table of contents names every page, and so does the contents list of the first page.
    const std::string toc = testsupport::ReadFile(run.Path("out/toc.hhc"));
    const std::string index = testsupport::ReadFile(run.Path("out/index.html"));
    for (const std::string& name : files)
    {
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".html") == 0)
        {
            EXPECT_NE(toc.find("\"" + name + "\""), std::string::npos) << name;
            if (name != "index.html")
            {
                EXPECT_NE(index.find("<li><a href=\"" + name + "\">"), std::string::npos) << name;
            }
        }
    }
}

} // namespace
