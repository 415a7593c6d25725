// Path routines: the executable's and the working directory, splitting and joining paths.
// Both '/' and '\' are accepted as separators; produced paths use '/', and directory results
// end with a separator.
#pragma once

#include <string>

// The directory of the running executable, ending in '/'.
std::string GetModuleDirectory();
// The process's current directory, ending in '/'; "./" when it cannot be read.
std::string GetWorkingDirectory();
// Kind 2 gives GetModuleDirectory, any other kind GetWorkingDirectory.
std::string GetDirectory(int nKind);

// Splits a path into drive (also a "//server/" prefix), directory (ending in its separator),
// name and extension (from the last '.', unless the name begins with its only '.').
// Any out-string may be null.
void SplitPath(const std::string& strPath, std::string* pstrDrive, std::string* pstrDirectory,
               std::string* pstrName, std::string* pstrExtension);
// Drive + directory of SplitPath.
std::string GetDirectoryPart(const std::string& strPath);
// Name + extension of SplitPath.
std::string GetFileNamePart(const std::string& strPath);

// Resolves a name against a directory: leading "./" are dropped and each leading "../" climbs
// one directory up. An empty directory leaves the name relative to the current directory.
std::string CombinePath(const std::string& strName, const std::string& strDirectory);

bool IsPathSeparator(char c);
// The path without one trailing separator.
std::string StripTrailingSeparator(const std::string& strPath);
