#include "velcmdline.h"

#include "velapplication.h"

#include <algorithm>
#include <sstream>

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

bool CVelCmdLineExchange::FindOption(const char* pszName, bool bTakesValue, std::string& oText)
{
    if (pszName != nullptr && *pszName != '\0')
    {
        oText = "0";
        const std::string oOption = std::string("-") + pszName;
        auto oIt = std::find(m_oArguments.begin(), m_oArguments.end(), oOption);
        if (oIt == m_oArguments.end())
        {
            return false;
        }
        if (!bTakesValue)
        {
            oText = "1";
            return true;
        }
        auto oValue = oIt + 1;
        if (oValue != m_oArguments.end())
        {
            oText = *oValue;
            m_oArguments.erase(oIt, oValue + 1);
        }
        else
        {
            oText.clear();
            m_oArguments.erase(oIt);
        }
        m_oValueTexts.push_back(CmdLineValueText{pszName, oText});
        return true;
    }

    for (size_t i = 0; i < m_oArguments.size(); ++i)
    {
        const std::string& oArgument = m_oArguments[i];
        bool bOptionTakesValue = false;
        if (!oArgument.empty() && oArgument[0] == '-' && IsRegistered(oArgument.substr(1), bOptionTakesValue))
        {
            if (bOptionTakesValue)
            {
                ++i;
            }
            continue;
        }
        oText = oArgument;
        m_oArguments.erase(m_oArguments.begin() + std::ptrdiff_t(i));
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

namespace
{

// The text of a named option in the reading pass; false when the default applies.
bool ReadOptionText(CVelCmdLineExchange& oContext, const char* pszName, bool bTakesValue, std::string& oText)
{
    return oContext.FindOption(pszName, bTakesValue, oText);
}

// Reads a number from the start of the text (leading blanks skipped, stops at the first character
// that cannot continue it) into a temporary; false when nothing could be read or it does not fit.
template <class T>
bool ReadNumber(const std::string& oText, T& oValue)
{
    std::istringstream oStream(oText);
    T oRead{};
    oStream >> oRead;
    if (oStream.fail())
    {
        return false;
    }
    oValue = oRead;
    return true;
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
    if (!oContext.IsExchanging())
    {
        oContext.RegisterOption(pszName, bTakesValue);
        return;
    }
    std::string oText;
    int iRead = 0;
    if (!ReadOptionText(oContext, pszName, bTakesValue, oText) || !ReadNumber(oText, iRead))
    {
        iValue = iDefault;
        return;
    }
    iValue = iRead;
}

void ExchangeCmdLineOption(CVelCmdLineExchange& oContext, const char* pszName, bool bTakesValue,
                           short& sValue, short sDefault)
{
    if (!oContext.IsExchanging())
    {
        oContext.RegisterOption(pszName, bTakesValue);
        return;
    }
    std::string oText;
    short sRead = 0;
    if (!ReadOptionText(oContext, pszName, bTakesValue, oText) || !ReadNumber(oText, sRead))
    {
        sValue = sDefault;
        return;
    }
    sValue = sRead;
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
    if (!ReadOptionText(oContext, pszName, bTakesValue, oText) || !ReadNumber(oText, iRead) ||
        (iRead != 0 && iRead != 1))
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
