// The program's own small widgets: FXListBoxEx, a list box whose items carry a code
// (data string) beside the text they show, and FXTextFieldWB, an integer field in
// base 16 ("0x" prefix) or 10. Their parsing and formatting are in integertext.h.
#pragma once

#include <fx.h>

#include "integertext.h"

#include <set>

class FXListBoxEx : public FX::FXListBox
{
    FXDECLARE(FXListBoxEx)
public:
    FXListBoxEx(FX::FXComposite* p, FX::FXObject* tgt = nullptr, FX::FXSelector sel = 0,
                FX::FXuint opts = FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LISTBOX_NORMAL, FX::FXint x = 0,
                FX::FXint y = 0, FX::FXint w = 0, FX::FXint h = 0, FX::FXint pl = FX::DEFAULT_PAD,
                FX::FXint pr = FX::DEFAULT_PAD, FX::FXint pt = FX::DEFAULT_PAD,
                FX::FXint pb = FX::DEFAULT_PAD);
    ~FXListBoxEx() override;

    using FX::FXListBox::appendItem;
    // Appends text with a copy of data as its code, without notifying the target.
    FX::FXint appendItem(const FX::FXString& text, const FX::FXString& data);

    FX::FXString getCurrentData() const;
    // Index of an item carrying data (the current item first), -1 when none does.
    FX::FXint findData(const FX::FXString& data) const;

    long onCmdSetStringValue(FX::FXObject*, FX::FXSelector, void*);
    long onCmdGetStringValue(FX::FXObject*, FX::FXSelector, void*);

protected:
    FXListBoxEx() = default;

private:
    FXListBoxEx(const FXListBoxEx&) = delete;
    FXListBoxEx& operator=(const FXListBoxEx&) = delete;

    // The data string of item index when it is one this list box made, else null:
    // items added through the base's methods carry the caller's pointer, which is
    // neither read as a string nor deleted here.
    const FX::FXString* OwnData(FX::FXint index) const;

    std::set<const FX::FXString*> m_oOwnedData;
};

class FXTextFieldWB : public FX::FXTextField
{
    FXDECLARE(FXTextFieldWB)
public:
    FXTextFieldWB(FX::FXComposite* p, FX::FXint ncols, FX::FXObject* tgt = nullptr, FX::FXSelector sel = 0,
                  FX::FXuint opts = FX::TEXTFIELD_NORMAL, FX::FXint x = 0, FX::FXint y = 0, FX::FXint w = 0,
                  FX::FXint h = 0, FX::FXint pl = FX::DEFAULT_PAD, FX::FXint pr = FX::DEFAULT_PAD,
                  FX::FXint pt = FX::DEFAULT_PAD, FX::FXint pb = FX::DEFAULT_PAD);
    ~FXTextFieldWB() override;

    FX::FXint getBase() const { return base; }
    void setBase(FX::FXint newBase) { base = newBase; }

    long onVerify(FX::FXObject*, FX::FXSelector, void*);
    long onCmdSetIntValue(FX::FXObject*, FX::FXSelector, void*);
    long onCmdSetRealValue(FX::FXObject*, FX::FXSelector, void*);
    long onCmdGetIntValue(FX::FXObject*, FX::FXSelector, void*);
    long onCmdGetRealValue(FX::FXObject*, FX::FXSelector, void*);

protected:
    FXTextFieldWB() = default;

private:
    FXTextFieldWB(const FXTextFieldWB&) = delete;
    FXTextFieldWB& operator=(const FXTextFieldWB&) = delete;

    FX::FXint base = 16;
};
