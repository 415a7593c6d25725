/*
 * Builds the set of (section, key, value) entries that a reader sees in an INI file, section by
 * section, from what CVelIniOptions reports.
 */
#include "inientries.h"

#include "veloptionexchange.h"

#include <vector>

namespace testsupport
{

IniEntries ReadIniEntries(const std::string& path)
{
    CVelIniOptions options(path.c_str(), 0);
    IniEntries entries;
    std::vector<std::string> sections;
    options.GetSections(sections);
    // The empty name is walked last so that keys before the first section are collected too; the
    // set drops any entry seen twice.
    sections.push_back("");
    for (const std::string& section : sections)
    {
        std::vector<std::string> keys;
        options.GetKeys(section.c_str(), keys);
        for (const std::string& key : keys)
            entries.emplace(section, key, options.GetValue(section.c_str(), key.c_str(), ""));
    }
    return entries;
}

} // namespace testsupport
