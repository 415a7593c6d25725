/*
 * Tests the INI options: reading and writing values, how a file is rewritten, and where its file
 * lives. A CVelOptionExchange is one pass over the file, reading in mode 0 and writing in mode 1;
 * ExchangeValue and ExchangeList move each member in the direction of the pass, and End writes the
 * file back. CTestOptions lets each test supply its own exchange routine, which Exchange, GetValue
 * and SetValue all run. The VelIni fixture gives each test its own directory and file, and helpers
 * read the file back as text or as parsed entries.
 */
#include "veloptionexchange.h"

#include "inientries.h"
#include "testfiles.h"
#include "testtempdir.h"
#include "velpath.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace
{

// Settings whose exchange routine the test supplies.
class CTestOptions : public CVelIniOptions
{
public:
    // The location argument 0 keeps the path as given, as the location table at the end shows.
    explicit CTestOptions(const std::string& strPath, std::function<void(CVelOptionExchange&)> oExchange = {})
        : CVelIniOptions(strPath.c_str(), 0), m_oExchange(std::move(oExchange))
    {
    }
    // An empty routine makes a pass that exchanges no member, used where a test drives the
    // exchange context by hand.
    void DoExchange(CVelOptionExchange& oContext) override
    {
        if (m_oExchange)
            m_oExchange(oContext);
    }

    std::function<void(CVelOptionExchange&)> m_oExchange;
};

// A record exchanged through its stream operators, as the EEPROM types are.
struct CPair
{
    int nA = 0;
    int nB = 0;
    bool operator==(const CPair& o) const { return nA == o.nA && nB == o.nB; }
};
std::ostream& operator<<(std::ostream& os, const CPair& o)
{
    return os << o.nA << ',' << o.nB;
}
// The stream fails unless a comma separates the numbers, so "3;4" falls back to the default, as
// the pairBad case shows.
std::istream& operator>>(std::istream& is, CPair& o)
{
    char c = 0;
    is >> o.nA >> c >> o.nB;
    if (c != ',')
        is.setstate(std::ios::failbit);
    return is;
}

using Entries = testsupport::IniEntries;

class VelIni : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_strDir = testsupport::MakeTempDir("veloptionexchange_test_");
        ASSERT_FALSE(m_strDir.empty());
        m_strPath = m_strDir + "/test.ini";
    }
    void TearDown() override
    {
        // Gives the owner full access to the directory again before the tree is removed.
        chmod(m_strDir.c_str(), 0700);
        EXPECT_TRUE(testsupport::RemoveTree(m_strDir));
    }

    void WriteText(const std::string& strText) const
    {
        ASSERT_TRUE(testsupport::WriteFile(m_strPath, strText));
    }
    std::string ReadText() const { return testsupport::ReadFile(m_strPath); }
    // A write-mode exchange that writes nothing new: the file is read and written back.
    bool Rewrite() const
    {
        CTestOptions oOptions(m_strPath);
        CVelOptionExchange oContext(&oOptions, 1);
        // Marking the pass modified makes End write the file even though no value changed.
        oContext.m_bModified = true;
        return oContext.End();
    }
    std::vector<std::string> DirectoryEntries() const
    {
        std::vector<std::string> oNames;
        for (const auto& oEntry : std::filesystem::directory_iterator(m_strDir))
            oNames.push_back(oEntry.path().filename().string());
        std::sort(oNames.begin(), oNames.end());
        return oNames;
    }

    std::string m_strDir;
    std::string m_strPath;
};

