/*
 * Turns a job's final text into one line for a script on standard error, written plainly or within
 * a time bound.
 */
#include "batchfailure.h"

#include "hexfile.h"
#include "velfile.h"
#include "velstring.h"

std::string BatchFailureLine(const std::string& text)
{
    std::string line;
    std::string piece;
    // The appended line end makes the loop flush the last piece, which would otherwise be left
    // out.
    const std::string words = CHexfile::WithoutQuestion(text) + "\n";
    for (char c : words)
    {
        // Both \n and \r end a piece, so "a\r\n b" gives "a b": the empty piece between them is
        // dropped.
        if (c != '\n' && c != '\r')
        {
            piece += c;
            continue;
        }
        const std::string trimmed = Trim(piece.c_str());
        piece.clear();
        if (trimmed.empty())
            continue;
        if (!line.empty())
            line += ' ';
        line += trimmed;
    }
    return line;
}

void PrintBatchFailure(const std::string& text, std::FILE* stream)
{
    const std::string line = BatchFailureLine(text);
    if (line.empty() || stream == nullptr)
        return;
    std::fputs((line + "\n").c_str(), stream);
    std::fflush(stream);
}

void PrintBatchFailureWithin(const std::string& text, std::chrono::milliseconds bound)
{
    const std::string line = BatchFailureLine(text);
    if (!line.empty())
        WriteStreamWithin(stderr, line + "\n", bound);
}
