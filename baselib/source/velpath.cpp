/*
 * Path helpers that take both slash and backslash as separators: finding the working and
 * executable directories, splitting a path into drive, directory, name and extension, and joining
 * a name onto a directory with "./" and "../" resolved. SplitPath is the one parser; the part
 * getters, GetModuleDirectory and CombinePath all go through it. The directory getters end in a
 * separator; CombinePath returns forward slashes only.
 */
#include "velpath.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace
{

std::string WithTrailingSeparator(std::string strPath)
{
    if (strPath.empty() || !IsPathSeparator(strPath.back()))
        strPath += '/';
    return strPath;
}

std::string ToForwardSlashes(std::string strPath)
{
    for (char& c : strPath)
    {
        if (c == '\\')
            c = '/';
    }
    return strPath;
}

bool StartsWith(const std::string& strText, const char* pszPrefix, size_t nPos = 0)
{
    return strText.compare(nPos, std::char_traits<char>::length(pszPrefix), pszPrefix) == 0;
}

// Length of a leading "./" (1 = dot), "../" (2 = dots) or 0 when the name begins otherwise.
size_t DotPrefix(const std::string& strName, size_t nPos)
{
    // A separator must follow, so a bare ".." at the end or ".x" gives 0; "../" fails the first
    // test on its second dot and matches the second.
    if (StartsWith(strName, ".", nPos) && nPos + 1 < strName.size() && IsPathSeparator(strName[nPos + 1]))
        return 1;
    if (StartsWith(strName, "..", nPos) && nPos + 2 < strName.size() && IsPathSeparator(strName[nPos + 2]))
        return 2;
    return 0;
}

} // namespace

bool IsPathSeparator(char c)
{
    return c == '/' || c == '\\';
}

std::string StripTrailingSeparator(const std::string& strPath)
{
    if (!strPath.empty() && IsPathSeparator(strPath.back()))
        return strPath.substr(0, strPath.size() - 1);
    return strPath;
}

std::string GetWorkingDirectory()
{
    std::vector<char> oBuffer(4096);
    for (;;)
    {
        if (getcwd(oBuffer.data(), oBuffer.size()) != nullptr)
            break;
        // The buffer doubles from 4096 while getcwd reports it too small, up to 1 MiB (4096
        // doubled eight times); any other failure or that limit gives "./".
        if (errno != ERANGE || oBuffer.size() >= (1u << 20))
            return "./";
        oBuffer.resize(oBuffer.size() * 2);
    }
    std::string strDirectory(oBuffer.data());
    // An empty result is made "." because WithTrailingSeparator would turn "" into the root "/".
    if (strDirectory.empty())
        strDirectory = ".";
    return WithTrailingSeparator(strDirectory);
}

std::string GetModuleDirectory()
{
    std::vector<char> oBuffer(4096);
    for (;;)
    {
        // readlink writes no terminating zero, so the length is used; a result filling the whole
        // buffer may be cut off and leads to a larger buffer.
        const ssize_t nLength = readlink("/proc/self/exe", oBuffer.data(), oBuffer.size());
        if (nLength < 0)
            // Without the executable's path the working directory is the best guess.
            return GetWorkingDirectory();
        if (static_cast<size_t>(nLength) < oBuffer.size())
            return WithTrailingSeparator(GetDirectoryPart(std::string(oBuffer.data(), nLength)));
        if (oBuffer.size() >= (1u << 20))
            return GetWorkingDirectory();
        oBuffer.resize(oBuffer.size() * 2);
    }
}

std::string GetDirectory(int nKind)
{
    return nKind == 2 ? GetModuleDirectory() : GetWorkingDirectory();
}