TEST_F(VelIni, RewriteFormatting)
{
    const std::string strLong(2000, 'x');
    const struct
    {
        const char* pszName;
        std::string strIn;
        std::string strOut;
    } aCases[] = {
        {"KeyBlanksAndComment", "k = v   # note\nplain=1\n", "k=v # note\nplain=1 \n"},
        {"HeaderGetsBlank", "[A]\nk=v\n", "\n[A] \nk=v \n"},
        {"HeaderComment", "  [A]   # head\n  k  =  two words  \n", "\n[A]# head \nk=two words \n"},
        {"TextAfterBracketDropped", "[A] junk\nk=1\n", "\n[A] \nk=1 \n"},
        {"HeaderWithoutBracket", "[A x\nk=1\n", "\n[A x] \nk=1 \n"},
        {"CommentLines", "no equals here\n=starts with equals\n   indented comment  \n",
         "no equals here\n=starts with equals\nindented comment  \n"},
        {"BlankLinesDropped", "[A]\n\n \t\nk=1\n\n[B]\n", "\n[A] \nk=1 \n\n[B] \n"},
        {"EmptyValue", "[A]\nk=\n", "\n[A] \nk= \n"},
        {"HashCutsValue", "[A]\nk=a#b\n", "\n[A] \nk=a #b\n"},
        {"EqualsInValue", "[A]\nk= a=b \n", "\n[A] \nk=a=b \n"},
        {"RepeatedKey", "[A]\nk=1\nk=2\n", "\n[A] \nk=1 \n## COMMENTED ## k=2 \n"},
        {"RepeatedSection", "[A]\nk=1\n[B]\n[A]\nk=2\nm=3\n",
         "\n[A] \nm=3 \nk=1 \n\n[B] \n## COMMENTED ## [A] \n## COMMENTED ## k=2 \n## COMMENTED ## m=3 \n"},
        {"CommentInRepeatedSection", "[A]\nk=1\n[B]\nb=2\n[A]\n# note\nm=3\n",
         "\n[A] \nm=3 \nk=1 \n\n[B] \nb=2 \n## COMMENTED ## [A] \n# note\n## COMMENTED ## m=3 \n"},
        {"RepeatedSectionCaseFolded", "[Sec]\nk=1\n[SEC]\nm=2\n",
         "\n[Sec] \nk=1 \n## COMMENTED ## [SEC] \nm=2 \n"},
        {"EmptySectionName", "[A]\nk=1\n[B]\n[]\ny=2\n[B]\nb=2\n",
         "\n[A] \nk=1 \n\n[B] \nb=2 \n\n[] \ny=2 \n## COMMENTED ## [B] \n## COMMENTED ## b=2 \n"},
        {"CrLf", "[A]\r\nk=v\r\n# c\r\n", "\n[A] \nk=v \n# c\n"},
        {"NoFinalLineEnd", "[A]\nk=1", "\n[A] \nk=1 \n"},
        {"LongLineStaysOneKey", "[A]\nk=" + strLong + "\nm=1\n", "\n[A] \nk=" + strLong + " \nm=1 \n"},
        {"Empty", "", ""},
    };
    for (const auto& oCase : aCases)
    {
        WriteText(oCase.strIn);
        const Entries oBefore = testsupport::ReadIniEntries(m_strPath);
        ASSERT_TRUE(Rewrite()) << oCase.pszName;
        EXPECT_EQ(oCase.strOut, ReadText()) << oCase.pszName;
        // The values read after the rewrite must be the same as before it.
        EXPECT_EQ(oBefore, testsupport::ReadIniEntries(m_strPath))
            << oCase.pszName << ": a rewrite changes no value";
        // Rewriting the rewritten file must give the same text, so the format is stable.
        ASSERT_TRUE(Rewrite());
        EXPECT_EQ(oCase.strOut, ReadText()) << oCase.pszName << ": a second rewrite changes nothing";
    }
}

TEST_F(VelIni, RepeatedSectionsReadFirstOccurrenceAndMovedKeys)
{
    // In a repeated section the first occurrence wins for k (1, not 2), while keys found only in
    // the repeat, m and n, still belong to A.
    WriteText("[A]\nk=1\n[B]\nb=2\n[A]\n# note\nk=2\nm=3\n# more\nn=4\n");
    const Entries oExpected{{"A", "k", "1"}, {"A", "m", "3"}, {"A", "n", "4"}, {"B", "b", "2"}};
    EXPECT_EQ(oExpected, testsupport::ReadIniEntries(m_strPath));
    ASSERT_TRUE(Rewrite());
    EXPECT_EQ(oExpected, testsupport::ReadIniEntries(m_strPath));
}

