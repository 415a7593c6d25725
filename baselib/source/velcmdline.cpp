#include "velcmdline.h"

#include "velapplication.h"
#include "velstring.h"

#include <algorithm>
#include <limits>

CVelCmdLine::CVelCmdLine(int argc, const char* const* argv)
{
    SetArguments(argc, argv);
}

CVelCmdLine::~CVelCmdLine() = default;

void CVelCmdLine::SetArguments(int argc, const char* const* argv)
{
    m_oArguments.clear();
    if (argv == nullptr)
    {
        return;
    }
    for (int i = 0; i < argc; ++i)
    {
        m_oArguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
}

bool CVelCmdLine::Exchange(int /*iMode*/)
{
    CVelCmdLineExchange oContext(this);
    DoExchange(oContext);
    return true;
}

void CVelCmdLine::Exchange(CVelExchangeContext& oContext)
{
    if (auto* poContext = dynamic_cast<CVelCmdLineExchange*>(&oContext))
    {
        DoExchange(*poContext);
    }
}

void CVelCmdLine::DoExchange(CVelCmdLineExchange& /*oContext*/) {}

// ---------------------------------------------------------------------------------------------

CVelCmdLineExchange::CVelCmdLineExchange(CVelCmdLine* poOwner) : CVelExchangeContext(0), m_poOwner(poOwner)
{
    // The base's own pass: a derived exchange runs its override again from its constructor.
    CVelCmdLineExchange::RunRegistration();
}

CVelCmdLineExchange::~CVelCmdLineExchange() = default;

void CVelCmdLineExchange::RunRegistration()
{
    m_bExchanging = false;
    if (m_poOwner != nullptr)
    {
        m_poOwner->DoExchange(*this);
    }
    ResetArguments();
    m_bExchanging = true;
}

void CVelCmdLineExchange::ResetArguments()
{
    m_oValueTexts.clear();
    if (m_poOwner != nullptr)
    {
        m_oArguments = m_poOwner->GetArguments();
    }
    else
    {
        m_oArguments.clear();
    }
}

void CVelCmdLineExchange::RegisterOption(const char* pszName, bool bTakesValue)
{
    if (pszName == nullptr || *pszName == '\0')
    {
        return;
    }
    CmdLineOptionInfo oInfo;
    oInfo.bTakesValue = bTakesValue;
    oInfo.oName = pszName;
    m_oOptions.push_back(oInfo);
}

bool CVelCmdLineExchange::IsRegistered(const std::string& oName, bool& bTakesValue) const
{
    for (const CmdLineOptionInfo& oInfo : m_oOptions)
    {
        if (oInfo.oName == oName)
        {
            bTakesValue = oInfo.bTakesValue;
            return true;
        }
    }
    return false;
}

bool CVelCmdLineExchange::IsRegisteredOption(const std::string& oArgument, bool* pbTakesValue) const
{
    bool bTakesValue = false;
    if (oArgument.size() < 2 || oArgument[0] != '-' || !IsRegistered(oArgument.substr(1), bTakesValue))
    {
        return false;
    }
    if (pbTakesValue != nullptr)
    {
        *pbTakesValue = bTakesValue;
    }
    return true;
}

bool CVelCmdLineExchange::HasValueAfter(size_t iIndex) const
{
    bool bTakesValue = false;
    return iIndex + 1 < m_oArguments.size() && IsRegisteredOption(m_oArguments[iIndex], &bTakesValue) &&
           bTakesValue && !IsRegisteredOption(m_oArguments[iIndex + 1]);
}

void CVelCmdLineExchange::SetLastNumber(const CmdLineNumber& oNumber)
{
    if (!m_oValueTexts.empty())
    {
        m_oValueTexts.back().oNumber = oNumber;
    }
}

bool CVelCmdLineExchange::FindOption(const char* pszName, bool bTakesValue, std::string& oText)
{
    const bool bNamed = pszName != nullptr && *pszName != '\0';
    const std::string oOption = bNamed ? std::string("-") + pszName : std::string();
    if (bNamed)
    {
        oText = "0";
    }
    // One scan from the left for every read: a registered value option and the value after it
    // are one unit, whichever option a read looks for.
    for (size_t i = 0; i < m_oArguments.size(); ++i)
    {
        const std::string& oArgument = m_oArguments[i];
        if (bNamed ? oArgument != oOption : IsRegisteredOption(oArgument))
        {
            if (HasValueAfter(i))
            {
                ++i;
            }
            continue;
        }
        if (!bNamed)
        {
            oText = oArgument;
            m_oArguments.erase(m_oArguments.begin() + std::ptrdiff_t(i));
            return true;
        }
        if (!bTakesValue)
        {
            oText = "1";
            return true;
        }
        // The value is the next argument unless that is one of the options: a value left out
        // must not swallow the option after it.
        const bool bMissing = i + 1 >= m_oArguments.size() || IsRegisteredOption(m_oArguments[i + 1]);
        oText = bMissing ? std::string() : m_oArguments[i + 1];
        m_oArguments.erase(m_oArguments.begin() + std::ptrdiff_t(i),
                           m_oArguments.begin() + std::ptrdiff_t(bMissing ? i + 1 : i + 2));
        m_oValueTexts.push_back(CmdLineValueText{pszName, oText, bMissing, CmdLineNumber()});
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------

CVelAppCmdLineExchange::CVelAppCmdLineExchange(CVelBaseApplication* poApplication, CVelCmdLine* poCommandLine)
    : CVelCmdLineExchange(poCommandLine), m_poApplication(poApplication)
{
    CVelAppCmdLineExchange::RunRegistration();
}

void CVelAppCmdLineExchange::RunRegistration()
{
    SetExchanging(false);
    if (m_poApplication != nullptr)
    {
        m_poApplication->ExchangeCommandLineOptions(*this);
    }
    ResetArguments();
    SetExchanging(true);
}

// ---------------------------------------------------------------------------------------------

template <class T>
CmdLineNumber ReadCmdLineNumber(const std::string& oText)
{
    // Decimal without a prefix. Blanks before the number, or anything after it, make it a number
    // read in part; one beyond T's range is held at the nearest end of the range and marked, and
    // text that starts with no number reads as none.
    const WholeNumberText oRead = ReadWholeNumberText(oText);
    CmdLineNumber oNumber;
    if (!oRead.found)
    {
        return oNumber;
    }
    oNumber.nValue =
        oRead.HeldWithin(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), &oNumber.bBeyondRange);
    oNumber.eRead = !oRead.blankBefore && oRead.atEnd ? CmdLineNumberRead::kWhole : CmdLineNumberRead::kPart;
    return oNumber;
}

template CmdLineNumber ReadCmdLineNumber<short>(const std::string& oText);
template CmdLineNumber ReadCmdLineNumber<int>(const std::string& oText);
template CmdLineNumber ReadCmdLineNumber<long long>(const std::string& oText);

// ---------------------------------------------------------------------------------------------

namespace
{

// The text of a named option in the reading pass; false when the default applies.
bool ReadOptionText(CVelCmdLineExchange& oContext, const char* pszName, bool bTakesValue, std::string& oText)
{
    return oContext.FindOption(pszName, bTakesValue, oText);
}

// The number of a number form, with what the read found recorded for the value's text; false when
// the default applies (no number, or one beyond T's range).
template <class T>
bool ReadNumber(CVelCmdLineExchange& oContext, bool bTakesValue, const std::string& oText, T& oValue)
{
    const CmdLineNumber oNumber = ReadCmdLineNumber<T>(oText);
    if (bTakesValue)
    {
        oContext.SetLastNumber(oNumber);
    }
    if (oNumber.eRead == CmdLineNumberRead::kNone || oNumber.bBeyondRange)
    {
        return false;
    }
    oValue = static_cast<T>(oNumber.nValue);
    return true;
}

// The int and short forms: registered in the first pass, read as a number of the type in the
// second, the default when absent or unreadable.
template <class T>
void ExchangeNumberOption(CVelCmdLineExchange& oContext, const char* pszName, bool bTakesValue, T& oValue,
                          T oDefault)
{
    if (!oContext.IsExchanging())
    {
        oContext.RegisterOption(pszName, bTakesValue);
        return;
    }
    std::string oText;
    T oRead = 0;
    if (!ReadOptionText(oContext, pszName, bTakesValue, oText) ||
        !ReadNumber(oContext, bTakesValue, oText, oRead))
    {
        oValue = oDefault;
        return;
    }
    oValue = oRead;
}

} // namespace

void ExchangeCmdLineOption(CVelCmdLineExchange& oContext, const char* pszName, bool bTakesValue,
                           std::string& oValue, const std::string& oDefault)
{
    if (!oContext.IsExchanging())
    {
        oContext.RegisterOption(pszName, bTakesValue);
        return;
    }
    std::string oText;
    if (!ReadOptionText(oContext, pszName, bTakesValue, oText) || oText.empty())
    {
        oValue = oDefault;
        return;
    }
    oValue = oText;
}

void ExchangeCmdLineOption(CVelCmdLineExchange& oContext, const char* pszName, bool bTakesValue, int& iValue,
                           int iDefault)
{
    ExchangeNumberOption(oContext, pszName, bTakesValue, iValue, iDefault);
}

void ExchangeCmdLineOption(CVelCmdLineExchange& oContext, const char* pszName, bool bTakesValue,
                           short& sValue, short sDefault)
{
    ExchangeNumberOption(oContext, pszName, bTakesValue, sValue, sDefault);
}

void ExchangeCmdLineOption(CVelCmdLineExchange& oContext, const char* pszName, bool bTakesValue, bool& bValue,
                           bool bDefault)
{
    if (!oContext.IsExchanging())
    {
        oContext.RegisterOption(pszName, bTakesValue);
        return;
    }
    std::string oText;
    int iRead = 0;
    if (!ReadOptionText(oContext, pszName, bTakesValue, oText) ||
        !ReadNumber(oContext, false, oText, iRead) || (iRead != 0 && iRead != 1))
    {
        bValue = bDefault;
        return;
    }
    bValue = iRead == 1;
}

void ExchangeCmdLineOption(CVelCmdLineExchange& oContext, std::string& oValue, const std::string& oDefault)
{
    if (!oContext.IsExchanging())
    {
        return;
    }
    std::string oText;
    if (!oContext.FindOption(nullptr, false, oText) || oText.empty())
    {
        oValue = oDefault;
        return;
    }
    oValue = oText;
}
