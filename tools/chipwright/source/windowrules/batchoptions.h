// What a batch command line holds that the job does not use as given: options nothing reads,
// and values that could not be read as written or were changed to one the job can use. The
// run goes on as before (scripts may pass options for other versions); these texts say so.
#pragma once

#include <string>
#include <vector>

class CVelCmdLineExchange;

// One text for each argument that the reading pass left unread: an option no read knows (with
// the argument after it, when that is a word and no option, as its presumed value), a value option given
// once more, an argument that is no option. Flags that were read are not named.
std::vector<std::string> UnreadArgumentTexts(const CVelCmdLineExchange& context);

// The text for a number option whose given text is not exactly the decimal number used (or
// empty when it is): unreadable, partly read, out of range and given the default, or clamped.
std::string NumberValueText(const std::string& option, const std::string& given, long long used);

// The same for a text option: only an empty value is not used as given.
std::string TextValueText(const std::string& option, const std::string& given, const std::string& used);