TEST_F(VelIni, ReadModeNeverWrites)
{
    // The text has a repeated key, a repeated section and blank lines, all of which a rewrite
    // changes, and its timestamp is pinned, so any write would show in the content or the time.
    const std::string strText = "[A]\nk=1\nk=2\n[B]\n[A]\nm = 3\n\n";
    WriteText(strText);
    const timespec aTimes[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, m_strPath.c_str(), aTimes, 0));

    int nValue = 0;
    CTestOptions oOptions(m_strPath, [&](CVelOptionExchange& oContext)
                          { ExchangeValue(oContext, "A", "k", nValue, 7); });
    EXPECT_TRUE(oOptions.Exchange(0));
    EXPECT_EQ(1, nValue);
    EXPECT_EQ("3", oOptions.GetValue("A", "m", ""));
    std::vector<std::string> oList;
    oOptions.GetSections(oList);
    oOptions.GetKeys("A", oList);
    {
        // WriteValue and RemoveValue on a read-mode pass must not touch the file either.
        CVelOptionExchange oContext(&oOptions, 0);
        oContext.WriteValue("A", "k", "changed");
        oContext.RemoveValue("A", "m");
    }

    struct stat oStat;
    ASSERT_EQ(0, stat(m_strPath.c_str(), &oStat));
    EXPECT_EQ(1000000000, oStat.st_mtim.tv_sec);
    EXPECT_EQ(strText, ReadText());
    // No temporary or backup file may be left in the directory.
    EXPECT_EQ(std::vector<std::string>{"test.ini"}, DirectoryEntries());
}

TEST_F(VelIni, TypedReads)
{
    WriteText("[T]\n"
              "quoted = \"two words\"\n"
              "single=\"x\n"
              "plain = word\n"
              "int = 42\n"
              "intTail = 12abc\n"
              "intBad = abc\n"
              "negative = -17\n"
              "unsigned = 4000000000\n"
              "bool1 = 1\n"
              "bool0 = 0 trailing\n"
              "boolWord = true\n"
              "bool2 = 2\n"
              "pair = 3,4\n"
              "pairBad = 3;4\n");
    std::string strQuoted, strSingle, strPlain, strMissing;
    int nInt = 0, nTail = 0, nBad = 0, nNegative = 0, nMissing = 0;
    unsigned int nUnsigned = 0;
    bool b1 = false, b0 = true, bWord = true, b2 = false, bMissing = true;
    CPair oPair, oPairBad;
    CTestOptions oOptions(m_strPath,
                          [&](CVelOptionExchange& c)
                          {
                              ExchangeValue(c, "T", "quoted", strQuoted, std::string("d"));
                              ExchangeValue(c, "T", "single", strSingle, std::string("d"));
                              ExchangeValue(c, "T", "plain", strPlain, std::string("d"));
                              ExchangeValue(c, "T", "nokey", strMissing, std::string("\"def ault\""));
                              ExchangeValue(c, "T", "int", nInt, -1);
                              ExchangeValue(c, "T", "intTail", nTail, -1);
                              ExchangeValue(c, "T", "intBad", nBad, -1);
                              ExchangeValue(c, "T", "negative", nNegative, -1);
                              ExchangeValue(c, "T", "nokey", nMissing, -1);
                              ExchangeValue(c, "t", "UNSIGNED", nUnsigned, 5u);
                              ExchangeValue(c, "T", "bool1", b1, false);
                              ExchangeValue(c, "T", "bool0", b0, true);
                              ExchangeValue(c, "T", "boolWord", bWord, false);
                              ExchangeValue(c, "T", "bool2", b2, true);
                              ExchangeValue(c, "T", "nokey", bMissing, false);
                              ExchangeValue(c, "T", "pair", oPair, CPair{9, 9});
                              ExchangeValue(c, "T", "pairBad", oPairBad, CPair{9, 9});
                          });
    ASSERT_TRUE(oOptions.Exchange(0));
    EXPECT_EQ("two words", strQuoted);
    // A single quote with no closing quote is kept as part of the value.
    EXPECT_EQ("\"x", strSingle);
    EXPECT_EQ("word", strPlain);
    EXPECT_EQ("def ault", strMissing) << "the default is unquoted as well";
    EXPECT_EQ(42, nInt);
    // Leading digits are read ("12abc" gives 12); with no digit at all the default is used.
    EXPECT_EQ(12, nTail);
    EXPECT_EQ(-1, nBad);
    EXPECT_EQ(-17, nNegative);
    EXPECT_EQ(-1, nMissing);
    EXPECT_EQ(4000000000u, nUnsigned);
    // Only 0 and 1 are read as booleans; "0 trailing" reads as false, but "true" and "2" fall back
    // to the default.
    EXPECT_TRUE(b1);
    EXPECT_FALSE(b0);
    EXPECT_FALSE(bWord) << "a word reads as the default";
    EXPECT_TRUE(b2) << "2 reads as the default";
    EXPECT_FALSE(bMissing);
    EXPECT_EQ((CPair{3, 4}), oPair);
    EXPECT_EQ((CPair{9, 9}), oPairBad);
    EXPECT_EQ("\"two words\"", oOptions.GetValue("T", "quoted", "")) << "GetValue keeps the quotes";
}

