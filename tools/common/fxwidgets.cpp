/*
 * Two toolkit widgets extended with value messages. FXListBoxEx gives each appended item its own
 * copy of a data string, kept in a set it frees on destruction. It answers the string set/get
 * value messages by selecting or reporting an item by that string, so a data target can drive it.
 * FXTextFieldWB makes integer fields check their text in base 10 or 16 through VerifyIntegerText.
 * Its int and real value messages format and parse the text in the field's base.
 */
#include "fxwidgets.h"

using namespace FX;

FXDEFMAP(FXListBoxEx)
FXListBoxExMap[] = {
    FXMAPFUNC(SEL_COMMAND, FXListBoxEx::ID_SETSTRINGVALUE, FXListBoxEx::onCmdSetStringValue),
    FXMAPFUNC(SEL_COMMAND, FXListBoxEx::ID_GETSTRINGVALUE, FXListBoxEx::onCmdGetStringValue),
};

FXIMPLEMENT(FXListBoxEx, FXListBox, FXListBoxExMap, ARRAYNUMBER(FXListBoxExMap))

FXListBoxEx::FXListBoxEx(FXComposite* p, FXObject* tgt, FXSelector sel, FXuint opts, FXint x, FXint y,
                         FXint w, FXint h, FXint pl, FXint pr, FXint pt, FXint pb)
    : FXListBox(p, tgt, sel, opts, x, y, w, h, pl, pr, pt, pb)
{
}

// The set is the only record of the copies appendItem made; data attached through the base class's
// own append overloads is not in it and is not deleted here.
FXListBoxEx::~FXListBoxEx()
{
    for (const FXString* data : m_oOwnedData)
        delete data;
}

FXint FXListBoxEx::appendItem(const FXString& text, const FXString& data)
{
    auto* copy = new FXString(data);
    m_oOwnedData.insert(copy);
    return FXListBox::appendItem(text, nullptr, copy);
}

// Only data this box allocated is returned, so foreign item data is never cast and read as a
// string. An index out of range, such as -1 from an empty box, yields null.
const FXString* FXListBoxEx::OwnData(FXint index) const
{
    if (index < 0 || index >= getNumItems())
        return nullptr;
    const auto* data = static_cast<const FXString*>(getItemData(index));
    return m_oOwnedData.count(data) != 0 ? data : nullptr;
}

FXString FXListBoxEx::getCurrentData() const
{
    const FXString* data = OwnData(getCurrentItem());
    // An empty string when nothing is selected or the current item carries foreign data.
    return data != nullptr ? *data : FXString("");
}

FXint FXListBoxEx::findData(const FXString& data) const
{
    const FXint count = getNumItems();
    if (count == 0)
        return -1;
    // The current item is tried first so that duplicate strings keep the selection in place. With
    // items "a", "b", "a" and item 2 current, findData("a") returns 2, not 0.
    const FXint current = getCurrentItem();
    const FXString* currentData = OwnData(current);
    if (currentData != nullptr && *currentData == data)
        return current;
    for (FXint i = 0; i < count; ++i)
    {
        const FXString* itemData = OwnData(i);
        if (itemData != nullptr && *itemData == data)
            return i;
    }
    return -1;
}

// A null pointer or an unknown string leaves the selection as it is. FALSE keeps the change from
// being notified back to the target.
long FXListBoxEx::onCmdSetStringValue(FXObject*, FXSelector, void* ptr)
{
    if (ptr == nullptr)
        return 1;
    const FXint index = findData(*static_cast<const FXString*>(ptr));
    if (index >= 0)
        setCurrentItem(index, FALSE);
    return 1;
}

long FXListBoxEx::onCmdGetStringValue(FXObject*, FXSelector, void* ptr)
{
    // With no owned data for the current item, the caller's string is left untouched.
    const FXString* data = OwnData(getCurrentItem());
    if (ptr != nullptr && data != nullptr)
        *static_cast<FXString*>(ptr) = *data;
    return 1;
}

// ---------------------------------------------------------------------------------

FXDEFMAP(FXTextFieldWB)
FXTextFieldWBMap[] = {
    FXMAPFUNC(SEL_VERIFY, 0, FXTextFieldWB::onVerify),
    FXMAPFUNC(SEL_COMMAND, FXTextFieldWB::ID_SETINTVALUE, FXTextFieldWB::onCmdSetIntValue),
    FXMAPFUNC(SEL_COMMAND, FXTextFieldWB::ID_SETREALVALUE, FXTextFieldWB::onCmdSetRealValue),
    FXMAPFUNC(SEL_COMMAND, FXTextFieldWB::ID_GETINTVALUE, FXTextFieldWB::onCmdGetIntValue),
    FXMAPFUNC(SEL_COMMAND, FXTextFieldWB::ID_GETREALVALUE, FXTextFieldWB::onCmdGetRealValue),
};

FXIMPLEMENT(FXTextFieldWB, FXTextField, FXTextFieldWBMap, ARRAYNUMBER(FXTextFieldWBMap))

FXTextFieldWB::FXTextFieldWB(FXComposite* p, FXint ncols, FXObject* tgt, FXSelector sel, FXuint opts, FXint x,
                             FXint y, FXint w, FXint h, FXint pl, FXint pr, FXint pt, FXint pb)
    : FXTextField(p, ncols, tgt, sel, opts, x, y, w, h, pl, pr, pt, pb)
{
}

FXTextFieldWB::~FXTextFieldWB() = default;

long FXTextFieldWB::onVerify(FXObject* sender, FXSelector sel, void* ptr)
{
    // Fields without TEXTFIELD_INTEGER keep the stock verification.
    if ((options & TEXTFIELD_INTEGER) == 0)
        return FXTextField::onVerify(sender, sel, ptr);
    // Any other base is written back to the field, so later set and get messages use 10 as well.
    if (base != 10 && base != 16)
        base = 10;
    // Returning 1 rejects the edit. Text that passes the syntax check is still rejected when the
    // target handles SEL_VERIFY.
    if (!VerifyIntegerText(static_cast<const char*>(ptr), base))
        return 1;
    // As in the toolkit's own fields, the target then judges the number the text stands for.
    return target != nullptr && target->tryHandle(this, FXSEL(SEL_VERIFY, message), ptr) ? 1 : 0;
}

long FXTextFieldWB::onCmdSetIntValue(FXObject*, FXSelector, void* ptr)
{
    // Formatted in the field's base; FALSE sends no change notice to the target.
    if (ptr != nullptr)
        setText(FormatIntText(*static_cast<const FXint*>(ptr), base).c_str(), FALSE);
    return 1;
}

long FXTextFieldWB::onCmdSetRealValue(FXObject*, FXSelector, void* ptr)
{
    if (ptr != nullptr)
        setText(FormatRealText(*static_cast<const FXdouble*>(ptr), base).c_str(), FALSE);
    return 1;
}

long FXTextFieldWB::onCmdGetIntValue(FXObject*, FXSelector, void* ptr)
{
    if (ptr != nullptr)
        *static_cast<FXint*>(ptr) = ParseInt32Text(getText().text(), base);
    return 1;
}

long FXTextFieldWB::onCmdGetRealValue(FXObject*, FXSelector, void* ptr)
{
    // The text goes through the unsigned 32-bit parser in the field's base and is then widened to
    // a double.
    if (ptr != nullptr)
        *static_cast<FXdouble*>(ptr) = static_cast<FXdouble>(ParseUInt32Text(getText().text(), base));
    return 1;
}