void SplitPath(const std::string& strPath, std::string* pstrDrive, std::string* pstrDirectory,
               std::string* pstrName, std::string* pstrExtension)
{
    std::string strDrive;
    std::string strDirectory;
    std::string strName;
    std::string strExtension;
    std::string strRest = strPath;

    if (strRest.size() >= 2 && strRest[1] == ':')
    {
        size_t nDrive = 2;
        if (strRest.size() > 2 && IsPathSeparator(strRest[2]))
            nDrive = 3;
        strDrive = strRest.substr(0, nDrive);
        strRest.erase(0, nDrive);
    }
    else if (strRest.size() >= 2 && IsPathSeparator(strRest[0]) && strRest[0] == strRest[1])
    {
        // A network path: the drive is the server name with its separator.
        size_t nSeparator = std::string::npos;
        for (size_t i = 2; i < strRest.size(); ++i)
        {
            if (IsPathSeparator(strRest[i]))
            {
                nSeparator = i;
                break;
            }
        }
        // Both leading separators must be the same character. Worked: "\\srv\share\f.txt" has its
        // third separator at 5, so the drive is "\\srv\" and "share\f.txt" is split further; a
        // lone "\\srv" is all drive.
        const size_t nDrive = nSeparator == std::string::npos ? strRest.size() : nSeparator + 1;
        strDrive = strRest.substr(0, nDrive);
        strRest.erase(0, nDrive);
    }

    if (!strRest.empty() && IsPathSeparator(strRest.back()))
        strDirectory = strRest;
    else if (!strRest.empty())
    {
        size_t nSeparator = std::string::npos;
        for (size_t i = strRest.size(); i-- > 0;)
        {
            if (IsPathSeparator(strRest[i]))
            {
                nSeparator = i;
                break;
            }
        }
        if (nSeparator == std::string::npos)
            strName = strRest;
        else
        {
            strDirectory = strRest.substr(0, nSeparator + 1);
            strName = strRest.substr(nSeparator + 1);
        }
        // The extension begins at the last dot of the name; a dot at position 0 makes none, so
        // ".profile" stays a name. Worked: "dir\file.tar.gz" gives directory "dir\", name
        // "file.tar", extension ".gz".
        const size_t nDot = strName.rfind('.');
        if (nDot != std::string::npos && nDot != 0)
        {
            strExtension = strName.substr(nDot);
            strName.erase(nDot);
        }
    }

    if (pstrDrive != nullptr)
        *pstrDrive = strDrive;
    if (pstrDirectory != nullptr)
        *pstrDirectory = strDirectory;
    if (pstrName != nullptr)
        *pstrName = strName;
    if (pstrExtension != nullptr)
        *pstrExtension = strExtension;
}

std::string GetDirectoryPart(const std::string& strPath)
{
    std::string strDrive;
    std::string strDirectory;
    SplitPath(strPath, &strDrive, &strDirectory, nullptr, nullptr);
    return strDrive + strDirectory;
}

std::string GetFileNamePart(const std::string& strPath)
{
    std::string strName;
    std::string strExtension;
    SplitPath(strPath, nullptr, nullptr, &strName, &strExtension);
    return strName + strExtension;
}

std::string CombinePath(const std::string& strName, const std::string& strDirectory)
{
    if (strDirectory.empty())
    {
        // No directory: the name stays as it is, relative to the current directory (an
        // absolute name stays absolute); only leading "./" are dropped.
        size_t nPos = 0;
        // DotPrefix needs nPos + 1 < size for a match, so the step of 2 never passes the end:
        // "././a" gives "a".
        while (DotPrefix(strName, nPos) == 1)
            nPos += 2;
        return ToForwardSlashes(strName.substr(nPos));
    }

    std::string strDrive;
    std::string strDirPart;
    // The separator is added before splitting so that the last component counts as directory, not
    // as a file name; a drive or leading separator then marks the directory absolute.
    SplitPath(WithTrailingSeparator(strDirectory), &strDrive, &strDirPart, nullptr, nullptr);
    const bool bAbsolute = !strDrive.empty() || (!strDirPart.empty() && IsPathSeparator(strDirPart[0]));
    strDirPart = StripTrailingSeparator(strDirPart);

    // "../" beyond the start of a relative directory are kept in front of the result.
    std::string strUp;
    size_t nPos = 0;
    for (;;)
    {
        size_t nStart = nPos;
        // One separator before each dot prefix is skipped, so "/../x" is treated like "../x".
        if (nStart < strName.size() && IsPathSeparator(strName[nStart]))
            ++nStart;
        const size_t nDots = DotPrefix(strName, nStart);
        if (nDots == 0)
            break;
        nPos = nStart + nDots + 1;
        if (nDots == 1)
            continue;
        size_t nLast = std::string::npos;
        for (size_t i = strDirPart.size(); i-- > 0;)
        {
            if (IsPathSeparator(strDirPart[i]))
            {
                nLast = i;
                break;
            }
        }
        // Each "../" drops the last directory component; with none left it is collected in strUp
        // when relative or ignored when absolute. Worked: "../../x" on "a" clears "a", then adds
        // "../", giving "../x".
        if (nLast != std::string::npos)
            strDirPart.erase(nLast);
        else if (!strDirPart.empty())
            strDirPart.clear();
        else if (!bAbsolute)
            strUp += "../";
        // The root has no parent: ".." there stays at the root.
    }
    std::string strRest = strName.substr(nPos);
    // A leading separator of the rest is dropped, so the name is always placed under the
    // directory.
    if (!strRest.empty() && IsPathSeparator(strRest[0]))
        strRest.erase(0, 1);

    std::string strPrefix = strDrive + strDirPart;
    std::string strResult;
    // Worked: "../b" on "/usr/lib" gives "/usr/b"; on "/" the directory part becomes empty and
    // absolute, giving "/b".
    if (strPrefix.empty())
        strResult = bAbsolute ? "/" + strRest : strUp + strRest;
    else if (IsPathSeparator(strPrefix.back()))
        strResult = strPrefix + strRest;
    else
        strResult = strPrefix + "/" + strRest;
    // Backslashes, including one from a drive such as "C:\", become '/', so "C:\dir" and "x" give
    // "C:/dir/x".
    return ToForwardSlashes(strResult);
}