TEST_F(VelIni, TypedWritesAndNewKeys)
{
    WriteText("# top\n[Old]\nx=1\n");
    std::string strBlank = "two words";
    std::string strQuoted = "\"single\"";
    int nInt = -5;
    unsigned int nUnsigned = 4000000000u;
    bool bTrue = true;
    CPair oPair{7, 8};
    CTestOptions oOptions(m_strPath,
                          [&](CVelOptionExchange& c)
                          {
                              ExchangeValue(c, "New", "a", strBlank, std::string());
                              ExchangeValue(c, "New", "b", strQuoted, std::string());
                              ExchangeValue(c, "New", "c", nInt, 0);
                              ExchangeValue(c, "Old", "u", nUnsigned, 0u);
                              ExchangeValue(c, "Old", "bool", bTrue, false);
                              ExchangeValue(c, "Old", "x", oPair, CPair());
                          });
    // New keys of an existing section go right after its header, newest first; a new section is
    // added at the end after a blank line, its header without the trailing blank. A string with a
    // blank is written quoted, and the caller's string then holds the quoted form; "\"single\"" is
    // written without its quotes.
    ASSERT_TRUE(oOptions.Exchange(1));
    EXPECT_EQ("\"two words\"", strBlank) << "the caller's string holds the written form";
    EXPECT_EQ("single", strQuoted);
    EXPECT_EQ(
        "# top\n\n[Old] \nbool=1 \nu=4000000000 \nx=7,8 \n\n[New]\nc=-5 \nb=single \na=\"two words\" \n",
        ReadText());

    strBlank.clear();
    ASSERT_TRUE(oOptions.Exchange(0));
    EXPECT_EQ("two words", strBlank);
}

TEST_F(VelIni, NewKeysOfANewSectionInAnEmptyFile)
{
    CTestOptions oOptions(m_strPath);
    {
        CVelOptionExchange oContext(&oOptions, 1);
        oContext.WriteValue("S", "a", "1");
        oContext.WriteValue("S", "b", "2");
        oContext.WriteValue("S", "c", "3");
        EXPECT_TRUE(oContext.End());
    }
    // A newly added header has no trailing blank until the file is rewritten again.
    EXPECT_EQ("\n[S]\nc=3 \nb=2 \na=1 \n", ReadText());
    EXPECT_TRUE(oOptions.SetValue("S", "b", "same"));
    EXPECT_EQ("\n[S] \nc=3 \nb=same \na=1 \n", ReadText());
}

