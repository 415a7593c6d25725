// Command-line options read with the same two-pass exchange scheme as INI settings: the holder
// names every option in one routine, which runs once to register the names and once to read the
// values. An option is "-" and its name; a value option takes the next argument whole, unless
// that argument is itself one of the registered options: then the option's value is missing.
#pragma once

#include "veloptionexchange.h"

#include <string>
#include <vector>

class CVelBaseApplication;
class CVelCmdLineExchange;

// The argument list, the program path first.
class CVelCmdLine : public CVelOptionSource
{
public:
    CVelCmdLine() = default;
    CVelCmdLine(int argc, const char* const* argv);
    ~CVelCmdLine() override;

    // Replaces the list with the argc arguments (a null argument counts as an empty one).
    void SetArguments(int argc, const char* const* argv);
    const std::vector<std::string>& GetArguments() const { return m_oArguments; }

    // Runs both passes of DoExchange; the mode is not used. Always true.
    bool Exchange(int iMode) override;
    // Runs DoExchange with the given context when it is a command-line context.
    void Exchange(CVelExchangeContext& oContext) override;
    // Where a derived holder names its options.
    virtual void DoExchange(CVelCmdLineExchange& oContext);

private:
    std::vector<std::string> m_oArguments;
};

struct CmdLineOptionInfo
{
    bool bTakesValue = false;
    std::string oName;
};

// How far the text of a number option reads as a number (decimal; blanks before it are skipped;
// the read stops at the first character that cannot continue it).
enum class CmdLineNumberRead
{
    // No number at its start ("abc", "", "+"): unreadable, the default applies.
    kNone,
    // A number at its start and something more: "12abc", "0x10" (0), " 12" (blanks before it).
    kPart,
    // The number and nothing else: "12", "-3", "+7".
    kWhole,
};

// What a number read found in a text. bBeyondRange: the number lies beyond the range of the type
// it was read as, which the number forms take as unreadable; nValue is then the nearest end of
// that range (9999999999 as an int gives 2147483647).
struct CmdLineNumber
{
    CmdLineNumberRead eRead = CmdLineNumberRead::kNone;
    bool bBeyondRange = false;
    long long nValue = 0;
};

// Reads a number as the number forms read theirs; T is int, short or long long.
template <class T>
CmdLineNumber ReadCmdLineNumber(const std::string& oText);

// A value option that a read found, with the text it found as its value; bMissing when the
// option stood last or was followed by another registered option (the text is then empty).
// oNumber: how a number form read the text (kNone for the other forms).
struct CmdLineValueText
{
    std::string oName;
    std::string oText;
    bool bMissing = false;
    CmdLineNumber oNumber;
};

// One exchange over a command line: construction is the registering pass, every read after it
// belongs to the reading pass and consumes the arguments it finds.
class CVelCmdLineExchange : public CVelExchangeContext
{
public:
    explicit CVelCmdLineExchange(CVelCmdLine* poOwner);
    ~CVelCmdLineExchange() override;

    // Registering pass: the owner's DoExchange with this context, then the arguments are reset.
    virtual void RunRegistration();
    void ResetArguments();
    bool IsExchanging() const { return m_bExchanging; }
    // A null or empty name is ignored.
    void RegisterOption(const char* pszName, bool bTakesValue);
    // With a name: finds "-name" (text "1" for a flag, the next argument for a value option, which
    // is consumed with the option). Without a name: takes the next positional argument. Not found:
    // false ("0" for a named option). Every read scans the arguments from the left by the same
    // rule, so an argument taken as the value of one option is never found as another option.
    bool FindOption(const char* pszName, bool bTakesValue, std::string& oText);
    // Whether the argument is "-" and the name of a registered option (and whether that takes a
    // value).
    bool IsRegisteredOption(const std::string& oArgument, bool* pbTakesValue = nullptr) const;
    // Whether the working argument at the index is a registered value option whose value follows
    // it (there is a next argument and it is no registered option).
    bool HasValueAfter(size_t iIndex) const;

    const std::vector<CmdLineOptionInfo>& GetRegisteredOptions() const { return m_oOptions; }
    // What the reading pass left: the flags given and whatever no read took.
    const std::vector<std::string>& GetWorkingArguments() const { return m_oArguments; }
    // Every value option the reads found, in the order of the reads, each with its text: what
    // was given, whether or not it could be read as the option's type.
    const std::vector<CmdLineValueText>& GetValueTexts() const { return m_oValueTexts; }
    // The number forms say how they read the text of the value option found last.
    void SetLastNumber(const CmdLineNumber& oNumber);

protected:
    void SetExchanging(bool bExchanging) { m_bExchanging = bExchanging; }
    CVelCmdLine* GetOwner() const { return m_poOwner; }

private:
    bool IsRegistered(const std::string& oName, bool& bTakesValue) const;

    CVelCmdLine* m_poOwner;
    bool m_bExchanging = false;
    std::vector<CmdLineOptionInfo> m_oOptions;
    std::vector<std::string> m_oArguments;
    std::vector<CmdLineValueText> m_oValueTexts;
};

// The application's exchange: its routine is CVelBaseApplication::ExchangeCommandLineOptions.
class CVelAppCmdLineExchange : public CVelCmdLineExchange
{
public:
    CVelAppCmdLineExchange(CVelBaseApplication* poApplication, CVelCmdLine* poCommandLine);
    void RunRegistration() override;

private:
    CVelBaseApplication* m_poApplication;
};

// Each form registers the option in the registering pass and reads it in the reading pass; an
// absent option, a missing value or a value that does not read as the type gives the default.
// String value: the whole argument, blanks included.
void ExchangeCmdLineOption(CVelCmdLineExchange& oContext, const char* pszName, bool bTakesValue,
                           std::string& oValue, const std::string& oDefault);
// Decimal int (ReadCmdLineNumber); a number outside the int range counts as unreadable.
void ExchangeCmdLineOption(CVelCmdLineExchange& oContext, const char* pszName, bool bTakesValue, int& iValue,
                           int iDefault);
// Decimal short (ReadCmdLineNumber); a number outside the short range counts as unreadable.
void ExchangeCmdLineOption(CVelCmdLineExchange& oContext, const char* pszName, bool bTakesValue,
                           short& sValue, short sDefault);
// 0 or 1.
void ExchangeCmdLineOption(CVelCmdLineExchange& oContext, const char* pszName, bool bTakesValue, bool& bValue,
                           bool bDefault);
// The next positional argument, whole (the first read of a pass gives the program path).
void ExchangeCmdLineOption(CVelCmdLineExchange& oContext, std::string& oValue, const std::string& oDefault);
