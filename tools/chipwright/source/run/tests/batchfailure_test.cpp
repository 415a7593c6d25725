// A script's log gets one line per failed batch run: the final texts of a failed load or job,
// which the windows show over several lines, come out as one, without the question a window's
// user is asked.
#include <gtest/gtest.h>

#include "batchfailure.h"
#include "hexfile.h"
#include "testfiles.h"
#include "testtempdir.h"

#include <cstdio>

namespace
{

TEST(BatchFailure, TheFinalTextIsOneLineWithoutTheQuestion)
{
    struct Case
    {
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        {"Selected EEPROM (XY99) not found", "Selected EEPROM (XY99) not found"},
        {"File <a.hex>: checksum error.\n\nInvalid checksum in data line: :00000004FC.\nIgnore error? ",
         "File <a.hex>: checksum error. Invalid checksum in data line: :00000004FC."},
        {"Mismatch at address 0x00000025.\r\nError occured: Verify of written data failed.\n",
         "Mismatch at address 0x00000025. Error occured: Verify of written data failed."},
        // Only the question that ends a text is a window's question.
        {"Ignore error? of the file\nnext", "Ignore error? of the file next"},
        {"  \n\n", ""},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(BatchFailureLine(c.text), c.line);
    }
}

// The text of a real failed load, as the loader builds it.
TEST(BatchFailure, ALoadersTextPrintsAsOneLine)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("bad.hex");
    ASSERT_TRUE(testsupport::WriteFile(path, ":0300000001020305\r\n:00000001FF\r\n"));
    CHexfile image;
    ASSERT_EQ(image.LoadFile(path.c_str(), HEXFORMAT_INTEL), HEXFILE_ERR_CHECKSUM);
    const std::string printed = dir.File("stderr.txt");
    std::FILE* stream = std::fopen(printed.c_str(), "w");
    ASSERT_NE(stream, nullptr);
    PrintBatchFailure(image.GetErrorText(), stream);
    PrintBatchFailure(" \n", stream);
    std::fclose(stream);
    EXPECT_EQ(testsupport::ReadFile(printed),
              "File <" + path + ">: checksum error. Invalid checksum in data line: :0300000001020305.\n");
}

} // namespace
