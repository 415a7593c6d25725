// What a failed batch run tells a script on standard error: the final text of the job as one
// line, the same with and without the batch window.
#pragma once

#include <cstdio>
#include <string>

// The text's lines, each trimmed, empty ones dropped, joined by one blank; without the question
// that a failed load asks a window's user.
std::string BatchFailureLine(const std::string& text);

// Writes BatchFailureLine(text) and a line end to the stream; nothing for a text without words.
void PrintBatchFailure(const std::string& text, std::FILE* stream = stderr);