TEST_F(VelIni, RemovingTheFirstLineOfASectionHandsItsPlaceOn)
{
    // Keys before the first header form the section with the empty name, whose first line is a
    // key; "[]" repeats that section, so m joins it right after k.
    WriteText("k=1\n[A]\nx=1\n[]\nm=2\n");
    CTestOptions oOptions(m_strPath);
    {
        CVelOptionExchange oContext(&oOptions, 1);
        // New keys go after the first line that the section has left.
        oContext.RemoveValue("", "k");
        oContext.WriteValue("", "n", "3");
        oContext.RemoveValue("", "m");
        oContext.WriteValue("", "p", "4");
        std::string strText;
        EXPECT_FALSE(oContext.ReadValue("", "k", strText));
        EXPECT_FALSE(oContext.ReadValue("", "m", strText));
        EXPECT_TRUE(oContext.ReadValue("", "p", strText));
        EXPECT_EQ("4", strText);
        EXPECT_TRUE(oContext.End());
    }
    // With k gone, n took its place as the section's first line, and p went after n; the repeated
    // "[]" with m is commented out.
    EXPECT_EQ("n=3 \np=4 \n\n[A] \nx=1 \n## COMMENTED ## [] \n## COMMENTED ## m=2 \n", ReadText());
    {
        // With its last line gone the section is new again: a header at the end.
        CVelOptionExchange oContext(&oOptions, 1);
        oContext.RemoveValue("", "n");
        oContext.RemoveValue("", "p");
        oContext.WriteValue("", "q", "5");
        EXPECT_TRUE(oContext.End());
    }
    EXPECT_EQ("\n[A] \nx=1 \n## COMMENTED ## [] \n## COMMENTED ## m=2 \n\n[]\nq=5 \n", ReadText());
}

TEST_F(VelIni, ValuesCannotInjectLines)
{
    CTestOptions oOptions(m_strPath);
    // Line breaks in a value become blanks: "\r\n" becomes two blanks, so the value stays on one
    // line and adds neither key nor section.
    ASSERT_TRUE(oOptions.SetValue("A", "k", "x\nevil=1\r\n[B]"));
    std::vector<std::string> oKeys;
    oOptions.GetKeys("A", oKeys);
    EXPECT_EQ(std::vector<std::string>{"k"}, oKeys);
    std::vector<std::string> oSections;
    oOptions.GetSections(oSections);
    EXPECT_EQ(std::vector<std::string>{"A"}, oSections);
    EXPECT_EQ("x evil=1  [B]", oOptions.GetValue("A", "k", ""));
}

TEST_F(VelIni, Lists)
{
    std::vector<CPair> oList{{1, 1}, {2, 2}, {3, 3}};
    CTestOptions oOptions(m_strPath,
                          [&](CVelOptionExchange& c) {
                              // ExchangeList returns the number of elements it moved.
                              EXPECT_EQ(int(oList.size()), ExchangeList(c, "L", "Item", oList, CPair{0, 0}));
                          });
    WriteText("[L]\nkeep=1\n");
    ASSERT_TRUE(oOptions.Exchange(1));
    // Elements are written as Item1, Item2, ... and, like other new keys, end up newest first
    // right after the header.
    EXPECT_EQ("\n[L] \nItem3=3,3 \nItem2=2,2 \nItem1=1,1 \nkeep=1 \n", ReadText());

    // Shrinking removes the keys the longer list left behind.
    oList.resize(1);
    ASSERT_TRUE(oOptions.Exchange(1));
    EXPECT_EQ("\n[L] \nItem1=1,1 \nkeep=1 \n", ReadText());
    oList.clear();
    ASSERT_TRUE(oOptions.Exchange(0));
    EXPECT_EQ((std::vector<CPair>{{1, 1}}), oList);

    // An empty list still removes every element, even though it writes no value.
    oList.clear();
    ASSERT_TRUE(oOptions.Exchange(1));
    EXPECT_EQ("\n[L] \nkeep=1 \n", ReadText());

    // Numbering must be consecutive; a stray higher number is removed by the next write so that
    // a longer list cannot bring it back.
    WriteText("[L]\nitem1=1,1\nItem2=2,2\nItem4=4,4\nItem02=9,9\nItemX=9,9\n");
    ASSERT_TRUE(oOptions.Exchange(0));
    EXPECT_EQ((std::vector<CPair>{{1, 1}, {2, 2}}), oList);
    ASSERT_TRUE(oOptions.Exchange(1));
    oList.push_back({3, 3});
    ASSERT_TRUE(oOptions.Exchange(1));
    oList.clear();
    ASSERT_TRUE(oOptions.Exchange(0));
    EXPECT_EQ((std::vector<CPair>{{1, 1}, {2, 2}, {3, 3}}), oList);
    EXPECT_EQ("\n[L] \nItem3=3,3 \nitem1=1,1 \nItem2=2,2 \nItem02=9,9 \nItemX=9,9 \n", ReadText());

    std::vector<std::string> oNames{"a b", "c"};
    CTestOptions oStrings(m_strPath, [&](CVelOptionExchange& c)
                          { ExchangeList(c, "N", "Name", oNames, std::string("?")); });
    ASSERT_TRUE(oStrings.Exchange(1));
    oNames.clear();
    ASSERT_TRUE(oStrings.Exchange(0));
    EXPECT_EQ((std::vector<std::string>{"a b", "c"}), oNames);
}

