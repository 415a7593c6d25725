// Whole-file reads and writes, this executable's own path, and byte strings written as lists of
// numbers: what tests, benchmarks and fuzzers need around the files and frames they check.
// Free of GoogleTest, so that benchmarks and fuzzers can use it too.
#pragma once

#include <initializer_list>
#include <string>

namespace testsupport
{

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Replaces the file with bytes; false when it could not be written whole.
bool WriteFile(const std::string& path, const std::string& bytes);

// The running executable's path, and its folder with a trailing '/' ("./" when unknown).
std::string SelfPath();
std::string ExecutableDirectory();

// A byte string from its byte values, e.g. Bytes({0x01, 0x60, 0x00}).
std::string Bytes(std::initializer_list<int> values);

} // namespace testsupport
