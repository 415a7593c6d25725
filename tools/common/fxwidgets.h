// The program's own small widgets: FXListBoxEx, a list box whose items carry a code
// (data string) beside the text they show, and FXTextFieldWB, an integer field in
// base 16 ("0x" prefix) or 10. Their parsing and formatting are plain functions.
#pragma once

#include <fx.h>

#include <cstdint>
#include <set>
#include <string>

// True when text is an acceptable (possibly partial) integer in base 16 or 10:
// blanks, one optional sign, in base 16 an optional "0x"/"0X", digits, blanks. Any
// other base is checked as base 10.
bool VerifyIntegerText(const char* text, int base);

// Leading blanks, optional sign, in base 16 an optional "0x", digits up to the first
// character that is none. No digit gives 0. Parsed in 64 bits, then saturated at the
// signed 32-bit range.
std::int32_t ParseInt32Text(const char* text, int base);

// The same digits as an unsigned 32-bit number: a negative text is negated modulo
// 2^32, a magnitude beyond the range saturates at 0xFFFFFFFF.
std::uint32_t ParseUInt32Text(const char* text, int base);

// Base 16: "0x" + upper-case hex digits ("0x-1" for -1); other bases 2..16: the
// digits alone; a base outside 2..16 formats in base 10.
std::string FormatIntText(std::int32_t value, int base);

// printf "%.*G" with the base as precision (16 significant digits in base 16).
std::string FormatRealText(double value, int base);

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