TEST_F(VelIni, CaseFolding)
{
    WriteText("[Sec]\nKey=1\n[SEC]\nother=2\n[b]\n");
    CTestOptions oOptions(m_strPath);
    // By default sections and keys match without regard to case, so [SEC] is read as part of [Sec]
    // and only the first spelling is listed.
    EXPECT_EQ("1", oOptions.GetValue("sec", "KEY", "d"));
    EXPECT_EQ("2", oOptions.GetValue("SEC", "Other", "d"));
    std::vector<std::string> oList;
    oOptions.GetSections(oList);
    EXPECT_EQ((std::vector<std::string>{"Sec", "b"}), oList);
    oOptions.GetKeys("sec", oList);
    EXPECT_EQ((std::vector<std::string>{"Key", "other"}), oList);

    oOptions.SetCaseSensitive(true);
    EXPECT_TRUE(oOptions.IsCaseSensitive());
    // Case-sensitive matching sees "Sec" and "SEC" as two sections with different keys.
    EXPECT_EQ("d", oOptions.GetValue("sec", "Key", "d"));
    EXPECT_EQ("d", oOptions.GetValue("Sec", "KEY", "d"));
    EXPECT_EQ("2", oOptions.GetValue("SEC", "other", "d"));
    oOptions.GetSections(oList);
    EXPECT_EQ((std::vector<std::string>{"SEC", "Sec", "b"}), oList);
}

TEST_F(VelIni, FailedRewriteLeavesTheOldFile)
{
    const std::string strOld = "[A]\nk=old\n";
    WriteText(strOld);
    chmod(m_strPath.c_str(), 0640);

    // Files may not grow beyond a few bytes: the new content cannot be written.
    struct sigaction oIgnore = {};
    oIgnore.sa_handler = SIG_IGN;
    struct sigaction oOldAction = {};
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
    // process.
    ASSERT_EQ(0, sigaction(SIGXFSZ, &oIgnore, &oOldAction));
    rlimit oOldLimit;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &oOldLimit));
    rlimit oLimit = oOldLimit;
    oLimit.rlim_cur = 8;
    // An 8-byte limit is shorter than the new content, so writing it fails.
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &oLimit));
    CTestOptions oOptions(m_strPath);
    const bool bSet = oOptions.SetValue("A", "k", "a much longer value");
    setrlimit(RLIMIT_FSIZE, &oOldLimit);
    sigaction(SIGXFSZ, &oOldAction, nullptr);

    EXPECT_FALSE(bSet);
    // A failed rewrite must leave the old file unchanged and no other file in the directory.
    EXPECT_EQ(strOld, ReadText());
    EXPECT_EQ(std::vector<std::string>{"test.ini"}, DirectoryEntries()) << "no temporary file left";

    // A successful rewrite keeps the file's permissions.
    ASSERT_TRUE(oOptions.SetValue("A", "k", "new"));
    EXPECT_EQ("\n[A] \nk=new \n", ReadText());
    struct stat oStat;
    ASSERT_EQ(0, stat(m_strPath.c_str(), &oStat));
    // The rewritten file keeps mode 0640.
    EXPECT_EQ(0640u, oStat.st_mode & 07777);

    // A directory in the file's place cannot be replaced.
    CTestOptions oDirectory(m_strDir);
    // The fixture's directory as the file name: SetValue fails and the directory stays in place.
    EXPECT_FALSE(oDirectory.SetValue("A", "k", "v"));
    EXPECT_TRUE(std::filesystem::is_directory(m_strDir));
    EXPECT_EQ(std::vector<std::string>{"test.ini"}, DirectoryEntries());

    // A missing folder: nothing can be written.
    CTestOptions oMissing(m_strDir + "/missing/test.ini");
    EXPECT_FALSE(oMissing.Exchange(1) && oMissing.SetValue("A", "k", "v"));
}

