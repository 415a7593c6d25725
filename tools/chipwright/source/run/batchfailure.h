// What a failed batch run tells a script on standard error: the final text of the job as one
// line, the same with and without the batch window.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

// The text's lines, each trimmed, empty ones dropped, joined by one blank; without the question
// that a failed load asks a window's user.
std::string BatchFailureLine(const std::string& text);

// Writes BatchFailureLine(text) and a line end to the stream; nothing for a text without words.
void PrintBatchFailure(const std::string& text, std::FILE* stream = stderr);

// The same on standard error, unless that would wait longer than bound (a pipe nobody drains, or
// another thread stuck in a write to it): for the exit step of a signal, which must end the run.
void PrintBatchFailureWithin(const std::string& text, std::chrono::milliseconds bound);
