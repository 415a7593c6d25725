// What a reader of an INI file sees in it, as a set of (section, key, value): two files that
// give the same set hold the same settings, however they are laid out.
#pragma once

#include <set>
#include <string>
#include <tuple>

namespace testsupport
{

using IniEntries = std::set<std::tuple<std::string, std::string, std::string>>;

// Every (section, key, value) of the file at path; keys before the first section have the
// section "".
IniEntries ReadIniEntries(const std::string& path);

} // namespace testsupport