TEST_F(VelIni, SymbolicLinkIsWrittenThrough)
{
    WriteText("[A]\nk=1\n");
    const std::string strLink = m_strDir + "/link.ini";
    ASSERT_EQ(0, symlink(m_strPath.c_str(), strLink.c_str()));
    CTestOptions oOptions(strLink);
    ASSERT_TRUE(oOptions.SetValue("A", "k", "2"));
    // Writing through a symbolic link changes the target file and leaves the link a link.
    EXPECT_TRUE(std::filesystem::is_symlink(strLink));
    EXPECT_EQ("\n[A] \nk=2 \n", ReadText());
}

TEST_F(VelIni, GetAndSetValueRunTheExchangeRoutine)
{
    WriteText("[A]\nk=1\nother=x\n");
    int nMember = 0;
    CTestOptions oOptions(m_strPath, [&](CVelOptionExchange& c) { ExchangeValue(c, "A", "k", nMember, 0); });
    EXPECT_EQ("x", oOptions.GetValue("A", "other", "d"));
    // GetValue runs the exchange routine in read mode, so the member is reloaded from the file.
    EXPECT_EQ(1, nMember) << "GetValue reloads the members";
    EXPECT_EQ("d", oOptions.GetValue("A", "missing", "d"));

    nMember = 5;
    ASSERT_TRUE(oOptions.SetValue("A", "k", "9"));
    // SetValue runs the routine in write mode after storing the value, so the member's 5 replaces
    // the 9 passed in.
    EXPECT_EQ("\n[A] \nk=5 \nother=x \n", ReadText()) << "the member's value wins";
    ASSERT_TRUE(oOptions.SetValue("A", "other", "y"));
    EXPECT_EQ("\n[A] \nk=5 \nother=y \n", ReadText());
}

TEST_F(VelIni, TakingPartInAnotherExchange)
{
    int nInner = 3;
    CTestOptions oInner("unused.ini",
                        [&](CVelOptionExchange& c) { ExchangeValue(c, "Inner", "n", nInner, 0); });
    // The inner object takes part in the outer pass, so its values go to the outer file and its
    // own file is never made.
    CTestOptions oOuter(m_strPath, [&](CVelOptionExchange& c) { oInner.Exchange(c); });
    ASSERT_TRUE(oOuter.Exchange(1));
    EXPECT_EQ("\n[Inner]\nn=3 \n", ReadText());
    nInner = 0;
    ASSERT_TRUE(oOuter.Exchange(0));
    EXPECT_EQ(3, nInner);
    EXPECT_FALSE(std::filesystem::exists("unused.ini"));
}

TEST(VelIniLocation, FileNameResolution)
{
    const struct
    {
        const char* pszName;
        int nLocation;
        std::string strExpected;
    } aCases[] = {
        {"x.ini", 1, GetModuleDirectory() + "x.ini"},
        {"x.ini", 2, GetWorkingDirectory() + "x.ini"},
        {"x.ini", 0, "x.ini"},
        {"/abs/x.ini", 0, "/abs/x.ini"},
        {"../x.ini", 1, CombinePath("../x.ini", GetModuleDirectory())},
        {nullptr, 0, "Konfig.ini"},
        {"", 1, GetModuleDirectory() + "Konfig.ini"},
        {"x.ini", 7, "x.ini"},
    };
    for (const auto& oCase : aCases)
    {
        CVelIniOptions oOptions(oCase.pszName, oCase.nLocation);
        EXPECT_EQ(oCase.strExpected, oOptions.GetFileName())
            << (oCase.pszName ? oCase.pszName : "(null)") << " at " << oCase.nLocation;
    }
    // The module directory is the directory of the running executable, with a trailing slash.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/x.ini",
              CVelIniOptions("x.ini", 1).GetFileName());
}

} // namespace
