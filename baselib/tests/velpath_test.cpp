/*
 * Tests the path helpers. SplitPath cuts a path into drive, directory, name and extension, and
 * GetDirectoryPart and GetFileNamePart must equal the first two and the last two pieces joined.
 * CombinePath joins a name onto a directory, resolving only leading "." and ".." parts and writing
 * forward slashes. The remaining tests cover the separator helpers and the module and working
 * directories, checked against /proc/self/exe and chdir.
 */
#include "velpath.h"

#include "testtempdir.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace
{

// Expected pieces of one path; an empty string means that piece is absent.
struct SplitCase
{
    const char* pszPath;
    const char* pszDrive;
    const char* pszDirectory;
    const char* pszName;
    const char* pszExtension;
};

TEST(VelPath, SplitPathTable)
{
    // Both slash kinds are separators. A drive is a letter and colon with any following separator,
    // or a doubled leading separator with the server name and its separator. Only the last dot of
    // the final part starts the extension, and a leading dot belongs to the name.
    const SplitCase aCases[] = {
        {"/usr/lib/file.tar.gz", "", "/usr/lib/", "file.tar", ".gz"},
        {"relative/dir/x.ini", "", "relative/dir/", "x", ".ini"},
        {"/file.txt", "", "/", "file", ".txt"},
        {".profile", "", "", ".profile", ""},
        {"/home/u/.config", "", "/home/u/", ".config", ""},
        {"dir/", "", "dir/", "", ""},
        {"/", "", "/", "", ""},
        {"", "", "", "", ""},
        {"a/b.c/d", "", "a/b.c/", "d", ""},
        {"archive.", "", "", "archive", "."},
        {"mixed\\dir/f.x", "", "mixed\\dir/", "f", ".x"},
        {"C:\\dir\\sub\\file.tar.gz", "C:\\", "dir\\sub\\", "file.tar", ".gz"},
        {"C:file", "C:", "", "file", ""},
        {"\\\\server\\share\\x.txt", "\\\\server\\", "share\\", "x", ".txt"},
        {"//server/share/x.txt", "//server/", "share/", "x", ".txt"},
        {"//server", "//server", "", "", ""},
    };
    for (const SplitCase& oCase : aCases)
    {
        // Every output starts as "junk" to show it is overwritten, even when the piece is empty.
        std::string strDrive = "junk", strDirectory = "junk", strName = "junk", strExtension = "junk";
        SplitPath(oCase.pszPath, &strDrive, &strDirectory, &strName, &strExtension);
        EXPECT_EQ(oCase.pszDrive, strDrive) << oCase.pszPath;
        EXPECT_EQ(oCase.pszDirectory, strDirectory) << oCase.pszPath;
        EXPECT_EQ(oCase.pszName, strName) << oCase.pszPath;
        EXPECT_EQ(oCase.pszExtension, strExtension) << oCase.pszPath;
        EXPECT_EQ(std::string(oCase.pszDrive) + oCase.pszDirectory, GetDirectoryPart(oCase.pszPath));
        EXPECT_EQ(std::string(oCase.pszName) + oCase.pszExtension, GetFileNamePart(oCase.pszPath));
    }
    // Null pointers are accepted for any output.
    SplitPath("/a/b.c", nullptr, nullptr, nullptr, nullptr); // every out-string is optional
}

TEST(VelPath, CombinePathTable)
{
    const struct
    {
        const char* pszName;
        const char* pszDirectory;
        const char* pszExpected;
    } aCases[] = {
        {"a.ini", "/app/bin/", "/app/bin/a.ini"},
        {"a.ini", "/app/bin", "/app/bin/a.ini"},
        {"../cfg/a.ini", "/app/bin/", "/app/cfg/a.ini"},
        {"..\\cfg\\a.ini", "/app/bin", "/app/cfg/a.ini"},
        {"./a.ini", "/app/", "/app/a.ini"},
        {"././../a.ini", "/app/bin/", "/app/a.ini"},
        {"../../a.ini", "/app/bin/", "/a.ini"},
        {"../../../../a.ini", "/app/bin/", "/a.ini"}, // the root has no parent
        {"a.ini", "/", "/a.ini"},
        {".hidden", "/app", "/app/.hidden"},
        {"..hidden", "/app", "/app/..hidden"},
        {"sub/../a.ini", "/app", "/app/sub/../a.ini"}, // only leading parts are resolved
        {"/etc/a.ini", "/app/", "/app/etc/a.ini"},     // one leading separator is dropped
        {"win\\sub\\a.ini", "/app\\dir\\", "/app/dir/win/sub/a.ini"},
        {"../x", "bin", "x"},
        {"../../x", "bin", "../x"},
        {"../x", "a/b", "a/x"},
        {"x", ".", "./x"},
        // No directory: the name stays relative to the current one, never moved to the root.
        {"Konfig.ini", "", "Konfig.ini"},
        {"./Konfig.ini", "", "Konfig.ini"},
        {"../Konfig.ini", "", "../Konfig.ini"},
        {"/etc/Konfig.ini", "", "/etc/Konfig.ini"},
        {"..\\cfg\\a.ini", "C:\\app\\bin\\", "C:/app/cfg/a.ini"},
        {"./a.ini", "C:/app/", "C:/app/a.ini"},
    };
    // Rows: a missing trailing separator is supplied and backslashes become slashes. A relative
    // directory can run out of parts, leaving ".." in the result: "bin" with "../../x" gives
    // "../x".
    for (const auto& oCase : aCases)
        EXPECT_EQ(oCase.pszExpected, CombinePath(oCase.pszName, oCase.pszDirectory))
            << oCase.pszName << " against " << oCase.pszDirectory;
}

TEST(VelPath, SeparatorHelpers)
{
    EXPECT_TRUE(IsPathSeparator('/'));
    EXPECT_TRUE(IsPathSeparator('\\'));
    EXPECT_FALSE(IsPathSeparator(':'));
    const struct
    {
        const char* pszIn;
        const char* pszOut;
    } aCases[] = {{"/a/", "/a"}, {"/a//", "/a/"}, {"", ""}, {"a", "a"}, {"/", ""}, {"a\\", "a"}};
    for (const auto& oCase : aCases)
        EXPECT_EQ(oCase.pszOut, StripTrailingSeparator(oCase.pszIn)) << oCase.pszIn;
}

TEST(VelPath, ModuleDirectoryIsTheFolderOfTheExecutable)
{
    // The parent of the binary that /proc/self/exe links to, with a trailing slash, is expected
    // from GetModuleDirectory and from GetDirectory(2).
    const std::string strExpected =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
    EXPECT_EQ(strExpected, GetModuleDirectory());
    EXPECT_EQ(strExpected, GetDirectory(2));
}

TEST(VelPath, WorkingDirectoryFollowsTheProcess)
{
    // A fresh temporary directory makes the working directory differ from the module directory;
    // the old one is restored at the end.
    const testsupport::TempDir oDir("velpath_test_");
    ASSERT_TRUE(oDir.Valid());
    const std::filesystem::path oOld = std::filesystem::current_path();
    ASSERT_EQ(0, chdir(oDir.Path().c_str()));
    const std::string strExpected = std::filesystem::current_path().string() + "/";
    EXPECT_EQ(strExpected, GetWorkingDirectory());
    // Kinds 0, 1, 3 and -1 all give the working directory, unlike kind 2 in the test above.
    for (int nKind : {0, 1, 3, -1})
        EXPECT_EQ(strExpected, GetDirectory(nKind)) << nKind;
    EXPECT_NE(GetModuleDirectory(), GetWorkingDirectory());
    ASSERT_EQ(0, chdir(oOld.c_str()));
}

} // namespace
